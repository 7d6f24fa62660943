/*
 * Turns a Baseline into text and back, and finds where two recorded sessions part. The text is a
 * version line, tab-separated lines whose first field says what they are, and a closing SHA-256 of
 * everything before it. Nesting is carried by order alone: a session line belongs to the last
 * seed, a step to the last session and a fact to the last step, so BaselineText must write them in
 * that order for Take to rebuild them. FirstDivergence works on sessions from either source, read
 * or freshly run, and ReadAccepted supplies the differences it lets through.
 */
#include "check/Baseline.h"

#include <algorithm>

#include "check/ChannelFormat.h"
#include "check/ListLines.h"
#include "io/Number.h"
#include "io/Sha256.h"

namespace check {
namespace {

// Written by BaselineText and looked for by ReadBaseline, as is the digest's prefix below;
// changing either makes existing baselines unreadable.
constexpr std::string_view kFirstLine = "varnik-check baseline ";
constexpr std::string_view kDigest = "sha256 ";

// Splits first and unescapes afterwards, so a tab that was escaped within a value does not start a
// new field. Empty fields are kept, and even an empty line gives one field, which is why the
// readers may use f[0] unchecked.
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    // Without a further tab the length comes out larger than the line, and substr cuts it to what
    // is left.
    fields.push_back(channel::Unescaped(line.substr(start, tab - start)));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// The inverse of Fields. It depends on channel::Escaped leaving no bare tab or line feed in a
// value, as either would break the line apart on reading.
std::string Joined(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i)
    line += (i == 0 ? "" : "\t") + channel::Escaped(fields[i]);
  return line + "\n";
}

// One line of the baseline's own (its head, counts, fixed verdicts, a seed) into it; false when
// it is none of them or does not read.
bool TakeOwn(const std::vector<std::string>& f, Baseline& b, bool& taken) {
  const std::string& kind = f[0];
  // Tells Take whether the line was one of these kinds: a known line with a bad number returns
  // false with `taken` still true and is refused at once, while an unknown kind or a wrong number
  // of fields clears it and goes on to TakeSession.
  taken = true;
  if (kind == "head" && f.size() == 3) {
    b.head.emplace_back(f[1], f[2]);
    return true;
  }
  if (kind == "sessions" && f.size() == 2)
    return io::WholeNumber(f[1], b.sessions) && b.sessions > 0;
  if (kind == "steps" && f.size() == 2) return io::WholeNumber(f[1], b.steps) && b.steps > 0;
  if (kind == "fixed" && f.size() == 4) {
    b.fixed.push_back({f[1], f[2], f[3]});
    return true;
  }
  if (kind == "seed" && f.size() == 2) {
    // The seed is appended before its number is read; if the number does not read, ReadBaseline
    // gives up the whole baseline, so the half-filled entry is never seen.
    b.seeds.emplace_back();
    return io::WholeNumber(f[1], b.seeds.back().seed);
  }
  taken = false;
  return false;
}

// One line of a session's (its start, a step, a step's fact, its early end) into the last seed.
bool TakeSession(const std::vector<std::string>& f, Baseline& b) {
  // The checks for an empty list guard the calls of back() and refuse lines out of order, such as
  // a step before any session.
  if (b.seeds.empty()) return false;
  std::vector<RecordedSession>& sessions = b.seeds.back().sessions;
  const std::string& kind = f[0];
  if (kind == "session" && f.size() == 3) {
    RecordedSession next;
    if (!io::WholeNumber(f[1], next.number) || !io::WholeNumber(f[2], next.seed)) return false;
    sessions.push_back(std::move(next));
    return true;
  }
  if (sessions.empty()) return false;
  RecordedSession& session = sessions.back();
  if (kind == "step" && f.size() == 2) {
    const std::optional<ExploreStep> taken = StepOfText(f[1]);
    if (taken) session.steps.push_back(*taken);
    return taken.has_value();
  }
  // Comes before the check for steps because a session may have ended before its first one.
  if (kind == "ended" && f.size() == 2) {
    session.ended = f[1];
    return true;
  }
  if (session.steps.empty()) return false;
  ExploreStep& step = session.steps.back();
  if (kind == "connected" && f.size() == 2) {
    // The line's presence is itself the fact that the step connected; its number is the count of
    // polls. BaselineText leaves the line out for other steps.
    step.connected = true;
    return io::WholeNumber(f[1], step.polls);
  }
  if (kind == "seen" && f.size() == 4) {
    step.seen.push_back({f[1], f[2], f[3]});
    return true;
  }
  return false;
}

bool Take(const std::vector<std::string>& fields, Baseline& b) {
  bool taken = false;
  const bool read = TakeOwn(fields, b, taken);
  return taken ? read : TakeSession(fields, b);
}

std::string Shown(const Fact* fact, bool exact) {
  return fact == nullptr ? std::string("nothing")
                         : fact->key + ": " + (exact ? fact->exact : fact->form);
}

// Where one step's facts part: the n-th against the n-th, an accepted one let through.
std::optional<Divergence> FactsDivergence(const ExploreStep& was, const ExploreStep& is, int number,
                                          bool exact, const std::vector<Accepted>& accepts,
                                          int& accepted) {
  // Facts are compared by position, so one extra fact in the middle sets each later one against
  // its neighbour. The accepted ones are counted and passed over, and the first that is not
  // accepted is returned.
  const std::string step = StepText(was);
  const size_t facts = std::max(was.seen.size(), is.seen.size());
  for (size_t k = 0; k < facts; ++k) {
    const Fact* a = k < was.seen.size() ? &was.seen[k] : nullptr;
    const Fact* b = k < is.seen.size() ? &is.seen[k] : nullptr;
    if (a != nullptr && b != nullptr && a->key == b->key &&
        (exact ? a->exact == b->exact : a->form == b->form))
      continue;
    // At least one of the two is there, since k is below the longer list's size. The release's key
    // is preferred, so an accepted line must name that one where the keys differ.
    const std::string key = a != nullptr ? a->key : b->key;
    if (std::any_of(accepts.begin(), accepts.end(),
                    [&](const Accepted& e) { return e.step == step && e.key == key; })) {
      ++accepted;
      continue;
    }
    // The missing side becomes an empty Fact, whose empty key BoxExpected and CallExpected in
    // check/Against.cpp take as the release having had none.
    return Divergence{number,
                      step,
                      key,
                      Shown(a, exact),
                      Shown(b, exact),
                      a != nullptr ? *a : Fact{},
                      b != nullptr ? *b : Fact{}};
  }
  return std::nullopt;
}

// An empty `ended` stands for a full run, so that a divergence can show both sides in words.
std::string EndOf(const RecordedSession& session) {
  return session.ended.empty() ? "ran to its end" : "ended: " + session.ended;
}

}  // namespace

