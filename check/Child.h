// What a group's child is made of, for the parts of it that live in files of their own: the
// library under test's functions, the channel to the checker, how a call is made and told, the
// guarded capture buffer and the group's scratch folder.
#pragma once

#include <limits.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "check/ChannelFormat.h"
#include "check/Checks.h"
#include "check/ExploreStep.h"
#include "check/Group.h"
#include "instrument/InstrumentLibrary.h"
#include "io/Descriptor.h"
#include "io/Tools.h"

namespace check {

// The library under test's functions, named as they are.
struct Library {
// NOLINTNEXTLINE(bugprone-macro-parentheses): `name` is declared, not an expression
#define CHECK_SLOT(result, name, parameters, arguments) decltype(&::name) name = nullptr;
  INSTRUMENT_FUNCTIONS(CHECK_SLOT)
#undef CHECK_SLOT
};

// What the child tells the checker.
class Channel {
 public:
  explicit Channel(const GroupChannel& channel) : m_to(channel) {}
  void Begin(CheckId id) { Begin(Info(id).name); }
  // A stage that is no check of the group (its connect sequence): a crash there is named so.
  void Begin(const char* stage) { Line(std::string(channel::kBegin) + "\t" + stage); }
  void Call(const std::string& text) { Line(std::string(channel::kCall) + "\t" + text); }
  // The checker runs the tester's command ("unplug" or "plug"): empty once it ended with
  // status 0, else how it ended.
  std::string Command(const char* which) {
    Line(std::string(channel::kCommand) + "\t" + which);
    std::string answer;
    char c = 0;
    while (io::ReadSome(m_to.in, &c, 1) == 1 && c != '\n') answer += c;
    return answer;
  }
  void Returned() { Line(channel::kReturned); }
  // A step of the explorer's session, as the scenario language writes it; and that it connected
  // the dialog.
  void Step(const ExploreStep& step) {
    Line(std::string(channel::kStep) + "\t" + Clean(StepText(step)));
  }
  // A fact of the step's, its fields escaped.
  void Seen(const Fact& fact) {
    Line(std::string(channel::kSeen) + "\t" + channel::Escaped(fact.key) + "\t" +
         channel::Escaped(fact.form) + "\t" + channel::Escaped(fact.exact));
  }
  void Connected(size_t polls) {
    Line(std::string(channel::kConnected) + "\t" + std::to_string(polls));
  }
  // A call over the slow-call bound; the first call after which hygiene was not kept.
  void Slow(const std::string& call, double ms) {
    Line(std::string(channel::kSlow) + "\t" + Clean(call) + "\t" +
         std::to_string(static_cast<long>(ms * 1000)));
  }
  void Changed(const std::string& call, const std::string& what) {
    Line(std::string(channel::kChanged) + "\t" + Clean(call) + "\t" + Clean(what));
  }
  void Detail(CheckId id, const std::string& text) {
    Line(std::string(channel::kDetail) + "\t" + Info(id).name + "\t" + Clean(text));
  }
  void End() { Line(channel::kEnd); }
  // The start of a failing verdict's line for `id`, as the channel writes it (the reason to
  // follow, then a line feed), and where it goes: for a fault handler, which may only write.
  std::string FailLineStart(CheckId id) const {
    return m_to.secret + "\t" + channel::kCheck + "\t" + Info(id).name + "\t" +
           VerdictName(Verdict::Fail) + "\t\t";
  }
  int Out() const { return m_to.out; }
  void Check(CheckId id, Verdict verdict, const std::string& figure,
             const std::string& reason = {}) {
    Line(std::string(channel::kCheck) + "\t" + Info(id).name + "\t" + VerdictName(verdict) + "\t" +
         Clean(figure) + "\t" + Clean(reason));
  }

