#include "scenario/Runner.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "io/Descriptor.h"
#include "io/Process.h"
#include "io/ReadFile.h"
#include "io/Tools.h"
#include "report/JUnit.h"
#include "report/Text.h"
#include "scenario/Harness.h"
#include "simulator/Control.h"
#include "simulator/Replay.h"
#include "simulator/Settings.h"
#include "trace/TraceRead.h"

namespace scenario {
namespace {

// A click's handler may wait for a slow call of the library; a start may wait for the
// accessibility bus to come up.
constexpr int kClickBoundMs = 60000;
constexpr int kStartBoundMs = 30000;

// A scenario file is text of some kilobytes; what the harness leaves is read up to a bound too.
constexpr size_t kMostScenarioBytes = size_t{256} * 1024;
constexpr size_t kMostFileBytes = size_t{16} * 1024 * 1024;
// A failing expect call lists the calls it found, up to this many.
constexpr size_t kCallsListed = 8;

// The folder of the scenario running now, for a signal that ends the runner: it goes with the
// harness's process group.
char g_folder[4096] = {};

// The file's text up to `most` bytes, or why not; a FIFO, a device or a folder is refused at once.
io::Result<std::string> ReadText(const std::string& path, size_t most) {
  const auto bytes = io::ReadWholeFile(path.c_str(), most);
  if (!bytes) return io::Result<std::string>::FailureOf(bytes);
  return std::string(bytes->begin(), bytes->end());
}

// Whether `path` is a plain file, as a scenario or a trace must be.
std::string NotAPlainFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (!S_ISREG(st.st_mode)) return "it is no plain file (a FIFO, a device or a socket)";
  return {};
}

// A trace to replay named without a folder is the one beside the scenario file (the harness runs
// in a folder of its own): the settings as written, and the replay named again by its whole path,
// which counts since the last of a key does.
std::string BesideScenario(const std::string& settings, const std::string& folder) {
  std::vector<std::string> problems;  // the simulator's own check of them comes after
  const sim::Settings parsed = sim::ParseSettings(settings.c_str(), problems);
  if (parsed.replay.empty() || parsed.replay[0] == '/') return settings;
  return settings + " replay=" + sim::QuotedValue(folder + "/" + parsed.replay);
}

// The lines of `text` that start with `mark`, each with its line end.
std::string LinesStartingWith(const std::string& text, const std::string& mark) {
  std::string found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(mark, 0) == 0) found += line + "\n";
  return found;
}

// Time for a window that has just shown (a box, say) to be painted before its picture.
constexpr int kPaintMs = 300;

// Pictures of the harness's windows shown now, when the display gives them: `base`.png, the
// dialog as the screen shows it (each open box put over it where it is), and `base`-box.png
// (-box-2.png, ...) each box alone; their paths, or why there are none. Each window is taken by
// itself and the boxes are put over the dialog here: a capture of the screen, or of the dialog,
// shows a box's area black (a virtual display has no compositor).
std::string Pictures(const std::string& base, pid_t pid) {
  if (pid <= 0) return "none (the harness has ended)";
  // The first window is the dialog, the others its boxes, in the order they opened.
  static constexpr char kTake[] = R"sh(
windows=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null) || exit 1
at() { xdotool getwindowgeometry --shell "$1" | sed -n 's/^[XY]=//p'; }
shot() { xwd -silent -id "$1" 2>/dev/null | xwdtopnm 2>/dev/null; }
dialog= n=0
for w in $windows; do
  set -- $(at "$w")
  if [ -z "$dialog" ]; then dialog=$w x0=$1 y0=$2; shot "$w" >"$b.pnm"; continue; fi
  n=$((n + 1)); name="$b-box"; [ "$n" -eq 1 ] || name="$b-box-$n"
  shot "$w" >"$name.pnm" && pnmtopng "$name.pnm" >"$name.png" 2>/dev/null &&
    pamcomp -xoff=$(($1 - x0)) -yoff=$(($2 - y0)) "$name.pnm" "$b.pnm" >"$b.both" 2>/dev/null &&
    mv "$b.both" "$b.pnm"
  rm -f "$name.pnm" "$b.both"
