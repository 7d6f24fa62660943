// A libvarnik_t417.so that a tester puts ahead of the library under test: it loads that library
// from VARNIK_TRACE_LIB when the process starts, forwards every call to it unchanged and writes
// one line per call to standard error or to VARNIK_TRACE_FILE.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>

#include "instrument/InstrumentLibrary.h"
#include "io/Descriptor.h"
#include "trace/TraceFormat.h"

namespace {

// Status of a process whose library under test could not be loaded, as the loader's own.
constexpr int kCannotLoad = 127;

int g_out = STDERR_FILENO;
const char* g_path = "";
// Set once every function of the library under test is resolved. Its constructors run inside
// dlopen, before that: a call they make (or a thread they start makes) cannot be forwarded yet.
std::atomic<bool> g_ready{false};

struct Target {
  decltype(&USB_IsOpen) isOpen;
  decltype(&USB_RegisterDevice) registerDevice;
  decltype(&USB_Detect) detect;
  decltype(&USB_Open) open;
  decltype(&USB_GetHandle) getHandle;
  decltype(&USB_Close) close;
  decltype(&USB_IsHighSpeed) isHighSpeed;
  decltype(&USB_HW_AnalogChannels) analogChannels;
  decltype(&USB_HW_DigitalChannels) digitalChannels;
  decltype(&USB_HW_Frequency) frequency;
  decltype(&USB_ModelName) modelName;
  decltype(&USB_Active_AnalogChannels) activeChannels;
  decltype(&USB_ADChannel2_Enable) channel2Enable;
  decltype(&USB_Read) read;
  decltype(&UTIL_GetSampleTime) sampleTime;
  decltype(&UTIL_GetFreeMemory) freeMemory;
  decltype(&FILE_SaveScope) saveScope;
} g_target;

// Whole lines with one write each, so that lines of several threads never mix and a crash loses
// nothing already returned.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk must not stop the session under test
    done += static_cast<size_t>(n);
  }
}

[[noreturn]] void Refuse(const std::string& problem) {
  WriteAll(STDERR_FILENO, "libvarnik_t417.so (trace): " + problem + "\n");
  _exit(kCannotLoad);
}

// Every forwarder starts here.
void EnsureLoaded(const char* function) {
  if (!g_ready.load(std::memory_order_acquire))
    Refuse(std::string("the library under test ") + g_path + " called " + function +
           " while it was being loaded (from its constructor, or a thread it started): the call "
           "cannot be forwarded to a library that is not loaded yet");
}

template <typename Function>
void Resolve(void* library, const char* path, const char* name, Function& slot, Function own) {
  dlerror();
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    const char* error = dlerror();
    Refuse(std::string("the library under test ") + path + " lacks " + name + ": " +
           (error != nullptr ? error : "the symbol is null"));
  }
  slot = reinterpret_cast<Function>(symbol);
  // A path that names this library (or a bare name that the search finds it by) would make
  // every call call itself.
  if (slot == own)
    Refuse(std::string(path) + " is the trace library itself, not a library under test");
}

__attribute__((constructor)) void LoadLibraryUnderTest() {
  const char* path = std::getenv("VARNIK_TRACE_LIB");
  if (path == nullptr || *path == '\0')
    Refuse("VARNIK_TRACE_LIB is not set: give it the path of the libvarnik_t417.so to trace");
  if (const char* file = std::getenv("VARNIK_TRACE_FILE"); file != nullptr && *file != '\0') {
    // A FIFO that no one reads is refused at once instead of holding the program's start.
    g_out =
        io::OpenWithoutWaiting(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (g_out < 0)
      Refuse(std::string("cannot open the trace file ") + file + ": " +
             (errno == ENXIO ? "a FIFO that no one reads" : std::strerror(errno)));
  }
  g_path = path;
  // Every symbol bound now: a library that would fail on a later call fails here, before the
  // program's window opens.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    Refuse(std::string("cannot load the library under test ") + path + ": " +
           (error != nullptr ? error : "unknown error"));
  }
  Resolve(library, path, "USB_IsOpen", g_target.isOpen, &USB_IsOpen);
  Resolve(library, path, "USB_RegisterDevice", g_target.registerDevice, &USB_RegisterDevice);
  Resolve(library, path, "USB_Detect", g_target.detect, &USB_Detect);
  Resolve(library, path, "USB_Open", g_target.open, &USB_Open);
  Resolve(library, path, "USB_GetHandle", g_target.getHandle, &USB_GetHandle);
  Resolve(library, path, "USB_Close", g_target.close, &USB_Close);
  Resolve(library, path, "USB_IsHighSpeed", g_target.isHighSpeed, &USB_IsHighSpeed);
  Resolve(library, path, "USB_HW_AnalogChannels", g_target.analogChannels, &USB_HW_AnalogChannels);
  Resolve(library, path, "USB_HW_DigitalChannels", g_target.digitalChannels,
          &USB_HW_DigitalChannels);
  Resolve(library, path, "USB_HW_Frequency", g_target.frequency, &USB_HW_Frequency);
  Resolve(library, path, "USB_ModelName", g_target.modelName, &USB_ModelName);
  Resolve(library, path, "USB_Active_AnalogChannels", g_target.activeChannels,
          &USB_Active_AnalogChannels);
  Resolve(library, path, "USB_ADChannel2_Enable", g_target.channel2Enable, &USB_ADChannel2_Enable);
  Resolve(library, path, "USB_Read", g_target.read, &USB_Read);
  Resolve(library, path, "UTIL_GetSampleTime", g_target.sampleTime, &UTIL_GetSampleTime);
  Resolve(library, path, "UTIL_GetFreeMemory", g_target.freeMemory, &UTIL_GetFreeMemory);
  Resolve(library, path, "FILE_SaveScope", g_target.saveScope, &FILE_SaveScope);
  g_ready.store(true, std::memory_order_release);
  WriteAll(g_out,
           "# trace of " + std::string(path) + " in process " + std::to_string(getpid()) + "\n");
}

