#include "scenario/Recorder.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "io/WholeFile.h"
#include "report/ExitStatus.h"
#include "reports/Reports.h"
#include "scenario/Harness.h"
#include "scenario/Scenario.h"

namespace scenario {
namespace {

constexpr int kStartBoundMs = 30000;
constexpr int kClickBoundMs = 60000;
constexpr long kDefaultWaitMs = 5000;
constexpr long kLongestWaitMs = 600000;

volatile sig_atomic_t g_stopped = 0;

// One piece of a report's form: a literal text, or a conversion (a text, %s, or a figure).
struct Piece {
  enum class Kind { Literal, Text, Figure } kind;
  std::string literal;
};

// A report's form in pieces, lines as the box shows them (a CR LF is an LF).
std::vector<Piece> FormPieces(const std::string& form) {
  std::vector<Piece> pieces;
  for (size_t i = 0; i < form.size(); ++i) {
    if (form[i] == '%') {
      size_t end = i + 1;
      while (end < form.size() && std::strchr("-+ #0123456789.", form[end]) != nullptr) ++end;
      pieces.push_back(
          {end < form.size() && form[end] == 's' ? Piece::Kind::Text : Piece::Kind::Figure, {}});
      i = end;
    } else if (form[i] != '\r') {
      if (pieces.empty() || pieces.back().kind != Piece::Kind::Literal)
        pieces.push_back({Piece::Kind::Literal, {}});
      pieces.back().literal += form[i];
    }
  }
  return pieces;
}

bool IsFigureCharacter(char c) { return std::strchr("-+0123456789.einfa", c) != nullptr; }

// Whether `text` from `at` is the pieces from `piece` on; each conversion's text into `taken`.
bool Matches(const std::vector<Piece>& pieces, size_t piece, const std::string& text, size_t at,
             std::vector<std::string>& taken) {
  if (piece == pieces.size()) return at == text.size();
  const Piece& p = pieces[piece];
  if (p.kind == Piece::Kind::Literal)
    return text.compare(at, p.literal.size(), p.literal) == 0 &&
           Matches(pieces, piece + 1, text, at + p.literal.size(), taken);
  // A conversion takes as little as lets the rest match; a figure takes figure characters only.
  for (size_t end = at + (p.kind == Piece::Kind::Figure ? 1 : 0); end <= text.size(); ++end) {
    if (p.kind == Piece::Kind::Figure && !IsFigureCharacter(text[end - 1])) break;
    taken.push_back(text.substr(at, end - at));
    if (Matches(pieces, piece + 1, text, end, taken)) return true;
    taken.pop_back();
  }
  return false;
}

// The text as a glob pattern that matches it alone.
std::string GlobEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The report's text with each figure as *, when `text` has the form; else empty.
std::string WithFiguresAsAny(const std::string& form, const std::string& text) {
  const std::vector<Piece> pieces = FormPieces(form);
  std::vector<std::string> taken;
  if (!Matches(pieces, 0, text, 0, taken)) return {};
  std::string glob;
  size_t conversion = 0;
  for (const Piece& piece : pieces) {
    if (piece.kind == Piece::Kind::Literal)
      glob += GlobEscaped(piece.literal);
    else
      glob += piece.kind == Piece::Kind::Text ? GlobEscaped(taken[conversion]) : "*";
    if (piece.kind != Piece::Kind::Literal) ++conversion;
  }
  return glob;
}

// "wait ..." with its bound when the change took longer than half the default's.
std::string Bounded(const std::string& wait, long waitedMs) {
  const long boundMs = std::min(kLongestWaitMs, std::max(kDefaultWaitMs, waitedMs * 2));
  if (boundMs == kDefaultWaitMs) return wait;
  return wait + " " + std::to_string((boundMs + 999) / 1000) + "s";
}

bool SameBox(const Box& a, const Box& b) { return a.caption == b.caption && a.text == b.text; }

// The controls whose state changed, by the state each now has: enabled, disabled, ticked,
// unticked.
std::array<std::vector<std::string>, 4> ChangedControls(const View& before, const View& after) {
  std::array<std::vector<std::string>, 4> lists;
  for (const Control& now : after.controls) {
    const Control* then = before.Find(now.name);
    if (then == nullptr) continue;
    if (then->enabled != now.enabled) lists[now.enabled ? 0 : 1].push_back(now.name);
    if (now.checkBox && then->checked != now.checked)
      lists[now.checked ? 2 : 3].push_back(now.name);
  }
  return lists;
}

// The steps for what changed of the controls: a wait for the first, expects for the others.
std::vector<std::string> ControlSteps(const View& before, const View& after, long waitedMs) {
  static const char* const kStates[] = {"enabled", "disabled", "ticked", "unticked"};
  std::vector<std::string> steps;
  std::array<std::vector<std::string>, 4> lists = ChangedControls(before, after);
  for (size_t state = 0; state < lists.size(); ++state) {
    std::vector<std::string>& names = lists[state];
    if (!names.empty() && steps.empty()) {
      steps.push_back(
          Bounded(std::string("wait ") + kStates[state] + " " + names.front(), waitedMs));
      names.erase(names.begin());
    }
    if (names.empty()) continue;
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    steps.push_back(std::string("expect ") + kStates[state] + " " + list);
  }
  return steps;
}

// The session's steps as they are recorded, and when the last was.
class Recording {
 public:
  void Add(const std::string& step) {
    m_steps.push_back(step);
    m_last = std::chrono::steady_clock::now();
  }
  void Add(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) Add(step);
  }
  long SinceLastMs() const {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - m_last)
                                 .count());
  }
  std::string Text() const {
    std::string text;
    for (const std::string& step : m_steps) text += step + "\n";
    return text;
  }

 private:
  std::vector<std::string> m_steps;
  std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

