// A libvarnik_t417.so that a tester puts ahead of the library under test: it loads that library
// from VARNIK_TRACE_LIB when the process starts, forwards every call to it unchanged and writes
// one line per call to standard error or to VARNIK_TRACE_FILE.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "framework/devnotify/DevNotify.h"
#include "instrument/InstrumentLibrary.h"
#include "io/Descriptor.h"
#include "io/Number.h"
#include "io/OwnFile.h"
#include "io/ProcessState.h"
#include "io/SafeText.h"
#include "trace/TraceFormat.h"
#include "trace/WrittenBytes.h"

namespace {

// Status of a process whose library under test could not be loaded, as the loader's own.
constexpr int kCannotLoad = 127;

int g_out = STDERR_FILENO;
const char* g_outName = "standard error";
// The signal a write to the trace may raise: SIGPIPE for a pipe, FIFO or socket whose reader may
// go away, SIGXFSZ for a file under a size limit; 0 for none. Known once, at open.
int g_writeSignal = 0;
std::atomic<bool> g_incomplete{false};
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

// The signal a write to `fd` can raise: a pipe, FIFO or socket's SIGPIPE once its reader is
// gone, a file's SIGXFSZ where the process has a size limit; 0 for none.
int WriteSignal(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return SIGPIPE;
  rlimit limit{};
  if (S_ISREG(st.st_mode) && getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY)
    return SIGXFSZ;
  return 0;
}

// All of it, with stores and system calls alone: 0 or the error. The tracer never changes how
// the program ends, so `signal` (what the write may raise) is held off this thread meanwhile and
// one that the write raised is taken back.
int HeldWrite(int fd, const char* data, size_t size, int signal) {
  sigset_t held, before;
  bool holding = false, wasPending = false;
  if (signal != 0) {
    sigemptyset(&held);
    sigaddset(&held, signal);
    sigset_t pending;
    wasPending = sigpending(&pending) == 0 && sigismember(&pending, signal) == 1;
    holding = pthread_sigmask(SIG_BLOCK, &held, &before) == 0;
  }
  int error = 0;
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (holding) {
    if (error != 0 && !wasPending) {
      const timespec now{0, 0};
      sigtimedwait(&held, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  return error;
}

// A whole line with one write, so that lines of several threads never mix and a crash loses
// nothing already returned; the fault handler writes through here too. A write that fails must
// not stop the session under test: it is said once, on standard error, that the trace is
// incomplete from there.
void Emit(const char* data, size_t size) {
  const int error = HeldWrite(g_out, data, size, g_writeSignal);
  if (error == 0 || g_incomplete.exchange(true) || g_out == STDERR_FILENO) return;
  char said[512] = "libvarnik_t417.so (trace): the trace ";
  size_t length = std::strlen(said);
  for (const char* part :
       {g_outName, " is incomplete from here on: ", strerrordesc_np(error), "\n"})
    for (const char* c = part; *c != '\0' && length < sizeof said - 2; ++c) said[length++] = *c;
  if (said[length - 1] != '\n') said[length++] = '\n';
  HeldWrite(STDERR_FILENO, said, length, WriteSignal(STDERR_FILENO));
}
void Emit(const std::string& text) { Emit(text.data(), text.size()); }

// Where lines go when the trace may not be written: standard error, before the trace is open.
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

int64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// ---- Calls in progress, for a line while one runs long and for one when it crashes ----

// How a parameter is shown, from its type.
enum class Kind : unsigned char { Int, UInt, Double, Text, Buffer, Pointer };
constexpr int kMostParameters = 5;

struct Signature {
  const char* name;
  const char* names;  // "(first, second)"
  int count;
  Kind kinds[kMostParameters];
};

// One thread's outermost call in progress, written by the thread and read by the watchdog and the
// crash handler: `seq` is odd while a call runs, and a reader takes the rest only when `seq` is
// the same before and after.
struct Slot {
  std::atomic<pid_t> tid{0};  // 0: free
  std::atomic<uint64_t> seq{0};
  std::atomic<int64_t> start{0};
  std::atomic<const Signature*> signature{nullptr};
  std::atomic<uint64_t> values[kMostParameters];
  // Under the watch, the guarded copy the call has: its buffer, where the buffer ends and where the
  // inaccessible page after it ends (0: none).
  std::atomic<uintptr_t> guardBuffer{0}, guardPast{0}, guardEnd{0};
  int depth = 0;          // the thread's own: calls the library makes into itself nest
  uint64_t reported = 0;  // the watchdog's own: the call it last wrote a line for
};
// Threads that call the library: a thread beyond these is traced but has no line while it runs.
constexpr int kSlots = 64;
Slot g_slots[kSlots];
int64_t g_slowNs = 1000000000;

thread_local pid_t t_tid = 0;
thread_local int t_depth = 0;  // forwarded calls in progress on this thread
thread_local Slot* t_slot = nullptr;
thread_local bool t_slotTried = false;

pid_t Tid() {
  if (t_tid == 0) t_tid = gettid();
  return t_tid;
}

Slot* MySlot() {
  if (!t_slotTried) {
    t_slotTried = true;
    for (Slot& slot : g_slots) {
      pid_t free = 0;
      if (slot.tid.compare_exchange_strong(free, Tid())) {
        t_slot = &slot;
        break;
      }
    }
  }
  return t_slot;
}

template <typename T>
uint64_t Bits(T value) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<uintptr_t>(value);
  else if constexpr (std::is_same_v<T, double>)
    return std::bit_cast<uint64_t>(value);
  else
    return static_cast<uint64_t>(static_cast<int64_t>(value));
}

template <typename T>
constexpr Kind KindOf() {
  if constexpr (std::is_same_v<T, double>)
    return Kind::Double;
  else if constexpr (std::is_same_v<T, const char*>)
    return Kind::Text;
  else if constexpr (std::is_same_v<T, unsigned char*> || std::is_same_v<T, const unsigned char*>)
    return Kind::Buffer;
  else if constexpr (std::is_pointer_v<T>)
    return Kind::Pointer;
  else if constexpr (std::is_same_v<T, uint32_t>)
    return Kind::UInt;
  else
    return Kind::Int;
}

// A call starts on this thread: what it is and with what, for readers on other threads.
template <typename... Arguments>
void Begin(Slot* slot, const Signature* signature, int64_t start, Arguments... arguments) {
  if (slot == nullptr || slot->depth++ > 0) return;
  slot->signature.store(signature, std::memory_order_relaxed);
  slot->start.store(start, std::memory_order_relaxed);
  int i = 0;
  ((slot->values[i++].store(Bits(arguments), std::memory_order_relaxed)), ...);
  slot->seq.fetch_add(1, std::memory_order_release);
}

void End(Slot* slot) {
  if (slot == nullptr || --slot->depth > 0) return;
  slot->seq.fetch_add(1, std::memory_order_release);
}

// The tracer's lines of a call in progress, built with stores alone (io/SafeText.h).
class SafeText : public io::SafeText {
 public:
  // Whole numbers as such; any other as the exact hexadecimal form ("0x1.8p+1").
  void Double(double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const double magnitude = negative ? -value : value;
    if (magnitude == magnitude && magnitude < 9.2e18 &&
        magnitude == static_cast<double>(static_cast<uint64_t>(magnitude))) {
      Decimal(static_cast<uint64_t>(magnitude), negative);
      return;
    }
    const int exponent = static_cast<int>((bits >> 52) & 0x7ff);
    const uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    if (negative) Put('-');
    if (exponent == 0x7ff) {
      Add(mantissa != 0 ? "nan" : "inf");
      return;
    }
    Add(exponent == 0 ? "0x0." : "0x1.");
    Hex(mantissa, 13);
    Put('p');
    const int power = (exponent == 0 ? 1 : exponent) - 1023;
    Put(power < 0 ? '-' : '+');
    Decimal(static_cast<uint64_t>(power < 0 ? -power : power));
  }
  void Quoted(const char* text) {
    if (text == nullptr) {
      Add("NULL");
      return;
    }
    Put('"');
    for (; *text != '\0'; ++text) {
      const auto c = static_cast<unsigned char>(*text);
      if (c == '"' || c == '\\') {
        Put('\\');
        Put(static_cast<char>(c));
      } else if (c >= 0x20 && c < 0x7f) {
        Put(static_cast<char>(c));
      } else {
        Add("\\x");
        Hex(c, 2);
      }
    }
    Put('"');
  }
  void Stamp(int64_t ns, pid_t tid) {
    Decimal(static_cast<uint64_t>(ns / 1000000000));
    Put('.');
    char digits[9];
    int64_t rest = ns % 1000000000;
    for (int i = 8; i >= 0; --i, rest /= 10) digits[i] = static_cast<char>('0' + rest % 10);
    for (const char d : digits) Put(d);
    Add(trace::kThreadMark);
    Decimal(static_cast<uint64_t>(tid));
    Put(' ');
  }
  // "NAME(first=..., second=...)" from a call in progress.
  void Call(const Signature& signature, const uint64_t* values) {
    Add(signature.name);
    Put('(');
    const char* names = signature.names + 1;
    for (int i = 0; i < signature.count; ++i) {
      if (i > 0) Add(", ");
      while (*names == ' ' || *names == ',') ++names;
      while (*names != ',' && *names != ')' && *names != '\0') Put(*names++);
      Put('=');
      const uint64_t v = values[i];
      switch (signature.kinds[i]) {
        case Kind::Int:
          Decimal(static_cast<int64_t>(v) < 0 ? 0 - v : v, static_cast<int64_t>(v) < 0);
          break;
        case Kind::UInt:
          Decimal(v & 0xffffffffu);
          break;
        case Kind::Double:
          Double(std::bit_cast<double>(v));
          break;
        case Kind::Text:
          Quoted(reinterpret_cast<const char*>(v));
          break;
        case Kind::Buffer:
        case Kind::Pointer:
          if (v == 0) {
            Add("NULL");
          } else {
            Add("0x");
            Hex(v);
          }
          break;
      }
    }
    Put(')');
  }
  void Write() {
    size_t length = 0;
    const char* line = Line(length);
    Emit(line, length);
  }
  // To standard error, not to the trace.
  void WriteToStandardError() {
    size_t length = 0;
    const char* line = Line(length);
    HeldWrite(STDERR_FILENO, line, length, 0);
  }
};

// A consistent copy of a slot's call in progress; false when none runs or it changed meanwhile.
bool Snapshot(const Slot& slot, uint64_t& seq, const Signature*& signature, int64_t& start,
              uint64_t* values) {
  seq = slot.seq.load(std::memory_order_acquire);
  if ((seq & 1) == 0) return false;
  signature = slot.signature.load(std::memory_order_relaxed);
  start = slot.start.load(std::memory_order_relaxed);
  for (int i = 0; i < kMostParameters; ++i)
    values[i] = slot.values[i].load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  return signature != nullptr && slot.seq.load(std::memory_order_relaxed) == seq;
}

// Wakes now and then and writes one line for each call that has run past the bound.
void* Watchdog(void*) {
  const int64_t tick = std::min<int64_t>(g_slowNs / 4, 100000000);
  for (;;) {
    const timespec pause{0, static_cast<long>(tick)};
    nanosleep(&pause, nullptr);
    const int64_t now = MonotonicNs();
    for (Slot& slot : g_slots) {
      uint64_t seq = 0, values[kMostParameters];
      const Signature* signature = nullptr;
      int64_t start = 0;
      if (slot.tid.load(std::memory_order_relaxed) == 0 ||
          !Snapshot(slot, seq, signature, start, values) || slot.reported == seq ||
          now - start < g_slowNs)
        continue;
      slot.reported = seq;
      SafeText line;
      line.Stamp(now, slot.tid.load(std::memory_order_relaxed));
      line.Call(*signature, values);
      line.Add(trace::kStillRunningMark);
      line.Decimal(static_cast<uint64_t>(g_slowNs / 1000000));
      line.Add(" ms");
      line.Write();
    }
  }
  return nullptr;
}

// The faults that end a process, and what handles them once the tracer has written its line: what
// handled them before the tracer, or what was installed since (by the library from any call or
// thread, or by the program), which the tracer's exported sigaction and signal keep here instead
// of letting them take the tracer's place.
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_before[NSIG];
using SigactionFunction = int (*)(int, const struct sigaction*, struct sigaction*);
SigactionFunction g_sigaction = nullptr;  // the C library's, once the faults are watched

bool IsFault(int signal) {
  return std::find(std::begin(kFaults), std::end(kFaults), signal) != std::end(kFaults);
}

const char* FaultName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    default:
      return "SIGABRT";
  }
}

// Writes the call this thread was in and the signal, with stores and write(2) alone, then lets the
// signal do what it did before the tracer: the process dies as it would have.
void OnFault(int signal, siginfo_t* info, void* /*context*/) {
  const int saved = errno;
  const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
  for (const Slot& slot : g_slots) {
    if (slot.tid.load(std::memory_order_relaxed) != tid) continue;
    uint64_t seq = 0, values[kMostParameters];
    const Signature* signature = nullptr;
    int64_t start = 0;
    if (!Snapshot(slot, seq, signature, start, values)) break;
    SafeText line;
    line.Stamp(MonotonicNs(), tid);
    line.Call(*signature, values);
    line.Add(trace::kEndedByMark);
    line.Add(FaultName(signal));
    line.Add(" after ");
    line.Decimal(static_cast<uint64_t>((MonotonicNs() - start) / 1000000));
    line.Add(" ms");
    line.Write();
    // A touch of the inaccessible page after a guarded copy: the watch says which byte.
    const auto address = reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr);
    const uintptr_t buffer = slot.guardBuffer.load(std::memory_order_relaxed),
                    past = slot.guardPast.load(std::memory_order_relaxed);
    if (buffer != 0 && address >= past && address < slot.guardEnd.load(std::memory_order_relaxed)) {
      SafeText watch;
      watch.Add(trace::kWatchMark);
      watch.Add(signature->name);
      watch.Add(" touched byte ");
      watch.Decimal(address - buffer);
      watch.Add(" of its ");
      watch.Decimal(past - buffer);
      watch.Add("-byte buffer, past its end");
      watch.WriteToStandardError();
    }
    break;
  }
  g_sigaction(signal, &g_before[signal], nullptr);
  errno = saved;
  // A fault of the code re-runs and meets the earlier handler; one sent is sent again.
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

void WatchCalls() {
  if (const char* ms = std::getenv("VARNIK_TRACE_SLOW_MS"); ms != nullptr && *ms != '\0') {
    long value = 0;
    if (!io::WholeNumber(ms, value) || value <= 0 || value > 3600000)
      Refuse(std::string("VARNIK_TRACE_SLOW_MS is not a time from 1 to 3600000 ms: ") + ms);
    g_slowNs = static_cast<int64_t>(value) * 1000000;
  }
  struct sigaction action {};
  action.sa_sigaction = &OnFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  const auto real = reinterpret_cast<SigactionFunction>(dlsym(RTLD_NEXT, "sigaction"));
  if (real == nullptr) return;
  for (const int fault : kFaults) real(fault, &action, &g_before[fault]);
  g_sigaction = real;
  pthread_t thread;
  sigset_t all, kept;
  sigfillset(&all);
  // The watchdog takes no signal meant for the program's own threads.
  pthread_sigmask(SIG_SETMASK, &all, &kept);
  if (pthread_create(&thread, nullptr, &Watchdog, nullptr) == 0) pthread_detach(thread);
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
}

// ---- The watch (VARNIK_TRACE_WATCH=1): faults the program cannot show end it at their call ----

bool g_watch = false;
// The thread the watch holds to the process's state (the first that called), and that state as it
// was before its first call.
std::atomic<pid_t> g_watchedThread{0};
io::ProcessState g_owned;
size_t g_ownedPrinted = 0;  // bytes waiting in standard output's buffer then

// Says what the library did on standard error and ends the process there.
[[noreturn]] void WatchFailed(const std::string& what) {
  const std::string line = std::string(trace::kWatchMark) + what + "\n";
  HeldWrite(STDERR_FILENO, line.data(), line.size(), WriteSignal(STDERR_FILENO));
  _exit(trace::kWatchStatus);
}

// What the bytes ahead of a guarded copy hold, which the library must not write.
constexpr unsigned char kAhead = 0xcb;

// A call's capture buffer as the library gets it under the watch: a copy that ends against an
// inaccessible page, so that a byte touched past it faults in the call that touched it, the rest
// of its first page ahead of it filled with kAhead, so that a byte written before it is seen once
// the call returns. One a thread, mapped again only for a longer buffer.
class GuardedCopy {
 public:
  GuardedCopy() = default;
  GuardedCopy(const GuardedCopy&) = delete;
  GuardedCopy& operator=(const GuardedCopy&) = delete;
  ~GuardedCopy() {
    if (m_map != nullptr) munmap(m_map, m_size);
  }

