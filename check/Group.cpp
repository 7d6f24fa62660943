#include "check/Group.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "capture/Export.h"
#include "check/Checks.h"
#include "check/Child.h"
#include "framework/devnotify/DevNotify.h"
#include "instrument/InstrumentLibrary.h"
#include "io/Descriptor.h"
#include "io/Process.h"
#include "io/ProcessState.h"
#include "io/Tools.h"
#include "report/Text.h"

namespace check {
namespace {

// The work folder's entries but the dialog's own files, sorted. It is listed after every call:
// the folder stays open (it is the same folder while it is the same inode), so that a listing
// is a rewind and a read, not a path's walk; a descriptor the library closed or reused is no
// longer that folder, and the folder is opened again.
std::vector<std::string> WorkEntries(const std::string& folder) {
  static DIR* g_open = nullptr;
  static std::string g_folder;
  static pid_t g_owner = 0;
  static struct stat g_is {};
  struct stat is {};
  const bool ours = g_open != nullptr && g_owner == getpid() && fstat(dirfd(g_open), &is) == 0 &&
                    is.st_dev == g_is.st_dev && is.st_ino == g_is.st_ino && S_ISDIR(is.st_mode);
  if (ours && g_folder == folder) {
    rewinddir(g_open);
  } else {
    // A stream whose descriptor is another's now is left as it is, not closed.
    if (ours) closedir(g_open);
    g_open = opendir(folder.c_str());
    g_folder = folder;
    g_owner = getpid();
    if (g_open == nullptr || fstat(dirfd(g_open), &g_is) != 0) return {};
  }
  std::vector<std::string> left;
  while (const dirent* entry = readdir(g_open)) {
    const std::string_view leaf = entry->d_name;
    if (leaf != "." && leaf != ".." && leaf != kTextFileName && leaf != kDsoFileName &&
        leaf != kDszFileName)
      left.emplace_back(leaf);
  }
  std::sort(left.begin(), left.end());
  if (folder.empty() || folder.front() != '/') {  // a relative name may name another folder next
    closedir(g_open);
    g_open = nullptr;
  }
  return left;
}

// What the harness owns in its process, which loading and calling a library must leave alone:
// the process's own state, and what lands in the working folder and on standard output.
struct Owned {
  io::ProcessState process;
  std::vector<std::string> left;  // the working folder's entries, but the dialog's own files
  off_t printed = 0;              // bytes on standard output so far

  static Owned Now() {
    Owned owned;
    const std::string folder = WorkingFolder();
    owned.process = io::ProcessState::Now(&folder);
    owned.left = WorkEntries(g_groupFolder.empty() ? std::string(".") : g_groupFolder + "/work");
    // What the library printed but its C library still buffers counts too.
    std::fflush(stdout);
    struct stat out {};
    owned.printed = fstat(STDOUT_FILENO, &out) == 0 ? out.st_size : 0;
    return owned;
  }
  // What differs from `before`, or empty.
  std::string Changes(const Owned& before) const {
    std::string changed = process.Changes(before.process);
    auto add = [&changed](const std::string& what) {
      changed += (changed.empty() ? "" : "; ") + what;
    };
    for (const std::string& leaf : left)
      if (!std::binary_search(before.left.begin(), before.left.end(), leaf))
        add("left " + report::QuotedText(leaf) + " in the working folder");
    if (printed != before.printed)
      add(std::to_string(printed - before.printed) + " bytes written to standard output");
    return changed;
  }
};

// Every call of a group's: one over the slow-call bound is told, and so is the first after which
// what the harness owns is not as it was before the group's first call (taken then, so that what
// the dialog's own start changes, a locale say, is not the library's).
class EveryCallWatch : public EveryCall {
 public:
  EveryCallWatch(Channel& channel, bool hygiene) : m_channel(channel), m_hygiene(hygiene) {
    g_everyCall = this;
  }
  ~EveryCallWatch() override { g_everyCall = nullptr; }
  EveryCallWatch(const EveryCallWatch&) = delete;
  EveryCallWatch& operator=(const EveryCallWatch&) = delete;

