/*
 * Records how a release's library behaves as a Baseline, and holds another build to one.
 * RecordBaseline and Compare both run the fixed checks and then draw sessions through EachSession,
 * so the same seed, session count and step count must go in for the two sides to be comparable.
 * Compare stops a seed at its first divergence and, given the release's library, hands it to
 * ShrinkDivergence, which replays shorter candidates on both builds through PartsOn. The resulting
 * Comparison is read by Parted, ComparisonReport, ComparisonSuite and DivergenceScenario, which
 * run nothing themselves. A signal that stops a run travels back as interruptedBy, and no further
 * seed is started once it is nonzero.
 */
#include "check/Against.h"

#include <algorithm>
#include <cinttypes>
#include <map>

#include "check/Explorer.h"
#include "check/Runner.h"
#include "check/ScenarioSteps.h"
#include "dialog/Controls.h"
#include "report/JUnit.h"
#include "report/Text.h"

namespace check {
namespace {

// Orders verdicts so that Compare can tell a change for the worse: warn to fail is 1 to 2 and
// worse, fail to warn is not. Any other name ranks 0 beside pass, so a change between two such
// verdicts is listed but never counts as worse.
int Rank(const std::string& verdict) { return verdict == "fail" ? 2 : verdict == "warn" ? 1 : 0; }

// A fixed check's verdict as a baseline keeps it: a warn that --strict made a fail is still a
// warn, so that a gate's fixed run compares with a baseline recorded without --strict.
std::string KeptVerdict(const Outcome& o) {
  // rfind from position 0 tests whether the reason starts with kStrictFail; the same words further
  // into a reason leave the verdict a fail.
  if (o.verdict == Verdict::Fail && o.reason.rfind(kStrictFail, 0) == 0)
    return VerdictName(Verdict::Warn);
  return VerdictName(o.verdict);
}

// Shared by FixedVerdicts and by Compare's already judged outcomes, so that both go through
// KeptVerdict and a strict fail is reduced the same way whichever route they came by.
std::vector<RecordedVerdict> KeptVerdicts(const std::vector<Outcome>& outcomes) {
  std::vector<RecordedVerdict> verdicts;
  verdicts.reserve(outcomes.size());
  for (const Outcome& o : outcomes) verdicts.push_back({o.name, KeptVerdict(o), o.figure});
  return verdicts;
}

// The fixed checks' verdicts and figures, as a baseline keeps them.
std::vector<RecordedVerdict> FixedVerdicts(const std::string& library, const CheckOptions& settings,
                                           FILE* progress, int& interruptedBy, bool& neverOpened) {
  // Flushed before the run starts, so that the line shows while the checks are still going and not
  // after them.
  std::fprintf(progress, "the fixed checks\n");
  std::fflush(progress);
  // The verdicts are returned even when the run was interrupted; interruptedBy is how the caller
  // learns that the list may be incomplete.
  const CheckRun run = RunChecks(library, Groups(), settings);
  interruptedBy = run.interruptedBy;
  neverOpened = DeviceNeverOpened(run.outcomes);
  return KeptVerdicts(run.outcomes);
}

// The session as the baseline records it.
RecordedSession Recorded(const SessionRun& run, const CheckOptions::Session& session, int n) {
  // Passes and warns leave `ended` empty, which EndOf reads as a session that ran to its end. With
  // several fails or skips the last one is kept. FirstDivergence compares this text as a whole, so
  // a change to its wording parts a new build from baselines recorded earlier.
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
  // One Draw serves all the seed's sessions, so session 3 depends on what sessions 1 and 2 drew.
  // They have to be drawn in order from 1, with the same `steps`, to come out as they did when
  // recorded.
  Draw draws(seed);
  for (int n = 1; n <= count; ++n) {
    CheckOptions::Session session = DrawnSession(draws, n, steps);
    // Without observation the steps would carry no facts to record or compare.
    session.observe = true;
    const SessionRun run = RunRestoring(runner, session);
    // An interrupted session returns before `take` sees it, so a session cut short by a signal is
    // neither recorded nor mistaken for a divergence.
    if (run.interruptedBy != 0) return run.interruptedBy;
    if (!take(Recorded(run, session, n))) break;
  }
  // Zero unless the runner was stopped, also when `take` ended the seed early; callers store it as
  // interruptedBy.
  return runner.Stopped();
}

// Needs s.divergence to be set, since it is dereferenced unchecked; both callers test it first.
// After the divergence comes either the shrunk session or the reason there is none. When a signal
// came before shrinking could start, neither is set and the text ends with the baseline's steps.
std::string DivergenceText(const SeedComparison& s) {
  const Divergence& d = *s.divergence;
  std::string text = "seed " + std::to_string(s.seed) + ": parts at session " +
                     std::to_string(s.session) + ", step " + std::to_string(d.step) + " (" +
                     report::ShownText(d.stepText) + "), " + report::ShownText(d.key) +
                     ":\n    baseline: " + report::ShownText(d.baseline) +
                     "\n    new:      " + report::ShownText(d.now) + "\n";
  // The whole session up to it only where there is no shorter one to show.
  if (!s.shrunkDivergence) text += "  the baseline's session up to it:\n" + Numbered(s.steps);
  // The shrunk divergence has its own step number and values: leaving steps out moves the place
  // where the builds part, and the facts there may read differently from the first ones.
  if (s.shrunkDivergence) {
    const Divergence& shrunk = *s.shrunkDivergence;
    text += "  shrunk to " + std::to_string(s.shrunk.size()) + " steps in " +
            std::to_string(s.shrinkRuns) + " runs on both builds (no step of them can be left " +
            "out), parting at step " + std::to_string(shrunk.step) + ":\n" + Numbered(s.shrunk) +
            "    baseline: " + report::ShownText(shrunk.baseline) +
            "\n    new:      " + report::ShownText(shrunk.now) + "\n";
  } else if (!s.notShrunk.empty()) {
    text += "  not shrunk: " + report::ShownText(s.notShrunk) + "\n";
  }
  return text;
}

// The steps replayed on both builds, each observed: where the new build parts, if it does.
std::optional<Divergence> PartsOn(SessionRunner& release, SessionRunner& build,
                                  const std::vector<ExploreStep>& steps, bool exact,
                                  const std::vector<Accepted>& accepts,
                                  std::vector<ExploreStep>& releaseSteps) {
  // Both builds get the same given steps and the same session number, so what differs afterwards
  // comes from the runs. The caller receives the release's steps as they were run, not the ones
  // passed in.
  CheckOptions::Session session;
  session.replay = session.observe = true;
  session.given = steps;
  const SessionRun was = RunRestoring(release, session);
  const SessionRun is = RunRestoring(build, session);
  releaseSteps = was.steps;
  // A count of its own, thrown away: differences let through during replays must not swell the
  // comparison's total, which covers the drawn sessions alone.
  int accepted = 0;
  return FirstDivergence(Recorded(was, session, 1), Recorded(is, session, 1), exact, accepts,
                         accepted);
}

// Leaves steps out of the divergence's session while the builds still part at the same kind of
// difference: runs of steps (half the session, then half that, down to one), each from the last
// back, until no single step can be left out.
void ShrinkDivergence(SessionRunner& release, SessionRunner& build, SeedComparison& s, bool exact,
                      const std::vector<Accepted>& accepts, FILE* progress) {
  // A candidate counts as the same divergence when the fact's key and the text of the step agree.
  // The step's number is left out on purpose, since removing a step before it lowers the number,
  // and so are the values, which may change with the shorter history.
  const Divergence& first = *s.divergence;
  const auto alike = [&first](const std::optional<Divergence>& d) {
    return d && d->key == first.key && d->stepText == first.stepText;
  };
  std::vector<ExploreStep> steps = s.steps, releaseSteps, replayed;
  // The whole session is replayed first. If that does not part alike, there is nothing a shorter
  // candidate could be measured against, so shrunkDivergence stays empty, notShrunk says why, and
  // the reports fall back to s.steps. Past this check `best` always holds a value.
  std::optional<Divergence> best = PartsOn(release, build, steps, exact, accepts, releaseSteps);
  ++s.shrinkRuns;
  if (!alike(best)) {
    s.notShrunk = "its replay on both builds did not part alike";
    return;
  }
  // Passes are repeated until one leaves nothing out, because a step that was needed at first may
  // become removable once others are gone. A stop of either runner ends the loop as well.
  for (bool shorter = true; shorter && release.Stopped() == 0 && build.Stopped() == 0;) {
    shorter = false;
    // For 10 steps the run lengths are 5, 2 and 1. They come from the length at the start of the
    // pass and are not recomputed when steps are dropped within it. The max keeps the length at 1
    // for a single step, where halving would give 0.
    for (size_t run = std::max<size_t>(steps.size() / 2, 1); run >= 1; run /= 2) {
      // The test decrements `at` before the body runs, so 10 steps and a run of 5 begin at 6 and
      // try positions 5 down to 0. Counting this way lets an unsigned index reach 0 without
      // wrapping round.
      for (size_t at = steps.size() >= run ? steps.size() - run + 1 : 0; at-- > 0;) {
        // Steps dropped earlier in this loop may leave the run reaching past the end. With 10
        // steps and a run of 5, dropping at 5 leaves 5 steps; positions 4 to 1 no longer fit and
        // are passed over, and 0 is tried next. Erasing without this check would go beyond the
        // vector.
        if (at + run > steps.size() || release.Stopped() != 0 || build.Stopped() != 0) continue;
        std::vector<ExploreStep> candidate = steps;
        candidate.erase(candidate.begin() + static_cast<long>(at),
                        candidate.begin() + static_cast<long>(at + run));
        std::optional<Divergence> parted =
            PartsOn(release, build, candidate, exact, accepts, replayed);
        ++s.shrinkRuns;
        // A rejected candidate leaves `steps`, `releaseSteps` and `best` untouched. The three
        // change together below, so that they describe the same replay.
        if (!alike(parted)) continue;
        steps = std::move(candidate);
        releaseSteps = replayed;
        best = std::move(parted);
        shorter = true;
      }
      if (run == 1) break;
    }
    std::fprintf(progress, "shrunk to %zu steps (%d runs)\n", steps.size(), s.shrinkRuns);
    std::fflush(progress);
  }
  // The release's steps (as they connected it) up to where the shrunk session parts: those after
  // it show nothing more.
  releaseSteps.resize(std::min(releaseSteps.size(), static_cast<size_t>(best->step)));
  // Moved out only after the cut above, which relies on steps being numbered from 1: parting at
  // step 4 keeps 4 steps. Its min matters where the new build went on after the release had ended,
  // as the number is then one more than the release's steps, and resize would add a blank one.
  s.shrunk = std::move(releaseSteps);
  s.shrunkDivergence = std::move(best);
}

// Each control's state in a controls fact ("Connect enabled; ...; CH2 Enable enabled, ticked").
std::map<std::string, std::string> ControlStates(const std::string& controls) {
  // Splits at "; " and then at the last " enabled" or " disabled" of each part, so "CH2 Enable
  // enabled, ticked" gives the name "CH2 Enable" and the state "enabled, ticked". A part with
  // neither word is left out, and a name that occurs twice keeps its later state.
  std::map<std::string, std::string> states;
  for (size_t start = 0; start < controls.size();) {
    const size_t end = std::min(controls.find("; ", start), controls.size());
    const std::string one = controls.substr(start, end - start);
    // A word that is not found gives npos, the largest value, so the min picks the one that is
    // there; npos remains only when both are missing.
    const size_t state = std::min(one.rfind(" enabled"), one.rfind(" disabled"));
    if (state != std::string::npos) states[one.substr(0, state)] = one.substr(state + 1);
    start = end + 2;
  }
  return states;
}

// What the release's box said, or that it showed none.
std::vector<scenario::Step> BoxExpected(const Fact& was, int control) {
  // An empty key means the release had no fact here, since FactsDivergence fills the missing side
  // with an empty Fact; that becomes the expectation of no box. Text without ": " cannot be split
  // into caption and message, so then just some box is expected.
  scenario::Step box =
      ScenarioStep(was.key.empty() ? scenario::Action::ExpectNoBox : scenario::Action::ExpectBox);
  const size_t colon = was.exact.find(": ");
  if (was.key.empty() || colon == std::string::npos) return {box};
  box.caption = was.exact.substr(0, colon);
  box.boxText = was.exact.substr(colon + 2);
  // A figure that differs between good builds: any in its place.
  if (control == IDC_FREE_MEM) {
    // The form holds '#' where a figure stood, which becomes the pattern's '*'. The colon's
    // position was found in the exact text and is used on the form, so the two must begin with the
    // same caption.
    box.pattern = true;
    box.boxText.clear();
    for (const char c : was.form.substr(colon + 2)) box.boxText += c == '#' ? '*' : c;
  }
  // The box as the operator reads it: its lines end in a line feed alone.
  for (size_t at; (at = box.boxText.find("\r\n")) != std::string::npos;) box.boxText.erase(at, 1);
  return {box};
}

// The release's state of each control whose state the new build left otherwise.
std::vector<scenario::Step> ControlsExpected(const Fact& was, const Fact& is) {
  std::vector<scenario::Step> steps;
  // Driven by the release's controls: one that the new build lacks is still expected in its old
  // state, while one that the new build alone has yields no step.
  const auto before = ControlStates(was.exact), after = ControlStates(is.exact);
  for (const auto& [name, state] : before) {
    if (after.count(name) != 0 && after.at(name) == state) continue;
    scenario::Step enabled = ScenarioStep(scenario::Action::ExpectState, name);
    enabled.state =
        state.rfind("enabled", 0) == 0 ? scenario::State::Enabled : scenario::State::Disabled;
    steps.push_back(enabled);
    // A comma marks a control that also has a tick. Enabled and ticked go into separate steps
    // because a step holds a single state.
    if (state.find(", ") == std::string::npos) continue;
    scenario::Step ticked = ScenarioStep(scenario::Action::ExpectState, name);
    // The search is for "unticked" because "ticked" is contained in both words and would not tell
    // them apart.
    ticked.state = state.find("unticked") != std::string::npos ? scenario::State::Unticked
                                                               : scenario::State::Ticked;
    steps.push_back(ticked);
  }
  return steps;
}

// The release's file: there (not empty, or empty) or not.
std::vector<scenario::Step> FileExpected(const std::string& name, const Fact& was) {
  if (was.form == "absent") return {ScenarioStep(scenario::Action::ExpectNoFile, name)};
  scenario::Step file = ScenarioStep(scenario::Action::ExpectFile, name);
  file.measure = "bytes";
  // Decides between a file with content and an empty one; the size itself is not carried into the
  // expectation.
  file.more = was.form.find("not empty") != std::string::npos;
  return {file};
}

// The release's result of a call that both builds made with the same arguments; none where only
// a capture or a duration differed, which the dialog does not show.
std::vector<scenario::Step> CallExpected(const Fact& was, const Fact& is) {
  // Takes the word after ") = ", up to the next space: "F(3, 1) = 0 rest" gives "0". Whatever
  // follows that word is ignored, so a difference there alone makes the results equal and yields
  // no expectation.
  const auto resultOf = [](const std::string& exact) {
    const size_t at = exact.find(") = ");
    if (at == std::string::npos) return std::string();
    const std::string result = exact.substr(at + 4);
    return result.substr(0, result.find(' '));
  };
  const size_t open = was.exact.find('('), close = was.exact.find(") = ");
  // An expectation needs the same function and arguments on both sides and differing results.
  // Everything before ") = " is compared in one go, at the release's position. An empty return
  // makes Expectations write its comment instead.
  if (was.key.empty() || open == std::string::npos || close == std::string::npos ||
      was.exact.substr(0, close) != is.exact.substr(0, close) ||
      resultOf(was.exact) == resultOf(is.exact))
    return {};
  // For "F(3, 1) = 0" the name is "F", the arguments are "3, 1" and the result is "0"; the
  // brackets belong to none of them.
  scenario::Step call = ScenarioStep(scenario::Action::ExpectCall, was.exact.substr(0, open));
  call.hasArguments = call.hasResult = true;
  call.arguments = was.exact.substr(open + 1, close - open - 1);
  call.result = resultOf(was.exact);
  return {call};
}

// The release's side of a divergence as steps that look at the dialog, or a comment where the
// dialog cannot show it.
std::string Expectations(const Divergence& d, int control) {
  // The keys "step" and "end", which FirstDivergence gives when the sessions themselves differ,
  // have no case here and so end in the comment below, as do controls or calls that yield no step.
  std::vector<scenario::Step> steps;
  if (d.key == "box")
    steps = BoxExpected(d.was, control);
  else if (d.key == "controls")
    steps = ControlsExpected(d.was, d.is);
  else if (d.key.rfind("file ", 0) == 0)
    steps = FileExpected(d.key.substr(5), d.was);
  else if (d.key == "call")
    steps = CallExpected(d.was, d.is);
  std::string text;
  for (const scenario::Step& step : steps) text += scenario::StepLine(step) + "\n";
  if (text.empty())
    text =
        "# the dialog does not show this difference: run both builds traced (--trace) and\n"
        "# compare their calls.log at this step (varnik-trace diff)\n";
  return text;
}

}  // namespace

// Builds the scenario in the order it is played: start, the session's steps, the release's side at
// the last of them, then closing down. It uses the shrunk session with the shrunk divergence, or
// the original pair, and never mixes them, since step numbers fit only their own session. Without
// a divergence the result is empty.
std::string DivergenceScenario(const SeedComparison& s, const std::string& baseline,
                               const std::string& library) {
  if (!s.divergence) return {};
  const bool shrunk = s.shrunkDivergence.has_value();
  const Divergence& d = shrunk ? *s.shrunkDivergence : *s.divergence;
  const std::vector<ExploreStep>& steps = shrunk ? s.shrunk : s.steps;
  std::string text = "# Found by varnik-check --against " + baseline + " on " + library +
                     " (seed " + std::to_string(s.seed) + ", session " + std::to_string(s.session) +
                     ")" +
                     (shrunk ? "; shrunk to " + std::to_string(steps.size()) + " steps in " +
                                   std::to_string(s.shrinkRuns) + " runs on both builds"
                             : "; not shrunk: " + s.notShrunk) +
                     ".\n# At step " + std::to_string(d.step) + " (" + d.stepText +
                     ") the release: " + report::ShownText(d.baseline) +
                     "\n# this build: " + report::ShownText(d.now) +
                     "\n# The expectations are the release's: it passes on the release's "
                     "library and fails on this build.\n";
  text += scenario::StepLine(ScenarioStep(scenario::Action::Start)) + "\n";
  text += SessionSteps(steps, true);
  // The steps were cut off where the builds part, so the last one is where the difference showed;
  // its control tells BoxExpected whether the box holds a figure that varies. An empty session has
  // no last step and passes 0.
  const int control = steps.empty() ? 0 : steps.back().control;
  text += Expectations(d, control);
  // Has to come after the expectations, which may look at the very box that this step closes.
  text += scenario::StepLine(CloseBoxIfAny()) + "\n";
  // A session that already ends itself must not get another click on the IDOK button; the others
  // need it for the exit expected at the end.
  if (std::none_of(steps.begin(), steps.end(), EndsTheSession))
    text +=
        scenario::StepLine(ScenarioStep(scenario::Action::Click, DialogControlOf(IDOK).caption)) +
        "\n";
  return text + scenario::StepLine(ScenarioStep(scenario::Action::ExpectExit)) + "\n";
}

Baseline RecordBaseline(const std::string& library, const CheckOptions& settings,
                        const Sessions& sessions, const report::Properties& head, FILE* progress,
                        int& interruptedBy) {
  Baseline baseline;
  baseline.head = head;
  baseline.sessions = sessions.count;
  baseline.steps = sessions.steps;
  bool neverOpened = false;
  // A signal during the fixed checks sets interruptedBy here, and the loop below then leaves
  // before its first seed. neverOpened is needed for the call alone and is not passed on.
  baseline.fixed = FixedVerdicts(library, settings, progress, interruptedBy, neverOpened);
  SessionRunner runner(library, settings);
  for (const uint64_t seed : sessions.seeds) {
    if (interruptedBy != 0) break;
    std::fprintf(progress, "recording seed %" PRIu64 "\n", seed);
    std::fflush(progress);
    RecordedSeed recorded{seed, {}};
    interruptedBy =
        EachSession(runner, seed, sessions.count, sessions.steps, [&](RecordedSession session) {
          // Always asks for the next session: a recording has nothing to compare with, so the seed
          // runs to its full count unless it is interrupted.
          recorded.sessions.push_back(std::move(session));
          return true;
        });
    // Added after an interruption too, holding the sessions that had ended by then, so a caller
    // must check interruptedBy before treating the baseline as complete.
    baseline.seeds.push_back(std::move(recorded));
  }
  return baseline;
}

// Seed 7 gives "against-7.scn". ComparisonSuite quotes this name beside the scenario's text, so
// whoever writes the scenario must take the name from here.
std::string DivergenceFile(uint64_t seed) { return "against-" + std::to_string(seed) + ".scn"; }

Comparison Compare(const Baseline& baseline, const std::string& library,
                   const CheckOptions& settings, const CompareOptions& options, FILE* progress) {
  Comparison c;
  std::vector<RecordedVerdict> now;
  // Outcomes that are already judged are used as they are, which spares a second run of the fixed
  // checks; interruptedBy then stays 0 until the sessions begin.
  if (options.fixed != nullptr) {
    now = KeptVerdicts(*options.fixed);
    c.neverOpened = DeviceNeverOpened(*options.fixed);
  } else {
    now = FixedVerdicts(library, settings, progress, c.interruptedBy, c.neverOpened);
  }
  const bool exact = options.exact;
  const std::vector<Accepted>& accepts = options.accepts;
  // Holds pointers into baseline.fixed, which stays unchanged for the whole call. Checks are
  // matched by name, and the loop below reports those that both sides know and whose verdicts
  // differ; a changed figure under the same verdict is no change.
  std::map<std::string, const RecordedVerdict*> was;
  for (const RecordedVerdict& v : baseline.fixed) was[v.name] = &v;
  for (const RecordedVerdict& v : now) {
    const auto found = was.find(v.name);
    if (found == was.end() || found->second->verdict == v.verdict) continue;
    const RecordedVerdict& before = *found->second;
    c.verdicts.push_back({v.name, before.verdict, v.verdict, before.figure, v.figure,
                          Rank(v.verdict) > Rank(before.verdict)});
  }
  // The sessions are judged as the baseline's were: a warn-level property that --strict makes a
  // fail ends a session, and would part a build from a baseline recorded without it.
  CheckOptions sessions = settings;
  // Replaces whatever the caller's settings say. A baseline whose head has no "strict" entry with
  // the value "yes" is compared without it.
  sessions.strict = std::any_of(baseline.head.begin(), baseline.head.end(), [](const auto& p) {
    return p.first == "strict" && p.second == "yes";
  });
  SessionRunner runner(library, sessions);
  for (const RecordedSeed& seed : baseline.seeds) {
    if (c.interruptedBy != 0) break;
    std::fprintf(progress, "holding seed %" PRIu64 " to the baseline\n", seed.seed);
    std::fflush(progress);
    SeedComparison compared;
    compared.seed = seed.seed;
    // The count is what this seed actually recorded and the step limit is the baseline's, so the
    // sessions are drawn as they were then, and `take` is not called for a session without a
    // recorded counterpart.
    c.interruptedBy = EachSession(
        runner, seed.seed, static_cast<int>(seed.sessions.size()), baseline.steps,
        [&](const RecordedSession& session) {
          ++compared.sessions;
          // Sessions are numbered from 1 and stored from 0; the count passed above keeps the index
          // inside the recorded list.
          const RecordedSession& recorded = seed.sessions[static_cast<size_t>(session.number - 1)];
          compared.divergence = FirstDivergence(recorded, session, exact, accepts, c.accepted);
          if (!compared.divergence) return true;
          compared.session = session.number;
          compared.sessionSeed = session.seed;
          // The parting step itself is kept: parting at step 4 keeps 4 steps. If the baseline
          // ended after 12 and the new build went on, the step is 13 and the min keeps the 12
          // there are.
          const size_t upTo =
              std::min(recorded.steps.size(), static_cast<size_t>(compared.divergence->step));
          compared.steps.assign(recorded.steps.begin(),
                                recorded.steps.begin() + static_cast<long>(upTo));
          // Ends the seed at its first divergence, so compared.sessions counts up to and including
          // the session that parted.
          return false;
        });
    if (compared.divergence && c.interruptedBy == 0) {
      if (options.baselineLibrary.empty()) {
        compared.notShrunk = "the baseline is a file: give the release's library to shrink it";
      } else {
        std::fprintf(progress, "shrinking seed %" PRIu64 "'s divergence on both builds\n",
                     seed.seed);
        // Given the same options as the new build's runner, so that both replays are judged alike.
        // That runner is reused for the other side.
        SessionRunner release(options.baselineLibrary, sessions);
        ShrinkDivergence(release, runner, compared, exact, accepts, progress);
        if (release.Stopped() != 0) c.interruptedBy = release.Stopped();
      }
    }
    c.seeds.push_back(std::move(compared));
  }
  return c;
}

// Accepted differences never reach a seed's divergence, and verdicts that changed without getting
// worse are passed over, so neither makes a build part. interruptedBy and neverOpened are not
// considered here.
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
      // The increment both counts the parted seeds for the last line and puts "PARTS " before the
      // first one alone.
      text += (parted++ == 0 ? "PARTS " : "") + DivergenceText(s);
    }
  if (!c.verdicts.empty()) {
    text += "verdicts changed:\n";
    for (const VerdictChange& v : c.verdicts)
      text += "  " + report::ShownText(v.name) + ": " + v.was + " (" +
              report::ShownText(v.wasFigure) + ") -> " + v.now + " (" +
              report::ShownText(v.nowFigure) + ")" + (v.worse ? "  worse" : "") + "\n";
  }
  // A second pass over the seeds, so that those that agree come after the divergences and the
  // verdicts.
  for (const SeedComparison& s : c.seeds)
    if (!s.divergence)
      text += "seed " + std::to_string(s.seed) + ": agrees (" + std::to_string(s.sessions) +
              " sessions)\n";
  const long worse = std::count_if(c.verdicts.begin(), c.verdicts.end(),
                                   [](const VerdictChange& v) { return v.worse; });
  // With one of three seeds parted and two verdicts changed, one for the worse, it reads "against:
  // PARTS: 1 of 3 seeds part, 2 verdicts changed (1 worse), 0 differences accepted". PARTS can
  // stand beside 0 seeds, when a worse verdict alone is the cause.
  return text + "against: " + (Parted(c) ? "PARTS" : "AGREES") + ": " + std::to_string(parted) +
         " of " + std::to_string(c.seeds.size()) + " seeds part, " +
         std::to_string(c.verdicts.size()) + " verdicts changed (" + std::to_string(worse) +
         " worse), " + std::to_string(c.accepted) + " differences accepted\n";
}