  unsigned char* Place(size_t length) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t data = (length / page + 1) * page;  // room ahead of the buffer, however long
    if (m_map == nullptr || data + page > m_size) {
      if (m_map != nullptr) munmap(m_map, m_size);
      m_size = data + page;
      void* map = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (map == MAP_FAILED ||
          mprotect(static_cast<unsigned char*>(map) + data, page, PROT_NONE) != 0)
        WatchFailed(std::string("cannot map a guarded copy of a capture: ") + std::strerror(errno));
      m_map = static_cast<unsigned char*>(map);
    }
    m_past = m_map + m_size - page;
    m_buffer = m_past - length;
    std::memset(m_map, kAhead, static_cast<size_t>(m_buffer - m_map));
    return m_buffer;
  }
  // How far ahead of the buffer the library wrote (1: the byte right before it), or 0.
  size_t WrittenAhead() const {
    size_t farthest = 0;
    for (const unsigned char* at = m_map; at < m_buffer; ++at)
      if (*at != kAhead) {
        farthest = static_cast<size_t>(m_buffer - at);
        break;
      }
    return farthest;
  }
  void Tell(Slot* slot) const {
    if (slot == nullptr) return;
    slot->guardPast.store(reinterpret_cast<uintptr_t>(m_past), std::memory_order_relaxed);
    slot->guardEnd.store(reinterpret_cast<uintptr_t>(m_map + m_size), std::memory_order_relaxed);
    slot->guardBuffer.store(reinterpret_cast<uintptr_t>(m_buffer), std::memory_order_release);
  }

