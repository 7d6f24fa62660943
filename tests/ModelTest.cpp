// A model of the dialog's rules, written from the dialog's description and not from its code, run
// against the real dialog on seeded random sequences of operator and system events, with library
// results drawn at random, extremes included. After every step the controls, the ticks, the
// library calls, the boxes and the armed timer with its period must be the model's.
#include <unistd.h>
#include <QTest>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "capture/Capture.h"
#include "tests/DialogFixture.h"
#include "tests/ExactFixed.h"

namespace {

using Calls = std::vector<std::string>;

// What the model knows of the dialog; the numbers are the dialog's own, stated here again.
constexpr UINT kPeriodMs = 1000;
// Used for every box but one, results such as the free memory and the device information included.
constexpr UINT kIconWarning = MB_OK | MB_ICONEXCLAMATION;
// Used for kNotFound alone.
constexpr UINT kIconInformation = MB_OK | MB_ICONINFORMATION;
const char* const kNotFound = "Varnik not found!";
const char* const kFullSpeed =
    "Connected at USB 1.1 12Mbps Full Speed\nVarnik requires USB 2.0 480Mbps High Speed!";
// Two different handle values for the removal events. A match is by value only, so a record with
// kOther counts as the open device when the library also answers kOther.
const HANDLE kOurs = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x51D));
const HANDLE kOther = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xBAD));

// A message box the model expects in the current step. Text, type and order must all match what
// the dialog showed.
struct Expected {
  std::string text;
  UINT type;
};

class Model {
 public:
  // The state at first sight.
  void Start() {
    // open is not reset here: the Esc step clears it before calling Start(), and a new Model
    // begins with it false.
    waiting = false;
    autoTick = false;
    ch2Tick = true;
    Connected(false);
  }

  // The controls as the dialog lists its enabled ones, in template order.
  std::string Enabled() const {
    // OK, Get Free Mem and Auto Connect are listed whatever the state. The rest depend on the
    // flags, with one flag for the three Save buttons.
    std::string names = "OK";
    auto add = [&](bool on, const char* name) {
      if (on) names += std::string(", ") + name;
    };
    add(connect, "Connect");
    add(disconnect, "Disconnect");
    add(read, "Read USB");
    add(info, "Device Info.");
    add(true, "Get Free Mem");
    add(saves, "Save .DSO");
    add(saves, "Save .DSZ");
    add(saves, "Save .TXT");
    add(true, "Auto Connect");
    add(ch2, "CH2 Enable");
    return names;
  }

  // Saves are only ever taken away here. Connecting keeps them as they are, and a successful read
  // is what turns them on.
  void Connected(bool on) {
    connect = !on;
    disconnect = read = info = ch2 = on;
    if (!on) saves = false;
  }

  bool open = false;  // what the library reports
  // True while the detection timer is armed. It is separate from the connect flag: a Disconnect
  // click enables Connect again but leaves a running wait alone.
  bool waiting = false;
  bool autoTick = false, ch2Tick = true;
  bool connect = true, disconnect = false, read = false, info = false, ch2 = false, saves = false;
};

