// Runs the groups of checks, each in a child process of its own (a session of its own, in a
// scratch folder of the checker's), and gathers what they found: a call that does not
// return within the bound, or that ends the child, fails the check it was in, and the next group
// still runs. Only lines that carry the child's secret count; what the library leaves running is
// ended when the group's process ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "check/ChannelFormat.h"
#include "check/Checks.h"
#include "report/JUnit.h"

namespace check {

// Told of each check's outcome once it is decided, in the order they are decided.
using Decided = std::function<void(const Outcome&)>;
// Given each outcome of a group before it is decided, to add what other groups saw.
using Amend = std::function<void(Outcome&)>;

// What a group's child saw of every call it made, beside its checks: each call over the slow-call
// bound, and the first call after which what the harness owns was not as it was.
struct SeenCall {
  std::string group, call;
  double ms = 0;
  std::string changed;
};
struct Seen {
  std::vector<SeenCall> slow, changed;
};

// calls.timing and calls.hygiene hold every call of every group that ran before theirs: a slow
// call another group made makes a pass of timing's a warn, a change another group's call made
// makes a pass or warn of hygiene's a fail (each named with its group); a fail or a skip stays.
void WithWhatOthersSaw(Outcome& outcome, const Seen& seen);

// One group's child as the checker watches it: what its lines said so far, and what was running
// when it ended; its outcomes, one for each of the group's checks in their order. A warn under
// --strict is decided as a fail.
class GroupWatch {
 public:
  GroupWatch(const std::string& group, int callTimeoutMs, bool strict = false,
             Decided decided = nullptr, Amend amend = nullptr);

  // One line of the child's (without its line end and its secret).
  void Take(const std::string& line);
  // How long the checker may wait for the next line: the rest of the running call's or command's
  // bound, or the silence allowed outside one.
  int Wait() const;
  // The wait ran out, or the group's time (`groupSeconds` above 0): the child was killed for it.
  void TimedOut(int groupSeconds = 0);
  // The tester's command the child asks for ("unplug" or "plug"), once; empty when none.
  std::string TakeCommandAsked();
  // The command the checker runs for it, as it is named; and its end.
  void CommandStarted(const std::string& text);
  void CommandEnded();
  // The group is not run: every check skips with `why`.
  void Skipped(const std::string& why);
  // The run was interrupted by `signal`: the child was killed for it.
  void Interrupted(int signal);
  // How the child ended, from its status, unless it was killed by the checker.
  void Ended(int status);
  // A check the group reported that is none of its own, or one of its own that a group which
  // ran to its end never reported, is the checker's own fault: it fails, and says so.
  void Outcomes(std::vector<Outcome>& outcomes);
  // The explorer's steps the child told, in order; the call it was in when it ended, or empty.
  const std::vector<ExploreStep>& Steps() const { return m_steps; }
  std::string EndedInCall() const { return m_inCall && !m_inCommand ? m_call : std::string(); }
  const Seen& SeenCalls() const { return m_seen; }

 private:
  void Decide(Outcome outcome);
  void TakeVerdict(const channel::Line& line);
  // The check the group's process ended in, or the stage (connecting, say) when none.
  std::string EndedIn() const;
  // Decides what the group's early end leaves undecided.
  void DecideTheEnd();

  std::string m_group;
  int m_timeoutMs;
  bool m_strict;
  Decided m_decided;
  Amend m_amend;
  Seen m_seen;
  std::vector<std::string> m_order;
  std::map<std::string, Outcome> m_found;
  std::set<std::string> m_told;   // decided and told
  std::vector<Outcome> m_strays;  // reported, but no check of the group
  std::vector<ExploreStep> m_steps;
  std::map<std::string, std::vector<std::string>> m_details;
  std::string m_check, m_call, m_ending, m_commandAsked;
  bool m_inCall = false, m_inCommand = false, m_reachedEnd = false, m_interrupted = false;
  std::chrono::steady_clock::time_point m_callStart;
  std::chrono::steady_clock::time_point m_checkStart = std::chrono::steady_clock::now();
};

// How the reason of a verdict that is the checker's own fault begins.
inline constexpr char kCheckerFault[] = "the checker's own fault: ";

// What a run found, and the signal that interrupted it (0 when none did).
struct CheckRun {
  std::vector<Outcome> outcomes;
  int interruptedBy = 0;
};

// Runs the groups in turn. SIGINT, SIGTERM or SIGHUP ends the run: every child is ended, the
// checks not reached skip, and what was reached is returned.
CheckRun RunChecks(const std::string& library, const std::vector<std::string>& groups,
                   const CheckOptions& settings, const Decided& decided = nullptr);

// One check's line of the text report, with its details on lines of their own.
std::string ReportLine(const Outcome& outcome);

// One explore session run in a child of its own, as a group is: its outcomes (the explore
// group's), the steps it took, and the call it was in when it ended (empty when none).
struct SessionRun {
  std::vector<Outcome> outcomes;
  std::vector<ExploreStep> steps;
  std::string endedInCall;
  int interruptedBy = 0;
};

// Runs explore sessions one after another, under one guard: SIGINT, SIGTERM or SIGHUP ends the
// session running, and Stopped() says so from then on.
class SessionRunner {
 public:
  SessionRunner(const std::string& library, const CheckOptions& settings);
  ~SessionRunner();
  SessionRunner(const SessionRunner&) = delete;
  SessionRunner& operator=(const SessionRunner&) = delete;
  // Safe to call from several threads at once, each with its own `slot` (its scratch folder).
  SessionRun Run(const CheckOptions::Session& session, int slot = 0);
  int Stopped() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> m;
};

// The report: one line per check and a summary; and the JUnit XML that CI systems read.
std::string TextReport(const std::vector<Outcome>& outcomes);
// The summary line alone: how many checks, and how many of each verdict.
std::string Summary(const std::vector<Outcome>& outcomes);
// Whether a check failed that no waiver takes off the status.
bool Failed(const std::vector<Outcome>& outcomes);
// One testsuite per group that ran, one testcase per check (a waived one passes, saying so).
std::vector<report::TestSuite> JUnitSuites(const std::vector<Outcome>& outcomes);
std::string JUnitReport(const std::vector<Outcome>& outcomes, const std::string& library,
                        const report::Properties& properties = {});

}  // namespace check
