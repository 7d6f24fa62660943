#include "check/Against.h"

#include <algorithm>
#include <cinttypes>
#include <map>

#include "check/Explorer.h"
#include "check/Runner.h"
#include "report/JUnit.h"
#include "report/Text.h"

namespace check {
namespace {

int Rank(const std::string& verdict) { return verdict == "fail" ? 2 : verdict == "warn" ? 1 : 0; }

// The fixed checks' verdicts and figures, as a baseline keeps them.
std::vector<RecordedVerdict> FixedVerdicts(const std::string& library, const CheckOptions& settings,
                                           FILE* progress, int& interruptedBy, bool& neverOpened) {
  std::fprintf(progress, "the fixed checks\n");
  std::fflush(progress);
  const CheckRun run = RunChecks(library, Groups(), settings);
  interruptedBy = run.interruptedBy;
  neverOpened = DeviceNeverOpened(run.outcomes);
  std::vector<RecordedVerdict> verdicts;
  for (const Outcome& o : run.outcomes)
    verdicts.push_back({o.name, VerdictName(o.verdict), o.figure});
  return verdicts;
}

// The session as the baseline records it.
RecordedSession Recorded(const SessionRun& run, const CheckOptions::Session& session, int n) {
  RecordedSession recorded{session.seed, n, run.steps, {}};
  for (const Outcome& o : run.outcomes)
    if (o.verdict == Verdict::Fail || o.verdict == Verdict::Skip)
      recorded.ended =
          o.name + " in " + (o.figure.empty() ? std::string("?") : o.figure) + ": " + o.reason;
  return recorded;
}

// Each seed's sessions, observed, handed to `take` as they end; false from it stops the seed.
template <typename Take>
int EachSession(SessionRunner& runner, uint64_t seed, int count, int steps, Take take) {
  Draw draws(seed);
  for (int n = 1; n <= count; ++n) {
    CheckOptions::Session session = DrawnSession(draws, n, steps);
    session.observe = true;
    const SessionRun run = RunRestoring(runner, session);
    if (run.interruptedBy != 0) return run.interruptedBy;
    if (!take(Recorded(run, session, n))) break;
  }
  return runner.Stopped();
}

std::string StepsText(const std::vector<ExploreStep>& steps) {
  std::string text;
  for (size_t i = 0; i < steps.size(); ++i)
    text += "  " + std::to_string(i + 1) + ". " + StepText(steps[i]) + "\n";
  return text;
}

std::string DivergenceText(const SeedComparison& s) {
  const Divergence& d = *s.divergence;
  return "seed " + std::to_string(s.seed) + ": parts at session " + std::to_string(s.session) +
         ", step " + std::to_string(d.step) + " (" + report::ShownText(d.stepText) + "), " +
         report::ShownText(d.key) + ":\n    baseline: " + report::ShownText(d.baseline) +
         "\n    new:      " + report::ShownText(d.now) + "\n  the baseline's session up to it:\n" +
         StepsText(s.steps);
}

}  // namespace

Baseline RecordBaseline(const std::string& library, const CheckOptions& settings,
                        const Sessions& sessions, const report::Properties& head, FILE* progress,
                        int& interruptedBy) {
  Baseline baseline;
  baseline.head = head;
  baseline.sessions = sessions.count;
  baseline.steps = sessions.steps;
  bool neverOpened = false;
  baseline.fixed = FixedVerdicts(library, settings, progress, interruptedBy, neverOpened);
  SessionRunner runner(library, settings);
  for (const uint64_t seed : sessions.seeds) {
    if (interruptedBy != 0) break;
    std::fprintf(progress, "recording seed %" PRIu64 "\n", seed);
    std::fflush(progress);
    RecordedSeed recorded{seed, {}};
    interruptedBy =
        EachSession(runner, seed, sessions.count, sessions.steps, [&](RecordedSession session) {
          recorded.sessions.push_back(std::move(session));
          return true;
        });
    baseline.seeds.push_back(std::move(recorded));
  }
  return baseline;
}

Comparison Compare(const Baseline& baseline, const std::string& library,
                   const CheckOptions& settings, bool exact, const std::vector<Accepted>& accepts,
                   FILE* progress) {
  Comparison c;
  const std::vector<RecordedVerdict> now =
      FixedVerdicts(library, settings, progress, c.interruptedBy, c.neverOpened);
  std::map<std::string, const RecordedVerdict*> was;
  for (const RecordedVerdict& v : baseline.fixed) was[v.name] = &v;
  for (const RecordedVerdict& v : now) {
    const auto found = was.find(v.name);
    if (found == was.end() || found->second->verdict == v.verdict) continue;
    const RecordedVerdict& before = *found->second;
    c.verdicts.push_back({v.name, before.verdict, v.verdict, before.figure, v.figure,
                          Rank(v.verdict) > Rank(before.verdict)});
  }
  SessionRunner runner(library, settings);
  for (const RecordedSeed& seed : baseline.seeds) {
    if (c.interruptedBy != 0) break;
    std::fprintf(progress, "holding seed %" PRIu64 " to the baseline\n", seed.seed);
    std::fflush(progress);
    SeedComparison compared{seed.seed, 0, std::nullopt, 0, 0, {}};
    c.interruptedBy = EachSession(
        runner, seed.seed, static_cast<int>(seed.sessions.size()), baseline.steps,
        [&](const RecordedSession& session) {
          ++compared.sessions;
          const RecordedSession& recorded = seed.sessions[static_cast<size_t>(session.number - 1)];
          compared.divergence = FirstDivergence(recorded, session, exact, accepts, c.accepted);
          if (!compared.divergence) return true;
          compared.session = session.number;
          compared.sessionSeed = session.seed;
          const size_t upTo =
              std::min(recorded.steps.size(), static_cast<size_t>(compared.divergence->step));
          compared.steps.assign(recorded.steps.begin(),
                                recorded.steps.begin() + static_cast<long>(upTo));
          return false;
        });
    c.seeds.push_back(std::move(compared));
  }
  return c;
}

bool Parted(const Comparison& c) {
  return std::any_of(c.seeds.begin(), c.seeds.end(),
                     [](const SeedComparison& s) { return s.divergence.has_value(); }) ||
         std::any_of(c.verdicts.begin(), c.verdicts.end(),
                     [](const VerdictChange& v) { return v.worse; });
}

std::string ComparisonReport(const Comparison& c) {
  std::string text;
  int parted = 0;
  for (const SeedComparison& s : c.seeds)
    if (s.divergence) {
      text += (parted++ == 0 ? "PARTS " : "") + DivergenceText(s);
    }
  if (!c.verdicts.empty()) {
    text += "verdicts changed:\n";
    for (const VerdictChange& v : c.verdicts)
      text += "  " + report::ShownText(v.name) + ": " + v.was + " (" +
              report::ShownText(v.wasFigure) + ") -> " + v.now + " (" +
              report::ShownText(v.nowFigure) + ")" + (v.worse ? "  worse" : "") + "\n";
  }
  for (const SeedComparison& s : c.seeds)
    if (!s.divergence)
      text += "seed " + std::to_string(s.seed) + ": agrees (" + std::to_string(s.sessions) +
              " sessions)\n";
  const long worse = std::count_if(c.verdicts.begin(), c.verdicts.end(),
                                   [](const VerdictChange& v) { return v.worse; });
  return text + "against: " + (Parted(c) ? "PARTS" : "AGREES") + ": " + std::to_string(parted) +
         " of " + std::to_string(c.seeds.size()) + " seeds part, " +
         std::to_string(c.verdicts.size()) + " verdicts changed (" + std::to_string(worse) +
         " worse), " + std::to_string(c.accepted) + " differences accepted\n";
}

std::string ComparisonJUnit(const Comparison& c, const std::string& library,
                            const report::Properties& properties) {
  report::TestSuite suite{"against", {}, 0};
  report::TestCase verdicts{"against", "verdicts", report::TestCase::Outcome::Passed, {}, {},
                            {},        0};
  std::string changed;
  for (const VerdictChange& v : c.verdicts)
    changed += v.name + ": " + v.was + " (" + v.wasFigure + ") -> " + v.now + " (" + v.nowFigure +
               ")" + (v.worse ? " worse" : "") + "\n";
  if (std::any_of(c.verdicts.begin(), c.verdicts.end(),
                  [](const VerdictChange& v) { return v.worse; })) {
    verdicts.outcome = report::TestCase::Outcome::Failed;
    verdicts.message = "a fixed check got worse";
    verdicts.text = changed;
  } else {
    verdicts.output = changed.empty() ? "every verdict as the baseline's" : changed;
  }
  suite.cases.push_back(std::move(verdicts));
  for (const SeedComparison& s : c.seeds) {
    report::TestCase testcase{
        "against", "seed " + std::to_string(s.seed), report::TestCase::Outcome::Passed, {}, {}, {},
        0};
    if (s.divergence) {
      testcase.outcome = report::TestCase::Outcome::Failed;
      testcase.message = "parts at session " + std::to_string(s.session) + ", step " +
                         std::to_string(s.divergence->step) + ": " + s.divergence->key;
      testcase.text = DivergenceText(s);
    } else {
      testcase.output = "agrees in " + std::to_string(s.sessions) + " sessions";
    }
    suite.cases.push_back(std::move(testcase));
  }
  return report::JUnitXml("varnik-check --against " + library, {suite}, properties);
}

}  // namespace check