// Library results, drawn with the extremes a library may give.
class Draw {
 public:
  // The sequence follows from the seed, so a failing run can be replayed. Adding, removing or
  // reordering a draw changes everything drawn after it for the same seed.
  explicit Draw(uint64_t seed) : m_random(seed) {}
  int Int() {
    static const int kSome[] = {INT_MIN, -7, -1, 0, 1, 2, 3, INT_MAX};
    // One draw in four is any 32-bit pattern, the others come from the table.
    return Pick(4) == 0 ? static_cast<int>(m_random()) : kSome[Pick(8)];
  }
  int Small() {  // results that decide a branch: mostly the ones that do
    static const int kSome[] = {-1, 0, 1, 1, 1, 2, INT_MIN, INT_MAX};
    // Of the eight entries three are exactly 1, five are above zero, two are negative and one is
    // 0. This covers rules that test for 1, for greater than zero, for negative and for zero.
    return kSome[Pick(8)];
  }
  double Real() {
    static const double kSome[] = {
        NAN,   -NAN,  INFINITY, -INFINITY,          0.0, -0.0, 0.5, 2.5, 1.25,
        100e6, 1e300, -1e17,    123456789012345.625};
    // One draw in three is a finite number of random size. The shift keeps 53 bits, which a double
    // holds exactly; less 4e15 they run from about -4e15 to 5e15, and are then scaled by a power
    // of two from -40 to 39.
    if (Pick(3) == 0)
      return std::ldexp(static_cast<double>(m_random() >> 11) - 4e15, Pick(80) - 40);
    return kSome[Pick(13)];
  }
  uint32_t Memory() {
    // Holds each unit's limit and the value just above it, because FreeMemoryText changes unit
    // between the two.
    static const uint32_t kSome[] = {0u,       1u,          1024u,       1025u,      1048576u,
                                     1048577u, 1073741824u, 1073741825u, 0xFFFFFFFFu};
    return Pick(3) == 0 ? static_cast<uint32_t>(m_random()) : kSome[Pick(9)];
  }
  std::optional<std::string> Name() {
    // No name at all, an empty one and a very long one come up once in five each. The remaining
    // two in five are ordinary short names.
    switch (Pick(5)) {
      case 0:
        return std::nullopt;
      case 1:
        return std::string();
      case 2:
        return std::string(100000, 'N');
      default:
        return std::string("T417-") + std::to_string(Pick(1000));
    }
  }
  HANDLE Handle() {
    // Half the answers are kOurs, a quarter kOther and a quarter null. Null matches no record,
    // since the records carry only the other two.
    const int k = Pick(4);
    return k == 0 ? kOther : k == 1 ? nullptr : kOurs;
  }
  // Gives 0 to n - 1. n must be above zero, as it is the divisor.
  int Pick(int n) { return static_cast<int>(m_random() % static_cast<uint64_t>(n)); }

 private:
  std::mt19937_64 m_random;
};

std::string FreeMemoryText(uint32_t n) {
  // The rows from the top, each a strict greater-than test; 1024 of the unit below it.
  if (n > 1073741824u) return ExactFixed(n * 9.31322574615478515625e-10, 1) + " GB free!";
  if (n > 1048576u) return ExactFixed(n * 9.5367431640625e-7, 1) + " MB free!";
  if (n > 1024u) return ExactFixed(n * 0.0009765625, 1) + " KB free!";
  return ExactFixed(static_cast<double>(n), 1) + " Bytes free!";
}

