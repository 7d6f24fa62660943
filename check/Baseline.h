// A release's behaviour, recorded once: the fixed checks' verdicts and figures, and every step of
// the explored sessions of its seeds with what each showed and what the library answered
// (check/Observe.h); and the comparison of a new build's sessions with it, step by step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/ExploreStep.h"
#include "io/Result.h"
#include "report/JUnit.h"

namespace check {

// The form's version, its first line's figure: a file of another is refused, not misread.
inline constexpr int kBaselineVersion = 1;

struct RecordedSession {
  uint64_t seed = 0;  // the session's own, drawn from its seed's
  int number = 0;     // from 1
  std::vector<ExploreStep> steps;
  std::string ended;  // the property that ended it early and why, or empty
};

struct RecordedSeed {
  uint64_t seed = 0;
  std::vector<RecordedSession> sessions;
};

struct RecordedVerdict {
  std::string name, verdict, figure;
};

struct Baseline {
  report::Properties head;  // the library's identity and how it was recorded
  int sessions = 0, steps = 0;
  std::vector<RecordedVerdict> fixed;
  std::vector<RecordedSeed> seeds;
};

// The baseline as its file holds it: a line per item, fields by tabs and escaped, ended by the
// SHA-256 of every line before it.
std::string BaselineText(const Baseline& baseline);
// The baseline of a file's text; or why it is none: no baseline, another version, damaged (cut
// short, its digest not its lines', a line of no kind).
io::Result<Baseline> ReadBaseline(std::string_view text);

// Where a new build's session first parts from the baseline's: the step (from 1), what the
// baseline showed or answered and what the new build did.
struct Divergence {
  int step = 0;
  std::string stepText;  // the baseline's step there, or the new build's where only it went on
  std::string key;       // the fact's key, "step" where the steps drawn parted, "end" for a length
  std::string baseline, now;
  Fact was, is;  // the two facts that parted (a key left empty where one side had none)
};

// A known, intended difference: a step and a fact's key, with its reason.
struct Accepted {
  std::string step, key, reason;
  int line = 0;
};
// The accepted differences of a file's text ("STEP | KEY | REASON" a line; blank and '#' lines
// none), or what is wrong with its first line that is not one.
io::Result<std::vector<Accepted>> ReadAccepted(std::string_view text);

// The first step where `now` parts from `baseline`: facts compared by their form (by their
// exact value with `exact`), a fact that an accepted difference names skipped (and counted in
// `accepted`); none when they agree.
std::optional<Divergence> FirstDivergence(const RecordedSession& baseline,
                                          const RecordedSession& now, bool exact,
                                          const std::vector<Accepted>& accepts, int& accepted);

}  // namespace check
