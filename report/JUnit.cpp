/*
 * Builds the whole report as one string, suite by suite, and hands it to the caller. The run's
 * properties are rendered once and repeated in each suite, while a case's own sit inside its
 * testcase element. Names, messages, texts and property values pass through XmlText, so none of
 * them can add markup of its own.
 */
#include "report/JUnit.h"

#include <cstdio>

#include "report/Text.h"

namespace report {
namespace {

// Three decimals, so 0.0004 prints as 0.000; a negative time or a NaN fails the comparison and
// prints as 0.000 too.
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds >= 0 ? seconds : 0.0);
  return text;
}

// <properties> indented by `indent` blanks, or nothing.
std::string PropertiesXml(const Properties& properties, const std::string& indent) {
  // The empty result also tells JUnitXml that a passed case without output can close its tag at
  // once.
  if (properties.empty()) return {};
  std::string xml = indent + "<properties>\n";
  for (const auto& [key, value] : properties)
    xml +=
        indent + "  <property name=\"" + XmlText(key) + "\" value=\"" + XmlText(value) + "\"/>\n";
  return xml + indent + "</properties>\n";
}

}  // namespace

std::string JUnitXml(const std::string& name, const std::vector<TestSuite>& suites,
                     const Properties& properties) {
  const std::string shared = PropertiesXml(properties, "    ");
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"" + XmlText(name) + "\">\n";
  for (const TestSuite& suite : suites) {
    size_t failures = 0, skipped = 0;
    // Cases are gathered apart because the suite's opening tag, which goes out before them,
    // carries failure and skip counts known only after the loop.
    std::string cases;
    for (const TestCase& c : suite.cases) {
      cases += "    <testcase classname=\"" + XmlText(c.className) + "\" name=\"" +
               XmlText(c.name) + "\" time=\"" + Seconds(c.seconds) + "\"";
      const std::string own = PropertiesXml(c.properties, "      ");
      switch (c.outcome) {
        case TestCase::Outcome::Failed:
          ++failures;
          cases += ">\n" + own + "      <failure message=\"" + XmlText(c.message) + "\">" +
                   XmlText(c.text) + "</failure>\n    </testcase>\n";
          break;
        case TestCase::Outcome::Skipped:
          ++skipped;
          cases += ">\n" + own + "      <skipped message=\"" + XmlText(c.message) +
                   "\"/>\n    </testcase>\n";
          break;
        case TestCase::Outcome::Passed:
          if (c.output.empty() && own.empty())
            cases += "/>\n";
          else
            cases +=
                ">\n" + own +
                (c.output.empty() ? std::string()
                                  : "      <system-out>" + XmlText(c.output) + "</system-out>\n") +
                "    </testcase>\n";
          break;
      }
    }
    // The time is the suite's own figure, not a sum over its cases.
    xml += "  <testsuite name=\"" + XmlText(suite.name) + "\" tests=\"" +
           std::to_string(suite.cases.size()) + "\" failures=\"" + std::to_string(failures) +
           "\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\" time=\"" +
           Seconds(suite.seconds) + "\">\n";
    xml += shared;
    xml += cases;
    xml += "  </testsuite>\n";
  }
  return xml + "</testsuites>\n";
}

}  // namespace report