class ModelRun : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // mkdtemp replaces the six X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/harness-model-XXXXXX";
    m_dir = mkdtemp(pattern);
    m_previous = getcwd(nullptr, 0);
    // The dialog saves under bare names such as capture.dso, so the test works inside a directory
    // of its own.
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
    fake::Lib().handle.SetDefault(kOurs);
  }
  void TearDown() override {
    DialogTest::TearDown();
    // The test leaves the directory before it is deleted, and later tests find the working
    // directory as it was.
    EXPECT_EQ(chdir(m_previous), 0);
    std::free(m_previous);
    std::system(("rm -rf " + m_dir).c_str());
  }

  // One random step: the model's expectation is built while the results are queued, then the
  // event is given to the dialog. Returns a line saying what happened.
  std::string Step(Draw& draw, Model& m, Calls& calls, std::vector<Expected>& shown) {
    // A result is queued only where the model expects the matching call, in the order the dialog
    // should make it. One left over would be given to a later step.
    fake::Instrument& lib = fake::Lib();
    std::ostringstream said;
    // What follows a USB_Open() that answered 1. Exactly one analog channel unticks and disables
    // CH2; any other count, even a negative one, leaves it ticked as it was and enabled. A
    // high-speed answer of 0 only adds a warning, and the device stays connected.
    auto deviceOpened = [&] {
      m.open = true;
      m.Connected(true);
      const int analog = draw.Small();
      lib.analogChannels.Queue({analog});
      calls.push_back("USB_HW_AnalogChannels()");
      if (analog == 1) {
        m.ch2Tick = false;
        m.ch2 = false;
      }
      const int high = draw.Small();
      lib.isHighSpeed.Queue({high});
      calls.push_back("USB_IsHighSpeed()");
      if (high == 0) shown.push_back({kFullSpeed, kIconWarning});
      said << " analog=" << analog << " highspeed=" << high;
    };
    // Only the answer 1 counts as open. After a wait, any other answer quietly enables Connect
    // again. Straight from the Connect button, a negative answer shows the not-found box, while 0
    // or 2 shows nothing.
    auto open = [&](bool afterWait) {
      const int opened = draw.Small();
      lib.open.Queue({opened});
      calls.push_back("USB_Open(dlg,0)");
      said << " open=" << opened;
      if (opened == 1) {
        deviceOpened();
      } else if (afterWait) {
        m.connect = true;
      } else if (opened < 0) {
        shown.push_back({kNotFound, kIconInformation});
      }
    };
    // Changes nothing but Connect. A wait begun after the device was lost silently leaves the
    // other connected controls enabled.
    auto startWait = [&] {
      m.connect = false;
      m.waiting = true;
    };
    // Asking is itself a logged call, so this must be evaluated exactly when the dialog asks. Its
    // place in a && condition is part of the expectation.
    auto isOpen = [&] {
      calls.push_back("USB_IsOpen()");
      return m.open;
    };

    std::vector<int> enabled;  // the controls the model lets the operator click
    if (m.connect) enabled.push_back(IDC_CONNECT);
    if (m.disconnect) enabled.push_back(IDC_DISCONNECT);
    if (m.read) enabled.push_back(IDC_READ_USB);
    if (m.info) enabled.push_back(IDC_DEVICE_INFO);
    if (m.saves) enabled.insert(enabled.end(), {IDC_SAVE_DSO, IDC_SAVE_DSZ, IDC_SAVE_TXT});
    if (m.ch2) enabled.push_back(IDC_CH2_ENABLE);
    enabled.insert(enabled.end(), {IDC_FREE_MEM, IDC_AUTO_CONNECT});

    // Out of 100: 45 clicks, 25 timer ticks, 12 device changes, 14 device events, 2 silent losses
    // and 2 Esc.
    const int kind = draw.Pick(100);
    if (kind < 45) {
      const int id = enabled[static_cast<size_t>(draw.Pick(static_cast<int>(enabled.size())))];
      // Saving text writes 1025 or 2049 lines: kept rarer than the rest.
      if (id == IDC_SAVE_TXT && draw.Pick(4) != 0) return Step(draw, m, calls, shown);
      said << "click " << id;
      switch (id) {
        case IDC_CONNECT: {
          const int registered = draw.Small();
          lib.registerDevice.Queue({registered});
          calls.push_back("USB_RegisterDevice()");
          said << " register=" << registered;
          // A registration above zero starts the wait for detection. Zero or a negative answer
          // makes the dialog try to open the device at once.
          if (registered > 0) {
            startWait();
          } else {
            open(false);
          }
          break;
        }
        case IDC_DISCONNECT:
          // The device is closed only if the library says it is open, but the controls go back to
          // disconnected either way. After a silent loss this is how the operator gets Connect
          // back.
          if (isOpen()) {
            calls.push_back("USB_Close()");
            m.open = false;
          }
          m.Connected(false);
          break;
        case IDC_READ_USB:
          if (isOpen()) {
            const int read = draw.Int();
            lib.read.Queue({read});
            calls.push_back("USB_Read(CaptureBuffer,2048)");
            said << " read=" << read;
            // Any answer but 0 is a success, negative ones included. A failed read leaves the Save
            // buttons as they were, so an earlier capture can still be saved.
            if (read != 0) {
              m.saves = true;
            } else {
              shown.push_back({"Error", kIconWarning});
            }
          }
          break;
        case IDC_DEVICE_INFO:
          if (isOpen()) {
            const int digital = draw.Int(), analog = draw.Int();
            const double frequency = draw.Real();
            const std::optional<std::string> name = draw.Name();
            lib.digitalChannels.Queue({digital});
            lib.analogChannels.Queue({analog});
            lib.frequency.Queue({frequency});
            lib.modelName.Queue({name});
            calls.insert(calls.end(), {"USB_HW_DigitalChannels()", "USB_HW_AnalogChannels()",
                                       "USB_HW_Frequency()", "USB_ModelName()"});
            // The box lists its values in another order than the calls were made in. A null name
            // is shown as (null), an empty one as nothing.
            shown.push_back({"Model: " + (name ? *name : std::string("(null)")) +
                                 "\r\nH/W frequency: " + ExactFixed(frequency, 0) +
                                 " Hz\r\nAnalog Channels: " + std::to_string(analog) +
                                 "\r\nDigital Channels: " + std::to_string(digital) + "\r\n",
                             kIconWarning});
            said << " digital=" << digital << " analog=" << analog << " frequency=" << frequency;
          }
          break;
        case IDC_FREE_MEM: {
          const uint32_t free = draw.Memory();
          lib.freeMemory.Queue({free});
          calls.push_back("UTIL_GetFreeMemory()");
          shown.push_back({FreeMemoryText(free), kIconWarning});
          said << " free=" << free;
          break;
        }
        case IDC_SAVE_DSO:
        case IDC_SAVE_DSZ: {
          const double frequency = draw.Real();
          // The count goes to FILE_SaveScope unchanged, even when negative or INT_MAX. The two
          // formats differ only in the file name.
          const int channels = draw.Int();
          lib.frequency.Queue({frequency});
          lib.activeChannels.Queue({channels});
          calls.insert(calls.end(), {"USB_HW_Frequency()", "USB_Active_AnalogChannels()"});
          calls.push_back("FILE_SaveScope(CaptureBuffer,2048," + std::to_string(channels) + "," +
                          ExactFixed(frequency, 1) + "," +
                          (id == IDC_SAVE_DSO ? "capture.dso" : "capture.dsz") + ")");
          said << " frequency=" << frequency << " channels=" << channels;
          break;
        }
        case IDC_SAVE_TXT: {
          const int channels = draw.Small();
          lib.activeChannels.Queue({channels});
          calls.push_back("USB_Active_AnalogChannels()");
          // Only a count of exactly 2 halves the rows; 0, 1 or INT_MIN gives 2048. The time of
          // each row is asked for once, from index 0 upwards.
          const int lines = channels == 2 ? 1024 : 2048;
          for (int i = 0; i < lines; ++i)
            calls.push_back("UTIL_GetSampleTime(" + std::to_string(i) + ")");
          said << " channels=" << channels;
          break;
        }
        case IDC_AUTO_CONNECT:
          m.autoTick = !m.autoTick;
          break;
        case IDC_CH2_ENABLE: {
          // The tick flips before the library is asked, so the call carries the new state:
          // unticking sends 0. The tick stays flipped even if the library answers 0.
          m.ch2Tick = !m.ch2Tick;
          const int switched = draw.Small();
          lib.ch2Enable.Queue({switched});
          calls.push_back("USB_ADChannel2_Enable(" + std::string(m.ch2Tick ? "1" : "0") + ")");
          said << " switched=" << switched;
          if (switched != 0) {
            // A switched channel makes the last capture unsavable until the next read. On failure
            // the saves are left alone.
            m.saves = false;
          } else {
            shown.push_back({"Error", kIconWarning});
          }
          break;
        }
        default:
          break;
      }
      // The event is given only now, once the expectation is complete and the results it will use
      // are queued.
      Click(id);
    } else if (kind < 70) {
      // One tick in eight has an id that is not the detection timer's and must do nothing. Id 1
      // must do nothing either when no wait is on.
      const UINT id = draw.Pick(8) == 0 ? 2 : 1;
      said << "tick " << id;
      if (id == 1 && m.waiting) {
        const int detected = draw.Small();
        lib.detect.Queue({detected});
        calls.push_back("USB_Detect(0)");
        said << " detect=" << detected;
        if (detected == 1) {
          // Detection ends the wait before the open is tried, so the timer stays off even if the
          // open then fails. Any answer but 1 keeps it running.
          m.waiting = false;
          open(true);
        }
      }
      Tick(id);
    } else if (kind < 82) {
      said << "devices changed";
      // The library is asked only when Auto Connect is ticked and no wait is on. Unlike the
      // Connect button, a registration of zero or less ends the matter here, with no attempt to
      // open.
      if (m.autoTick && !m.waiting && !isOpen()) {
        const int registered = draw.Small();
        lib.registerDevice.Queue({registered});
        calls.push_back("USB_RegisterDevice()");
        said << " register=" << registered;
        if (registered > 0) startWait();
      }
      DeviceChange(DBT_DEVNODES_CHANGED, nullptr);
    } else if (kind < 96) {
      DEV_BROADCAST_HANDLE record{};
      record.dbch_size = sizeof record;
      // One record in five has a type other than DBT_DEVTYP_HANDLE, which the dialog must ignore
      // without asking the library anything.
      record.dbch_devicetype = draw.Pick(5) == 0 ? 5 : DBT_DEVTYP_HANDLE;
      record.dbch_handle = draw.Pick(4) == 0 ? kOther : kOurs;
      const bool none = draw.Pick(8) == 0;
      const UINT event = draw.Pick(10) == 0 ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
      said << "event " << event << (none ? " no record" : "") << " type " << record.dbch_devicetype
           << " handle " << record.dbch_handle;
      // The order of the tests matters because isOpen() comes last: a wrong event, a missing
      // record or a wrong type must cause no call at all.
      if (event == DBT_DEVICEREMOVECOMPLETE && !none &&
          record.dbch_devicetype == DBT_DEVTYP_HANDLE && isOpen()) {
        const HANDLE handle = draw.Handle();
        lib.handle.Queue({handle});
        calls.push_back("USB_GetHandle()");
        said << " ours " << handle;
        if (handle == record.dbch_handle) {
          calls.push_back("USB_Close()");
          m.open = false;
          m.Connected(false);
        }
      }
      // The answer is TRUE whether or not the event was acted on.
      EXPECT_EQ(DeviceChange(event, none ? nullptr : &record), TRUE);
    } else if (kind < 98) {
      said << "the library loses the device silently";
      // Nothing reaches the dialog in this step, so its controls must stay as they are. It finds
      // out only when a later step makes it ask USB_IsOpen().
      lib.deviceOpen = false;
      m.open = false;
    } else {
      said << "Esc";
      calls.push_back("USB_IsOpen()");
      if (m.open) calls.push_back("USB_Close()");
      m.open = false;
      Key(Qt::Key_Escape);
      EXPECT_EQ(dlg->GetEndResult(), IDCANCEL);
      // A new run of the dialog, as starting the program again.
      dlg->DestroyWindow();
      dlg = std::make_unique<CHarnessDlg>();
      AfxGetApp()->m_pMainWnd = dlg.get();
      EXPECT_TRUE(dlg->Create());
      // The new window has a new handle, which the fake has to know before the next step.
      lib.dialog = dlg->GetSafeHwnd();
      m.Start();
    }
    return said.str();
  }

  std::string m_dir;
  char* m_previous = nullptr;
};

