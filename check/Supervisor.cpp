// The checker's side of each group's child: its start in a session of its own, the lines it
// writes read as they come, its standard error shown apart, the tester's commands it asks for,
// its bounds, and its end with everything it left behind.
#include "check/Supervisor.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <thread>

#include "check/ChannelFormat.h"
#include "check/Group.h"
#include "io/Process.h"
#include "io/Tools.h"
#include "report/Text.h"

namespace check {
namespace {

// A line of a pipe's longer than this (without a line end) is no line of the child's.
constexpr size_t kLongestLine = size_t{64} * 1024;
// What is read of the pipe once the group's process has ended: what it wrote before it ended
// is there at once, and a helper of the library's that goes on writing is not waited for.
constexpr size_t kAfterEndBytes = size_t{1} << 20;
constexpr int kAfterEndMs = 200;
// How long a group's process that is over (or has been killed) may take to end.
constexpr int kEndMs = 5000;

// The write end of the pipe that wakes the runner when a signal ends the run, and that signal.
int g_wakeRunner = -1;
volatile sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int signal) {
  if (g_stopSignal == 0) g_stopSignal = signal;
  const char byte = 1;
  (void)!write(g_wakeRunner, &byte, 1);
}

// Sessions may be supervised at once, each from a thread of its own. A fork copies this process
// with only the forking thread in it, and whatever lock another thread held then (the allocator's,
// a stream's, the locale's) would stay held in the child for good: a fork waits until every other
// thread that runs the checker's code waits (in a poll, a sleep), holding nothing.
std::shared_mutex g_working;
thread_local bool t_sharing = false;

// The groups whose leftovers are not yet ended (a group's process leads a session of its own:
// what is in it is the group's) and the tester's commands running now: what one group's end
// leaves behind is not another's.
std::mutex g_liveLock;
std::set<pid_t> g_groups, g_commands;

void Mark(std::set<pid_t>& set, pid_t pid, bool in) {
  const std::lock_guard<std::mutex> lock(g_liveLock);
  if (in)
    set.insert(pid);
  else
    set.erase(pid);
}

// The processes whose parent is this one, with their names and sessions.
struct OwnChild {
  pid_t pid;
  std::string name;
  bool running;  // not a zombie waiting to be reaped
  pid_t session;
};

// Read after every group's end, a few times: each process's stat is read with plain calls into a
// buffer, without a stream or a path object a process.
std::vector<OwnChild> OwnChildren() {
  std::vector<OwnChild> children;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  char path[64], text[1024];
  while (const dirent* entry = readdir(proc)) {
    const std::string_view pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) continue;
    // pid (comm) state ppid pgrp session ...: the name may hold spaces and parentheses, so the
    // fields are read from the last parenthesis on.
    const std::string_view line(text, static_cast<size_t>(got));
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
    char state = 0;
    long parent = 0, group = 0, session = 0;
    const std::string rest(line.substr(close + 1));
    if (std::sscanf(rest.c_str(), " %c %ld %ld %ld", &state, &parent, &group, &session) != 4 ||
        parent != self)
      continue;
    children.push_back({static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)),
                        std::string(line.substr(open + 1, close - open - 1)), state != 'Z',
                        static_cast<pid_t>(session)});
  }
  closedir(proc);
  return children;
}

// This one's children but the groups' processes and commands still running and what is in their
// sessions: those are other groups', run at the same time.
std::vector<OwnChild> LeftBy(pid_t group) {
  // The others as they are before the processes are listed: a group leaves the set only once its
  // process is reaped, so one that ends during the listing is still known as another's (taken
  // after the listing, the set could have lost a group the listing still saw). No fork runs
  // meanwhile, this thread holding its share: a group's process or a command is known as one as
  // soon as it is started.
  std::set<pid_t> groups, commands;
  {
    const std::lock_guard<std::mutex> lock(g_liveLock);
    groups = g_groups;
    commands = g_commands;
  }
  std::vector<OwnChild> children = OwnChildren();
  children.erase(
      std::remove_if(children.begin(), children.end(),
                     [&](const OwnChild& child) {
                       // Another group's process (its session not yet its own at its start),
                       // what is in another group's session, a command.
                       return (child.pid != group && groups.count(child.pid) != 0) ||
                              (child.session != group && groups.count(child.session) != 0) ||
                              commands.count(child.pid) != 0;
                     }),
      children.end());
  return children;
}

