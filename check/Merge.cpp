/*
 * Reads the JUnit reports of one gate's shards back in and joins them into a single result.
 * ReadJUnit fills a ShardReport from one file's text; MergeShards then refuses a set that is
 * incomplete or mixed, takes the fixed checks from shard 1, and folds each seed's cases, one from
 * each shard, through OneSeed. The checks on the set return a text that is empty on success and
 * otherwise says what is wrong. Property, Suite and Case return pointers into the data they
 * search, so the shards must stay unchanged while a merge runs.
 */
#include "check/Merge.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "check/Explorer.h"
#include "io/Number.h"
#include "report/Text.h"

namespace check {
namespace {

std::string Std(const QStringView text) { return text.toString().toStdString(); }

// A missing attribute reads as empty text. Call it while the reader still stands on the start
// element, before its text or children are read.
std::string Attribute(const QXmlStreamReader& xml, const char* name) {
  return Std(xml.attributes().value(QLatin1String(name)));
}

// The <property> elements of a <properties>, up to its end.
report::Properties ReadProperties(QXmlStreamReader& xml) {
  report::Properties properties;
  while (xml.readNextStartElement()) {
    if (xml.name() == QLatin1String("property"))
      properties.emplace_back(Attribute(xml, "name"), Attribute(xml, "value"));
    // Each element has to be consumed to its end; otherwise the next readNextStartElement would
    // step into its children and the loop would end at the wrong tag.
    xml.skipCurrentElement();
  }
  return properties;
}

report::TestCase ReadCase(QXmlStreamReader& xml) {
  report::TestCase c;
  c.className = Attribute(xml, "classname");
  c.name = Attribute(xml, "name");
  c.seconds = std::atof(Attribute(xml, "time").c_str());
  while (xml.readNextStartElement()) {
    if (xml.name() == QLatin1String("properties")) {
      c.properties = ReadProperties(xml);
    } else if (xml.name() == QLatin1String("failure")) {
      c.outcome = report::TestCase::Outcome::Failed;
      c.message = Attribute(xml, "message");
      // The message is taken first because readElementText moves the reader to the end tag. A
      // child element inside the text is an XML error, which ReadJUnit reports at the end.
      c.text = xml.readElementText().toStdString();
    } else if (xml.name() == QLatin1String("skipped")) {
      c.outcome = report::TestCase::Outcome::Skipped;
      c.message = Attribute(xml, "message");
      xml.skipCurrentElement();
    } else if (xml.name() == QLatin1String("system-out")) {
      c.output = xml.readElementText().toStdString();
    } else {
      xml.skipCurrentElement();
    }
  }
  return c;
}

const std::string* Property(const report::Properties& properties, const std::string& name) {
  for (const auto& [key, value] : properties)
    if (key == name) return &value;
  return nullptr;
}

// A count that is missing or no whole number gives -1, which stays apart from a real 0; OneSeed
// clamps it to 0 before it sums.
long Count(const report::TestCase& c, const std::string& name) {
  const std::string* value = Property(c.properties, name);
  uint64_t n = 0;
  return value != nullptr && io::WholeNumber(*value, n) ? static_cast<long>(n) : -1;
}

// What every shard of one gate holds alike: what it ran and on what.
constexpr const char* kAlike[] = {"library.sha256", "varnik-check", "run",   "seeds",
                                  "sessions",       "steps",        "strict"};

// Each shard's number, from its "shard" K/N; empty, or why the files are no one gate's shards.
std::string Numbered(const std::vector<ShardReport>& shards, std::vector<int>& numbers) {
  int total = 0;
  std::map<int, std::string> seen;
  for (const ShardReport& shard : shards) {
    const std::string* given = Property(shard.properties, "shard");
    const size_t slash = given != nullptr ? given->find('/') : std::string::npos;
    uint64_t k = 0, n = 0;
    // "3/8" gives k 3 and n 8, while "3", "0/8" and "9/8" are refused. The slash is tested first,
    // so the null pointer of a shard without the property is not dereferenced.
    if (slash == std::string::npos ||
        !io::WholeNumber(std::string_view(*given).substr(0, slash), k) ||
        !io::WholeNumber(std::string_view(*given).substr(slash + 1), n) || k < 1 || k > n)
      return shard.file + " is no shard's report (it names no shard K/N)";
    if (total != 0 && static_cast<int>(n) != total)
      return shard.file + " is a shard of " + std::to_string(n) + ", " + shards.front().file +
             " of " + std::to_string(total);
    total = static_cast<int>(n);
    if (const auto twice = seen.find(static_cast<int>(k)); twice != seen.end())
      return "shard " + std::to_string(k) + " is given twice: " + twice->second + " and " +
             shard.file;
    seen.emplace(static_cast<int>(k), shard.file);
    numbers.push_back(static_cast<int>(k));
  }
  // Repeats and numbers above the total are refused by now, so a set with no number missing is
  // complete; 1/3 and 3/3 alone stop here at 2.
  for (int k = 1; k <= total; ++k)
    if (seen.count(k) == 0)
      return "shard " + std::to_string(k) + " of " + std::to_string(total) + " is missing";
  return {};
}

// Needs at least one shard, which MergeShards sees to. Values are compared as text, so 100 and
// 0100 would count as different runs.
std::string Alike(const std::vector<ShardReport>& shards) {
  const ShardReport& first = shards.front();
  // Said only when it is so: shards of a swarm run and of a plain one are two runs.
  const std::string* swarm = Property(first.properties, "swarm");
  for (const ShardReport& shard : shards) {
    const std::string* ours = Property(shard.properties, "swarm");
    if ((ours == nullptr) != (swarm == nullptr) || (ours != nullptr && *ours != *swarm))
      return "the shards are of different runs: " + first.file + " and " + shard.file +
             " differ in --swarm";
  }
  for (const char* key : kAlike) {
    const std::string* theirs = Property(first.properties, key);
    if (theirs == nullptr) return first.file + " names no " + key;
    for (const ShardReport& shard : shards) {
      const std::string* ours = Property(shard.properties, key);
      if (ours == nullptr) return shard.file + " names no " + key;
      if (*ours != *theirs)
        return std::string("the shards are of different runs: ") + key + " is " +
               report::QuotedText(*theirs) + " in " + first.file + ", " +
               report::QuotedText(*ours) + " in " + shard.file;
    }
  }
  return {};
}

const report::TestSuite* Suite(const ShardReport& shard, const std::string& name) {
  for (const report::TestSuite& suite : shard.suites)
    if (suite.name == name) return &suite;
  return nullptr;
}

// Takes a null suite, so that a shard without the suite and one without the case both come out as
// null.
const report::TestCase* Case(const report::TestSuite* suite, const std::string& name) {
  if (suite == nullptr) return nullptr;
  for (const report::TestCase& c : suite->cases)
    if (c.name == name) return &c;
  return nullptr;
}

// How a seed's testcase says it judged nothing because the dialog never connected (any other
// skip is a tester's command that failed: the seed's sessions were not all made).
constexpr std::string_view kNeverConnected = "the dialog never connected in";

// Rests on the wording of the skip's message: a never-connected skip that began with other words
// would be taken as stopped and could change the merged status.
bool Stopped(const report::TestCase& c) {
  return c.outcome == report::TestCase::Outcome::Skipped &&
         std::string_view(c.message).substr(0, kNeverConnected.size()) != kNeverConnected;
}

// One seed from each shard's case, as one gate would have judged it: the lowest-numbered failing
// session's find, else a failure of another kind (the cap), else a shard whose tester's command
// failed, else the lowest-numbered soft find, else a pass with the shards' sessions and steps
// summed (nothing judged only where it was on every shard).
report::TestCase OneSeed(const std::vector<const report::TestCase*>& cases, long& allSessions,
                         long& allSteps) {
  long sessions = 0, steps = 0;
  const report::TestCase* hard = nullptr;
  const report::TestCase* soft = nullptr;
  const report::TestCase* failed = nullptr;
  const report::TestCase* stopped = nullptr;
  bool allSkipped = true;
  double seconds = 0;
  for (const report::TestCase* c : cases) {
    sessions += std::max(0L, Count(*c, "seed.sessions"));
    steps += std::max(0L, Count(*c, "seed.steps"));
    // The slowest shard's time stands for a passed seed, while sessions and steps are summed.
    seconds = std::max(seconds, c->seconds);
    allSkipped = allSkipped && c->outcome == report::TestCase::Outcome::Skipped;
    const long at = Count(*c, "seed.found.session");
    const std::string* isSoft = Property(c->properties, "seed.found.soft");
    // Strictly lower, so equal session numbers keep the shard given first: finds at 12, 7 and 7
    // choose the second.
    const auto lower = [at](const report::TestCase* other) {
      return other == nullptr || at < Count(*other, "seed.found.session");
    };
    if (at > 0 && isSoft != nullptr && *isSoft == "no" && lower(hard)) hard = c;
    if (at > 0 && isSoft != nullptr && *isSoft == "yes" && lower(soft)) soft = c;
    if (at <= 0 && c->outcome == report::TestCase::Outcome::Failed && failed == nullptr) failed = c;
    if (Stopped(*c) && stopped == nullptr) stopped = c;
  }
  // Added before a case is chosen, so the merged totals also count the sessions of seeds that
  // failed or stopped.
  allSessions += sessions;
  allSteps += steps;
  // Kinds rank above session numbers: a soft find in session 3 gives way to a hard one in session
  // 40. The chosen case is returned whole, with its own shard's counts and time. Where allSkipped
  // decides, stopped cases have been ruled out, so each shard's skip is a never-connected one.
  if (const report::TestCase* chosen = hard != nullptr      ? hard
                                       : failed != nullptr  ? failed
                                       : stopped != nullptr ? stopped
                                       : soft != nullptr    ? soft
                                       : allSkipped         ? cases.front()
                                                            : nullptr)
    return *chosen;
  // Starts from the first case for its names; that case may itself be a skipped one, so outcome,
  // message and text are reset.
  report::TestCase passed = *cases.front();
  passed.outcome = report::TestCase::Outcome::Passed;
  passed.message.clear();
  passed.text.clear();
  passed.seconds = seconds;
  // "seed 17" gives "17"; a name without a space is kept whole, since npos + 1 is 0.
  const std::string seed = passed.name.substr(passed.name.find(' ') + 1);
  passed.output = "seed " + seed + ", " + std::to_string(sessions) + " sessions, " +
                  std::to_string(steps) + " steps in " + std::to_string(cases.size()) +
                  " shards: no property failed";
  passed.properties = {{"seed.sessions", std::to_string(sessions)},
                       {"seed.steps", std::to_string(steps)}};
  return passed;
}

std::string SeedLine(const report::TestCase& c) {
  std::string line = "merge: " + report::ShownText(c.name) + ": ";
  const std::string* at = Property(c.properties, "seed.found.session");
  const std::string where = at != nullptr ? ", found in session " + *at : "";
  switch (c.outcome) {
    case report::TestCase::Outcome::Failed:
      return line + "FAIL " + report::ShownText(c.message) + where + "\n";
    case report::TestCase::Outcome::Skipped:
      return line + (Stopped(c) ? "STOPPED: " : "nothing judged: ") + report::ShownText(c.message) +
             "\n";
    case report::TestCase::Outcome::Passed:
      break;
  }
  // A passed case that carries a found session is a soft find, told by the first line of its
  // output.
  if (at != nullptr)
    return line + "soft " + report::ShownText(c.output.substr(0, c.output.find('\n'))) + where +
           "\n";
  return line + "pass (" + std::to_string(Count(c, "seed.sessions")) + " sessions, " +
         std::to_string(Count(c, "seed.steps")) + " steps)\n";
}

// The fixed checks, which shard 1 ran for all.
void TakeFixed(const ShardReport& first, Merged& merged) {
  for (const report::TestSuite& suite : first.suites) {
    // Left out because MergeShards joins this suite from all shards itself.
    if (suite.name == "explore") continue;
    merged.suites.push_back(suite);
    for (const report::TestCase& c : suite.cases)
      if (c.outcome == report::TestCase::Outcome::Failed)
        merged.status = report::Worse(merged.status, report::kExitFailed);
  }
}

}  // namespace

bool ReadJUnit(std::string_view text, ShardReport& report, std::string& problem) {
  QXmlStreamReader xml(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  if (!xml.readNextStartElement() || xml.name() != QLatin1String("testsuites")) {
    problem = "no JUnit report (no <testsuites>)";
    return false;
  }
  while (xml.readNextStartElement()) {
    if (xml.name() != QLatin1String("testsuite")) {
      xml.skipCurrentElement();
      continue;
    }
    report::TestSuite suite;
    suite.name = Attribute(xml, "name");
    suite.seconds = std::atof(Attribute(xml, "time").c_str());
    while (xml.readNextStartElement()) {
      // A later suite's properties replace those of an earlier one.
      if (xml.name() == QLatin1String("properties"))
        report.properties = ReadProperties(xml);
      else if (xml.name() == QLatin1String("testcase"))
        suite.cases.push_back(ReadCase(xml));
      else
        xml.skipCurrentElement();
    }
    report.suites.push_back(std::move(suite));
  }
  // Malformed input ends the loops above just as a closing tag does, so only this test tells a
  // cut-off file from a short one. The report may be partly filled by then.
  if (xml.hasError()) {
    problem = "not well-formed XML at line " + std::to_string(xml.lineNumber()) + ": " +
              xml.errorString().toStdString();
    return false;
  }
  return true;
}

std::string MergeShards(const std::vector<ShardReport>& shards, Merged& merged) {
  if (shards.empty()) return "no shard's report";
  std::vector<int> numbers;
  // Goes first: it proves that shard 1 is there, on which the lookup of first below relies.
  if (std::string problem = Numbered(shards, numbers); !problem.empty()) return problem;
  if (std::string problem = Alike(shards); !problem.empty()) return problem;
  // numbers[i] belongs to shards[i]: given 3, 1, 2, shard 1 is shards[1].
  const ShardReport& first =
      shards[static_cast<size_t>(std::find(numbers.begin(), numbers.end(), 1) - numbers.begin())];

  // Reset only after the checks, so a refusal above leaves merged as it was; one further down
  // leaves it partly filled.
  merged = Merged();
  for (const auto& [key, value] : first.properties)
    if (key == "shard")
      merged.properties.emplace_back("shards", std::to_string(shards.size()) + ", merged");
    else
      merged.properties.emplace_back(key, value);
  TakeFixed(first, merged);
  const report::TestSuite* seeds = Suite(first, "explore");
  if (seeds == nullptr) return first.file + " holds no seed (no testsuite \"explore\")";
  report::TestSuite joined{"explore", {}, 0};
  bool judged = false;
  // Shard 1's seeds set the order, and every shard must hold a case of the same name for each of
  // them.
  for (const report::TestCase& each : seeds->cases) {
    std::vector<const report::TestCase*> cases;
    for (const ShardReport& shard : shards) {
      const report::TestCase* c = Case(Suite(shard, "explore"), each.name);
      if (c == nullptr) return shard.file + " holds no " + report::QuotedText(each.name);
      cases.push_back(c);
    }
    report::TestCase one = OneSeed(cases, merged.sessions, merged.steps);
    if (one.outcome == report::TestCase::Outcome::Failed)
      merged.status = report::Worse(merged.status, report::kExitFailed);
    // A stopped seed brings its own status and counts as judged below, so kExitNothingJudged is
    // left for runs in which each seed was a never-connected skip, or there was no seed.
    if (Stopped(one)) merged.status = report::Worse(merged.status, report::kExitBadInput);
    judged = judged || one.outcome != report::TestCase::Outcome::Skipped || Stopped(one);
    merged.lines += SeedLine(one);
    joined.seconds = std::max(joined.seconds, one.seconds);
    joined.cases.push_back(std::move(one));
  }
  if (!judged) merged.status = report::Worse(merged.status, report::kExitNothingJudged);
  merged.suites.push_back(std::move(joined));
  return {};
}

}  // namespace check