 private:
  static std::string Clean(std::string text) {
    for (char& c : text)
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
  }
  // Each write is at most PIPE_BUF bytes, which a pipe takes whole, so a byte another writer (a
  // thread of the library's) puts in the pipe falls between writes, never inside one: a longer
  // line goes as pieces marked as continued ("+"), joined again by the checker.
  void Line(const std::string& text) {
    const std::string mark = m_to.secret + "\t";
    const size_t room = PIPE_BUF - mark.size() - 3;  // "+\t" and the line end
    size_t at = 0;
    for (; text.size() - at > room + 2; at += room)
      io::WriteAll(m_to.out, mark + channel::kContinued + "\t" + text.substr(at, room) + "\n");
    io::WriteAll(m_to.out, mark + text.substr(at) + "\n");
  }
  const GroupChannel& m_to;
};

// The checker's scratch folder for the group (it removes it, whatever becomes of this process);
// the library works in its work/.
inline std::string g_groupFolder;

// Told of every call once it has returned, with its text and its time (the hygiene and timing
// groups watch the calls through it).
inline std::function<void(const std::string& text, double ms)> g_afterCall;

// Every call a group makes, whatever its checks look at: told before it is made and once it has
// returned (the fixed run holds every call of every group to the timing and hygiene rules).
class EveryCall {
 public:
  virtual ~EveryCall() = default;
  virtual void Before() = 0;
  virtual void After(const std::string& text, double ms) = 0;
};
inline EveryCall* g_everyCall = nullptr;

// The folder the library works in (the group folder's work/), once the child is there; and the
// first other folder a call left the process in, which the hygiene checks still see as the
// working folder after the child went back.
inline std::string g_workFolder;
inline std::string g_strayFolder;
// Where the process is, read once from a call's return until it is back at work: the checks
// after a call and the way back all ask, and nothing but the library moves it.
inline bool g_afterLibraryCall = false;
inline std::string g_folderAfterCall;

inline const char* FolderNow(char (&cwd)[4096]) {
  if (g_afterLibraryCall && !g_folderAfterCall.empty()) return g_folderAfterCall.c_str();
  const char* now = getcwd(cwd, sizeof cwd);
  if (g_afterLibraryCall && now != nullptr) g_folderAfterCall = now;
  return now;
}

// The working folder as the hygiene checks see it: where a call first took it, or where it is.
inline std::string WorkingFolder() {
  if (!g_strayFolder.empty()) return g_strayFolder;
  char cwd[4096];
  const char* now = FolderNow(cwd);
  return now != nullptr ? now : "";
}

// Back to the work folder after a call that left it, so that what the dialog writes by its bare
// names (capture.txt, .dso, .dsz) lands there and not in a folder the library chose.
inline void BackToWork() {
  char cwd[4096];
  const char* now = g_workFolder.empty() ? nullptr : FolderNow(cwd);
  g_afterLibraryCall = false;
  if (g_workFolder.empty()) return;
  if (now != nullptr && g_workFolder == now) return;
  if (g_strayFolder.empty()) g_strayFolder = now != nullptr ? now : "(a folder without a name)";
  if (chdir(g_workFolder.c_str()) != 0) g_workFolder.clear();
}

// Times one call of the library and tells the checker it runs, so that a call that does not
// return or ends the process is named.
template <typename Call>
auto Called(Channel& channel, const std::string& text, Call call, double* ms = nullptr) {
  if (g_everyCall != nullptr) g_everyCall->Before();
  channel.Call(text);
  const auto start = std::chrono::steady_clock::now();
  auto result = call();
  const auto end = std::chrono::steady_clock::now();
  g_afterLibraryCall = true;
  g_folderAfterCall.clear();
  channel.Returned();
  const double spent = std::chrono::duration<double, std::milli>(end - start).count();
  if (ms != nullptr) *ms = spent;
  if (g_everyCall != nullptr) g_everyCall->After(text, spent);
  if (g_afterCall) g_afterCall(text, spent);
  BackToWork();
  return result;
}

inline std::string Pointer(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

inline std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A capture buffer of kCaptureBytes against an inaccessible page: ending right before one, or
// starting right after one. A byte touched outside it ends the process.
class GuardedBuffer {
 public:
  enum class Side { End, Start };
  explicit GuardedBuffer(Side side) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    m_size = 2 * page;
    void* map = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    m_map = static_cast<unsigned char*>(map);
    if (side == Side::End) {
      mprotect(m_map + page, page, PROT_NONE);
      m_buffer = m_map + page - kCaptureBytes;
    } else {
      mprotect(m_map, page, PROT_NONE);
      m_buffer = m_map + page;
    }
  }
  ~GuardedBuffer() {
    if (m_map != nullptr) munmap(m_map, m_size);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  unsigned char* Get() const { return m_buffer; }
  // The inaccessible page: where a touch past (or before) the buffer lands.
  const unsigned char* Guard() const {
    return m_buffer == nullptr              ? nullptr
           : m_buffer == m_map + m_size / 2 ? m_map
                                            : m_map + m_size / 2;
  }
  size_t GuardSize() const { return m_size / 2; }

 private:
  unsigned char* m_map = nullptr;
  unsigned char* m_buffer = nullptr;
  size_t m_size = 0;
};

// A fault in the child ends it with its signal; while armed, a touch of `guard`'s inaccessible
// page is first told as USB_Read.end's failure, naming the read and the byte. Watched from the
// child's start (its handler is then part of what the process owns).
void WatchTouchesPast();
void ArmTouchPast(const Channel& channel, const GuardedBuffer& guard);
void DisarmTouchPast();

// What the process holds: descriptors, threads, resident memory.
struct Held {
  int descriptors = 0, threads = 0;
  long residentKb = 0;
  static Held Now() {
    Held held;
    held.descriptors = io::OpenDescriptors();
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
      char line[256];
      while (std::fgets(line, sizeof line, status) != nullptr) {
        std::sscanf(line, "Threads: %d", &held.threads);
        std::sscanf(line, "VmRSS: %ld", &held.residentKb);
      }
      std::fclose(status);
    }
    return held;
  }
  // What grew past the cycles' bounds since `first`, or empty; resident memory only when
  // `memory`.
  std::string GrownPast(const Held& first, bool memory) const {
    std::string grown;
    const auto add = [&grown](long more, long bound, const std::string& what, long from, long to) {
      if (more > bound)
        grown += (grown.empty() ? "" : "; ") + std::to_string(more) + " more " + what + " (" +
                 std::to_string(from) + " -> " + std::to_string(to) + ")";
    };
    add(descriptors - first.descriptors, kMoreDescriptors, "descriptors", first.descriptors,
        descriptors);
    add(threads - first.threads, kMoreThreads, "threads", first.threads, threads);
    if (memory)
      add((residentKb - first.residentKb) / 1024, kMoreMemoryMb, "MB of resident memory",
          first.residentKb / 1024, residentKb / 1024);
    return grown;
  }
};

// An empty folder in the group's scratch folder for the files the library writes; empty when
// none can be made (then ScratchProblem says why).
inline std::string ScratchFolder() {
  if (g_groupFolder.empty()) {
    errno = ENOENT;
    return "";
  }
  std::string pattern = g_groupFolder + "/files-XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}
inline std::string ScratchProblem() {
  return "no scratch folder in " + (g_groupFolder.empty() ? "the checker's" : g_groupFolder) +
         ": " + std::strerror(errno);
}

// A text the library owns, read without trusting its pointer: each byte is read through the
// kernel (process_vm_readv on this process), which refuses (EFAULT) an address that is not
// readable instead of crashing. Unlike a pipe, nothing another thread writes can fall in it.
inline bool ReadLibraryText(const char* text, size_t most, std::string& out, std::string& problem) {
  out.clear();
  for (size_t i = 0; i < most; ++i) {
    char c = 0;
    iovec local{&c, 1};
    iovec remote{const_cast<char*>(text + i), 1};
    ssize_t n;
    do {
      n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n != 1) {
      problem = "byte " + std::to_string(i) + " of the text at " + Pointer(text) +
                " is not readable: " + std::strerror(n < 0 ? errno : EFAULT);
      return false;
    }
    if (c == '\0') return true;
    out += c;
  }
  problem = "no terminating zero within " + std::to_string(most) + " bytes";
  return false;
}

// Every check of `group` skips, with `why`.
inline void SkipRest(Channel& channel, GroupId group, const std::string& why) {
  for (const CheckInfo& info : AllChecks())
    if (info.groupId == group) channel.Check(info.id, Verdict::Skip, "", why);
}

// The removal group, on the dialog's own paths: a dialog of the harness's in this process,
// driven against `library`.
void RemovalThroughTheDialog(Channel& channel, Library& library, const CheckOptions& settings);
// The connect group, on the dialog's own paths: Connect clicked, the detection wait on the
// dialog's timer.
void ConnectThroughTheDialog(Channel& channel, Library& library);
// The capture group, on the dialog's own paths: Read USB clicked.
void CaptureThroughTheDialog(Channel& channel, Library& library);
// One session of the explorer's (`settings.session`), on the dialog's own paths: each step
// judged, the harness's own state against what `baseline()` took once the dialog was made.
void ExploreThroughTheDialog(Channel& channel, Library& library, const CheckOptions& settings,
                             const std::function<std::function<std::string()>()>& baseline);
// The open, channel-mode, sample-times, save, free-memory and close groups, on the dialog's own
// paths: Device Info., CH2 Enable, Save .TXT, Save .DSO and .DSZ, Get Free Mem, Disconnect.
void ButtonThroughTheDialog(Channel& channel, Library& library, GroupId group);

}  // namespace check