 private:
  unsigned char* m_map = nullptr;
  size_t m_size = 0;
  unsigned char* m_buffer = nullptr;
  unsigned char* m_past = nullptr;
};

// What the reads wrote of the capture, over the process's life.
std::mutex g_writtenLock;
std::optional<trace::WrittenBytes> g_written;

// A read's buffer is filled before the call, so that what it leaves unwritten shows.
unsigned char NextFill(size_t length) {
  const std::lock_guard<std::mutex> hold(g_writtenLock);
  if (!g_written) g_written.emplace(length);
  return g_written->NextFill();
}

// Under the watch, the capture buffer (the call's first argument, its length the second) that
// the library gets in place of the caller's: for a read, filled; for a save, a copy of what was
// given. Null when the call has none.
template <typename Given>
unsigned char* Guard(Given& given, GuardedCopy& copy, Slot* slot, unsigned char& fill) {
  auto& buffer = std::get<0>(given);
  const int length = std::get<1>(given);
  if (buffer == nullptr || length <= 0) return nullptr;
  const auto size = static_cast<size_t>(length);
  unsigned char* placed = copy.Place(size);
  if constexpr (std::is_const_v<std::remove_pointer_t<std::decay_t<decltype(buffer)>>>)
    std::memcpy(placed, buffer, size);
  else
    std::memset(placed, fill = NextFill(size), size);
  copy.Tell(slot);
  buffer = placed;
  return placed;
}