// Writes in the order that reading needs: each seed before its sessions, each session before its
// steps, and a step's facts right after it.
std::string BaselineText(const Baseline& b) {
  std::string text = std::string(kFirstLine) + std::to_string(kBaselineVersion) + "\n";
  for (const auto& [name, value] : b.head) text += Joined({"head", name, value});
  text += Joined({"sessions", std::to_string(b.sessions)});
  text += Joined({"steps", std::to_string(b.steps)});
  for (const RecordedVerdict& v : b.fixed) text += Joined({"fixed", v.name, v.verdict, v.figure});
  for (const RecordedSeed& seed : b.seeds) {
    text += Joined({"seed", std::to_string(seed.seed)});
    for (const RecordedSession& session : seed.sessions) {
      text += Joined({"session", std::to_string(session.number), std::to_string(session.seed)});
      for (const ExploreStep& step : session.steps) {
        text += Joined({"step", StepText(step)});
        if (step.connected) text += Joined({"connected", std::to_string(step.polls)});
        for (const Fact& fact : step.seen)
          text += Joined({"seen", fact.key, fact.form, fact.exact});
      }
      // A session without this line reads back with `ended` empty, which means that it ran to its
      // end.
      if (!session.ended.empty()) text += Joined({"ended", session.ended});
    }
  }
  // The digest covers all the lines above, the version line and the last line feed included, and
  // its own line is not part of it.
  return text + std::string(kDigest) + io::Sha256Hex(text) + "\n";
}