  void Before() override {
    if (m_hygiene && !m_before) m_before = Owned::Now();
  }
  void After(const std::string& text, double ms) override {
    if (ms > kSlowMs) m_channel.Slow(text, ms);
    if (m_told || !m_before) return;
    if (std::string changes = Owned::Now().Changes(*m_before); !changes.empty()) {
      m_told = true;
      m_channel.Changed(text, changes);
    }
  }

 private:
  Channel& m_channel;
  bool m_hygiene;
  std::optional<Owned> m_before;
  bool m_told = false;
};

// How a read of a capture into `buffer` is named in the report.
std::string ReadCall(const unsigned char* buffer) {
  return "USB_Read(buffer=" + Pointer(buffer) + ", length=2048)";
}

HWND Window() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x417)); }

class GroupRun {
 public:
  GroupRun(Channel& channel, Library& library, const CheckOptions& settings)
      : m_channel(channel), m(library), m_settings(settings) {}

  // The dialog's connect sequence. True when the device opened; `why` says why not.
  // The dialog's connect sequence, for a group that needs the device open (the connect group
  // judges the sequence on the dialog's own path). True when the device opened; `why` says why
  // not.
  bool Connect(std::string& why) {
    const int registered =
        Called(m_channel, "USB_RegisterDevice()", [&] { return m.USB_RegisterDevice(); });
    if (registered > 0 && !WaitReady()) {
      // The dialog's timer polls on and never opens.
      why = "the detection was never ready";
      return false;
    }
    DevNotifyAddWindow(Window(), 1);
    const int opened = Called(m_channel, "USB_Open(window=" + Pointer(Window()) + ", reserved=0)",
                              [&] { return m.USB_Open(Window(), 0); });
    if (opened < 0)
      why = "no instrument found (USB_Open returned " + std::to_string(opened) + ")";
    else if (opened != 1)
      why = "not opened (USB_Open returned " + std::to_string(opened) + ")";
    return opened == 1;
  }