// After a guarded call: nothing written ahead of the buffer; a read's capture handed to the
// caller and what it wrote noted. A read that answered 0 leaves the caller's buffer as it was
// (an earlier capture the program may still save), not holding the fill.
template <typename Result, typename Given>
void Unguard(const char* name, const Given& caller, const unsigned char* placed,
             const GuardedCopy& copy, Slot* slot, unsigned char fill, Result result) {
  if (slot != nullptr) slot->guardBuffer.store(0, std::memory_order_relaxed);
  const auto size = static_cast<size_t>(std::get<1>(caller));
  if (const size_t ahead = copy.WrittenAhead(); ahead != 0)
    WatchFailed(std::string(name) + " wrote " + std::to_string(ahead) +
                (ahead == 1 ? " byte" : " bytes") + " before its " + std::to_string(size) +
                "-byte buffer");
  if constexpr (!std::is_const_v<std::remove_pointer_t<std::tuple_element_t<0, Given>>>) {
    if (result == 0) return;
    std::memcpy(std::get<0>(caller), placed, size);
    const std::lock_guard<std::mutex> hold(g_writtenLock);
    g_written->Read(placed, size, fill);
  }
}

// Standard output the library printed to and did not flush stays in the C library's buffer.
size_t Printed() { return __fpending(stdout); }

