// The JUnit XML that CI's test reporters (GitLab, Jenkins, GitHub's) read: testsuites of
// testcases, each passed, failed or skipped, with its time. Well-formed whatever the bytes of the
// names and texts.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace report {

// What the run judged and how (a name and a value each), which every testsuite carries as its
// properties, so that an archived report says which build it was.
using Properties = std::vector<std::pair<std::string, std::string>>;

struct TestCase {
  enum class Outcome { Passed, Failed, Skipped };
  std::string className, name;
  Outcome outcome = Outcome::Passed;
  std::string message;  // a failure's or a skip's, in short
  std::string text;     // a failure's whole text
  std::string output;   // what a passed case has to say (system-out)
  double seconds = 0;
  Properties properties{};  // the case's own figures, for a program that reads the file again
};

struct TestSuite {
  std::string name;
  std::vector<TestCase> cases;
  double seconds = 0;
};

std::string JUnitXml(const std::string& name, const std::vector<TestSuite>& suites,
                     const Properties& properties = {});

}  // namespace report
