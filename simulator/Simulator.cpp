// A simulated T417 that a tester steers: its model, its signals and its behaviour come from
// VARNIK_SIM (simulator/README.md lists every key), and varnik-sim plugs and unplugs it while the
// harness runs.
#include <sys/sysinfo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "framework/devnotify/DevNotify.h"
#include "instrument/InstrumentLibrary.h"
#include "simulator/CaptureFile.h"
#include "simulator/Control.h"
#include "simulator/Settings.h"
#include "simulator/Signal.h"
#include "simulator/SimulatorControl.h"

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

int Configure(const char* text) {
  std::vector<std::string> problems;
  const sim::Settings settings = sim::ParseSettings(text, problems);
  for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
  Instrument& in = State();
  std::lock_guard<std::mutex> lock(in.mutex);
  ApplySettings(in, settings);
  return static_cast<int>(problems.size());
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
  if (has("control"))
    problems.emplace_back("set: control is chosen at start (VARNIK_SIM), not while it runs");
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
  Configure(std::getenv("VARNIK_SIM"));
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

int VarnikSimConfigure(const char* settings) { return Configure(settings); }

void VarnikSimPlug(int plugged) { Plug(plugged != 0); }

int USB_IsOpen(void) {
  const auto held = Answer(__func__);
  Instrument& in = State();
  return in.open ? 1 : 0;
}

int USB_RegisterDevice(void) {
  const auto held = Answer(__func__);
  Instrument& in = State();
  // An arrival, and a device set to need time, are opened only after a detection wait.
  if (in.settings.detectPolls > 0 || in.arrival) {
    in.detectCalls = 0;
    return 1;
  }
  return 0;
}

int USB_Detect(int) {
  const auto held = Answer(__func__);
  Instrument& in = State();
  ++in.detectCalls;
  const int polls = std::max(1, in.settings.detectPolls);
  return in.presence == sim::Presence::Present && in.detectCalls >= polls ? 1 : 0;
}

int USB_Open(HWND window, int) {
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
  const auto held = Answer(__func__);
  Instrument& in = State();
  return in.open ? kDeviceHandle : nullptr;
}

int USB_Close(void) {
  const auto held = Answer(__func__);
  Instrument& in = State();
  const bool wasOpen = in.open;
  in.open = in.removed = false;
  in.window = nullptr;
  return wasOpen ? 1 : 0;
}

int USB_IsHighSpeed(void) {
  const auto held = Answer(__func__);
  Instrument& in = State();
  return in.settings.highSpeed ? 1 : 0;
}

int USB_HW_AnalogChannels(void) {
  const auto held = Answer(__func__);
  Instrument& in = State();
  return in.settings.analogChannels;
}

int USB_HW_DigitalChannels(void) {
  const auto held = Answer(__func__);
  Instrument& in = State();
  return in.settings.digitalChannels;
}

double USB_HW_Frequency(void) {
  const auto held = Answer(__func__);
  Instrument& in = State();
  return in.settings.hardwareHz;
}

const char* USB_ModelName(void) {
  const auto held = Answer(__func__);
  Instrument& in = State();
  return in.settings.model.c_str();
}

int USB_Active_AnalogChannels(void) {
  const auto held = Answer(__func__);
  Instrument& in = State();
  return in.activeChannels;
}

int USB_ADChannel2_Enable(int enable) {
  const auto held = Answer(__func__);
  Instrument& in = State();
  if (in.settings.refuseSwitch || !in.open || in.removed) return 0;
  if (enable != 0 && in.settings.analogChannels < 2) return 0;
  in.activeChannels = enable != 0 ? 2 : 1;
  return 1;
}

int USB_Read(unsigned char* buffer, int length) {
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
  const auto held = Answer(__func__);
  Instrument& in = State();
  return sim::SampleTimeUs(in.settings, in.activeChannels, index);
}

uint32_t UTIL_GetFreeMemory(void) {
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
  Answer(__func__).unlock();  // the file is written without holding the instrument
  if (buffer == nullptr || length < 0 || fileName == nullptr) return 0;
  return sim::WriteCaptureFile(fileName, buffer, static_cast<uint32_t>(length), activeChannels,
                               frequency)
             ? 1
             : 0;  // the library's own interface says only whether the file was written
}

}  // extern "C"
