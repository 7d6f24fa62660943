// A simulated T417 that a tester steers: its model, its signals and its behaviour come from
// VARNIK_SIM (simulator/README.md lists every key), and varnik-sim plugs and unplugs it while the
// harness runs.
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "framework/devnotify/DevNotify.h"
#include "instrument/InstrumentLibrary.h"
#include "io/Number.h"
#include "simulator/CaptureFile.h"
#include "simulator/Control.h"
#include "simulator/Replay.h"
#include "simulator/Settings.h"
#include "simulator/Signal.h"
#include "simulator/SimulatorControl.h"
#include "trace/TraceFormat.h"
#include "trace/TraceRead.h"

namespace {

// The open device's handle, as removal messages name it.
const HANDLE kDeviceHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7417));

struct Instrument {
  std::mutex mutex;
  sim::Settings settings;
  sim::Presence presence = sim::Presence::Present;
  bool open = false;
  bool removed = false;   // pulled out while open: nothing answers until it is closed
  bool arrival = false;   // plugged in since: the next connection waits for it to be ready
  HWND window = nullptr;  // the window given to USB_Open
  int activeChannels = 2;
  uint64_t reads = 0;     // captures taken
  uint64_t attempts = 0;  // reads asked for
  int failNext = 0;
  int detectCalls = 0;
  std::shared_ptr<sim::Replay> replay;          // a recorded session answered again (replay=)
  std::atomic<bool> replaying{false};           // whether `replay` is set, read without the lock
  HANDLE replayedHandle = nullptr;              // what the replay last answered for USB_GetHandle
  std::unique_ptr<sim::ControlServer> control;  // last, so that it stops first
};

Instrument& State() {
  static Instrument* instrument = new Instrument();  // outlives every other static at exit
  return *instrument;
}

void ApplySettings(Instrument& in, const sim::Settings& settings) {
  in.settings = settings;
  in.presence = settings.presence;
  in.open = in.removed = in.arrival = false;
  in.window = nullptr;
  in.activeChannels = settings.activeChannels;
  in.reads = in.attempts = 0;
  in.failNext = settings.failNext;
  in.detectCalls = 0;
}

int Configure(const char* text, bool atLoad) {
  std::vector<std::string> problems;
  sim::Settings settings = sim::ParseSettings(text, problems);
  std::shared_ptr<sim::Replay> replay;
  if (!settings.replay.empty()) {
    std::string problem;
    replay = sim::Replay::Load(settings.replay, problem);
    // A session that cannot be answered as it was recorded is not run as a plain simulated one,
    // which a tester could take for the replay: the program ends before its window opens, as it
    // does when the tracer cannot load its library.
    if (!replay && atLoad) {
      std::fprintf(stderr, "libvarnik_t417.so (simulated): cannot replay: %s\n", problem.c_str());
      std::fflush(stderr);
      _exit(127);
    }
    if (!replay)
      problems.push_back(std::string(sim::kSettingsOrigin) + ": 'replay=" + settings.replay +
                         "' ignored: " + problem);
    if (!replay) settings.replay.clear();
  }
  for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
  if (replay)
    std::fprintf(stderr, "varnik-sim replay: answering from %s (a session of %s)\n",
                 replay->Path().c_str(), replay->Library().c_str());
  Instrument& in = State();
  std::lock_guard<std::mutex> lock(in.mutex);
  ApplySettings(in, settings);
  in.replay = std::move(replay);
  in.replaying.store(in.replay != nullptr, std::memory_order_release);
  in.replayedHandle = nullptr;
  return static_cast<int>(problems.size());
}

// ---- A recorded session answered again ----

// Long enough for the call a post followed to have returned to its caller.
constexpr int kRepostAfterMs = 20;

UINT EventNamed(const std::string& name) {
  if (name == "DBT_DEVNODES_CHANGED") return DBT_DEVNODES_CHANGED;
  if (name == "DBT_DEVICEREMOVECOMPLETE") return DBT_DEVICEREMOVECOMPLETE;
  if (name == "DBT_DEVICEARRIVAL") return DBT_DEVICEARRIVAL;
  // Another event as the tracer wrote it: its number, in hexadecimal after 0x.
  UINT event = 0;
  if (name.rfind("0x", 0) == 0)
    io::WholeNumber(std::string_view(name).substr(2), event, 16);
  else
    io::WholeNumber(name, event);
  return event;
}