// Before the watched thread's first call, what the process owns is taken as it is.
bool WatchedThread() {
  pid_t none = 0;
  if (g_watchedThread.compare_exchange_strong(none, Tid())) {
    g_owned = io::ProcessState::Now();
    g_ownedPrinted = Printed();
    return true;
  }
  return g_watchedThread.load(std::memory_order_relaxed) == Tid();
}

// After each of its calls, the process's state is as it was.
void HeldToOwned(const char* name) {
  std::string changed = io::ProcessState::Now().Changes(g_owned);
  if (const size_t printed = Printed(); printed > g_ownedPrinted)
    changed += (changed.empty() ? "" : "; ") + std::to_string(printed - g_ownedPrinted) +
               " bytes written to standard output";
  if (!changed.empty())
    WatchFailed(std::string(name) + " changed what the program owns: " + changed);
}

// At the process's end, the whole capture was written, over enough reads to say.
__attribute__((destructor)) void WatchAtExit() {
  if (!g_watch) return;
  const std::lock_guard<std::mutex> hold(g_writtenLock);
  if (!g_written) return;
  if (const std::string unwritten = g_written->Unwritten(); !unwritten.empty())
    WatchFailed("USB_Read did not write the whole capture: " + unwritten);
}

// ---- Lines ----

// Whole captures on a continuation line, with VARNIK_TRACE_BUFFERS=1.
bool g_buffers = false;