int64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Times one forwarded call and writes its line; `describe` gives the call's text once it has
// returned (an output buffer is summarised as the call left it) and `show` the result's.
template <typename Call, typename Describe, typename Show>
auto Traced(Call call, Describe describe, Show show) {
  const int64_t start = MonotonicNs();
  auto result = call();
  const int64_t end = MonotonicNs();
  const int errnoAfter = errno;
  WriteAll(g_out, trace::TraceLine(start, gettid(), describe(), show(result), end - start));
  // What the library left in errno is the caller's to see, not the tracer's writing.
  errno = errnoAfter;
  return result;
}

std::string Int(int value) { return std::to_string(value); }

template <typename Function>
auto NoArguments(const char* name, Function& function) {
  EnsureLoaded(name);
  return Traced([&] { return function(); }, [&] { return std::string(name) + "()"; },
                [](auto result) {
                  if constexpr (std::is_same_v<decltype(result), double>)
                    return trace::DoubleText(result);
                  else
                    return std::to_string(result);
                });
}

}  // namespace

extern "C" {

int USB_IsOpen(void) { return NoArguments("USB_IsOpen", g_target.isOpen); }
int USB_RegisterDevice(void) { return NoArguments("USB_RegisterDevice", g_target.registerDevice); }
int USB_Close(void) { return NoArguments("USB_Close", g_target.close); }
int USB_IsHighSpeed(void) { return NoArguments("USB_IsHighSpeed", g_target.isHighSpeed); }
int USB_HW_AnalogChannels(void) {
  return NoArguments("USB_HW_AnalogChannels", g_target.analogChannels);
}
int USB_HW_DigitalChannels(void) {
  return NoArguments("USB_HW_DigitalChannels", g_target.digitalChannels);
}
double USB_HW_Frequency(void) { return NoArguments("USB_HW_Frequency", g_target.frequency); }
int USB_Active_AnalogChannels(void) {
  return NoArguments("USB_Active_AnalogChannels", g_target.activeChannels);
}
uint32_t UTIL_GetFreeMemory(void) { return NoArguments("UTIL_GetFreeMemory", g_target.freeMemory); }

int USB_Detect(int reserved) {
  EnsureLoaded("USB_Detect");
  return Traced([&] { return g_target.detect(reserved); },
                [&] { return "USB_Detect(reserved=" + Int(reserved) + ")"; }, Int);
}

int USB_Open(HWND window, int reserved) {
  EnsureLoaded("USB_Open");
  return Traced([&] { return g_target.open(window, reserved); },
                [&] {
                  return "USB_Open(window=" + trace::PointerText(window) +
                         ", reserved=" + Int(reserved) + ")";
                },
                Int);
}

HANDLE USB_GetHandle(void) {
  EnsureLoaded("USB_GetHandle");
  return Traced([] { return g_target.getHandle(); }, [] { return std::string("USB_GetHandle()"); },
                [](HANDLE handle) { return trace::PointerText(handle); });
}

const char* USB_ModelName(void) {
  EnsureLoaded("USB_ModelName");
  return Traced([] { return g_target.modelName(); }, [] { return std::string("USB_ModelName()"); },
                [](const char* name) { return trace::QuotedText(name); });
}

int USB_ADChannel2_Enable(int enable) {
  EnsureLoaded("USB_ADChannel2_Enable");
  return Traced([&] { return g_target.channel2Enable(enable); },
                [&] { return "USB_ADChannel2_Enable(enable=" + Int(enable) + ")"; }, Int);
}

int USB_Read(unsigned char* buffer, int length) {
  EnsureLoaded("USB_Read");
  return Traced([&] { return g_target.read(buffer, length); },
                [&] {
                  return "USB_Read(buffer=" + trace::PointerText(buffer) + " " +
                         trace::BufferSummary(buffer, length) + ", length=" + Int(length) + ")";
                },
                Int);
}

double UTIL_GetSampleTime(int index) {
  EnsureLoaded("UTIL_GetSampleTime");
  return Traced([&] { return g_target.sampleTime(index); },
                [&] { return "UTIL_GetSampleTime(index=" + Int(index) + ")"; },
                [](double time) { return trace::DoubleText(time); });
}

int FILE_SaveScope(const unsigned char* buffer, int length, int activeChannels, double frequency,
                   const char* fileName) {
  EnsureLoaded("FILE_SaveScope");
  // What was given, summarised before the library may look at it.
  const std::string call = "FILE_SaveScope(buffer=" + trace::PointerText(buffer) + " " +
                           trace::BufferSummary(buffer, length) + ", length=" + Int(length) +
                           ", activeChannels=" + Int(activeChannels) +
                           ", frequency=" + trace::DoubleText(frequency) +
                           ", fileName=" + trace::QuotedText(fileName) + ")";
  return Traced(
      [&] { return g_target.saveScope(buffer, length, activeChannels, frequency, fileName); },
      [&] { return call; }, Int);
}

}  // extern "C"