// "event=DBT_DEVICEREMOVECOMPLETE" -> "DBT_DEVICEREMOVECOMPLETE"
std::string ValueOf(const std::vector<std::string_view>& arguments, const std::string& name) {
  for (const std::string_view argument : arguments)
    if (argument.substr(0, name.size() + 1) == name + "=")
      return std::string(argument.substr(name.size() + 1));
  return {};
}

// Posts again a device change the library posted: to the window the harness gave the replayed
// USB_Open, a removal naming the handle the replay answers for USB_GetHandle.
void Repost(const trace::Entry& post, HWND window, HANDLE handle) {
  const std::vector<std::string_view> arguments = trace::SplitArguments(post.arguments);
  const UINT event = EventNamed(ValueOf(arguments, "event"));
  const std::string record = ValueOf(arguments, "record");
  DEV_BROADCAST_HANDLE copy{};
  const DEV_BROADCAST_HDR* header = nullptr;
  if (record != "NULL" && !record.empty()) {
    unsigned size = 0;
    char type[40] = {};
    unsigned long long recordedHandle = 0;
    const int read = std::sscanf(record.c_str(), "{size=%u devicetype=%39s handle=%llx}", &size,
                                 type, &recordedHandle);
    copy.dbch_size = read >= 1 ? size : sizeof copy;
    copy.dbch_devicetype = read >= 2 && std::strncmp(type, "DBT_DEVTYP_HANDLE", 17) == 0
                               ? DBT_DEVTYP_HANDLE
                               : static_cast<DWORD>(std::strtoul(type, nullptr, 0));
    copy.dbch_handle = handle != nullptr
                           ? handle
                           : reinterpret_cast<HANDLE>(static_cast<uintptr_t>(recordedHandle));
    header = reinterpret_cast<const DEV_BROADCAST_HDR*>(&copy);
  }
  if (post.function == "DevNotifyPost")
    DevNotifyPost(window, event, header);
  else
    DevNotifyBroadcast(event, header);
}

// The parameters' names of each of the library's functions, as the interface's table gives them.
std::string_view ParameterNames(std::string_view function) {
#define SIM_PARAMETER_NAMES(result, name, parameters, arguments) {#name, #arguments},
  static const std::map<std::string_view, std::string_view> names = {
      INSTRUMENT_FUNCTIONS(SIM_PARAMETER_NAMES)};
#undef SIM_PARAMETER_NAMES
  const auto found = names.find(function);
  return found == names.end() ? "()" : found->second;
}

// The recorded answer to a call of `function` with `values`, in `result` (and the whole recorded
// call in `answered`); false when there is no replay or the call is off the record (the simulator
// then answers). The call is compared in the tracer's own form of it, made only while replaying.
// The posts that followed the call are made again.
template <typename T, typename... Values>
bool ReplayedAs(const char* function, T& result, std::optional<trace::Entry>* answered,
                const Values&... values) {
  Instrument& in = State();
  // Without a replay every call goes on at once, without the lock.
  if (!in.replaying.load(std::memory_order_acquire)) return false;
  std::shared_ptr<sim::Replay> replay;
  {
    std::lock_guard<std::mutex> lock(in.mutex);
    replay = in.replay;
  }
  if (!replay) return false;
  std::vector<trace::Entry> posts;
  std::string given;
  trace::AppendArguments(given, ParameterNames(function), values...);
  const std::optional<trace::Entry> entry = replay->Next(function, given, posts);
  if (!entry) return false;
  // Read as the replay checked it at load: whole, and in the type's range.
  const std::string_view text = entry->result;
  if constexpr (std::is_same_v<T, int> || std::is_same_v<T, uint32_t> ||
                std::is_same_v<T, double>) {
    io::WholeNumber(text, result);
  } else if constexpr (std::is_same_v<T, HANDLE>) {
    uintptr_t value = 0;
    if (text != "NULL") io::WholeNumber(text.substr(2), value, 16);
    result = reinterpret_cast<HANDLE>(value);
  } else {
    // A text answer lives as long as the process, as a library's own text does.
    static std::mutex textsMutex;
    static std::deque<std::string> texts;
    std::string unquoted;
    bool null = false;
    trace::Unquote(text, unquoted, null);
    std::lock_guard<std::mutex> lock(textsMutex);
    texts.push_back(unquoted);
    result = null ? nullptr : texts.back().c_str();
  }
  if (answered != nullptr) *answered = entry;
  HWND window = nullptr;
  HANDLE handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(in.mutex);
    if constexpr (std::is_same_v<T, HANDLE>) in.replayedHandle = result;
    window = in.window;
    handle = in.replayedHandle;
  }
  // From a thread of the simulator's own, as the library posted them, once the call has returned:
  // the harness then hears of them after the call they followed.
  if (!posts.empty())
    std::thread([replay, posts, window, handle] {
      std::this_thread::sleep_for(std::chrono::milliseconds(kRepostAfterMs));
      for (const trace::Entry& post : posts) Repost(post, window, handle);
    }).detach();
  return true;
}