// The line being built, per thread: it keeps its room from call to call.
std::string& LineBuffer() {
  thread_local std::string line = [] {
    std::string room;
    room.reserve(g_buffers ? 8192 : 512);
    return room;
  }();
  return line;
}
std::string& GivenBuffer() {
  thread_local std::string given = [] {
    std::string room;
    room.reserve(512);
    return room;
  }();
  return given;
}

// Forwards one call to the library under test and writes its line: one write, built without
// allocating. A buffer the call fills is summarised as the call left it; everything else as it
// was given, before the library may look. Under the watch, the call's capture buffer is a guarded
// copy (the line names what the library got), and the process's state is held to what it was.
template <typename Result, typename... Parameters, typename... Arguments>
Result Forward(const char* name, const char* names, Result (*function)(Parameters...),
               Arguments... arguments) {
  EnsureLoaded(name);
  static const Signature signature{
      name, names, static_cast<int>(sizeof...(Arguments)), {KindOf<Arguments>()...}};
  constexpr bool fills = (std::is_same_v<Arguments, unsigned char*> || ...);
  constexpr bool buffered = (trace::kIsBuffer<Arguments> || ...);
  const bool outermost = t_depth == 0;
  const bool watched = g_watch && outermost;
  const bool heldToOwned = watched && WatchedThread();
  std::tuple<Arguments...> given(arguments...);  // what the library gets
  Slot* slot = MySlot();
  GuardedCopy* copy = nullptr;  // the thread's own, made only under the watch
  unsigned char* placed = nullptr;
  unsigned char fill = 0;
  if constexpr (buffered) {
    if (watched) {
      thread_local GuardedCopy own;
      copy = &own;
      placed = Guard(given, own, slot, fill);
    }
  }
  // A call the library makes into itself runs inside its caller, whose text waits meanwhile.
  std::string nested;
  std::string& text = outermost ? GivenBuffer() : nested;
  text.clear();
  if constexpr (!fills)
    std::apply([&](auto... values) { trace::AppendCall(text, name, names, values...); }, given);
  ++t_depth;
  const int64_t start = MonotonicNs();
  std::apply([&](auto... values) { Begin(slot, &signature, start, values...); }, given);
  Result result = std::apply(function, given);
  End(slot);
  --t_depth;
  const int64_t end = MonotonicNs();
  const int errnoAfter = errno;
  std::string& line = LineBuffer();
  line.clear();
  trace::AppendStamp(line, start, Tid());
  if constexpr (fills)
    std::apply([&](auto... values) { trace::AppendCall(line, name, names, values...); }, given);
  else
    line += text;
  line += trace::kResultMark;
  trace::AppendValue(line, result);
  trace::AppendDuration(line, end - start);
  if constexpr (buffered)
    if (g_buffers)
      std::apply([&](auto... values) { trace::AppendWholeBuffers(line, values...); }, given);
  Emit(line);
  if constexpr (buffered)
    if (placed != nullptr)
      Unguard(name, std::tuple<Arguments...>(arguments...), placed, *copy, slot, fill, result);
  if (heldToOwned) HeldToOwned(name);
  // What the library left in errno is the caller's to see, not the tracer's writing.
  errno = errnoAfter;
  return result;
}