io::Result<Baseline> ReadBaseline(std::string_view text) {
  using Read = io::Result<Baseline>;
  if (text.substr(0, kFirstLine.size()) != kFirstLine) return Read::Failure("not a baseline");
  // The version is checked before the digest, so that a baseline of another format is told apart
  // from a damaged one.
  const std::string_view version =
      text.substr(kFirstLine.size(), text.find('\n') - kFirstLine.size());
  if (version != std::to_string(kBaselineVersion))
    return Read::Failure("a baseline of format version " + std::string(version) +
                         "; this varnik-check reads version " + std::to_string(kBaselineVersion));
  // The last line is the digest of all before it: a file cut short or changed is damaged.
  const size_t last = text.size() > 1 ? text.rfind('\n', text.size() - 2) : std::string_view::npos;
  // The search for the last line started before the final line feed, so `last` is the line feed
  // that ends the body. A file without a closing line feed counts as cut short.
  if (text.empty() || text.back() != '\n' || last == std::string_view::npos ||
      text.substr(last + 1, kDigest.size()) != kDigest)
    return Read::Failure("damaged: it does not end in its digest (cut short?)");
  const std::string_view body = text.substr(0, last + 1);
  if (text.substr(last + 1 + kDigest.size(), 64) != io::Sha256Hex(body))
    return Read::Failure("damaged: its lines are not those its digest was made of");
  Baseline baseline;
  int number = 1;
  for (size_t start = body.find('\n') + 1; start < body.size(); ++number) {
    const size_t end = body.find('\n', start);
    if (!Take(Fields(body.substr(start, end - start)), baseline))
      return Read::Failure("damaged: line " + std::to_string(number + 1) + " is out of place");
    start = end + 1;
  }
  // An intact digest shows that the lines are as written, not that there is anything to compare; a
  // baseline without a session count or seeds is refused here.
  if (baseline.sessions == 0 || baseline.seeds.empty())
    return Read::Failure("damaged: it names no sessions or no seeds");
  return baseline;
}

io::Result<std::vector<Accepted>> ReadAccepted(std::string_view text) {
  std::vector<Accepted> accepted;
  for (const ListLine& listed : ListLines(text)) {
    const int number = listed.number;
    const std::string_view line = listed.text;
    // Only the first two bars separate, so "STEP | KEY | a | b" has the reason "a | b". When there
    // is no first bar, adding 1 to npos gives 0 and the second search finds none either.
    const size_t first = line.find('|'), second = line.find('|', first + 1);
    const auto wrong = [number](const std::string& why) {
      return io::Result<std::vector<Accepted>>::Failure("line " + std::to_string(number) + ": " +
                                                        why);
    };
    if (first == std::string::npos || second == std::string::npos)
      return wrong("not STEP | KEY | REASON: " + std::string(line));
    Accepted each{std::string(Trimmed(line.substr(0, first))),
                  std::string(Trimmed(line.substr(first + 1, second - first - 1))),
                  std::string(Trimmed(line.substr(second + 1))), number};
    // StepOfText merely checks that the step reads; the text is kept as written, and
    // FactsDivergence compares it with what StepText gives, so it must be spelled that way.
    if (!StepOfText(each.step)) return wrong("no step '" + each.step + "'");
    if (each.key.empty() || each.reason.empty()) return wrong("a key and a reason are needed");
    accepted.push_back(std::move(each));
  }
  return accepted;
}

// Goes through the steps both sessions have, then compares how they ended. Accepted lines are
// consulted for facts alone: a different step or a different end always parts. `accepted` is added
// to, never reset, so a caller can sum it over many sessions.
std::optional<Divergence> FirstDivergence(const RecordedSession& baseline,
                                          const RecordedSession& now, bool exact,
                                          const std::vector<Accepted>& accepts, int& accepted) {
  const size_t common = std::min(baseline.steps.size(), now.steps.size());
  for (size_t i = 0; i < common; ++i) {
    const int number = static_cast<int>(i) + 1;
    const ExploreStep& was = baseline.steps[i];
    // Compared before the facts, since facts seen after different steps say nothing about each
    // other.
    if (!(was == now.steps[i]))
      return Divergence{number, StepText(was), "step", StepText(was), StepText(now.steps[i]), {},
                        {}};
    if (auto parted = FactsDivergence(was, now.steps[i], number, exact, accepts, accepted))
      return parted;
  }
  // One went on where the other had ended, or they ended otherwise.
  const int number = static_cast<int>(common) + 1;
  // With 12 baseline steps and 9 new ones that agree, the builds part at step 10: the baseline's
  // side shows the step it took there and the new side how it ended.
  if (baseline.steps.size() > common)
    return Divergence{number,     StepText(baseline.steps[common]),
                      "end",      StepText(baseline.steps[common]),
                      EndOf(now), {},
                      {}};
  if (now.steps.size() > common)
    return Divergence{number,
                      StepText(now.steps[common]),
                      "end",
                      EndOf(baseline),
                      StepText(now.steps[common]),
                      {},
                      {}};
  // Equal steps but different ends are placed at the last common step, not one after it. With no
  // steps at all the number is 0 and the step's text is empty.
  if (baseline.ended != now.ended)
    return Divergence{static_cast<int>(common),
                      common > 0 ? StepText(baseline.steps.back()) : "",
                      "end",
                      EndOf(baseline),
                      EndOf(now),
                      {},
                      {}};
  return std::nullopt;
}

}  // namespace check