template <typename T, typename... Values>
bool Replayed(const char* function, T& result, const Values&... values) {
  return ReplayedAs(function, result, nullptr, values...);
}

// Holds the instrument for one function's answer, after the delay a tester asked for it (so that
// the dialog's blocking can be seen); the delay is waited out unlocked, so that varnik-sim still
// gets an answer meanwhile.
std::unique_lock<std::mutex> Answer(const char* function) {
  Instrument& in = State();
  std::unique_lock<std::mutex> lock(in.mutex);
  auto it = in.settings.delayMs.find(function);
  if (it != in.settings.delayMs.end() && it->second > 0) {
    const int ms = it->second;
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    lock.lock();
  }
  return lock;
}

void Plug(bool plugged) {
  HWND removedFrom = nullptr;
  {
    Instrument& in = State();
    std::lock_guard<std::mutex> lock(in.mutex);
    if (plugged) {
      in.presence = sim::Presence::Present;
      in.arrival = true;
      in.detectCalls = 0;
    } else {
      in.presence = sim::Presence::Absent;
      in.arrival = false;
      if (in.open && !in.removed) {
        in.removed = true;
        removedFrom = in.window;
      }
    }
  }
  // As the system tells of a removal: to the window that holds the device, then to everyone.
  if (removedFrom != nullptr) {
    DEV_BROADCAST_HANDLE record{};
    record.dbch_size = sizeof record;
    record.dbch_devicetype = DBT_DEVTYP_HANDLE;
    record.dbch_handle = kDeviceHandle;
    DevNotifyPost(removedFrom, DBT_DEVICEREMOVECOMPLETE,
                  reinterpret_cast<DEV_BROADCAST_HDR*>(&record));
  }
  DevNotifyBroadcast(DBT_DEVNODES_CHANGED, nullptr);
}

// The settings as they are in effect now: a used-up fail.next no longer, a plug or unplug in the
// device's presence.
sim::Settings InEffect(const Instrument& in) {
  sim::Settings settings = in.settings;
  settings.failNext = in.failNext;
  settings.presence = in.presence;
  return settings;
}

// Changes the settings while the harness runs, from the next call on; all of the command or,
// when any of it is refused, nothing.
std::string Set(const std::string& text) {
  Instrument& in = State();
  std::lock_guard<std::mutex> lock(in.mutex);
  std::vector<std::string> problems, named;
  const sim::Settings changed =
      sim::ChangeSettings(InEffect(in), text.c_str(), problems, "set", &named);
  const auto has = [&named](const char* key) {
    return std::find(named.begin(), named.end(), key) != named.end();
  };
  if (has("control") || has("replay"))
    problems.emplace_back(
        "set: control and replay are chosen at start (VARNIK_SIM), not while "
        "it runs");
  if (has("channels"))
    problems.emplace_back(
        "set: channels is the channel mode at start; the dialog's CH2 Enable switches it");
  if (problems.empty() && named.empty()) problems.emplace_back("set: no KEY=VALUE given");
  if (!problems.empty()) {
    std::string reply = "rejected:";
    for (const std::string& problem : problems) reply += " " + problem + ";";
    reply.back() = '\n';
    return reply;
  }
  in.settings = changed;
  in.failNext = changed.failNext;
  in.presence = changed.presence;
  if (changed.analogChannels == 1) in.activeChannels = 1;
  return "settings: " + sim::DescribeSettings(InEffect(in)) + "\n";
}