// Ends what the group's process left: its process group, and every process that fell to this
// one (the library's helpers, even those that left the group), until none is left. What was
// still running, as "pid (name)".
std::vector<std::string> EndLeftovers(pid_t group) {
  std::vector<std::string> ended;
  std::set<pid_t> told;
  const auto tell = [&](const std::vector<OwnChild>& children) {
    for (const OwnChild& child : children)
      if (child.running && told.insert(child.pid).second)
        ended.push_back(std::to_string(child.pid) + " (" + child.name + ")");
  };
  // Those left so far, seen running before the group's end reaches them.
  tell(LeftBy(group));
  kill(-group, SIGKILL);
  // Each round reaps what has ended and ends the rest; no wait blocks, so a process that cannot
  // end (in the kernel's uninterruptible sleep) stalls nothing: it is left after the rounds.
  for (int round = 0; round < 100; ++round) {
    const auto children = LeftBy(group);
    if (children.empty()) break;
    tell(children);
    for (const OwnChild& child : children) {
      kill(child.pid, SIGKILL);
      io::WaitFor(child.pid, nullptr, WNOHANG);
    }
    const Waiting resting;
    std::this_thread::sleep_for(std::chrono::milliseconds(round < 10 ? 1 : 20));
  }
  Mark(g_groups, group, false);
  return ended;
}

// The group's process and its process group ended: a library's process that left its group is
// ended all the same.
void EndChild(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
}

// A fresh secret for one child: a line that does not carry it is not the child's.
std::string Secret() {
  unsigned char bytes[16] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::memcpy(bytes, &now, sizeof now);
  }
  std::string text;
  for (const unsigned char byte : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    text += hex;
  }
  return text;
}

// The tester's command for `which` ("unplug" or "plug"), {pid} replaced by the child's pid.
std::string CommandFor(const std::string& which, const CheckOptions& settings, pid_t child) {
  return io::WithPid(which == "unplug" ? settings.unplugCommand : settings.plugCommand, child);
}

// A tester's command as the checker runs it, at the child's request: its output on the checker's
// standard error, its input the checker's (a person at the bench may answer a prompt).
struct Command {
  pid_t pid = -1;
  io::Fd ended;  // readable once it has ended
  std::string text;
  std::chrono::steady_clock::time_point start;
};

class ChildProcess {
 public:
  ChildProcess(const std::string& library, GroupId id, const CheckOptions& settings,
               const std::string& folder, const std::string& secret, int stopReader) {
    int report[2], replies[2], errors[2];
    if (pipe2(report, O_CLOEXEC) != 0) return;
    m_reader.Reset(report[0]);
    io::Fd writer(report[1]);
    if (pipe2(replies, O_CLOEXEC) != 0) return;
    io::Fd replyReader(replies[0]);
    m_replies.Reset(replies[1]);
    if (pipe2(errors, O_CLOEXEC) != 0) return;
    m_errors.Reset(errors[0]);
    io::Fd errorWriter(errors[1]);
    const Waiting letGo;
    std::unique_lock<std::shared_mutex> forking(g_working);
    std::fflush(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      // A session of its own, not only a process group: within the checker's session the library
      // could move back into the checker's group, out of reach of the end of its own group and
      // with the checker in reach of its kill(0, ...).
      setsid();
      // The stop signals are the checker's to take, and so is SIGPIPE's being ignored: here
      // they do what they would do to the harness.
      for (const int signal : kStopSignals) std::signal(signal, SIG_DFL);
      std::signal(SIGPIPE, SIG_DFL);
      close(stopReader);
      close(g_wakeRunner);
      m_reader.Reset();
      m_replies.Reset();
      m_errors.Reset();
      // What the library writes to standard error goes to the checker, which shows it apart
      // from the report.
      dup2(errorWriter.Get(), STDERR_FILENO);
      errorWriter.Reset();
      const GroupChannel channel{writer.Release(), replyReader.Release(), secret, folder};
      _exit(RunGroupHere(library, id, settings, channel));
    }
    if (m_pid > 0) Mark(g_groups, m_pid, true);
    forking.unlock();
    if (m_pid < 0) return;
    m_ended.Reset(static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0)));
  }
  pid_t Pid() const { return m_pid; }
  int Reader() const { return m_reader.Get(); }
  int EndedFd() const { return m_ended.Get(); }
  int ErrorsFd() const { return m_errors.Get(); }
  void Reply(const std::string& text) { io::WriteAll(m_replies.Get(), text + "\n"); }

 private:
  pid_t m_pid = -1;
  io::Fd m_reader, m_replies, m_ended, m_errors;
};