// ---- Device changes the library under test posts ----

// Where the library under test lies in memory: a post whose caller is there is the library's.
const void* g_libraryBase = nullptr;

bool CalledByLibrary(const void* caller) {
  Dl_info info{};
  return g_libraryBase != nullptr && dladdr(caller, &info) != 0 && info.dli_fbase == g_libraryBase;
}

void AppendEvent(std::string& out, UINT event) {
  switch (event) {
    case DBT_DEVNODES_CHANGED:
      out += "DBT_DEVNODES_CHANGED";
      break;
    case DBT_DEVICEREMOVECOMPLETE:
      out += "DBT_DEVICEREMOVECOMPLETE";
      break;
    case DBT_DEVICEARRIVAL:
      out += "DBT_DEVICEARRIVAL";
      break;
    default:
      trace::AppendInteger(out, event);
  }
}

// The record as the receiver reads it: its header, and the handle where the size reaches it.
void AppendRecord(std::string& out, const DEV_BROADCAST_HDR* record) {
  if (record == nullptr) {
    out += "NULL";
    return;
  }
  out += "{size=";
  trace::AppendInteger(out, record->dbch_size);
  out += " devicetype=";
  if (record->dbch_devicetype == DBT_DEVTYP_HANDLE)
    out += "DBT_DEVTYP_HANDLE";
  else
    trace::AppendInteger(out, record->dbch_devicetype);
  if (record->dbch_devicetype == DBT_DEVTYP_HANDLE &&
      record->dbch_size >= offsetof(DEV_BROADCAST_HANDLE, dbch_handle) + sizeof(HANDLE)) {
    out += " handle=";
    trace::AppendPointer(out, reinterpret_cast<const DEV_BROADCAST_HANDLE*>(record)->dbch_handle);
  }
  out += '}';
}

// The line is written before the post is made, so that the lines of the calls the post causes
// (the dialog handles it on its own thread) always come after it.
template <typename Post>
int PostLine(const char* name, HWND window, bool toWindow, UINT event,
             const DEV_BROADCAST_HDR* record, Post post) {
  std::string line;
  trace::AppendStamp(line, MonotonicNs(), Tid());
  line += name;
  line += '(';
  if (toWindow) {
    line += "window=";
    trace::AppendPointer(line, window);
    line += ", ";
  }
  line += "event=";
  AppendEvent(line, event);
  line += ", record=";
  AppendRecord(line, record);
  line += ')';
  line += trace::kPostingMark;
  line += '\n';
  Emit(line);
  return post();
}