std::string Status() {
  Instrument& in = State();
  std::lock_guard<std::mutex> lock(in.mutex);
  std::ostringstream out;
  out << "model: " << in.settings.model << "\n"
      << "plugged: " << (in.presence == sim::Presence::Absent ? "no" : "yes") << "\n"
      << "open: " << (in.open ? (in.removed ? "yes (removed)" : "yes") : "no") << "\n"
      << "active channels: " << in.activeChannels << "\n"
      << "reads: " << in.reads << "\n"
      << "settings: " << sim::DescribeSettings(InEffect(in)) << "\n";
  return out.str();
}

std::string Command(const std::string& command) {
  if (command == "plug") {
    Plug(true);
    return "plugged\n";
  }
  if (command == "unplug") {
    Plug(false);
    return "unplugged\n";
  }
  if (command == "status") return Status();
  if (command == "set" || command.rfind("set ", 0) == 0) return Set(command.substr(3));
  return "unknown command '" + command + "'\n";
}

uint32_t HostAvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  unsigned long long kilobytes = 0;
  while (meminfo >> key >> kilobytes) {
    if (key == "MemAvailable:")
      return static_cast<uint32_t>(std::min<unsigned long long>(kilobytes * 1024, 0xFFFFFFFFull));
    meminfo.ignore(256, '\n');
  }
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  const unsigned long long bytes = static_cast<unsigned long long>(info.freeram) * info.mem_unit;
  return static_cast<uint32_t>(std::min<unsigned long long>(bytes, 0xFFFFFFFFull));
}

// At load: the settings, then the socket for varnik-sim.
const bool gLoaded = [] {
  Configure(std::getenv("VARNIK_SIM"), true);
  Instrument& in = State();
  if (in.settings.control) {
    auto control = sim::ControlServer::Start(&Command);
    if (!control) std::fprintf(stderr, "varnik-sim control: %s\n", control.Problem().c_str());
    std::lock_guard<std::mutex> lock(in.mutex);
    if (control) in.control = std::move(*control);
  }
  // The socket goes with the process.
  std::atexit([] { State().control.reset(); });
  return true;
}();

}  // namespace