// The group's process's standard error (the library's messages, a sanitizer's report), shown on
// the checker's own line by line, each escaped and named with its group, so that nothing the
// library prints can read as a line of the report, even where both streams are one (2>&1).
class ErrorLines {
 public:
  static constexpr size_t kMostShown = size_t{1} << 20;

  explicit ErrorLines(std::string group) : m_group(std::move(group)) {}

  void Feed(std::string_view bytes) {
    size_t start = 0;
    for (size_t newline; (newline = bytes.find('\n', start)) != std::string_view::npos;
         start = newline + 1) {
      m_partial.append(bytes.substr(start, newline - start));
      Show();
    }
    m_partial.append(bytes.substr(start));
    if (m_partial.size() > kLongestLine) Show();  // a longer line is shown in pieces
  }
  // What is left without a line end.
  void Flush() {
    if (!m_partial.empty()) Show();
  }

 private:
  void Show() {
    m_shown += m_partial.size();
    if (m_shown <= kMostShown) {
      std::fprintf(stderr, "varnik-check: %s: standard error: %s\n",
                   report::ShownText(m_group).c_str(), report::ShownText(m_partial).c_str());
    } else if (!m_cut) {
      m_cut = true;
      std::fprintf(stderr,
                   "varnik-check: %s: standard error: (the rest is not shown: over %zu bytes)\n",
                   report::ShownText(m_group).c_str(), kMostShown);
    }
    m_partial.clear();
  }

  std::string m_group, m_partial;
  size_t m_shown = 0;
  bool m_cut = false;
};

// The child's lines, taken as they come: each begins with its secret; any other is not the
// group's and counts for nothing. A line is taken from the last place its secret's mark stands,
// so that bytes another writer put before it (a thread of the library's) do not cost it its
// verdict; a line the child wrote in pieces is joined again. Text that goes on past a bound
// without a line end is no line of the child's (whose every write ends one) and is dropped, but
// for its last PIPE_BUF bytes: a line of the child's that came in the midst of it is there.
class ChildLines {
 public:
  explicit ChildLines(const std::string& secret) : m_mark(secret + "\t") {}

  // Takes `bytes` as read from the pipe, each whole line given to `watch`.
  void Feed(std::string_view bytes, GroupWatch& watch) {
    size_t start = 0;
    for (size_t newline; (newline = bytes.find('\n', start)) != std::string_view::npos;
         start = newline + 1) {
      const std::string_view piece = bytes.substr(start, newline - start);
      if (m_partial.empty()) {
        TakeLine(piece, watch);
      } else {
        m_partial.append(piece);
        TakeLine(m_partial, watch);
        m_partial.clear();
      }
    }
    if (start == bytes.size()) return;
    m_partial.append(bytes.substr(start));
    if (m_partial.size() > kLongestLine) {
      m_partial.erase(0, m_partial.size() - PIPE_BUF);
      m_foreign = true;
    }
  }
  bool Foreign() const { return m_foreign; }

