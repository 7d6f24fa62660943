// varnik-check --record-baseline and --against: a release's behaviour recorded once, and a new
// build's fixed checks and explored sessions held to it; the first step where it parts, and the
// fixed checks whose verdict changed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "check/Baseline.h"
#include "check/Checks.h"
#include "report/JUnit.h"

namespace check {

// What a recording or a comparison runs: the seeds, the sessions of each and their steps.
struct Sessions {
  std::vector<uint64_t> seeds;
  int count = 0, steps = 30;
};

// Records `library`: the fixed checks as `settings` judge them, then each seed's sessions, each
// step observed. `interruptedBy` is set to the signal that stopped it, if one did.
Baseline RecordBaseline(const std::string& library, const CheckOptions& settings,
                        const Sessions& sessions, const report::Properties& head, FILE* progress,
                        int& interruptedBy);

// A fixed check whose verdict is not the baseline's.
struct VerdictChange {
  std::string name, was, now, wasFigure, nowFigure;
  bool worse = false;  // pass to warn, warn to fail, pass to fail
};

// One seed of the comparison: the first session that parted, where and how.
struct SeedComparison {
  uint64_t seed = 0;
  int sessions = 0;  // run on the new build
  std::optional<Divergence> divergence;
  int session = 0;  // the one that parted, from 1
  uint64_t sessionSeed = 0;
  std::vector<ExploreStep> steps;  // the baseline's steps of it, up to where it parted
  // The shortest session found in which the new build still parts at the same kind of
  // difference (the same fact's key at the same kind of step), replayed on both builds; how many
  // replays that took; and, where it could not be shrunk, why.
  std::vector<ExploreStep> shrunk;
  std::optional<Divergence> shrunkDivergence;
  int shrinkRuns = 0;
  std::string notShrunk;
};

struct Comparison {
  std::vector<VerdictChange> verdicts;
  std::vector<SeedComparison> seeds;
  int accepted = 0;  // differences an accepted line let through
  bool neverOpened = false;
  int interruptedBy = 0;
};

// How a comparison holds a build to its baseline.
struct CompareOptions {
  bool exact = false;             // facts held to their exact values, not their form
  std::vector<Accepted> accepts;  // differences that are intended
  std::string baselineLibrary;    // the release's library, when at hand: divergences shrink
  // The new build's fixed outcomes when they were already judged (the gate's), else run here.
  const std::vector<Outcome>* fixed = nullptr;
};

// The new build's fixed checks and sessions, the baseline's seeds and counts, held to it. With
// the release's library at hand, each divergence is shrunk by replaying its candidates on both
// builds.
Comparison Compare(const Baseline& baseline, const std::string& library,
                   const CheckOptions& settings, const CompareOptions& options, FILE* progress);

// The name of the scenario a seed's divergence is written to.
std::string DivergenceFile(uint64_t seed);

// The divergence of a seed as a scenario for the real dialog: its shrunk session (or its
// session up to the divergence), and at its last step the release's side as expectations (the
// box, the controls' states, the file, the call's result), so that it passes on the release and
// fails on the build that parts; a comment where the dialog cannot show the difference.
std::string DivergenceScenario(const SeedComparison& seed, const std::string& baseline,
                               const std::string& library);

// Whether the new build parted (not accepted) or got worse in the fixed run.
bool Parted(const Comparison& comparison);

// The text report, the first divergence first; and the JUnit testsuite "against" (a testcase for
// the fixed verdicts and one per seed, a parted seed's with its scenario).
std::string ComparisonReport(const Comparison& comparison);
report::TestSuite ComparisonSuite(const Comparison& comparison, const std::string& baseline,
                                  const std::string& library);

}  // namespace check