  // USB_Detect(0) a second apart until it says ready, as the dialog's timer polls it.
  bool WaitReady() {
    for (int polls = 0; polls < kDetectPolls; ++polls) {
      if (Called(m_channel, "USB_Detect(reserved=0)", [&] { return m.USB_Detect(0); }) == 1)
        return true;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return false;
  }

  // Open, read, save and close, again and again, as an operator's session does; what the
  // process holds after the last cycle against the first.
  void Cycles() {
    Begin(CheckId::CyclesDescriptors);
    // Room on both sides: a byte outside the buffer is the capture and save groups' to judge.
    std::vector<unsigned char> room(size_t{3} * 4096, 128);
    unsigned char* const capture = room.data() + 4096;
    const std::string folder = ScratchFolder();
    if (folder.empty()) {
      SkipAll({CheckId::CyclesDescriptors, CheckId::CyclesThreads, CheckId::CyclesMemory},
              ScratchProblem());
      return;
    }
    const std::string file = folder + "/capture.dso";
    Held first, last;
    std::string why;
    const int cycles = m_settings.cycles;
    int made = 0;  // cycles made whole
    for (int cycle = 0; cycle < cycles; ++cycle) {
      if (cycle > 0 && !Connect(why)) break;
      ++made;
      Called(m_channel, ReadCall(capture), [&] { return m.USB_Read(capture, kCaptureBytes); });
      Called(m_channel, "FILE_SaveScope(..., fileName=\"" + file + "\")",
             [&] { return m.FILE_SaveScope(capture, kCaptureBytes, 2, 1e8, file.c_str()); });
      Called(m_channel, "USB_Close()", [&] { return m.USB_Close(); });
      (cycle == 0 ? first : last) = Held::Now();
    }
    std::filesystem::remove_all(folder);
    if (!why.empty()) {
      // Which cycle, and what the process had grown by until then.
      if (made < 2) last = first;
      const std::string until =
          "cycle " + std::to_string(made + 1) + " did not open: " + why + "; after " +
          std::to_string(made) + (made == 1 ? " cycle, " : " cycles, ") +
          std::to_string(last.descriptors - first.descriptors) + " more descriptors, " +
          std::to_string(last.threads - first.threads) + " more threads, " +
          std::to_string((last.residentKb - first.residentKb) / 1024) +
          " MB more resident memory than after the first";
      for (const CheckId name :
           {CheckId::CyclesDescriptors, CheckId::CyclesThreads, CheckId::CyclesMemory})
        m_channel.Check(name, Verdict::Fail, "", until);
      return;
    }
    if (cycles < 2) last = first;
    const std::string after = " after " + std::to_string(cycles) + " cycles";
    Check(CheckId::CyclesDescriptors, last.descriptors - first.descriptors <= kMoreDescriptors,
          std::to_string(first.descriptors) + " -> " + std::to_string(last.descriptors),
          std::to_string(last.descriptors - first.descriptors) + " more descriptors" + after);
    Begin(CheckId::CyclesThreads);
    Check(CheckId::CyclesThreads, last.threads - first.threads <= kMoreThreads,
          std::to_string(first.threads) + " -> " + std::to_string(last.threads),
          std::to_string(last.threads - first.threads) + " more threads" + after);
    Begin(CheckId::CyclesMemory);
    const long grown = (last.residentKb - first.residentKb) / 1024;
    Check(CheckId::CyclesMemory, grown <= kMoreMemoryMb,
          std::to_string(first.residentKb / 1024) + " -> " +
              std::to_string(last.residentKb / 1024) + " MB",
          std::to_string(grown) + " MB more resident memory" + after);
  }

  // A session as the dialog's operator makes one, call by call, with CH2 on or off.
  void Session(bool secondChannel = true) {
    Called(m_channel, "USB_IsOpen()", [&] { return m.USB_IsOpen(); });
    Called(m_channel, "USB_GetHandle()", [&] { return m.USB_GetHandle(); });
    Called(m_channel, "USB_IsHighSpeed()", [&] { return m.USB_IsHighSpeed(); });
    Called(m_channel, "USB_HW_AnalogChannels()", [&] { return m.USB_HW_AnalogChannels(); });
    Called(m_channel, "USB_HW_DigitalChannels()", [&] { return m.USB_HW_DigitalChannels(); });
    Called(m_channel, "USB_HW_Frequency()", [&] { return m.USB_HW_Frequency(); });
    Called(m_channel, "USB_ModelName()", [&] { return m.USB_ModelName(); });
    const int enable = secondChannel ? 1 : 0;
    Called(m_channel, "USB_ADChannel2_Enable(enable=" + std::to_string(enable) + ")",
           [&] { return m.USB_ADChannel2_Enable(enable); });
    const int active = Called(m_channel, "USB_Active_AnalogChannels()",
                              [&] { return m.USB_Active_AnalogChannels(); });
    std::vector<unsigned char> room(size_t{3} * 4096, 128);
    unsigned char* const capture = room.data() + 4096;
    for (int i = 0; i < 3; ++i)
      Called(m_channel, ReadCall(capture), [&] { return m.USB_Read(capture, kCaptureBytes); });
    const int times = active == 2 ? kCaptureBytes / 2 : kCaptureBytes;
    for (int i = 0; i < times; ++i)
      Called(m_channel, "UTIL_GetSampleTime(index=" + std::to_string(i) + ")",
             [&] { return m.UTIL_GetSampleTime(i); });
    Called(m_channel, "UTIL_GetFreeMemory()", [&] { return m.UTIL_GetFreeMemory(); });
    // Without a scratch folder the session saves nothing; the save group says why.
    if (const std::string folder = ScratchFolder(); !folder.empty()) {
      const std::string file = folder + "/capture.dsz";
      Called(m_channel, "FILE_SaveScope(..., fileName=\"" + file + "\")",
             [&] { return m.FILE_SaveScope(capture, kCaptureBytes, active, 1e8, file.c_str()); });
      std::filesystem::remove_all(folder);
    }
    Called(m_channel, "USB_Close()", [&] { return m.USB_Close(); });
  }

  // From now on, what each call changes of what the harness owns; the first call that does.
  void WatchHygiene(const Owned& afterLoad) {
    m_calls = 0;
    m_firstChange.clear();
    g_afterCall = [this, afterLoad](const std::string& text, double) {
      ++m_calls;
      if (!m_firstChange.empty()) return;
      if (const std::string changes = Owned::Now().Changes(afterLoad); !changes.empty())
        m_firstChange = text + " changed: " + changes;
    };
  }

  // The session twice in one process, CH2 on and then off: a change made by a function's
  // second call, or by a switch off alone, shows too.
  void Hygiene() {
    Begin(CheckId::CallsHygiene);
    Session(true);
    if (std::string why; Connect(why)) Session(false);
    g_afterCall = nullptr;
    Check(CheckId::CallsHygiene, m_firstChange.empty(), std::to_string(m_calls) + " calls",
          m_firstChange);
  }

  // Each function's median and longest call in the session; a warn for any over 100 ms.
  void Timing() {
    Begin(CheckId::CallsTiming);
    std::map<std::string, std::vector<double>> spent;
    g_afterCall = [&](const std::string& text, double ms) {
      spent[channel::FunctionOf(text)].push_back(ms);
    };
    Session();
    g_afterCall = nullptr;
    std::string slow;
    double longest = 0;
    for (auto& [function, times] : spent) {
      std::sort(times.begin(), times.end());
      char text[160];
      std::snprintf(text, sizeof text, "%-26s median %.3f ms, longest %.3f ms (%zu calls)",
                    function.c_str(), times[times.size() / 2], times.back(), times.size());
      m_channel.Detail(CheckId::CallsTiming, text);
      longest = std::max(longest, times.back());
      if (times.back() > kSlowMs && slow.empty())
        slow = function + " took " + std::to_string(static_cast<int>(times.back())) +
               " ms: the dialog freezes while it runs";
    }
    char figure[96];
    std::snprintf(figure, sizeof figure, "%zu functions, the longest call %.3f ms", spent.size(),
                  longest);
    Warn(CheckId::CallsTiming, slow.empty(), figure, slow);
  }

  void Closed() {
    Begin(CheckId::ClosedIsOpen);
    const int open = Called(m_channel, "USB_IsOpen()", [&] { return m.USB_IsOpen(); });
    Check(CheckId::ClosedIsOpen, open == 0, std::to_string(open), "nonzero before any open");
  }

 private:
  void Begin(CheckId id) { m_channel.Begin(id); }
  void SkipAll(std::initializer_list<CheckId> ids, const std::string& why) {
    for (const CheckId id : ids) m_channel.Check(id, Verdict::Skip, "", why);
  }
  void Check(CheckId name, bool ok, const std::string& figure, const std::string& reason) {
    m_channel.Check(name, ok ? Verdict::Pass : Verdict::Fail, figure, ok ? "" : reason);
  }
  void Warn(CheckId name, bool ok, const std::string& figure, const std::string& reason) {
    m_channel.Check(name, ok ? Verdict::Pass : Verdict::Warn, figure, ok ? "" : reason);
  }

  Channel& m_channel;
  Library& m;
  const CheckOptions& m_settings;
  size_t m_calls = 0;
  std::string m_firstChange;
};

// Loads the library as the harness's loader does (every symbol bound now) and resolves its
// functions: empty, or what the loader said or the first function missing.
std::string Load(Channel& channel, const std::string& path, Library& library) {
  channel.Call("dlopen(\"" + path + "\", RTLD_NOW)");
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  channel.Returned();
  if (handle == nullptr) {
    const char* error = dlerror();
    return error != nullptr ? error : "the loader gave no reason";
  }
  std::string missing;
#define CHECK_RESOLVE(result, name, parameters, arguments)                       \
  library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name)); \
  if (library.name == nullptr && missing.empty()) missing = "lacks " #name;
  INSTRUMENT_FUNCTIONS(CHECK_RESOLVE)