 private:
  void TakeLine(std::string_view line, GroupWatch& watch) {
    const size_t at = line.rfind(m_mark);
    if (at == std::string_view::npos) {
      m_foreign = true;
      return;
    }
    if (at != 0) m_foreign = true;
    const std::string_view text = line.substr(at + m_mark.size());
    constexpr std::string_view kPiece = "+\t";  // channel::kContinued and its tab
    static_assert(kPiece.front() == channel::kContinued[0] && channel::kContinued[1] == '\0');
    if (text.substr(0, kPiece.size()) == kPiece) {
      m_continued.append(text.substr(kPiece.size()));
      return;
    }
    if (m_continued.empty()) {
      watch.Take(std::string(text));
      return;
    }
    m_continued.append(text);
    watch.Take(m_continued);
    m_continued.clear();
  }

  std::string m_mark;
  std::string m_partial;    // the start of a line whose end has not come yet
  std::string m_continued;  // the pieces so far of a line written in pieces
  bool m_foreign = false;
};

// One read of the pipe, its piece given to `take`: how many bytes, or 0 once every writer is
// gone (then `fd` is -1: the process's end tells the rest).
template <typename Take>
size_t ReadOnce(int& fd, Take take) {
  thread_local char chunk[size_t{1} << 16U];  // a pipe's whole buffer
  const ssize_t n = io::ReadSome(fd, chunk, sizeof chunk);
  if (n <= 0) {
    fd = -1;
    return 0;
  }
  take(std::string_view(chunk, static_cast<size_t>(n)));
  return static_cast<size_t>(n);
}

// Reads what waits in the pipe, up to `most` bytes or `ms`, whichever comes first, and while
// `go_on` holds, giving each piece to `take`.
template <typename Take, typename GoOn>
void ReadWaiting(int fd, size_t most, int ms, Take take, GoOn go_on) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (size_t total = 0;
       fd >= 0 && total < most && go_on() && std::chrono::steady_clock::now() < deadline;) {
    pollfd ready{fd, POLLIN, 0};
    if (io::Poll(&ready, 1, 0) <= 0) return;
    total += ReadOnce(fd, take);
  }
}

