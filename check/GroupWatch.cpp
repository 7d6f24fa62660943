// The checker's reading of a group's child: the channel's lines read back, and what they say
// held to the group's checks (GroupWatch).
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "check/ChannelFormat.h"
#include "check/Runner.h"
#include "io/Number.h"
#include "report/Text.h"

namespace check {
namespace {

// A group that says nothing for this long, outside any call, has stopped.
constexpr int kSilentGroupMs = 60000;
// A tester's command may wait for a person (to pull a cable, to answer a prompt).
constexpr int kCommandMs = 600000;

// The reason each check holds from the constructor on, until Decide writes an outcome over it.
constexpr char kNotReached[] = "not reached";

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The verdict a word of the channel names; false for a word that names none.
bool VerdictOf(const std::string& name, Verdict& verdict) {
  // Tries the words VerdictName gives, so reader and writer share one spelling. On an unknown word
  // `verdict` stays as the caller set it.
  for (const Verdict each : {Verdict::Pass, Verdict::Warn, Verdict::Fail, Verdict::Skip})
    if (name == VerdictName(each)) {
      verdict = each;
      return true;
    }
  return false;
}

std::string Signal(int number) {
  // A null name means the number has no abbreviation, and the number stands in for it. Signal 11
  // on Linux reads "SIGSEGV (Segmentation fault)".
  const char* name = sigabbrev_np(number);
  return std::string("SIG") + (name != nullptr ? name : std::to_string(number).c_str()) + " (" +
         strsignal(number) + ")";
}

}  // namespace

namespace channel {

// Expects the kind's word as the first field, so the secret that leads each of the child's lines
// must be off by now. Fields beyond those a kind needs are ignored; too few of them make the line
// unreadable, as an unknown word does.
std::optional<Line> ReadLine(std::string_view text) {
  std::vector<std::string> fields;
  size_t start = 0;
  // Empty fields are kept, since a figure or a reason may be empty: "a", tab, tab, "b" gives three
  // fields. The rest after the last tab is added below, so there is at least one field and
  // fields[0] exists even for empty text.
  for (size_t tab; (tab = text.find('\t', start)) != std::string_view::npos; start = tab + 1)
    fields.emplace_back(text.substr(start, tab - start));
  fields.emplace_back(text.substr(start));
  const std::string& word = fields[0];
  Line line;
  if (word == kBegin && fields.size() > 1) {
    line.kind = Line::Kind::Begin;
    line.name = fields[1];
  } else if (word == kCall && fields.size() > 1) {
    line.kind = Line::Kind::Call;
    line.text = fields[1];
  } else if (word == kCommand && fields.size() > 1) {
    line.kind = Line::Kind::Command;
    line.name = fields[1];
  } else if (word == kReturned) {
    line.kind = Line::Kind::Returned;
  } else if (word == kDetail && fields.size() > 2) {
    line.kind = Line::Kind::Detail;
    line.name = fields[1];
    line.text = fields[2];
  } else if (word == kEnd) {
    line.kind = Line::Kind::End;
  } else if (word == kStep && fields.size() > 1) {
    line.kind = Line::Kind::Step;
    line.text = fields[1];
  } else if (word == kSlow && fields.size() > 2) {
    line.kind = Line::Kind::Slow;
    line.text = fields[1];
    line.figure = fields[2];
  } else if (word == kChanged && fields.size() > 2) {
    line.kind = Line::Kind::Changed;
    line.text = fields[1];
    line.reason = fields[2];
  } else if (word == kSeen && fields.size() > 3) {
    line.kind = Line::Kind::Seen;
    // Unescaped after the split, so that whatever the unescaping brings back cannot shift the
    // fields.
    line.name = channel::Unescaped(fields[1]);
    line.figure = channel::Unescaped(fields[2]);
    line.reason = channel::Unescaped(fields[3]);
  } else if (word == kConnected) {
    line.kind = Line::Kind::Connected;
    // The number of polls is optional here; without it the text stays empty and Take leaves the
    // step's polls alone.
    if (fields.size() > 1) line.text = fields[1];
  } else if (word == kCheck && fields.size() >= 5) {
    line.kind = Line::Kind::Check;
    line.name = fields[1];
    line.verdict = fields[2];
    line.figure = fields[3];
    line.reason = fields[4];
  } else {
    return std::nullopt;
  }
  return line;
}

}  // namespace channel

GroupWatch::GroupWatch(const std::string& group, int callTimeoutMs, bool strict, Decided decided,
                       Amend amend)
    : m_group(group),
      m_timeoutMs(callTimeoutMs),
      m_strict(strict),
      m_decided(std::move(decided)),
      m_amend(std::move(amend)) {
  // m_order keeps the order of AllChecks for the report, while m_found holds the outcome by name.
  // A name missing from m_found is no check of this group, which Decide, TakeVerdict and
  // DecideTheEnd rely on.
  for (const CheckInfo& info : AllChecks())
    if (group == info.group) {
      m_order.emplace_back(info.name);
      m_found[info.name] = {group, info.name, Verdict::Skip, "", kNotReached};
    }
}

// Every outcome passes through here, whether the child reported it or the checker concluded it.
// The amendment comes before the strict rule, so a warning it leaves or makes still becomes a
// failure under strict, and m_decided hears the outcome as it is finally kept.
void GroupWatch::Decide(Outcome outcome) {
  if (m_amend) m_amend(outcome);
  if (m_strict && outcome.verdict == Verdict::Warn) {
    outcome.verdict = Verdict::Fail;
    outcome.reason = kStrictFail + outcome.reason;
  }
  if (m_found.count(outcome.name) == 0) {
    // A stray is kept apart and never enters m_told, so it cannot pass for one of the group's
    // checks having been decided.
    m_strays.push_back(outcome);
  } else {
    m_found[outcome.name] = outcome;
    m_told.insert(outcome.name);
  }
  if (m_decided) m_decided(outcome);
}

// Above 0, `groupSeconds` is the limit of the whole group that ran out; otherwise the limit was
// the one Wait counted down. The command is asked about before the call because CommandStarted
// sets both flags. The ending set here is the one that stays when Ended comes later.
void GroupWatch::TimedOut(int groupSeconds) {
  if (groupSeconds > 0)
    m_ending = "the group did not end within " + std::to_string(groupSeconds) + " s" +
               (m_inCall ? " (in " + m_call + ")" : "");
  else if (m_inCommand)
    m_ending =
        "the command " + m_call + " did not end within " + std::to_string(kCommandMs / 1000) + " s";
  else if (m_inCall)
    m_ending = m_call + " did not return within " + std::to_string(m_timeoutMs) + " ms";
  else
    m_ending = "the group stopped answering for " + std::to_string(kSilentGroupMs / 1000) + " s";
}

// Hands the command over and clears it in one go, so that one request is run once; empty when none
// is pending.
std::string GroupWatch::TakeCommandAsked() { return std::exchange(m_commandAsked, {}); }

// A running command counts as a call with a longer limit: both flags are set, and its clock starts
// here rather than when the child asked for it.
void GroupWatch::CommandStarted(const std::string& text) {
  m_call = text;
  m_inCall = m_inCommand = true;
  m_callStart = std::chrono::steady_clock::now();
}

void GroupWatch::CommandEnded() { m_inCall = m_inCommand = false; }

// For a group whose checks all get the same reason: each goes through Decide, so the listener is
// told of every one.
void GroupWatch::Skipped(const std::string& why) {
  for (const std::string& name : m_order) Decide({m_group, name, Verdict::Skip, "", why});
}

// m_interrupted makes DecideTheEnd skip the check that was running instead of failing it.
void GroupWatch::Interrupted(int signal) {
  m_interrupted = true;
  m_ending = "the run was interrupted by " + Signal(signal) +
             (m_inCall ? std::string(m_inCommand ? " while the command " : " in ") + m_call : "");
}

// `status` is a wait status, read with the wait macros. An ending already known stays: a process
// stopped after a timeout would otherwise be reported by the signal that stopped it, and the
// timeout would be lost.
void GroupWatch::Ended(int status) {
  if (!m_ending.empty()) return;
  // Worded to follow a call's text, as in "USB_Close() ended the process with exit(3)"; `ended`
  // below is worded to follow "the group's process".
  const std::string how = WIFSIGNALED(status) ? "ended the process: " + Signal(WTERMSIG(status))
                                              : "ended the process with exit(" +
                                                    std::to_string(WEXITSTATUS(status)) + ")";
  const std::string ended = WIFSIGNALED(status)
                                ? "was ended by " + Signal(WTERMSIG(status))
                                : "ended with exit(" + std::to_string(WEXITSTATUS(status)) + ")";
  // Exit status 0 after the End line, outside any call, matches none of these cases. m_ending then
  // stays empty, which Outcomes takes for a group that ran to its end.
  if (m_inCommand)
    m_ending = "while the command " + m_call + " ran, the group's process " + ended;
  else if (m_inCall)
    m_ending = m_call + " " + how;
  else if (WIFSIGNALED(status) || WEXITSTATUS(status) != 0 || !m_reachedEnd)
    // Whatever its status, a process that did not reach the group's end was ended inside it.
    m_ending = "the group's process " + ended + (m_reachedEnd ? "" : " before the group's end");
}

// The name may be none of the group's checks: the child also begins the connect sequence under the
// connect group's name. It is empty when nothing is left undecided after a check had begun.
// m_order must not be empty, which Outcomes makes sure of.
std::string GroupWatch::EndedIn() const {
  // The check begun and not decided, else the next one not decided; before any, the first. A
  // check that failed just before the process ended in a call (its fault, told by the child as
  // it came) is where it ended.
  if (!m_check.empty() && m_told.count(m_check) == 0) return m_check;
  if (const auto found = m_found.find(m_check);
      m_inCall && found != m_found.end() && found->second.verdict == Verdict::Fail)
    return m_check;
  for (const std::string& name : m_order)
    if (m_told.count(name) == 0) return name;
  return m_check.empty() ? m_order.front() : std::string();
}

// With checks A, B and C, A passed and the process crashing in B, B fails with m_ending as its
// reason and C is skipped with "the group ended at B".
void GroupWatch::DecideTheEnd() {
  const std::string at = EndedIn();
  // Within a check it fails (an interruption is no verdict: it skips); before the group's first
  // one (connecting, say) the group skips.
  const bool inCheck = m_found.count(at) != 0;
  // A check that had already failed when the process ended keeps its own verdict and reason; only
  // the checks after it are skipped.
  if (inCheck && m_told.count(at) == 0)
    Decide({m_group, at, m_interrupted ? Verdict::Skip : Verdict::Fail, "", m_ending,
            SecondsSince(m_checkStart)});
  // m_ending is spelled out here only when no check of the group carries it, as when connecting
  // failed before the first one.
  const std::string why = m_interrupted ? "the run was interrupted"
                          : inCheck     ? "the group ended at " + at
                                        : "the group ended in " + at + ": " + m_ending;
  for (const std::string& name : m_order)
    if (m_told.count(name) == 0) Decide({m_group, name, Verdict::Skip, "", why});
}

// To be called once the child is done. The ending is settled first, so a check still undecided in
// the loop belongs to a run that ended cleanly. The group's checks are appended in their listed
// order, the strays after them.
void GroupWatch::Outcomes(std::vector<Outcome>& outcomes) {
  if (!m_ending.empty() && !m_order.empty()) DecideTheEnd();
  for (const std::string& name : m_order) {
    // The group ran to its end and said nothing of it.
    if (m_told.count(name) == 0)
      Decide({m_group, name, Verdict::Fail, "",
              std::string(kCheckerFault) + "the group ran to its end without a verdict on it"});
    outcomes.push_back(m_found[name]);
  }
  outcomes.insert(outcomes.end(), m_strays.begin(), m_strays.end());
}

// Milliseconds the caller may still wait for the next line. In a call the time already spent is
// taken off, so details or steps arriving meanwhile do not extend it: a limit of 5000 with 1200
// spent leaves 3800, and with 6000 spent leaves 0. Outside a call each wait gets the full silent
// limit.
int GroupWatch::Wait() const {
  if (!m_inCall) return kSilentGroupMs;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - m_callStart)
                         .count();
  return static_cast<int>(std::max<long long>(0, (m_inCommand ? kCommandMs : m_timeoutMs) - spent));
}