TEST_F(ModelRun, TheDialogFollowsTheModelOnRandomSequences) {
  const char* seedText = std::getenv("HARNESS_MODEL_SEED");
  const uint64_t firstSeed = seedText != nullptr ? std::strtoull(seedText, nullptr, 10) : 417;
  // Five seeds of 10000 steps each make 50000; by default they are 417 to 421.
  constexpr int kSeeds = 5, kStepsEach = 10000;
  int steps = 0;
  for (uint64_t seed = firstSeed; seed < firstSeed + kSeeds; ++seed) {
    Draw draw(seed);
    Model model;
    model.Start();
    // The run of the dialog is fresh for each seed, as after Esc.
    dlg->DestroyWindow();
    fake::Reset();
    // fake::Reset() comes first, so the buffer and the default handle are given to the fake again
    // after it.
    fake::Lib().captureBuffer = CaptureBuffer;
    fake::Lib().handle.SetDefault(kOurs);
    dlg = std::make_unique<CHarnessDlg>();
    AfxGetApp()->m_pMainWnd = dlg.get();
    ASSERT_TRUE(dlg->Create());
    fake::Lib().dialog = dlg->GetSafeHwnd();
    std::vector<std::string> sinceStart;  // the events since the dialog's run began
    for (int step = 0; step < kStepsEach; ++step, ++steps) {
      Calls calls;
      std::vector<Expected> shown;
      // Both logs are emptied before each step, so a mismatch belongs to that step and not to an
      // earlier one.
      fake::Lib().calls.clear();
      boxes.clear();
      const std::string what = Step(draw, model, calls, shown);
      sinceStart.push_back(what);
      bool same =
          EnabledControls() == model.Enabled() && Checked(IDC_AUTO_CONNECT) == model.autoTick &&
          Checked(IDC_CH2_ENABLE) == model.ch2Tick && fake::Lib().calls == calls &&
          boxes.size() == shown.size() &&
          dlg->GetTimerPeriod(1) == (model.waiting ? std::optional<UINT>(kPeriodMs) : std::nullopt);
      // The sizes were compared above, and the test of same keeps the loop from indexing boxes
      // when they differ.
      for (size_t i = 0; same && i < shown.size(); ++i)
        same = boxes[i].text == shown[i].text && boxes[i].type == shown[i].type;
      if (!same) {
        std::ostringstream report;
        report << "seed " << seed << ", step " << step << " (HARNESS_MODEL_SEED=" << seed
               << " replays it); the events since the dialog's run began:\n";
        // At most the last 40 events are printed: with 100 since the start, the report begins at
        // index 60.
        const size_t from = sinceStart.size() > 40 ? sinceStart.size() - 40 : 0;
        for (size_t i = from; i < sinceStart.size(); ++i) report << "  " << sinceStart[i] << "\n";
        report << "controls: " << EnabledControls() << "\n   model: " << model.Enabled() << "\n";
        report << "calls:";
        for (const std::string& c : fake::Lib().calls) report << " " << c.substr(0, 80);
        report << "\nmodel:";
        for (const std::string& c : calls) report << " " << c.substr(0, 80);
        for (const RecordedBox& box : boxes) report << "\nbox: " << box.text.substr(0, 100);
        for (const Expected& box : shown) report << "\nmodel's box: " << box.text.substr(0, 100);
        report << "\nboxes " << boxes.size() << ", model " << shown.size() << "; timer "
               << dlg->GetTimerPeriod(1).value_or(0) << ", model "
               << (model.waiting ? kPeriodMs : 0);
        FAIL() << report.str();
      }
      // Cleared only after the comparison, so a step that fails on Esc is still reported with the
      // events that led to it.
      if (what == "Esc") sinceStart.clear();
    }
  }
  std::printf("[model] %d steps over %d seeds from %llu\n", steps, kSeeds,
              static_cast<unsigned long long>(firstSeed));
}

}  // namespace