extern "C" {

int VarnikSimConfigure(const char* settings) { return Configure(settings, false); }

void VarnikSimPlug(int plugged) { Plug(plugged != 0); }

int USB_IsOpen(void) {
  if (int r = 0; Replayed(__func__, r)) return r;
  const auto held = Answer(__func__);
  Instrument& in = State();
  return in.open ? 1 : 0;
}

int USB_RegisterDevice(void) {
  if (int r = 0; Replayed(__func__, r)) return r;
  const auto held = Answer(__func__);
  Instrument& in = State();
  // An arrival, and a device set to need time, are opened only after a detection wait.
  if (in.settings.detectPolls > 0 || in.arrival) {
    in.detectCalls = 0;
    return 1;
  }
  return 0;
}

int USB_Detect(int reserved) {
  if (int r = 0; Replayed(__func__, r, reserved)) return r;
  const auto held = Answer(__func__);
  Instrument& in = State();
  ++in.detectCalls;
  const int polls = std::max(1, in.settings.detectPolls);
  return in.presence == sim::Presence::Present && in.detectCalls >= polls ? 1 : 0;
}

int USB_Open(HWND window, int reserved) {
  if (int r = 0; Replayed(__func__, r, window, reserved)) {
    // The window the replayed posts go to.
    std::lock_guard<std::mutex> lock(State().mutex);
    State().window = window;
    return r;
  }
  const auto held = Answer(__func__);
  Instrument& in = State();
  switch (in.presence) {
    case sim::Presence::Absent:
      return -1;
    case sim::Presence::Busy:
      return 0;
    case sim::Presence::Present:
      break;
  }
  in.open = true;
  in.removed = in.arrival = false;
  in.window = window;
  return 1;
}

HANDLE USB_GetHandle(void) {
  if (HANDLE r = nullptr; Replayed(__func__, r)) return r;
  const auto held = Answer(__func__);
  Instrument& in = State();
  return in.open ? kDeviceHandle : nullptr;
}

int USB_Close(void) {
  if (int r = 0; Replayed(__func__, r)) return r;
  const auto held = Answer(__func__);
  Instrument& in = State();
  const bool wasOpen = in.open;
  in.open = in.removed = false;
  in.window = nullptr;
  return wasOpen ? 1 : 0;
}

int USB_IsHighSpeed(void) {
  if (int r = 0; Replayed(__func__, r)) return r;
  const auto held = Answer(__func__);
  Instrument& in = State();
  return in.settings.highSpeed ? 1 : 0;
}

int USB_HW_AnalogChannels(void) {
  if (int r = 0; Replayed(__func__, r)) return r;
  const auto held = Answer(__func__);
  Instrument& in = State();
  return in.settings.analogChannels;
}

int USB_HW_DigitalChannels(void) {
  if (int r = 0; Replayed(__func__, r)) return r;
  const auto held = Answer(__func__);
  Instrument& in = State();
  return in.settings.digitalChannels;
}

double USB_HW_Frequency(void) {
  if (double r = 0; Replayed(__func__, r)) return r;
  const auto held = Answer(__func__);
  Instrument& in = State();
  return in.settings.hardwareHz;
}

const char* USB_ModelName(void) {
  if (const char* r = nullptr; Replayed(__func__, r)) return r;
  const auto held = Answer(__func__);
  Instrument& in = State();
  return in.settings.model.c_str();
}

int USB_Active_AnalogChannels(void) {
  if (int r = 0; Replayed(__func__, r)) return r;
  const auto held = Answer(__func__);
  Instrument& in = State();
  return in.activeChannels;
}

int USB_ADChannel2_Enable(int enable) {
  if (int r = 0; Replayed(__func__, r, enable)) return r;
  const auto held = Answer(__func__);
  Instrument& in = State();
  if (in.settings.refuseSwitch || !in.open || in.removed) return 0;
  if (enable != 0 && in.settings.analogChannels < 2) return 0;
  in.activeChannels = enable != 0 ? 2 : 1;
  return 1;
}

int USB_Read(unsigned char* buffer, int length) {
  std::optional<trace::Entry> recorded;
  if (int r = 0; ReplayedAs(__func__, r, &recorded, buffer, length)) {
    // The capture as the recorded read left it.
    if (buffer != nullptr && length > 0) {
      const std::vector<unsigned char> bytes = recorded->Bytes();
      std::memcpy(buffer, bytes.data(), std::min(bytes.size(), static_cast<size_t>(length)));
    }
    return r;
  }
  const auto held = Answer(__func__);
  Instrument& in = State();
  ++in.attempts;
  if (!in.open || in.removed || buffer == nullptr || length <= 0) return 0;
  if (in.failNext > 0) {
    --in.failNext;
    return 0;
  }
  if (in.settings.failEvery > 0 && in.attempts % static_cast<uint64_t>(in.settings.failEvery) == 0)
    return 0;
  sim::FillCapture(in.settings, in.activeChannels, in.reads++, buffer, length);
  return 1;
}

double UTIL_GetSampleTime(int index) {
  if (double r = 0; Replayed(__func__, r, index)) return r;
  const auto held = Answer(__func__);
  Instrument& in = State();
  return sim::SampleTimeUs(in.settings, in.activeChannels, index);
}

uint32_t UTIL_GetFreeMemory(void) {
  if (uint32_t r = 0; Replayed(__func__, r)) return r;
  std::optional<uint32_t> set;
  {
    const auto held = Answer(__func__);
    set = State().settings.freeMemory;
  }
  return set ? *set : HostAvailableMemory();
}

// The file forms are described in simulator/README.md.
int FILE_SaveScope(const unsigned char* buffer, int length, int activeChannels, double frequency,
                   const char* fileName) {
  if (int r = 0; Replayed(__func__, r, buffer, length, activeChannels, frequency, fileName)) {
    // Where the recorded library wrote its file, this one writes it.
    if (r != 0 && buffer != nullptr && length >= 0 && fileName != nullptr)
      sim::WriteCaptureFile(fileName, buffer, static_cast<uint32_t>(length), activeChannels,
                            frequency);
    return r;
  }
  Answer(__func__).unlock();  // the file is written without holding the instrument
  if (buffer == nullptr || length < 0 || fileName == nullptr) return 0;
  return sim::WriteCaptureFile(fileName, buffer, static_cast<uint32_t>(length), activeChannels,
                               frequency)
             ? 1
             : 0;  // the library's own interface says only whether the file was written
}

}  // extern "C"
