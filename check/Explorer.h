// varnik-check --explore: random sessions of the dialog against a library, each in a child of its
// own on the dialog's own handlers, judged after every step; the first failure shrunk to a session
// from which no single step can be left out, and written as a scenario for the real dialog.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "check/Checks.h"
#include "report/JUnit.h"

namespace check {

// Draws that are the same for a seed on every machine and library (splitmix64).
class Draw {
 public:
  explicit Draw(uint64_t seed) : m_state(seed) {}
  uint64_t Next() {
    uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31U);
  }
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }

 private:
  uint64_t m_state;
};

struct ExploreOptions {
  uint64_t seed = 0;
  int sessions = 0;  // exactly this many; 0: as many as the budget allows
  int budgetS = 60;  // seconds, the shrink's included
  int steps = 30;    // the longest session
  // Sessions run at once; the result is the same for every count (the sessions are drawn in
  // order, and the first find is the lowest-numbered session's), but for timing's margin.
  int jobs = 1;
  // With `sessions`: this run's share of them, every `shards`-th session of the seed's sequence
  // from the `shard`-th on (from 1), so that the shards together run the sessions one run does.
  int shard = 1, shards = 1;
  // Each session leaves out a random half of the kinds of step (swarm testing).
  bool swarm = false;
  // The first find shrunk and replayed; without, the run ends at it (to measure finding alone).
  bool shrink = true;
  // With `sessions`: no session starts past this time, and the run is cut short (a gate's cap).
  std::optional<std::chrono::steady_clock::time_point> cap;
  // Properties whose finds are waived, each with what its waiver says: kept while the run looks
  // on for one that is not, as a warn is.
  std::map<std::string, std::string> waived;
};

// A failing session: the property it broke, the function that property names, why, and its steps.
struct ExploreFailure {
  std::string property, function, reason;
  bool warn = false;   // a warn-level property: a find only when no session fails
  std::string waived;  // what waives it (a find only when no session fails), or empty
  std::vector<ExploreStep> steps;
  uint64_t sessionSeed = 0;
  int session = 0;  // its number, from 1
};

struct ExploreResult {
  uint64_t seed = 0;
  int sessions = 0;  // the sessions run (with shards, this shard's)
  int shard = 1, shards = 1;
  long steps = 0;
  double seconds = 0;
  std::optional<ExploreFailure> found, shrunk;
  int shrinkRuns = 0;
  bool shrinkInterrupted = false;  // a stop signal ended the shrinking: not known to be 1-minimal
  bool shrinkOverBudget = false;   // so did the end of --budget
  // The shrunk session run once more as its scenario runs (the dialog's own timer, the scenario's
  // waits, a fresh child): whether the same property failed in the same function, and what the
  // report says of it ("yes", "no: what happened instead", "not tried: why").
  bool reproduced = false;
  std::string replay;
  std::string stopped;        // why the exploration could not go on (a tester's command failed)
  int connectedSessions = 0;  // the sessions in which the dialog connected at some step
  bool cutShort = false;      // the cap came before the sessions asked for had run
  int interruptedBy = 0;
};

class SessionRunner;
struct SessionRun;

// The `n`-th session (from 1) of a seed's draws, at most `steps` long (every 8th is long).
CheckOptions::Session DrawnSession(Draw& draws, int n, int steps);
// Runs the session; when it leaves the instrument pulled out (the bench is shared by the
// sessions: a file, a relay), a session of its own plugs it in again, so that the next starts as
// every one does.
SessionRun RunRestoring(SessionRunner& runner, const CheckOptions::Session& session, int slot = 0);

// Explores `library` as `options` say; each session's line and the shrinking's progress go to
// `progress` as they happen.
ExploreResult Explore(const std::string& library, const CheckOptions& settings,
                      const ExploreOptions& options, FILE* progress);

// Whether two sessions failed alike: the same property in the same function.
bool SameFailure(const ExploreFailure& a, const ExploreFailure& b);

// Whether a find leaves the run's status as a pass does: a warn, or a waived fail.
bool Soft(const ExploreFailure& failure);

// Whether the exploration judged nothing of the device: no failure, and in no session did the
// dialog connect (no instrument, an open refused, a detection never ready).
bool NothingJudged(const ExploreResult& result);

// The text report: the seed, the failure (property, function, why) and its shrunk session as
// numbered steps, or the clean run's figures; and the summary.
std::string ExploreReport(const ExploreResult& result);

// What a clean run of `sessions` sessions may claim: the odds that it missed a fault that one
// session in a hundred finds, and one that one in a thousand finds ((1 - p)^sessions).
std::string MissOdds(long sessions);

// The steps as numbered lines ("  1. click Connect"), as the reports list a session.
std::string Numbered(const std::vector<ExploreStep>& steps);

// A session's steps as a scenario makes them in the real dialog, a line each: each step, after
// one that connected the wait that connects the real dialog, `close box if any` after each (but
// the last, with `keepLastBox`, for what comes after it to look at its box).
std::string SessionSteps(const std::vector<ExploreStep>& steps, bool keepLastBox);

// The shrunk session as a scenario of varnik-scenario's, for the real dialog on `library`.
std::string ExploreScenario(const ExploreResult& result, const std::string& library);

// The JUnit XML: a testsuite "explore", a testcase for the failure (its shrunk session in the
// failure's text) and one for its replay on the dialog's own timer (explore.replay), or one
// passed testcase with the figures.
std::string ExploreJUnit(const ExploreResult& result, const std::string& library,
                         const report::Properties& properties = {});

// One seed's run as the gate's testcase ("seed N"): failed with its shrunk session, whether it
// reproduced and its scenario (`scenarioFile` and its text) in the failure's text; skipped when
// it judged nothing or could not go on; failed when it was cut short.
report::TestCase SeedCase(const ExploreResult& result, const std::string& scenarioFile,
                          const std::string& scenarioText);

}  // namespace check