// Watches the dialog of a started harness until it ends (or the recording is stopped).
class Watcher {
 public:
  Watcher(Driver& driver, Harness& harness, Recording& recording)
      : m_driver(driver), m_harness(harness), m_recording(recording) {}

  void Run() {
    m_view = m_driver.Look();
    m_driver.TakeTold();
    while (!m_harness.Gone() && g_stopped == 0) {
      Driver::Told told;
      m_driver.WaitUntil(
          [&] {
            Take(told);
            return !told.clicks.empty() || told.changed || g_stopped != 0;
          },
          1000);
      if (!told.clicks.empty() || told.changed) Settle(told);
    }
    // The click that ended it (OK), told before the harness ended.
    Driver::Told last;
    Take(last);
    for (const std::string& name : last.clicks) Clicked(name);
  }

 private:
  void Take(Driver::Told& told) {
    Driver::Told more = m_driver.TakeTold();
    told.clicks.insert(told.clicks.end(), more.clicks.begin(), more.clicks.end());
    told.changed = told.changed || more.changed;
  }

  // Records what was told and what it changed. Whatever the dialog told before it answers a
  // question has come in once it has; a click told while the dialog was looked at may be in what
  // was seen, so that look is the clicks', and the dialog is looked at again.
  void Settle(Driver::Told& told) {
    bool acted = false;
    for (;;) {
      std::string problem;
      if (!m_driver.Answered(kClickBoundMs, problem) || m_harness.Gone()) {
        Take(told);
        for (const std::string& name : told.clicks) Clicked(name);
        return;
      }
      Take(told);
      const View after = m_driver.Look();
      Take(told);
      if (told.clicks.empty()) {
        const long waited = m_recording.SinceLastMs();
        if (after.dialog) m_recording.Add(StepsForChange(m_view, after, !acted, waited));
        if (after.dialog) m_view = after;
        return;
      }
      for (const std::string& name : told.clicks) Clicked(name);
      told = Driver::Told();
      acted = true;
    }
  }

  // The operator's click, judged by what the dialog showed before it: on a check box a tick or
  // an untick. The dialog takes no click behind a box: a box still seen open was closed before.
  void Clicked(const std::string& name) {
    for (; !m_view.boxes.empty(); m_view.boxes.pop_back()) m_recording.Add("close box");
    auto control = std::find_if(m_view.controls.begin(), m_view.controls.end(),
                                [&](const Control& c) { return c.name == name; });
    if (control == m_view.controls.end()) return;
    m_recording.Add(!control->checkBox ? "click " + name
                    : control->checked ? "untick " + name
                                       : "tick " + name);
    if (control->checkBox) control->checked = !control->checked;
  }

  Driver& m_driver;
  Harness& m_harness;
  Recording& m_recording;
  View m_view;
};

std::string LibraryNamed(const Options& options) {
  return options.libraryDir.empty() ? "the simulated instrument"
                                    : options.libraryDir + "/libvarnik_t417.so";
}

}  // namespace

