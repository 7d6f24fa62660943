// The run's reports: a line per check and a summary for the terminal, and the JUnit XML that CI
// systems read.
#include <algorithm>
#include <string>

#include "check/Runner.h"
#include "report/JUnit.h"
#include "report/Text.h"

namespace check {

std::string ReportLine(const Outcome& o) {
  const CheckInfo* info = InfoNamed(o.name);
  // Every field as the tool's other texts are shown: a figure, a reason or a detail may hold what
  // the library gave (a folder's name, the loader's message), and a name may be a stray's.
  const auto pad = [](std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
  };
  std::string text = pad(report::ShownText(o.group), 13) + " " +
                     pad(report::ShownText(o.name), 31) + " " +
                     pad(o.waived.empty() ? VerdictName(o.verdict) : "waived", 5) + " " +
                     report::ShownText(o.figure);
  if (!o.reason.empty())
    text += (o.figure.empty() ? "" : "  ") + std::string("(") + report::ShownText(o.reason) + ")";
  else if (info != nullptr)
    text += (o.figure.empty() ? "" : "  ") + std::string("[") + info->rule + "]";
  if (!o.waived.empty())
    text += std::string("  waived ") + VerdictName(o.verdict) + ": " + report::ShownText(o.waived);
  text += "\n";
  for (const std::string& detail : o.details)
    text += std::string(14, ' ') + report::ShownText(detail) + "\n";
  return text;
}

std::string TextReport(const std::vector<Outcome>& outcomes) {
  std::string text;
  for (const Outcome& o : outcomes) text += ReportLine(o);
  return text + Summary(outcomes);
}

std::string Summary(const std::vector<Outcome>& outcomes) {
  int counts[4] = {0, 0, 0, 0}, waived = 0;
  for (const Outcome& o : outcomes)
    ++(o.waived.empty() ? counts[static_cast<int>(o.verdict)] : waived);
  return std::to_string(outcomes.size()) + " checks: " + std::to_string(counts[0]) + " passed, " +
         std::to_string(counts[1]) + " warned, " + std::to_string(counts[2]) + " failed, " +
         std::to_string(counts[3]) + " skipped" +
         (waived > 0 ? ", " + std::to_string(waived) + " waived" : "") + "\n";
}

bool Failed(const std::vector<Outcome>& outcomes) {
  return std::any_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) {
    return o.verdict == Verdict::Fail && o.waived.empty();
  });
}

namespace {

// One check as a JUnit testcase: a fail its failure, a skip its reason, a warn in its output.
report::TestCase CaseOf(const Outcome& o) {
  report::TestCase c{o.group, o.name, report::TestCase::Outcome::Passed, {}, {}, {}, o.seconds};
  const CheckInfo* info = InfoNamed(o.name);
  std::string said = o.figure + (o.reason.empty() ? "" : " (" + o.reason + ")");
  for (const std::string& detail : o.details) said += "\n" + detail;
  if (!o.waived.empty()) {
    // Waived: it passes, saying what it was and what waives it.
    c.output = "waived (" + o.waived + "): " + VerdictName(o.verdict) + ": " + said;
  } else if (o.verdict == Verdict::Fail) {
    c.outcome = report::TestCase::Outcome::Failed;
    c.message = o.reason;
    c.text = (info != nullptr ? std::string(info->rule) + ": " : "") + said;
  } else if (o.verdict == Verdict::Skip) {
    c.outcome = report::TestCase::Outcome::Skipped;
    c.message = o.reason;
  } else {
    c.output = o.verdict == Verdict::Warn ? "warning: " + said : said;
  }
  return c;
}

}  // namespace

std::vector<report::TestSuite> JUnitSuites(const std::vector<Outcome>& outcomes) {
  std::vector<report::TestSuite> suites;
  for (const std::string& group : Groups()) {
    report::TestSuite suite{group, {}, 0};
    for (const Outcome& o : outcomes) {
      if (o.group != group) continue;
      suite.seconds += o.seconds;
      suite.cases.push_back(CaseOf(o));
    }
    if (!suite.cases.empty()) suites.push_back(std::move(suite));
  }
  return suites;
}

std::string JUnitReport(const std::vector<Outcome>& outcomes, const std::string& library,
                        const report::Properties& properties) {
  return report::JUnitXml("varnik-check " + library, JUnitSuites(outcomes), properties);
}

}  // namespace check