report::TestSuite ComparisonSuite(const Comparison& c, const std::string& baseline,
                                  const std::string& library) {
  // The case for the fixed verdicts is added whatever happened, followed by one for each compared
  // seed, so the suite is never empty.
  report::TestSuite suite{"against", {}, 0};
  report::TestCase verdicts{"against", "verdicts", report::TestCase::Outcome::Passed, {}, {},
                            {},        0};
  std::string changed;
  for (const VerdictChange& v : c.verdicts)
    changed += v.name + ": " + v.was + " (" + v.wasFigure + ") -> " + v.now + " (" + v.nowFigure +
               ")" + (v.worse ? " worse" : "") + "\n";
  // Changes that are not worse leave the case passed and go to its output, where they can still be
  // read; one worse verdict fails it, with the full list of changes as its text.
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
      // The message names the place and the fact's key, while both sides' values and the scenario
      // to replay go into the longer text.
      testcase.message = "parts at session " + std::to_string(s.session) + ", step " +
                         std::to_string(s.divergence->step) + ": " + s.divergence->key;
      testcase.text = DivergenceText(s) + "the scenario (" + DivergenceFile(s.seed) + "):\n" +
                      DivergenceScenario(s, baseline, library);
    } else {
      testcase.output = "agrees in " + std::to_string(s.sessions) + " sessions";
    }
    suite.cases.push_back(std::move(testcase));
  }
  return suite;
}

}  // namespace check
