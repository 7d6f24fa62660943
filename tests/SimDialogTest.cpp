// The dialog on the simulated instrument: each path of the dialog reached through the simulator's
// settings alone, and plug and unplug reaching the dialog through its device-change messages.
#include <dirent.h>
#include <unistd.h>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <set>

#include "io/Tools.h"
#include "simulator/SimulatorControl.h"
#include "tests/DialogFixture.h"

namespace {

// EnabledControls() is compared with these strings whole, so the order of the names and the ", "
// between them count as much as the names themselves. A control added to the dialog has to be
// added here at its place.
const std::string kDisconnected = "OK, Connect, Get Free Mem, Auto Connect";
const std::string kWaiting = "OK, Get Free Mem, Auto Connect";
const std::string kConnected =
    "OK, Disconnect, Read USB, Device Info., Get Free Mem, Auto Connect, CH2 Enable";
const std::string kCaptured =
    "OK, Disconnect, Read USB, Device Info., Get Free Mem, Save .DSO, "
    "Save .DSZ, Save .TXT, Auto Connect, CH2 Enable";

// TearDown runs the driver's own teardown first and resets the simulator after it, so settings
// named by one test do not carry over into the next.
class SimDialog : public DialogDriver {
 protected:
  void TearDown() override {
    DialogDriver::TearDown();
    VarnikSimConfigure("");
  }
};

// One row of the table below: the settings, the clicks to make under them, and the state expected
// afterwards. An empty shown list is a claim too: no box may have appeared.
struct PathCase {
  const char* settings;
  std::function<void(SimDialog&)> operate;
  std::string controls;            // enabled at the end
  std::vector<std::string> shown;  // the boxes, in order
};

class DialogPath : public SimDialog, public ::testing::WithParamInterface<PathCase> {};

// The settings go in before the first click, so the dialog meets them from its first call. The
// texts of the boxes are copied into a plain list and compared whole, so an extra, missing or
// reordered box fails the row.
TEST_P(DialogPath, IsReachedThroughTheSettingsAlone) {
  ASSERT_EQ(VarnikSimConfigure(GetParam().settings), 0) << GetParam().settings;
  GetParam().operate(*this);
  EXPECT_EQ(EnabledControls(), GetParam().controls) << GetParam().settings;
  std::vector<std::string> shown;
  for (const RecordedBox& box : boxes) shown.push_back(box.text);
  EXPECT_EQ(shown, GetParam().shown) << GetParam().settings;
}

void Connect(SimDialog& t) { t.Click(IDC_CONNECT); }
void ConnectAndRead(SimDialog& t) {
  t.Click(IDC_CONNECT);
  t.Click(IDC_READ_USB);
}

// Settings left out of a row keep their defaults. Some rows carry numbers: freemem=1310720 is
// 1310720 / 1048576 = 1.25, shown as "1.3 MB free!", and frequency=5e7 is shown as 50000000 Hz.
INSTANTIATE_TEST_SUITE_P(
    Settings, DialogPath,
    ::testing::Values(
        PathCase{"", ConnectAndRead, kCaptured, {}},
        PathCase{"device=absent", Connect, kDisconnected, {"Varnik not found!"}},
        PathCase{"device=busy", Connect, kDisconnected, {}},
        PathCase{"detect=2", Connect, kWaiting, {}},
        PathCase{"detect=2",
                 [](SimDialog& t) {
                   // With detect=2 the instrument is ready at the second poll. The click alone
                   // leaves the dialog waiting, as the row before shows, and the two ticks bring
                   // it to connected.
                   t.Click(IDC_CONNECT);
                   t.Tick();
                   t.Tick();
                 },
                 kConnected,
                 {}},
        PathCase{"analog=1",
                 Connect,
                 "OK, Disconnect, Read USB, Device Info., Get Free Mem, Auto Connect",
                 {}},
        PathCase{"speed=full",
                 Connect,
                 kConnected,
                 {"Connected at USB 1.1 12Mbps Full Speed\nVarnik requires USB 2.0 480Mbps High "
                  "Speed!"}},
        PathCase{"fail.next=1", ConnectAndRead, kConnected, {"Error"}},
        PathCase{"fail.every=2",
                 [](SimDialog& t) {
                   // fail.every=2 lets the first read through and fails the second. The save
                   // buttons stay enabled after the error because the first capture is still held.
                   ConnectAndRead(t);
                   t.Click(IDC_READ_USB);
                 },
                 kCaptured,
                 {"Error"}},
        PathCase{"switch=refuse",
                 [](SimDialog& t) {
                   // The refused switch shows one error box and leaves the enabled controls as
                   // they were after the read.
                   ConnectAndRead(t);
                   t.Click(IDC_CH2_ENABLE);
                 },
                 kCaptured,
                 {"Error"}},
        PathCase{"model=T417-B digital=8 frequency=5e7",
                 [](SimDialog& t) {
                   t.Click(IDC_CONNECT);
                   t.Click(IDC_DEVICE_INFO);
                 },
                 kConnected,
                 {"Model: T417-B\r\nH/W frequency: 50000000 Hz\r\nAnalog Channels: 2\r\n"
                  "Digital Channels: 8\r\n"}},
        PathCase{"freemem=1310720",
                 [](SimDialog& t) { t.Click(IDC_FREE_MEM); },
                 kDisconnected,
                 {"1.3 MB free!"}}));

TEST_F(SimDialog, AnUnplugDisconnectsAndAPlugWaitsForTheInstrumentAndOpensIt) {
  ASSERT_EQ(VarnikSimConfigure(""), 0);
  Click(IDC_AUTO_CONNECT);
  Click(IDC_CONNECT);
  Click(IDC_READ_USB);
  ASSERT_EQ(EnabledControls(), kCaptured);

  // The change reaches the dialog as a message, so the test runs the event loop until the controls
  // change, for at most 5 seconds, instead of checking at once.
  VarnikSimPlug(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return EnabledControls() == kDisconnected; }, 5000))
      << EnabledControls();
  EXPECT_FALSE(dlg->GetTimerPeriod(kDetectTimerId).has_value()) << "no wait for an absent device";

  // A replugged instrument is not opened directly: the dialog goes to its waiting state, starts
  // the detection timer again, and connects at the first tick.
  VarnikSimPlug(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return EnabledControls() == kWaiting; }, 5000))
      << EnabledControls();
  EXPECT_EQ(dlg->GetTimerPeriod(kDetectTimerId), 1000u);
  Tick();
  EXPECT_EQ(EnabledControls(), kConnected);
  EXPECT_TRUE(boxes.empty());
}

