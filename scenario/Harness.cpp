/*
 * Runs the harness as a child process in its own group, with an environment composed for the run,
 * and tells how it ended. Start records the child in m_pid and its group in m_group, mirrored in
 * g_group for callers without the object. Gone polls without blocking and reaps the child, keeping
 * the status that HowEnded puts into words. The log is read by offset: NewLog moves forward
 * through it, WatchSaid searches its tail. End signals the group and clears both group numbers, so
 * it belongs after each successful Start.
 */
#include "scenario/Harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "io/Descriptor.h"
#include "io/Process.h"
#include "report/Text.h"
#include "scenario/Runner.h"
#include "trace/TraceFormat.h"

extern char** environ;

namespace scenario {
namespace {

constexpr int kEndBoundMs = 3000;
constexpr size_t kMostLogBytes = size_t{64} * 1024;

volatile pid_t g_group = 0;

}  // namespace

// Zero means no harness is running; test for it before signalling, since kill takes group 0 as the
// caller's own.
pid_t RunningHarnessGroup() { return g_group; }

Harness::Harness(const Options& options, std::string folder)
    : m_options(options), m_folder(std::move(folder)) {}

bool Harness::Start(const std::string& settings, Tracing tracing, std::string& problem) {
  m_tracing = tracing;
  std::vector<std::string> environment;
  for (char** each = environ; *each != nullptr; ++each) {
    const std::string entry = *each;
    const std::string key = entry.substr(0, entry.find('='));
    // These are dropped from the inherited environment and added below only where this run needs
    // them, so a value from the runner's own shell cannot steer the harness.
    if (key != "VARNIK_SIM" && key != "LD_LIBRARY_PATH" && key != "VARNIK_TRACE_LIB" &&
        key != "VARNIK_TRACE_FILE" && key != "VARNIK_TRACE_WATCH")
      environment.push_back(entry);
  }
  // An unset or empty path adds nothing, not even the colon: the loader reads an empty entry as
  // the current directory.
  const char* libraryPath = std::getenv("LD_LIBRARY_PATH");
  const std::string searched = libraryPath != nullptr && *libraryPath != '\0'
                                   ? std::string(":") + libraryPath
                                   : std::string();
  const std::string underTest = m_options.libraryDir.empty()
                                    ? m_options.simulator
                                    : m_options.libraryDir + "/libvarnik_t417.so";
  // The tracer's folder leads the search path, and VARNIK_TRACE_LIB names the library under test.
  if (tracing != Tracing::Off) {
    environment.push_back("LD_LIBRARY_PATH=" + m_options.tracerDir + searched);
    environment.push_back("VARNIK_TRACE_LIB=" + underTest);
    environment.push_back("VARNIK_TRACE_FILE=" + TracePath());
    if (tracing == Tracing::Watched) environment.push_back("VARNIK_TRACE_WATCH=1");
  } else if (!m_options.libraryDir.empty()) {
    environment.push_back("LD_LIBRARY_PATH=" + m_options.libraryDir + searched);
  }
  if (m_options.libraryDir.empty()) environment.push_back("VARNIK_SIM=" + settings);
  // The toolkit's accessibility bridge on, whatever the desktop says; the user's settings and
  // caches untouched.
  const std::string home = m_folder + "/.session";
  for (const char* key : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
    environment.push_back(std::string(key) + "=" + home);
  environment.insert(environment.end(),
                     {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "GSETTINGS_BACKEND=memory"});
  std::filesystem::create_directories(home);

  // A group of its own, so that what it starts ends with it; and it ends with the runner,
  // however the runner ends.
  io::Child harness;
  harness.arguments = {m_options.harness};
  harness.environment = std::move(environment);
  harness.folder = m_folder;
  harness.outputFile = LogPath();
  harness.ownGroup = harness.endsWithParent = true;
  const io::Result<pid_t> started = io::Start(harness);
  if (!started) {
    problem = "cannot start the harness: " + started.Problem();
    return false;
  }
  const pid_t child = *started;
  m_pid = child;
  // The child leads its group, so one number serves for both. m_pid goes to 0 once reaped, while
  // m_group stays until End so that remaining children can still be signalled.
  m_group = child;
  g_group = child;
  return true;
}

bool Harness::Gone() {
  if (m_pid <= 0) return m_reaped;
  int status = 0;
  if (waitpid(m_pid, &status, WNOHANG | WUNTRACED) == m_pid) {
    if (WIFSTOPPED(status)) {
      // A stopped child is not reaped, so m_pid is kept for End to wait on.
      m_stopped = WSTOPSIG(status);
      return true;
    }
    m_status = status;
    m_reaped = true;
    m_pid = 0;
  }
  return m_reaped || m_stopped != 0;
}

std::string Harness::HowEnded() const {
  // A reaped status wins over an earlier stop.
  if (!m_reaped && m_stopped != 0)
    return std::string("was stopped by signal ") + std::to_string(m_stopped) + " (" +
           strsignal(m_stopped) + ")";
  const std::string how = WIFSIGNALED(m_status)
                              ? std::string("was ended by ") + strsignal(WTERMSIG(m_status))
                              : "ended with status " + std::to_string(WEXITSTATUS(m_status));
  const std::string said = WatchSaid();
  return said.empty() ? how : how + ": " + said;
}

std::string Harness::WatchSaid() const {
  if (m_tracing != Tracing::Watched) return {};
  // The watch's line is the last the tracer writes; a sanitizer's report may follow it.
  const std::string log = LogFrom(-1, kMostLogBytes);
  const size_t mark = log.rfind(trace::kWatchMark);
  if (mark == std::string::npos) return {};
  const size_t from = mark + std::strlen(trace::kWatchMark);
  // Without a newline the count is huge and substr simply runs to the end of the log.
  return report::ShownText(log.substr(from, log.find('\n', from) - from));
}

std::string Harness::NewLog() {
  std::string fresh;
  for (;;) {
    std::string chunk = LogFrom(static_cast<off_t>(m_logRead), kMostLogBytes);
    // An unfinished last line is left for the next call: "ab\ncd" yields "ab\n" and moves
    // m_logRead by 3. A full chunk without any newline is taken whole, or reading would never get
    // past it.
    const size_t end = chunk.rfind('\n');
    if (end != std::string::npos)
      chunk.resize(end + 1);
    else if (chunk.size() < kMostLogBytes)
      break;
    m_logRead += chunk.size();
    fresh += chunk;
    if (chunk.size() < kMostLogBytes / 2) break;
  }
  return fresh;
}

void Harness::End(Driver* driver) {
  if (m_group <= 0) return;
  kill(-m_group, SIGTERM);
  kill(-m_group, SIGCONT);  // a stopped process takes its TERM only once it runs
  // Gone also says true for a stopped child, hence the separate test for m_reaped. Without a
  // driver there is no grace period before SIGKILL.
  if (driver != nullptr && m_pid > 0)
    driver->WaitUntil([this] { return Gone() && m_reaped; }, kEndBoundMs);
  kill(-m_group, SIGKILL);  // the leader's children too, whether or not it is gone
  if (m_pid > 0) {
    int status = 0;
    io::WaitFor(m_pid, &status);
    m_status = status;
    m_reaped = true;
    m_pid = 0;
  }
  m_group = 0;
  g_group = 0;
}

std::string Harness::LogFrom(off_t at, size_t most) const {
  // O_NONBLOCK keeps the open from waiting should the path be a FIFO; anything but a regular file
  // then reads as empty.
  const io::Fd log(open(LogPath().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!log || fstat(log.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // A negative offset asks for the tail: of 100000 bytes with most at 65536, reading starts at
  // 34464.
  if (at < 0) at = std::max<off_t>(0, st.st_size - static_cast<off_t>(most));
  std::string text(most, '\0');
  const ssize_t got = pread(log.Get(), text.data(), most, at);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

}  // namespace scenario
