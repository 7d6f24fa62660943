#include "report/JUnit.h"

#include <cstdio>

#include "report/Text.h"

namespace report {
namespace {

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds >= 0 ? seconds : 0.0);
  return text;
}

}  // namespace

std::string JUnitXml(const std::string& name, const std::vector<TestSuite>& suites,
                     const Properties& properties) {
  std::string shared;
  if (!properties.empty()) {
    shared = "    <properties>\n";
    for (const auto& [key, value] : properties)
      shared +=
          "      <property name=\"" + XmlText(key) + "\" value=\"" + XmlText(value) + "\"/>\n";
    shared += "    </properties>\n";
  }
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"" + XmlText(name) + "\">\n";
  for (const TestSuite& suite : suites) {
    size_t failures = 0, skipped = 0;
    std::string cases;
    for (const TestCase& c : suite.cases) {
      cases += "    <testcase classname=\"" + XmlText(c.className) + "\" name=\"" +
               XmlText(c.name) + "\" time=\"" + Seconds(c.seconds) + "\"";
      switch (c.outcome) {
        case TestCase::Outcome::Failed:
          ++failures;
          cases += ">\n      <failure message=\"" + XmlText(c.message) + "\">" + XmlText(c.text) +
                   "</failure>\n    </testcase>\n";
          break;
        case TestCase::Outcome::Skipped:
          ++skipped;
          cases += ">\n      <skipped message=\"" + XmlText(c.message) + "\"/>\n    </testcase>\n";
          break;
        case TestCase::Outcome::Passed:
          cases += c.output.empty() ? "/>\n"
                                    : ">\n      <system-out>" + XmlText(c.output) +
                                          "</system-out>\n    </testcase>\n";
          break;
      }
    }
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