#if defined(__SANITIZE_ADDRESS__)
// Set under the address sanitizer, where resident memory can grow without a leak, so the memory
// check of the long test is left out there.
constexpr bool kHoldsFreedMemory = true;
#else
constexpr bool kHoldsFreedMemory = false;
#endif

// The second number of statm is the resident size in pages; multiplied by the page size it gives
// bytes. When the file cannot be read, both numbers stay 0 or become 0, and so does the result.
long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Names that begin with a dot are left out, which drops "." and ".." as well as hidden files. A
// folder that cannot be opened gives an empty set.
std::set<std::string> Entries(const std::string& path) {
  std::set<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.insert(entry->d_name);
    closedir(dir);
  }
  return names;
}

// Ten thousand sessions of an operator's day on the simulator: nothing may pile up, no descriptor,
// no memory, no file.
TEST_F(SimDialog, TenThousandCyclesLeaveNothingBehind) {
  ASSERT_EQ(VarnikSimConfigure("control=off"), 0);
  // Where saves cost little to sync, if the machine has such a place.
  const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string dir = base + "/harness-soak-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  // The saves land in the current folder, so the test moves into its own one. getcwd with a null
  // buffer allocates the string, which is why it is freed at the end.
  char* previous = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // One good cycle shows exactly one box, the device information. The loop below relies on that
  // count to notice an error.
  auto cycle = [&] {
    Click(IDC_CONNECT);
    Click(IDC_READ_USB);
    Click(IDC_SAVE_TXT);
    Click(IDC_SAVE_DSO);
    Click(IDC_SAVE_DSZ);
    Click(IDC_DEVICE_INFO);
    Click(IDC_DISCONNECT);
  };
  // The first cycle runs before the measurements, so that whatever is set up once on first use is
  // part of the baseline and not taken for growth.
  cycle();
  const int descriptors = io::OpenDescriptors();
  const long resident = ResidentBytes();
  int cycles = 1;
  // The count starts at 1 for the cycle already run. The boxes are cleared before a cycle and not
  // after it, so the last text is still there for the failure message.
  for (; cycles < 10000 && boxes.size() == 1; ++cycles) {
    boxes.clear();
    cycle();
  }
  EXPECT_EQ(cycles, 10000) << "a cycle went wrong: "
                           << (boxes.empty() ? "no box" : boxes.back().text);
  EXPECT_EQ(io::OpenDescriptors(), descriptors);
  // The address sanitizer holds freed memory back on purpose; its own leak check covers that build.
  if (!kHoldsFreedMemory) {
    // The limit is 1 MiB over 9999 cycles, about 105 bytes a cycle, so even a small leak in each
    // one shows, while a little allocator noise passes.
    EXPECT_LT(ResidentBytes() - resident, 1L << 20) << "resident memory grew";
  }
  EXPECT_EQ(Entries(dir), (std::set<std::string>{"capture.dsz", "capture.dso", "capture.txt"}));
  // The test goes back to the old folder before the scratch folder is removed, so later tests do
  // not run in a deleted one.
  EXPECT_EQ(chdir(previous), 0);
  std::free(previous);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