// What every child would make the same at its start, made once here before the children fork:
// the font configuration the toolkit reads (its files parsed, its caches mapped). It starts no
// thread, so a fork keeps it whole; the toolkit itself and the library start in each child.
void PrepareChildren() {
  static const bool prepared = [] {
    using Init = int (*)();
    if (const auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit"))) init();
    return true;
  }();
  (void)prepared;
}

int PidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// The group's child from its start to its end, and everything it left behind.
class GroupRunner {
 public:
  GroupRunner(const std::string& library, GroupId id, const std::string& group,
              const CheckOptions& settings, const std::string& folder, const RunGuard& guard,
              const Decided& decided, const Amend& amend)
      : m_settings(settings),
        m_guard(guard),
        m_group(group),
        m_watch(group, settings.callTimeoutMs, settings.strict, decided, amend),
        m_secret(Secret()),
        m_child(library, id, settings, folder, m_secret, guard.Reader()),
        m_reader(m_child.Reader()),
        m_errors(m_child.ErrorsFd()),
        m_deadline(std::chrono::steady_clock::now() +
                   std::chrono::seconds(settings.groupTimeoutS)) {}

  const GroupWatch& Watch() const { return m_watch; }

  void Run(std::vector<Outcome>& outcomes) {
    if (m_child.Pid() < 0) {
      m_watch.Ended(W_EXITCODE(127, 0));
      m_watch.Outcomes(outcomes);
      return;
    }
    while (Step()) {
    }
    m_watch.Ended(EndedStatus());
    // The command too, if it still runs: it is this process's child.
    if (m_command.pid > 0) Mark(g_commands, m_command.pid, false);
    Tell(EndLeftovers(m_child.Pid()));
    m_watch.Outcomes(outcomes);
  }

 private:
  // Waits for what comes next; false once the group is over.
  bool Step() {
    if (m_guard.Stopped() != 0) {
      // What the child wrote before the stop is read first (the lines are taken in batches, so
      // some may wait): the check it was in is the one the stop interrupted.
      ReadWaiting(
          m_reader, kAfterEndBytes, kAfterEndMs,
          [this](std::string_view piece) { m_lines.Feed(piece, m_watch); }, [] { return true; });
      EndChild(m_child.Pid());
      m_watch.Interrupted(m_guard.Stopped());
      return false;
    }
    int wait = m_watch.Wait();
    bool groupBound = false;
    if (m_command.pid <= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            m_deadline - std::chrono::steady_clock::now())
                            .count();
      groupBound = left < wait;
      if (groupBound) wait = static_cast<int>(std::max<long long>(0, left));
    }
    pollfd ready[5] = {{m_reader, POLLIN, 0},
                       {m_child.EndedFd(), POLLIN, 0},
                       {m_guard.Reader(), POLLIN, 0},
                       {m_command.ended.Get(), POLLIN, 0},
                       {m_errors, POLLIN, 0}};
    int polled = 0;
    {
      const Waiting waiting;
      polled = io::Poll(ready, 5, wait);
    }
    if (polled == 0) {
      EndChild(m_child.Pid());
      m_watch.TimedOut(groupBound ? m_settings.groupTimeoutS : 0);
      return false;
    }
    // Left readable, so that every group supervised at once wakes to it.
    if (ready[2].revents != 0) return true;  // the next step sees the signal
    if (ready[4].revents != 0) ReadErrors();
    if (ready[0].revents != 0) ReadLines();
    if (ready[3].revents != 0) CommandEnded();
    if (ready[1].revents != 0) {
      // The group is over when its process is: what it wrote before stands, what a helper of the
      // library's may still write is not waited for.
      const auto goOn = [this] { return m_guard.Stopped() == 0; };
      ReadWaiting(
          m_reader, kAfterEndBytes, kAfterEndMs,
          [this](std::string_view piece) { m_lines.Feed(piece, m_watch); }, goOn);
      ReadWaiting(
          m_errors, kAfterEndBytes, kAfterEndMs,
          [this](std::string_view piece) { m_errorLines.Feed(piece); }, goOn);
      m_errorLines.Flush();
      return false;
    }
    return true;
  }

  // The group's process's status once the group is over, waited for within a bound: one that
  // does not end even when killed is taken as killed, and reaped among the leftovers if it can be.
  int EndedStatus() {
    pollfd ended{m_child.EndedFd(), POLLIN, 0};
    const Waiting waiting;
    if (m_child.EndedFd() < 0 || io::Poll(&ended, 1, kEndMs) <= 0) {
      EndChild(m_child.Pid());
      io::Poll(&ended, 1, kEndMs);
    }
    int status = 0;
    if (io::WaitFor(m_child.Pid(), &status, WNOHANG) == m_child.Pid()) return status;
    return W_EXITCODE(0, SIGKILL);
  }

  void ReadErrors() {
    ReadOnce(m_errors, [this](std::string_view piece) { m_errorLines.Feed(piece); });
  }

  void ReadLines() {
    const size_t read =
        ReadOnce(m_reader, [this](std::string_view piece) { m_lines.Feed(piece, m_watch); });
    if (const std::string asked = m_watch.TakeCommandAsked(); !asked.empty()) StartCommand(asked);
    // A moment's rest lets a burst of calls' lines gather: a child's write wakes this process
    // only while it waits, and a wake for every call's two lines costs the child more than the
    // call. Nothing is judged the later for it but by a millisecond, against bounds of seconds.
    if (read > 0) {
      const Waiting resting;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void StartCommand(const std::string& asked) {
    m_command.text = CommandFor(asked, m_settings, m_child.Pid());
    m_watch.CommandStarted(m_command.text);
    io::Child shell;
    shell.arguments = {"/bin/sh", "-c", m_command.text};
    shell.outputToError = true;
    io::Result<pid_t> started = io::Result<pid_t>::Failure("not started");
    {
      const Waiting letGo;
      const std::unique_lock<std::shared_mutex> starting(g_working);
      started = io::Start(shell);
      if (started) Mark(g_commands, *started, true);
    }
    if (!started) {
      m_child.Reply("cannot run /bin/sh: " + started.Problem());
      m_watch.CommandEnded();
      return;
    }
    m_command.pid = *started;
    m_command.ended.Reset(PidFd(m_command.pid));
    m_command.start = std::chrono::steady_clock::now();
  }

  void CommandEnded() {
    int status = 0;
    io::WaitFor(m_command.pid, &status);
    Mark(g_commands, m_command.pid, false);
    m_child.Reply(io::CommandEnding(m_command.text, status));
    m_watch.CommandEnded();
    // A person's time at the bench is not the group's.
    m_deadline += std::chrono::steady_clock::now() - m_command.start;
    m_command.ended.Reset();
    m_command.pid = -1;
  }

  void Tell(const std::vector<std::string>& leftovers) const {
    if (!leftovers.empty()) {
      std::string names;
      for (const std::string& each : leftovers) names += " " + each;
      std::fprintf(stderr,
                   "varnik-check: %s: processes left running after the group's process ended, "
                   "ended now:%s\n",
                   m_group.c_str(), report::ShownText(names).c_str());
    }
    if (m_lines.Foreign())
      std::fprintf(stderr,
                   "varnik-check: %s: lines that were not the group's own reached its channel "
                   "(the library wrote into a descriptor it inherited); they count for nothing\n",
                   m_group.c_str());
  }

  const CheckOptions& m_settings;
  const RunGuard& m_guard;
  std::string m_group;
  GroupWatch m_watch;
  std::string m_secret;
  ChildProcess m_child;
  int m_reader;
  int m_errors;
  std::chrono::steady_clock::time_point m_deadline;
  Command m_command;
  ChildLines m_lines{m_secret};
  ErrorLines m_errorLines{m_group};
};

}  // namespace

RunGuard::RunGuard() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    m_reader.Reset(ends[0]);
    m_writer.Reset(ends[1]);
  }
  g_wakeRunner = m_writer.Get();
  g_stopSignal = 0;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kStopSignals); ++i)
    sigaction(kStopSignals[i], &action, &m_previous[i]);
  // An answer to a child that has just died must not end the checker: the write fails instead.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &m_previousPipe);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