// Takes one line of the child's and moves the state that Wait, Ended and EndedIn read. An
// unreadable line is dropped and changes nothing.
void GroupWatch::Take(const std::string& text) {
  const std::optional<channel::Line> line = channel::ReadLine(text);
  if (!line) return;
  switch (line->kind) {
    case channel::Line::Kind::Begin:
      m_check = line->name;
      m_checkStart = std::chrono::steady_clock::now();
      break;
    case channel::Line::Kind::Call:
      m_call = line->text;
      m_inCall = true;
      m_inCommand = false;
      m_callStart = std::chrono::steady_clock::now();
      break;
    case channel::Line::Kind::Command:
      // Only noted here: the caller fetches it with TakeCommandAsked and tells of its run through
      // CommandStarted and CommandEnded.
      m_commandAsked = line->name;
      break;
    case channel::Line::Kind::Returned:
      m_inCall = m_inCommand = false;
      break;
    case channel::Line::Kind::Detail:
      // Held under the check's name until its verdict comes, when TakeVerdict moves them into the
      // outcome; a detail has to come before the verdict to be part of it.
      m_details[line->name].push_back(line->text);
      break;
    case channel::Line::Kind::End:
      m_reachedEnd = true;
      break;
    case channel::Line::Kind::Step:
      // A step the explorer does not make is no step of its session.
      if (const std::optional<ExploreStep> step = StepOfText(line->text)) m_steps.push_back(*step);
      break;
    case channel::Line::Kind::Seen:
      // Belongs to the latest step, so the order of the lines matters; before the first step there
      // is nothing to attach it to and it is dropped.
      if (!m_steps.empty()) m_steps.back().seen.push_back({line->name, line->figure, line->reason});
      break;
    case channel::Line::Kind::Connected:
      if (!m_steps.empty()) {
        // The step counts as connected even when the number of polls is absent, unreadable or
        // negative; only the count is then left as it was.
        m_steps.back().connected = true;
        int polls = 0;
        if (io::WholeNumber(line->text, polls) && polls >= 0) m_steps.back().polls = polls;
      }
      break;
    case channel::Line::Kind::Slow: {
      // The line carries whole microseconds and the entry milliseconds: 153200 becomes 153.2.
      long us = 0;
      if (io::WholeNumber(line->figure, us) && us >= 0)
        m_seen.slow.push_back({m_group, line->text, static_cast<double>(us) / 1000, {}});
      break;
    }
    case channel::Line::Kind::Changed:
      // The first change is the one kept: its call is the one to name, since what it changed may
      // still differ after the calls that follow.
      if (m_seen.changed.empty()) m_seen.changed.push_back({m_group, line->text, 0, line->reason});
      break;
    case channel::Line::Kind::Check:
      TakeVerdict(*line);
      break;
  }
}

