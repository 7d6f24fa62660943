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

// The library under test's functions, one for each of the 17, named as they are.
struct Target {
// NOLINTNEXTLINE(bugprone-macro-parentheses): `name` is declared, not an expression
#define TRACE_SLOT(result, name, parameters, arguments) decltype(&::name) name;
  INSTRUMENT_FUNCTIONS(TRACE_SLOT)
#undef TRACE_SLOT
} g_target;

// Whole lines with one write each, so that lines of several threads never mix and a crash loses
// nothing already returned. A full disk must not stop the session under test: its error is let go.
void WriteAll(int fd, const std::string& text) { io::WriteAll(fd, text); }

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
#define TRACE_RESOLVE(result, name, parameters, arguments) \
  Resolve(library, path, #name, g_target.name, &::name);
  INSTRUMENT_FUNCTIONS(TRACE_RESOLVE)
#undef TRACE_RESOLVE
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

// A value's text in a trace line, by its type: numbers as numbers, a text quoted, any other
// pointer (a window, a handle) as an address.
std::string ValueText(int value) { return std::to_string(value); }
std::string ValueText(uint32_t value) { return std::to_string(value); }
std::string ValueText(double value) { return trace::DoubleText(value); }
std::string ValueText(const char* text) { return trace::QuotedText(text); }
std::string ValueText(const void* pointer) { return trace::PointerText(pointer); }

template <typename T>
constexpr bool kIsBuffer =
    std::is_same_v<T, unsigned char*> || std::is_same_v<T, const unsigned char*>;

// The first int after position `index` among `values`: a buffer's length follows it.
template <typename... Values>
int IntAfter(size_t index, const Values&... values) {
  int found = 0;
  bool seen = false;
  size_t at = 0;
  [[maybe_unused]] auto look = [&](const auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, int>)
      if (!seen && at > index) {
        found = value;
        seen = true;
      }
    ++at;
  };
  (look(values), ...);
  return found;
}

// "name(first=..., second=...)", the parameters' names taken from the table's "(first, second)";
// a buffer as its address and the summary of its `length` bytes.
template <typename... Values>
std::string CallText(const char* name, std::string_view names, const Values&... values) {
  std::string text = std::string(name) + "(";
  names = names.substr(1, names.size() - 2);  // without the parentheses
  size_t at = 0;
  [[maybe_unused]] auto one = [&](const auto& value) {
    const size_t comma = names.find(',');
    if (at > 0) text += ", ";
    text.append(names.substr(0, comma)).append("=");
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    while (!names.empty() && names.front() == ' ') names.remove_prefix(1);
    if constexpr (kIsBuffer<std::decay_t<decltype(value)>>)
      text +=
          trace::PointerText(value) + " " + trace::BufferSummary(value, IntAfter(at, values...));
    else
      text += ValueText(value);
    ++at;
  };
  (one(values), ...);
  return text + ")";
}

// Forwards one call to the library under test and writes its line. A buffer the call fills is
// summarised as the call left it; everything else as it was given, before the library may look.
template <typename Result, typename... Parameters, typename... Arguments>
Result Forward(const char* name, const char* names, Result (*function)(Parameters...),
               Arguments... arguments) {
  EnsureLoaded(name);
  constexpr bool fills = (std::is_same_v<Arguments, unsigned char*> || ...);
  std::string given;
  if constexpr (!fills) given = CallText(name, names, arguments...);
  return Traced([&] { return function(arguments...); },
                [&] { return fills ? CallText(name, names, arguments...) : given; },
                [](Result result) { return ValueText(result); });
}

}  // namespace

extern "C" {

// Each of the 17, forwarded.
#define TRACE_ARGUMENTS(...) __VA_OPT__(, ) __VA_ARGS__
#define TRACE_FORWARD(result, name, parameters, arguments)                      \
  result name parameters {                                                      \
    return Forward(#name, #arguments, g_target.name TRACE_ARGUMENTS arguments); \
  }
INSTRUMENT_FUNCTIONS(TRACE_FORWARD)
#undef TRACE_FORWARD
#undef TRACE_ARGUMENTS

}  // extern "C"