#undef CHECK_RESOLVE
  return missing;
}

void LoadGroup(Channel& channel, const std::string& path) {
  const Owned before = Owned::Now();
  channel.Begin(CheckId::LoadFunctions);
  Library library;
  const std::string missing = Load(channel, path, library);
  const std::string all = std::to_string(kInstrumentFunctionCount);
  channel.Check(CheckId::LoadFunctions, missing.empty() ? Verdict::Pass : Verdict::Fail,
                missing.empty() ? all + " of " + all : "", missing);
  channel.Begin(CheckId::LoadHygiene);
  if (!missing.empty()) {
    channel.Check(CheckId::LoadHygiene, Verdict::Skip, "", "the library did not load: " + missing);
    return;
  }
  const std::string changes = Owned::Now().Changes(before);
  channel.Check(CheckId::LoadHygiene, changes.empty() ? Verdict::Pass : Verdict::Fail, "", changes);
}

// Every group but the load's, after the library is loaded: on the dialog's own paths, or (what
// the dialog cannot see) on direct calls.
void RunGroupIn(Channel& channel, const std::string& path, GroupId group,
                const CheckOptions& settings) {
  if (group == GroupId::Load) return LoadGroup(channel, path);
  Library library;
  if (const std::string missing = Load(channel, path, library); !missing.empty())
    return SkipRest(channel, group, "the library did not load: " + missing);
  const Owned afterLoad = Owned::Now();
  BackToWork();  // the load group judges what loading changed
  // The explorer judges its own sessions' calls. The cycles measure what the process holds,
  // which a look at its state after each call would grow: their calls are timed alone.
  std::optional<EveryCallWatch> everyCall;
  if (group != GroupId::Explore) everyCall.emplace(channel, group != GroupId::Cycles);
  GroupRun run(channel, library, settings);
  const unsigned needs = NeedsOf(group);
  if ((needs & kNeedsBench) != 0 && settings.unplugCommand.empty())
    return SkipRest(channel, group, "no unplug command (--unplug-command)");
  // The hygiene group watches the connect's calls too.
  if (group == GroupId::Hygiene) run.WatchHygiene(afterLoad);
  if ((needs & kConnectsFirst) == kConnectsFirst) {
    // The connect sequence first: the connect group judges it; here a failure skips the group.
    channel.Begin(GroupName(GroupId::Connect));
    if (std::string why; !run.Connect(why)) return SkipRest(channel, group, kDeviceNotOpened + why);
  }
  switch (group) {
    case GroupId::Load:
      return;  // above
    case GroupId::Closed:
      return run.Closed();
    case GroupId::Connect:
      return ConnectThroughTheDialog(channel, library);
    case GroupId::Capture:
      return CaptureThroughTheDialog(channel, library);
    case GroupId::Open:
    case GroupId::ChannelMode:
    case GroupId::SampleTimes:
    case GroupId::Save:
    case GroupId::FreeMemory:
    case GroupId::Close:
      return ButtonThroughTheDialog(channel, library, group);
    case GroupId::Hygiene:
      return run.Hygiene();
    case GroupId::Timing:
      return run.Timing();
    case GroupId::Cycles:
      return run.Cycles();
    case GroupId::Removal:
      return RemovalThroughTheDialog(channel, library, settings);
    case GroupId::Explore:
      return ExploreThroughTheDialog(channel, library, settings, [] {
        const Owned before = Owned::Now();
        return std::function<std::string()>([before] { return Owned::Now().Changes(before); });
      });
  }
}

}  // namespace

int RunGroupHere(const std::string& path, GroupId group, const CheckOptions& settings,
                 const GroupChannel& to) {
  // A fault in the library ends this process with its signal, as it would end the harness:
  // handlers the checker inherited (a sanitizer's, say) would turn it into an exit.
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(fault, SIG_DFL);
  WatchTouchesPast();
  g_groupFolder = to.folder;
  // The library works where the dialog would: in a folder of its own, whose leftovers count.
  if (!to.folder.empty() && chdir((to.folder + "/work").c_str()) != 0) g_groupFolder.clear();
  if (!g_groupFolder.empty()) g_workFolder = WorkingFolder();
  Channel channel(to);
  // Standard output goes to a file of its own, so that what the library prints there is seen.
  FILE* printed = std::tmpfile();
  if (printed != nullptr) dup2(fileno(printed), STDOUT_FILENO);
  RunGroupIn(channel, path, group, settings);
  channel.End();
  return 0;
}

}  // namespace check