__attribute__((constructor)) void LoadLibraryUnderTest() {
  const char* path = std::getenv("VARNIK_TRACE_LIB");
  if (path == nullptr || *path == '\0')
    Refuse("VARNIK_TRACE_LIB is not set: give it the path of the libvarnik_t417.so to trace");
  if (const char* file = std::getenv("VARNIK_TRACE_FILE"); file != nullptr && *file != '\0') {
    // A FIFO that no one reads is refused at once instead of holding the program's start. A
    // trace holds the captures: a new one is the user's alone.
    std::string why;
    g_out = io::OpenOwnFile(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600, why);
    if (g_out < 0)
      Refuse(std::string("cannot open the trace file ") + file + ": " +
             (!why.empty()     ? why
              : errno == ENXIO ? "a FIFO that no one reads"
                               : std::strerror(errno)));
    g_outName = file;
  }
  g_writeSignal = WriteSignal(g_out);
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
  if (Dl_info info{}; dladdr(reinterpret_cast<const void*>(g_target.USB_IsOpen), &info) != 0)
    g_libraryBase = info.dli_fbase;
  const char* buffers = std::getenv("VARNIK_TRACE_BUFFERS");
  g_buffers = buffers != nullptr && std::strcmp(buffers, "1") == 0;
  const char* watch = std::getenv("VARNIK_TRACE_WATCH");
  g_watch = watch != nullptr && std::strcmp(watch, "1") == 0;
  WatchCalls();
  g_ready.store(true, std::memory_order_release);
  Emit(trace::HeaderLine(path, getpid(), g_buffers));
}

}  // namespace

extern "C" {

// The library's posts pass through here on their way to libharness_devnotify: the ones the
// library under test makes are traced; the program's own (udev's arrivals) are not.
int DevNotifyPost(HWND window, UINT event, const DEV_BROADCAST_HDR* record) {
  static auto* next = reinterpret_cast<decltype(&DevNotifyPost)>(dlsym(RTLD_NEXT, "DevNotifyPost"));
  auto post = [&] { return next != nullptr ? next(window, event, record) : 0; };
  if (!CalledByLibrary(__builtin_return_address(0))) return post();
  return PostLine("DevNotifyPost", window, true, event, record, post);
}

int DevNotifyBroadcast(UINT event, const DEV_BROADCAST_HDR* record) {
  static auto* next =
      reinterpret_cast<decltype(&DevNotifyBroadcast)>(dlsym(RTLD_NEXT, "DevNotifyBroadcast"));
  auto post = [&] { return next != nullptr ? next(event, record) : 0; };
  if (!CalledByLibrary(__builtin_return_address(0))) return post();
  return PostLine("DevNotifyBroadcast", nullptr, false, event, record, post);
}

}  // extern "C"

extern "C" {

// A handler for a fault, installed by anyone once the tracer watches the faults, becomes the one
// the fault goes on to after the tracer's line; every other request is the C library's.
int sigaction(int signal, const struct sigaction* action, struct sigaction* previous) noexcept {
  if (g_sigaction == nullptr || !IsFault(signal)) {
    static const auto real = reinterpret_cast<SigactionFunction>(dlsym(RTLD_NEXT, "sigaction"));
    if (real == nullptr) {
      errno = ENOSYS;
      return -1;
    }
    return real(signal, action, previous);
  }
  if (previous != nullptr) *previous = g_before[signal];
  if (action != nullptr) g_before[signal] = *action;
  return 0;
}

// The C library's signal() does not pass through sigaction's symbol: the same, with its meaning
// (the handler stays, and a call it interrupts goes on).
sighandler_t signal(int number, sighandler_t handler) noexcept {
  struct sigaction action {
  }, previous{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(number, &action, &previous) != 0) return SIG_ERR;
  return previous.sa_handler;
}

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