std::string ExpectBoxStep(const std::string& text) {
  std::vector<const char*> forms = {kDeviceInfoForm};
  forms.insert(forms.end(), std::begin(kFreeMemoryForms), std::end(kFreeMemoryForms));
  for (const char* form : forms)
    if (const std::string glob = WithFiguresAsAny(form, text); !glob.empty())
      return "expect box like " + Quoted(glob);
  return "expect box " + Quoted(text);
}

std::vector<std::string> StepsForChange(const View& before, const View& after, bool byItself,
                                        long waitedMs) {
  std::vector<std::string> steps;
  size_t kept = 0;
  while (kept < before.boxes.size() && kept < after.boxes.size() &&
         SameBox(before.boxes[kept], after.boxes[kept]))
    ++kept;
  for (size_t closed = kept; closed < before.boxes.size(); ++closed)
    steps.emplace_back("close box");
  for (size_t opened = kept; opened < after.boxes.size(); ++opened) {
    if (byItself) steps.push_back(Bounded("wait box", waitedMs));
    steps.push_back(ExpectBoxStep(after.boxes[opened].text));
  }
  // What a closed box's handler did after it is the close's, as what a click's did is the click's.
  if (!steps.empty() || !byItself) return steps;
  return ControlSteps(before, after, waitedMs);
}

int RecordSession(const std::string& file, const Options& options, Driver& driver, FILE* out) {
  const char* tmp = std::getenv("TMPDIR");
  std::string where =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnik-record-XXXXXX";
  if (mkdtemp(where.data()) == nullptr) {
    std::fprintf(stderr, "varnik-scenario: cannot make a folder %s: %s\n", where.c_str(),
                 std::strerror(errno));
    return report::kExitBadInput;
  }
  Recording recording;
  recording.Add("# Recorded by varnik-scenario record from the operator's session on " +
                LibraryNamed(options) + ".");
  const char* given = std::getenv("VARNIK_SIM");
  const std::string settings = given != nullptr ? given : "";
  // A line of its own, as the scenario reader takes it: a control character would cut it.
  const bool oneLine = std::none_of(settings.begin(), settings.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 && c != '\t';
  });
  if (options.libraryDir.empty() && settings.find_first_not_of(" \t") != std::string::npos)
    recording.Add(oneLine ? "sim " + settings
                          : "# VARNIK_SIM held a control character: its settings are not written");
  recording.Add("start");

  int status = report::kExitPassed;
  {
    Harness harness(options, where);
    std::string problem;
    if (!harness.Start(settings, Tracing::Off, problem) ||
        !driver.Attach(
            harness.Pid(), kStartBoundMs, [&] { return harness.Gone(); }, problem)) {
      std::fprintf(stderr, "varnik-scenario: %s\n", problem.c_str());
      std::filesystem::remove_all(where);
      return report::kExitBadInput;
    }
    std::fprintf(out,
                 "recording the harness (pid %d) on %s: the scenario is written to %s when "
                 "its dialog ends\n",
                 static_cast<int>(harness.Pid()), LibraryNamed(options).c_str(), file.c_str());
    std::fflush(out);
    Watcher(driver, harness, recording).Run();
    if (g_stopped != 0) {
      recording.Add(std::string("# The recording was stopped by ") + strsignal(g_stopped) +
                    " before the dialog ended.");
      status = report::ExitOfSignal(g_stopped);
    } else if (harness.Reaped() && WIFEXITED(harness.Status())) {
      recording.Add("expect exit " + std::to_string(WEXITSTATUS(harness.Status())));
    } else {
      recording.Add("# The harness " + harness.HowEnded() + ".");
    }
    harness.End(&driver);
    driver.Detach();
  }
  std::error_code ignored;
  std::filesystem::remove_all(where, ignored);

  const io::WriteOutcome written = io::WriteOwnWholeFile(file.c_str(), recording.Text());
  if (!written) {
    std::fprintf(stderr, "varnik-scenario: cannot write %s: %s\n", file.c_str(),
                 written.status.Problem().c_str());
    return status != report::kExitPassed ? status : report::kExitReportNotWritten;
  }
  std::fprintf(out, "recorded %s\n", file.c_str());
  return status;
}

void StopRecording(int signal) { g_stopped = signal; }

}  // namespace scenario