RunGuard::~RunGuard() {
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  sigaction(SIGPIPE, &m_previousPipe, nullptr);
  for (size_t i = 0; i < std::size(kStopSignals); ++i)
    sigaction(kStopSignals[i], &m_previous[i], nullptr);
  g_wakeRunner = -1;
}

int RunGuard::Stopped() const { return g_stopSignal; }

Working::Working() : m_took(!t_sharing) {
  if (!m_took) return;
  g_working.lock_shared();
  t_sharing = true;
}

Working::~Working() {
  if (!m_took) return;
  t_sharing = false;
  g_working.unlock_shared();
}

Waiting::Waiting() : m_had(t_sharing) {
  if (!m_had) return;
  t_sharing = false;
  g_working.unlock_shared();
}

Waiting::~Waiting() {
  if (!m_had) return;
  g_working.lock_shared();
  t_sharing = true;
}

GroupResult SuperviseGroup(const std::string& library, GroupId id, const std::string& group,
                           const CheckOptions& settings, const std::string& folder,
                           const RunGuard& guard, const Decided& decided, const Amend& amend) {
  const Working working;
  PrepareChildren();
  GroupResult result;
  GroupRunner runner(library, id, group, settings, folder, guard, decided, amend);
  runner.Run(result.outcomes);
  result.steps = runner.Watch().Steps();
  result.endedInCall = runner.Watch().EndedInCall();
  result.seen = runner.Watch().SeenCalls();
  return result;
}

}  // namespace check