done
[ -z "$dialog" ] || pnmtopng "$b.pnm" >"$b.png" 2>/dev/null
rm -f "$b.pnm")sh";
  // The folder as one word of the shell's, whatever TMPDIR holds.
  const std::string command =
      "b=" + report::ShellQuoted(base) + " pid=" + std::to_string(pid) + kTake;
  if (std::system(command.c_str()) != 0) return "none (the display gave none)";
  std::string taken;
  for (int n = 0;; ++n) {
    const std::string path = base +
                             (n == 0   ? ""
                              : n == 1 ? "-box"
                                       : "-box-" + std::to_string(n)) +
                             ".png";
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      if (n == 0) continue;  // boxes without the dialog's picture are kept all the same
      break;
    }
    if (st.st_size == 0) {
      std::remove(path.c_str());
      continue;
    }
    taken += (taken.empty() ? "" : ", ") + path;
  }
  return taken.empty() ? "none (the display gave none)" : taken;
}

// One scenario's run: the steps in turn against one harness.
class ScenarioRun {
 public:
  ScenarioRun(const Options& options, Driver& driver, std::string folder, Tracing tracing,
              std::string beside)
      : m_options(options),
        m_driver(driver),
        m_harness(options, std::move(folder)),
        m_tracing(tracing),
        m_beside(std::move(beside)) {
    // The tester's own settings first, the scenario's on top of them.
    if (const char* given = std::getenv("VARNIK_SIM")) m_settings = given;
  }

  // What the step found: empty when it passed; `skip` set when it could not be made.
  std::string Do(const Step& step, bool& skip, std::string& read) {
    skip = false;
    switch (step.action) {
      case Action::SimSettings:
      case Action::SimPlug:
      case Action::SimUnplug:
        return Sim(step, skip);
      case Action::Start:
        return Start();
      case Action::ExpectFile:
      case Action::ExpectNoFile:
        return File(step);
      case Action::ExpectCall:
      case Action::ExpectCalls:
        return Calls(step);
      case Action::ExpectExit:
        return Exit(step);
      case Action::Unplug:
      case Action::Plug:
        return Bench(step, skip);
      case Action::Picture:
        return Picture(step, read);
      case Action::AllowOffRecord:
        m_allowOffRecord = true;
        return {};
      case Action::WatchLibrary:
        // The run was set up watched when the scenario was read: it comes before start.
        return {};
      case Action::Click:
      case Action::Tick:
      case Action::Untick:
      case Action::CloseBox:
      case Action::ExpectBox:
      case Action::ExpectNoBox:
      case Action::ExpectState:
      case Action::WaitState:
      case Action::WaitBox:
        if (!m_harness.Started()) return "the harness has not started (a start step comes first)";
        if (m_harness.Gone()) return "the harness " + m_harness.HowEnded();
        return Dialog(step, read);
    }
    return "a step of no known kind";
  }

  // Whether the newest open box shows the step's condition's text (or matches its pattern).
  bool BoxShown(const Step& step) {
    if (!m_harness.Started() || m_harness.Gone()) return false;
    const View view = m_driver.LookAt({});
    if (view.boxes.empty()) return false;
    const std::string& text = view.boxes.back().text;
    return step.ifPattern ? fnmatch(step.ifText.c_str(), text.c_str(), 0) == 0
                          : text == step.ifText;
  }

  std::string Shown() {
    if (!m_harness.Started()) return "the harness has not started";
    if (m_harness.Gone()) return "the harness " + m_harness.HowEnded();
    return m_driver.Look().Describe();
  }

  // The simulator's lines about calls a replay did not have on its record, since the last step:
  // a failure of the step unless the scenario allows them (`allowed` says so).
  std::string OffRecord(bool& allowed) {
    allowed = m_allowOffRecord;
    if (!m_options.libraryDir.empty() || !m_harness.Started()) return {};
    return LinesStartingWith(m_harness.NewLog(), sim::kOffRecordMark);
  }