// The first verdict on a check stands; a later one for the same name is ignored.
void GroupWatch::TakeVerdict(const channel::Line& line) {
  if (m_told.count(line.name) != 0) return;
  // The clock runs for the check begun last, so a verdict on another one, such as several skipped
  // together, gets 0 seconds.
  const double seconds = line.name == m_check ? SecondsSince(m_checkStart) : 0;
  Verdict verdict = Verdict::Fail;
  const bool known = VerdictOf(line.verdict, verdict);
  Outcome outcome{m_group, line.name, verdict, line.figure, line.reason, seconds};
  outcome.details = std::move(m_details[line.name]);
  // Asked before the word is judged, so a stray with an unknown verdict is reported as a stray.
  // Decide then files it under m_strays.
  if (m_found.count(line.name) == 0) {
    outcome.verdict = Verdict::Fail;
    outcome.reason =
        std::string(kCheckerFault) + "the group reported it, but it is none of the group's checks";
  } else if (!known) {
    // A word that names no verdict is the checker's own fault, never a skip.
    outcome.verdict = Verdict::Fail;
    outcome.reason = std::string(kCheckerFault) + "the group reported the verdict " +
                     report::QuotedText(line.verdict) + ", which is none";
  }
  Decide(std::move(outcome));
}

}  // namespace check