  // A step that acts begins the window of calls that the expect call steps after it look at.
  void OpenCallWindow(const Step& step) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    m_windowNs = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    m_windowStep = "line " + std::to_string(step.line) + " (" + step.text + ")";
  }

  void End() {
    m_harness.End(&m_driver);
    m_driver.Detach();
  }
  ~ScenarioRun() { m_driver.Detach(); }
  ScenarioRun(const ScenarioRun&) = delete;
  ScenarioRun& operator=(const ScenarioRun&) = delete;
  pid_t Pid() { return m_harness.Gone() ? 0 : m_harness.Pid(); }
  bool KeepFolder() const { return m_keep; }
  const std::string& Folder() const { return m_harness.Folder(); }

 private:
  std::string Sim(const Step& step, bool& skip) {
    if (!m_options.libraryDir.empty()) {
      skip = true;
      return "needs the simulated instrument; this run is on " + m_options.libraryDir +
             "/libvarnik_t417.so";
    }
    if (!m_harness.Started()) {
      if (step.action != Action::SimSettings) return "the harness has not started";
      std::vector<std::string> problems;
      const std::string settings = m_settings + " " + BesideScenario(step.settings, m_beside);
      sim::ParseSettings(settings.c_str(), problems);
      if (!problems.empty()) {
        std::string reasons;
        for (const std::string& p : problems) reasons += (reasons.empty() ? "" : "; ") + p;
        return "the simulator refuses: " + reasons;
      }
      m_settings = settings;
      return {};
    }
    if (m_harness.Gone()) return "the harness " + m_harness.HowEnded();
    const auto directory = sim::ControlDirectory(false);
    if (!directory) return "the simulator cannot be reached: " + directory.Problem();
    const std::string command = step.action == Action::SimPlug     ? "plug"
                                : step.action == Action::SimUnplug ? "unplug"
                                                                   : "set " + step.settings;
    const auto reply = sim::SendCommand(sim::SocketPath(*directory, m_harness.Pid()), command);
    if (!reply) return "the simulator does not answer: " + reply.Problem();
    if (reply->rfind("rejected: ", 0) == 0 || reply->rfind("refused", 0) == 0 ||
        reply->rfind("unknown", 0) == 0) {
      std::string reason = reply->substr(reply->find(' ') + 1);
      while (!reason.empty() && reason.back() == '\n') reason.pop_back();
      return "the simulator refuses: " + reason;
    }
    return {};
  }

  std::string Start() {
    if (m_harness.Started()) return "the harness has started already";
    std::string problem;
    if (!m_harness.Start(m_settings, m_tracing, problem)) return problem;
    if (!m_driver.Attach(
            m_harness.Pid(), kStartBoundMs, [this] { return m_harness.Gone(); }, problem)) {
      if (m_harness.Gone()) problem += " (it " + m_harness.HowEnded() + ")";
      const std::string log = report::ShownLines(m_harness.LogTail());
      return log.empty() ? problem : problem + "; it wrote:\n" + log;
    }
    // The simulator says at load which of its settings it could not take (a trace to replay
    // that is none, say); a scenario run on other settings than it names is no run of it.
    if (m_options.libraryDir.empty()) {
      const std::string ignored =
          LinesStartingWith(m_harness.NewLog(), std::string(sim::kSettingsOrigin) + ": ");
      if (!ignored.empty())
        return "the simulator did not take its settings:\n" + report::ShownLines(ignored);
    }
    return {};
  }

  std::string Dialog(const Step& step, std::string& read) {
    // What the step needs to see: the boxes, and the controls it names.
    const View view = m_driver.LookAt(step.names);
    std::string problem;
    switch (step.action) {
      case Action::Click:
      case Action::Tick:
      case Action::Untick:
        return Click(step, view);
      case Action::CloseBox: {
        if (view.boxes.empty()) return "no message box is open";
        read = view.boxes.back().text;
        const auto start = std::chrono::steady_clock::now();
        if (!m_driver.Click("", kClickBoundMs, problem)) return problem;
        if (!m_driver.WaitForFewerWindows(view.windows, step.boundMs))
          return Ended("the box did not close within " + Seconds(step.boundMs));
        return Within(step, start);
      }
      case Action::ExpectBox:
        return ExpectBox(step, view, read);
      case Action::ExpectNoBox:
        return view.boxes.empty() ? "" : "a message box is open";
      case Action::ExpectState: {
        std::string wrong;
        for (const std::string& name : step.names)
          if (const std::string why = StateProblem(view, name, step.state); !why.empty())
            wrong += (wrong.empty() ? "" : "; ") + why;
        return wrong;
      }
      case Action::WaitState: {
        const std::string& name = step.names.front();
        if (m_driver.WaitUntil(
                [&] { return StateProblem(m_driver.LookAt(step.names), name, step.state).empty(); },
                step.boundMs))
          return {};
        if (m_harness.Gone()) return Ended({});
        return StateProblem(m_driver.LookAt(step.names), name, step.state) + " after " +
               Seconds(step.boundMs);
      }
      case Action::WaitBox:
        if (m_driver.WaitUntil([&] { return !m_driver.LookAt({}).boxes.empty(); }, step.boundMs)) {
          read = m_driver.LookAt({}).boxes.back().text;
          return {};
        }
        return Ended("no message box within " + Seconds(step.boundMs));
      case Action::SimSettings:
      case Action::SimPlug:
      case Action::SimUnplug:
      case Action::Start:
      case Action::ExpectFile:
      case Action::ExpectNoFile:
      case Action::ExpectCall:
      case Action::ExpectCalls:
      case Action::ExpectExit:
      case Action::WatchLibrary:
      case Action::AllowOffRecord:
      case Action::Unplug:
      case Action::Plug:
      case Action::Picture:
        break;
    }
    return "not a step on the dialog";
  }

  std::string Click(const Step& step, const View& view) {
    const std::string& name = step.names.front();
    if (!view.boxes.empty())
      return "a message box is open (the operator cannot click the dialog behind it)";
    const Control* control = view.Find(name);
    if (control == nullptr) return "no control named '" + name + "'";
    if (!control->enabled) return name + " is disabled";
    if (step.action != Action::Click) {
      if (!control->checkBox) return name + " is not a check box";
      const bool tick = step.action == Action::Tick;
      if (control->checked == tick)
        return name + " is " + (tick ? "ticked" : "unticked") + " already";
    }
    std::string problem;
    const auto start = std::chrono::steady_clock::now();
    // A click that ends the dialog (OK, Cancel) may end the harness before the tree answers:
    // it was handled; how the harness ended is the next step's to judge. A crash is not, nor an
    // end the watch made in the click's calls.
    if (!m_driver.Click(name, kClickBoundMs, problem) &&
        !(m_harness.Gone() && m_harness.Reaped() && WIFEXITED(m_harness.Status()) &&
          m_harness.WatchSaid().empty()))
      return Ended(problem);
    return Within(step, start);
  }

  // A step that took longer than its `within`: how long it took, from the action to the runner's
  // knowing it handled (the round trip through the accessibility tree included).
  static std::string Within(const Step& step, std::chrono::steady_clock::time_point start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    if (step.withinMs == 0 || ms <= step.withinMs) return {};
    return "it took " + std::to_string(ms) + " ms, not within " + std::to_string(step.withinMs) +
           " ms";
  }

  // What a step that could not finish says: that the harness ended or stopped meanwhile, or else
  // `otherwise`.
  std::string Ended(const std::string& otherwise) {
    return m_harness.Gone() ? "the harness " + m_harness.HowEnded() : otherwise;
  }

  static std::string ExpectBox(const Step& step, const View& view, std::string& read) {
    if (view.boxes.empty()) return "no message box is open";
    const Box& box = view.boxes.back();
    read = box.text;
    if (!step.caption.empty() && box.caption != step.caption)
      return "the box's caption is " + Quoted(box.caption);
    const bool matches = step.pattern ? fnmatch(step.boxText.c_str(), box.text.c_str(), 0) == 0
                                      : box.text == step.boxText;
    return matches ? "" : "the box says " + Quoted(box.text);
  }

  static std::string StateProblem(const View& view, const std::string& name, State state) {
    const Control* control = view.Find(name);
    if (control == nullptr) return "no control named '" + name + "'";
    bool holds = false;
    switch (state) {
      case State::Enabled:
        holds = control->enabled;
        break;
      case State::Disabled:
        holds = !control->enabled;
        break;
      case State::Ticked:
      case State::Unticked:
        if (!control->checkBox) return name + " is not a check box";
        holds = control->checked == (state == State::Ticked);
        break;
    }
    if (holds) return {};
    const bool tick = state == State::Ticked || state == State::Unticked;
    return name + " is " +
           (tick ? (control->checked ? "ticked" : "unticked")
                 : (control->enabled ? "enabled" : "disabled"));
  }

  std::string File(const Step& step) {
    const std::string& name = step.names.front();
    const std::string path = m_harness.Folder() + "/" + name;
    struct stat st {};
    const bool there = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (step.action == Action::ExpectNoFile) return there ? name + " is there" : "";
    if (!there) return "no file " + name;
    if (step.measure == "bytes" &&
        (step.more ? st.st_size <= step.count : st.st_size != step.count))
      return name + " has " + std::to_string(st.st_size) + " bytes";
    if (step.measure == "lines") {
      const auto text = ReadText(path, kMostFileBytes);
      if (!text) return "cannot read " + name + ": " + text.Problem();
      const long lines = static_cast<long>(std::count(text->begin(), text->end(), '\n'));
      if (lines != step.count) return name + " has " + std::to_string(lines) + " lines";
    }
    if (step.measure == "line") return Line(step, path);
    return {};
  }

  // Line N of the file (from 1, without its CR LF or LF) against the step's text or pattern.
  static std::string Line(const Step& step, const std::string& path) {
    const std::string& name = step.names.front();
    const auto text = ReadText(path, kMostFileBytes);
    if (!text) return "cannot read " + name + ": " + text.Problem();
    std::istringstream lines(*text);
    std::string line;
    long at = 0;
    while (at < step.count && std::getline(lines, line)) ++at;
    if (at < step.count)
      return name + " has " + std::to_string(at) + " lines, no line " + std::to_string(step.count);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool matches =
        step.pattern ? fnmatch(step.boxText.c_str(), line.c_str(), 0) == 0 : line == step.boxText;
    return matches ? ""
                   : "line " + std::to_string(step.count) + " of " + name + " is " +
                         report::QuotedText(line);
  }

  // The step's function's calls since the window opened, as the trace wrote them, and whether
  // one is as the step expects: calls the dialog made that returned or were ended (a "still
  // running" line is written again when the call returns), not the device changes it posted.
  std::vector<std::string> CallsInWindow(const std::vector<trace::Run>& runs, const Step& step,
                                         bool& matched) const {
    const std::string& function = step.names.front();
    std::vector<std::string> made;
    for (const trace::Run& run : runs)
      for (const trace::Entry& entry : run) {
        if (entry.function != function || entry.stampNs < m_windowNs ||
            (entry.kind != trace::Entry::Kind::Call && entry.kind != trace::Entry::Kind::Ended))
          continue;
        made.push_back(function + "(" + std::string(entry.arguments) + ")" +
                       (entry.result.empty() ? " " + std::string(entry.note)
                                             : " = " + std::string(entry.result)));
        matched = matched || CallMatches(step, entry.arguments, entry.result);
      }
    return made;
  }

  // The calls of the step's function since the window opened, against what the step expects.
  std::string Calls(const Step& step) {
    std::vector<trace::Run> runs;
    std::string problem;
    if (trace::ReadTraceFile(m_harness.TracePath().c_str(), runs, problem) !=
        trace::TraceFile::Read)
      return "no trace of the calls (" + m_harness.TracePath() + ": " + problem + ")";
    const std::string& function = step.names.front();
    bool matched = false;
    const std::vector<std::string> made = CallsInWindow(runs, step, matched);
    const std::string since = m_windowStep.empty() ? "since the start" : "since " + m_windowStep;
    const std::string times = std::to_string(made.size()) + (made.size() == 1 ? " time" : " times");
    std::string listed;
    for (size_t i = 0; i < made.size() && i < kCallsListed; ++i) listed += "\n  " + made[i];
    if (made.size() > kCallsListed) listed += "\n  ...";
    if (step.action == Action::ExpectCalls) {
      if (static_cast<long>(made.size()) == step.count) return {};
      return function + " was called " + times + " " + since + ", not " +
             std::to_string(step.count) + (made.empty() ? "" : ":" + listed);
    }
    if (matched) return {};
    if (made.empty()) return function + " was not called " + since;
    const std::string expected = function + (step.hasArguments ? "(" + step.arguments + ")" : "") +
                                 (step.hasResult ? " = " + step.result : "");
    return function + " was called " + times + " " + since + ", none as " + expected + ":" + listed;
  }

  // Pictures of the dialog and its open box, kept with the run's folder whatever the verdict.
  std::string Picture(const Step& step, std::string& read) {
    if (!m_harness.Started()) return "the harness has not started";
    if (m_harness.Gone()) return "the harness " + m_harness.HowEnded();
    m_keep = true;
    m_driver.WaitUntil([] { return false; }, kPaintMs);
    const std::string name =
        step.names.empty() ? "line-" + std::to_string(step.line) : step.names.front();
    read = Pictures(m_harness.Folder() + "/" + name, m_harness.Pid());
    return read.rfind("none ", 0) == 0 ? "no picture " + read.substr(5) : "";
  }

  // The instrument pulled out or plugged in: the tester's command, or the simulator's own.
  std::string Bench(const Step& step, bool& skip) {
    const bool unplug = step.action == Action::Unplug;
    const std::string& given = unplug ? m_options.unplugCommand : m_options.plugCommand;
    if (given.empty()) {
      if (m_options.libraryDir.empty()) {
        Step sim = step;
        sim.action = unplug ? Action::SimUnplug : Action::SimPlug;
        return Sim(sim, skip);
      }
      skip = true;
      return std::string("no ") + (unplug ? "--unplug-command" : "--plug-command") +
             " was given, and this run is on " + m_options.libraryDir + "/libvarnik_t417.so";
    }
    if (given.find("{pid}") != std::string::npos && !m_harness.Started())
      return "the harness has not started ({pid} stands for it)";
    const std::string command = io::WithPid(given, m_harness.Started() ? m_harness.Pid() : 0);
    // Its output and prompts to the terminal, its input the runner's: a person at the bench may
    // be asked to pull the cable. In a process group of its own, with the terminal, so that one
    // past its bound is ended with whatever it started.
    io::Child shell;
    shell.arguments = {"/bin/sh", "-c", command};
    shell.outputToError = true;
    shell.endsWithParent = true;
    shell.ownGroup = true;
    shell.foreground = true;
    const auto start = std::chrono::steady_clock::now();
    const io::Result<pid_t> started = io::Start(shell);
    if (!started) return "cannot run /bin/sh: " + started.Problem();
    int status = 0;
    const bool ended = WaitBounded(*started, step.withinMs, status);
    io::TakeBackTerminal(*started);
    if (!ended) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
      return "the command " + report::QuotedText(command) + " did not end within " +
             Seconds(step.withinMs) + ": it was ended, with its process group, after " +
             std::to_string(ms) + " ms";
    }
    return io::CommandEnding(command, status);
  }

  // Waits for `pid` at most `ms`: true with its status, or false once it and its process group
  // have been ended for taking longer.
  static bool WaitBounded(pid_t pid, int ms, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (io::WaitFor(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(-pid, SIGKILL);
        io::WaitFor(pid, &status);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::string Exit(const Step& step) {
    if (!m_harness.Started()) return "the harness has not started";
    m_driver.WaitUntil([this] { return m_harness.Gone(); }, step.boundMs);
    if (!m_harness.Reaped())
      return m_harness.Gone() ? "the harness " + m_harness.HowEnded()
                              : "the harness still runs after " + Seconds(step.boundMs);
    const int status = m_harness.Status();
    if (WIFEXITED(status) && WEXITSTATUS(status) == step.count) return {};
    return "the harness " + m_harness.HowEnded();
  }

  static std::string Seconds(int ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
    return text;
  }

  const Options& m_options;
  Driver& m_driver;
  Harness m_harness;
  Tracing m_tracing;
  std::string m_settings;  // the simulator's settings at start
  std::string m_beside;    // the scenario file's folder: a trace to replay is found there
  bool m_allowOffRecord = false;
  bool m_keep = false;       // a picture was taken: the folder is kept
  int64_t m_windowNs = 0;    // when the last step that acted began (the trace's clock)
  std::string m_windowStep;  // that step, for a failure's report
};

std::string Indented(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\n             ") : std::string(1, c);
  return out;
}

bool ShowsBox(Action action) {
  return action == Action::ExpectBox || action == Action::CloseBox || action == Action::WaitBox;
}

// Reads and parses the scenario file: false, with the problems in `result`, when it is none.
bool ReadScenario(const std::string& file, ScenarioResult& result, Parsed& parsed) {
  // Opened without blocking and read up to a bound: a folder, a FIFO or a device is no scenario.
  const std::string refused = NotAPlainFile(file);
  const io::Result<std::string> text = refused.empty() ? ReadText(file, kMostScenarioBytes)
                                                       : io::Result<std::string>::Failure(refused);
  if (text) parsed = Parse(*text);
  result.problems = parsed.problems;
  if (!text) result.problems.insert(result.problems.begin(), "cannot read it: " + text.Problem());
  return result.problems.empty();
}

// One step run (or skipped, once an earlier one skipped): its result, and whether it acted on the
// dialog.
StepResult RunStep(const Step& step, ScenarioRun& run, Driver& driver, const std::string& where,
                   std::string& skipping, bool& judged) {
  StepResult r{step, StepVerdict::Pass, {}, 0};
  const auto started = std::chrono::steady_clock::now();
  if (!skipping.empty()) {
    r.verdict = StepVerdict::Skip;
    r.detail = skipping;
    return r;
  }
  if (step.conditional && !run.BoxShown(step)) {
    r.verdict = StepVerdict::NotNeeded;
    r.detail = step.ifPattern && step.ifText == "*"
                   ? "not needed: no box is open"
                   : "not needed: no box " + std::string(step.ifPattern ? "like " : "") +
                         Quoted(step.ifText) + " is open";
    return r;
  }
  std::string read;
  bool skip = false;
  if (OpensCallWindow(step.action)) run.OpenCallWindow(step);
  std::string problem = run.Do(step, skip, read);
  if (skip) {
    r.verdict = StepVerdict::Skip;
    r.detail = problem;
    skipping = "as line " + std::to_string(step.line) + " skipped";
    return r;
  }
  // A replay's calls off its record, made during this step.
  bool allowed = false;
  const std::string off = report::ShownLines(run.OffRecord(allowed));
  if (!off.empty() && !allowed && problem.empty())
    problem = "the replay went off its record:\n" + off;
  if (!problem.empty()) {
    r.verdict = StepVerdict::Fail;
    driver.WaitUntil([] { return false; }, kPaintMs);
    // Once the harness has ended, the problem already says how.
    const std::string shown = run.Shown();
    r.detail = "expected: " + step.text + "\n" + problem +
               (problem.find(shown) == std::string::npos ? "\nthe dialog showed: " + shown : "") +
               "\npictures: " + Pictures(where + "/line-" + std::to_string(step.line), run.Pid());
  } else if (ShowsBox(step.action)) {
    r.detail = "the box: " + Quoted(read);
  } else if (step.action == Action::Picture) {
    r.detail = "pictures: " + read;
  }
  if (!off.empty() && allowed)
    r.detail += (r.detail.empty() ? "" : "\n") + ("off the record (allowed):\n" + off);
  judged = judged || ActsOnTheDialog(step.action);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return r;
}

void PrintStep(FILE* out, const StepResult& r) {
  const char* verdict = r.verdict == StepVerdict::Pass   ? "ok  "
                        : r.verdict == StepVerdict::Skip ? "skip"
                        : r.verdict == StepVerdict::NotNeeded
                            ? "n/a "
                            : (r.step.tried ? "FAIL (try)" : "FAIL");
  std::fprintf(out, "  %-4s line %3d  %s%s\n", verdict, r.step.line, r.step.tried ? "try " : "",
               r.step.text.c_str());
  if (!r.detail.empty()) std::fprintf(out, "             %s\n", Indented(r.detail).c_str());
  std::fflush(out);
}

void PrintSummary(FILE* out, const ScenarioResult& result, size_t planned) {
  size_t counts[4] = {0, 0, 0, 0};
  for (const StepResult& r : result.steps) ++counts[static_cast<int>(r.verdict)];
  const size_t notRun = planned - result.steps.size();
  const std::string notRunText =
      (counts[3] > 0 ? ", " + std::to_string(counts[3]) + " not needed" : std::string()) +
      (notRun > 0 ? ", " + std::to_string(notRun) + " not run" : "");
  std::fprintf(out, "scenario %s: %s, %zu steps passed, %zu failed, %zu skipped%s (%.1f s)\n",
               result.file.c_str(),
               result.Failed() ? "FAILED"
               : result.judged ? "passed"
                               : "judged nothing (no step acted on the dialog)",
               counts[0], counts[1], counts[2], notRunText.c_str(), result.seconds);
}

}  // namespace

bool ScenarioResult::Failed() const {
  return !problems.empty() || std::any_of(steps.begin(), steps.end(), [](const StepResult& r) {
    return r.verdict == StepVerdict::Fail;
  });
}

ScenarioResult RunScenario(const std::string& file, const Options& options, Driver& driver,
                           FILE* out) {
  ScenarioResult result;
  result.file = file;
  const auto started = std::chrono::steady_clock::now();
  Parsed parsed;
  if (!ReadScenario(file, result, parsed)) {
    std::fprintf(out, "scenario %s: not run\n", file.c_str());
    for (const std::string& problem : result.problems) std::fprintf(out, "  %s\n", problem.c_str());
    return result;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string where =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnik-scenario-XXXXXX";
  if (mkdtemp(where.data()) == nullptr) {
    result.problems.push_back("cannot make a folder " + where + ": " + std::strerror(errno));
    std::fprintf(out, "scenario %s: not run: %s\n", file.c_str(), result.problems[0].c_str());
    return result;
  }
  // For a signal that ends the runner meanwhile: the folder goes with it.
  if (where.size() < sizeof g_folder) std::memcpy(g_folder, where.c_str(), where.size() + 1);
  const auto any = [&parsed](auto is) {
    return std::any_of(parsed.steps.begin(), parsed.steps.end(),
                       [&is](const Step& s) { return is(s.action); });
  };
  const Tracing tracing = any([](Action a) { return a == Action::WatchLibrary; }) ? Tracing::Watched
                          : options.trace || any([](Action a) {
                              return a == Action::ExpectCall || a == Action::ExpectCalls;
                            })
                              ? Tracing::Traced
                              : Tracing::Off;
  std::fprintf(out, "scenario %s (in %s%s)\n", file.c_str(), where.c_str(),
               tracing == Tracing::Watched  ? ", traced to calls.log and watched"
               : tracing == Tracing::Traced ? ", traced to calls.log"
                                            : "");
  const size_t slash = file.rfind('/');
  ScenarioRun run(options, driver, where, tracing,
                  slash == std::string::npos ? "." : file.substr(0, slash));
  std::string skipping;  // once a step skips, the rest of the scenario skips with it
  for (const Step& step : parsed.steps) {
    result.steps.push_back(RunStep(step, run, driver, where, skipping, result.judged));
    PrintStep(out, result.steps.back());
    if (result.steps.back().verdict == StepVerdict::Fail && !step.tried) break;
  }
  run.End();
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  PrintSummary(out, result, parsed.steps.size());
  if (result.Failed() || options.keep || run.KeepFolder()) {
    result.folder = where;
    std::fprintf(out, "  its files are in %s\n", where.c_str());
  } else {
    std::error_code ignored;
    std::filesystem::remove_all(where, ignored);
  }
  g_folder[0] = '\0';
  return result;
}

std::string JUnitReport(const std::vector<ScenarioResult>& results) {
  std::vector<report::TestSuite> suites;
  for (const ScenarioResult& result : results) {
    report::TestSuite suite{result.file, {}, result.seconds};
    for (const std::string& problem : result.problems)
      suite.cases.push_back({result.file,
                             "reading the file",
                             report::TestCase::Outcome::Failed,
                             problem,
                             problem,
                             {},
                             0});
    for (const StepResult& r : result.steps) {
      report::TestCase c{result.file,
                         "line " + std::to_string(r.step.line) + ": " + r.step.text,
                         report::TestCase::Outcome::Passed,
                         {},
                         {},
                         {},
                         r.seconds};
      if (r.verdict == StepVerdict::Fail) {
        c.outcome = report::TestCase::Outcome::Failed;
        const std::string first = r.detail.substr(r.detail.find('\n') + 1);
        c.message = first.substr(0, first.find('\n'));
        c.text = r.detail;
      } else if (r.verdict == StepVerdict::Skip) {
        c.outcome = report::TestCase::Outcome::Skipped;
        c.message = r.detail;
      } else {
        c.output = r.detail;
      }
      suite.cases.push_back(std::move(c));
    }
    suites.push_back(std::move(suite));
  }
  return report::JUnitXml("varnik-scenario", suites);
}

void EndRunNow() {
  // Only what a signal handler may call: the harness's group killed and reaped, the folder
  // removed by rm, which needs no memory of this process's.
  if (const pid_t group = RunningHarnessGroup(); group > 0) {
    kill(-group, SIGKILL);
    io::WaitFor(group, nullptr);
  }
  if (g_folder[0] == '\0') return;
  const pid_t rm = fork();
  if (rm == 0) {
    char* const argv[] = {const_cast<char*>("rm"), const_cast<char*>("-rf"),
                          const_cast<char*>("--"), g_folder, nullptr};
    execv("/bin/rm", argv);
    _exit(127);
  }
  if (rm > 0) io::WaitFor(rm, nullptr);
}

}  // namespace scenario
