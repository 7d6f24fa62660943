// Scenario files as a tester writes them: read into steps (or refused, naming the line), and run
// against the harness on a desktop of their own, where a failing step says what was expected and
// what the dialog showed, and the report CI reads is XML.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QXmlStreamReader>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "scenario/Scenario.h"

namespace {

using scenario::Action;
using scenario::Parse;
using scenario::State;

TEST(ScenarioFile, ReadsEveryKindOfStep) {
  const scenario::Parsed parsed = Parse(
      "# a comment line\n"
      "sim device=absent model=\"a b\"\n"
      "start\n"
      "click Connect   # a comment after a step\n"
      "expect box \"Varnik not found!\"\n"
      "expect box \"varnik-dll-test\" \"two\\nlines \\\"quoted\\\" \\\\ # not a comment\"\n"
      "expect box like \"* free!\"\n"
      "close box\n"
      "expect enabled Connect, Get Free Mem, Auto Connect, OK\n"
      "try expect disabled Read USB\n"
      "tick Auto Connect\n"
      "sim set fail.next=1\n"
      "sim unplug\n"
      "wait enabled Disconnect 5s\n"
      "wait box 0.5s\n"
      "expect file capture.txt lines 1025\n"
      "expect file \"cap ture.dso\" bytes 2080\n"
      "expect no file capture.dsz\n"
      "expect call USB_Read\n"
      "expect exit 0 3s\n");
  ASSERT_TRUE(parsed.problems.empty()) << parsed.problems.front();
  ASSERT_EQ(parsed.steps.size(), 19u);
  const auto& s = parsed.steps;
  EXPECT_EQ(s[0].action, Action::SimSettings);
  EXPECT_EQ(s[0].settings, "device=absent model=\"a b\"") << "as the simulator reads it";
  EXPECT_EQ(s[0].line, 2);
  EXPECT_EQ(s[2].names, std::vector<std::string>{"Connect"});
  EXPECT_EQ(s[3].boxText, "Varnik not found!");
  EXPECT_TRUE(s[3].caption.empty());
  EXPECT_EQ(s[4].caption, "varnik-dll-test");
  EXPECT_EQ(s[4].boxText, "two\nlines \"quoted\" \\ # not a comment");
  EXPECT_TRUE(s[5].pattern);
  EXPECT_EQ(s[5].boxText, "* free!");
  EXPECT_EQ(s[6].action, Action::CloseBox);
  EXPECT_EQ(s[7].names,
            (std::vector<std::string>{"Connect", "Get Free Mem", "Auto Connect", "OK"}));
  EXPECT_TRUE(s[8].tried);
  EXPECT_EQ(s[8].state, State::Disabled);
  EXPECT_EQ(s[8].text, "expect disabled Read USB");
  EXPECT_EQ(s[9].action, Action::Tick);
  EXPECT_EQ(s[10].settings, "fail.next=1");
  EXPECT_EQ(s[11].action, Action::SimUnplug);
  EXPECT_EQ(s[12].names, std::vector<std::string>{"Disconnect"});
  EXPECT_EQ(s[12].boundMs, 5000);
  EXPECT_EQ(s[13].action, Action::WaitBox);
  EXPECT_EQ(s[13].boundMs, 500);
  EXPECT_EQ(s[14].measure, "lines");
  EXPECT_EQ(s[14].count, 1025);
  EXPECT_EQ(s[15].names, std::vector<std::string>{"cap ture.dso"});
  EXPECT_EQ(s[15].measure, "bytes");
  EXPECT_EQ(s[16].action, Action::ExpectNoFile);
  EXPECT_EQ(s[17].names, std::vector<std::string>{"USB_Read"});
  EXPECT_EQ(s[18].count, 0);
  EXPECT_EQ(s[18].boundMs, 3000);
}

TEST(ScenarioFile, ALineThatIsNoStepIsNamedWithWhatIsWrong) {
  const std::map<std::string, std::string> bad = {
      {"clik Connect", "unknown step 'clik'"},
      {"expect box Varnik", "a quoted text is expected"},
      {"expect box \"open", "a quote that is never closed"},
      {"expect box \"tab\\t\"", "unknown escape \\t"},
      {"expect box \"a\" \"b\" \"c\"", "after the box's text"},
      {"wait enabled", "wait box [Ns]"},
      {"wait enabled Disconnect 5min", ""},  // a name, not a bound: taken as it stands
      {"expect call USB_Fly", "none of the library's 17 functions"},
      {"expect file capture.txt lines many", "lines N or bytes N"},
      {"expect exit", "expect exit takes a status"},
      {"start now", "start takes nothing"},
      {"expect enabled Connect,, OK", "separated by commas"},
      {"sim", "sim takes KEY=VALUE settings"},
      {"close the box", "close box"},
  };
  for (const auto& [line, problem] : bad) {
    const scenario::Parsed parsed = Parse("start\n" + line + "\n");
    if (problem.empty()) {
      EXPECT_TRUE(parsed.problems.empty()) << line;
      continue;
    }
    ASSERT_EQ(parsed.problems.size(), 1u) << line;
    EXPECT_EQ(parsed.problems[0].rfind("line 2: ", 0), 0u) << parsed.problems[0];
    EXPECT_NE(parsed.problems[0].find(problem), std::string::npos) << parsed.problems[0];
  }
}

TEST(ScenarioFile, QuotingUndoesUnquoting) {
  for (const std::string text : {"", "plain", "two\nlines", "\"q\" and \\", "# hash"})
    EXPECT_EQ(scenario::Unquoted(scenario::Quoted(text)), text);
}

// The runner on a desktop of its own, on scenarios that must fail in one way each.
struct Ran {
  int status = -1;
  std::string out;
};

Ran RunScenarios(const std::string& arguments) {
  Ran ran;
  const std::string command = "'" DESKTOP_SH "' '" VARNIK_SCENARIO "' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  char chunk[4096];
  while (pipe != nullptr && std::fgets(chunk, sizeof chunk, pipe) != nullptr) ran.out += chunk;
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::string Write(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "/" + name;
  std::ofstream(path) << text;
  return path;
}

// The part of the output that one scenario printed.
std::string Section(const std::string& out, const std::string& file) {
  const size_t start = out.find("scenario " + file + " (");
  if (start == std::string::npos) return {};
  const size_t end = out.find("scenario " + file + ": ", start);
  return out.substr(start, end == std::string::npos ? std::string::npos : end - start + 200);
}

TEST(ScenarioRun, AFailingStepSaysWhatWasExpectedAndWhatTheDialogShowed) {
  const std::string wrongBox = Write("wrong-box.scn",
                                     "sim device=absent\nstart\nclick Connect\n"
                                     "expect box \"Varnik found!\"\nclick OK\n");
  const std::string wrongState =
      Write("wrong-state.scn", "start\nexpect enabled Connect, Read USB\nclick OK\n");
  const std::string missingFile = Write("missing-file.scn",
                                        "start\nclick Connect\nclick Read USB\nclick Save .TXT\n"
                                        "expect file capture.dso\nclick OK\n");
  const std::string tried =
      Write("tried.scn", "start\ntry expect box \"none\"\nclick OK\nexpect exit 0\n");
  const std::string badSetting = Write("bad-setting.scn", "sim device=gone\nstart\n");
  const std::string badLiveSetting =
      Write("bad-live-setting.scn", "start\nsim set fail.next=-1\nclick OK\n");
  const std::string report = ::testing::TempDir() + "/scenarios.xml";
  const Ran ran =
      RunScenarios("--junit '" + report + "' '" + wrongBox + "' '" + wrongState + "' '" +
                   missingFile + "' '" + tried + "' '" + badSetting + "' '" + badLiveSetting + "'");
  EXPECT_EQ(ran.status, 1) << ran.out;

  const std::string box = Section(ran.out, wrongBox);
  EXPECT_NE(box.find("FAIL line   4  expect box \"Varnik found!\""), std::string::npos) << box;
  EXPECT_NE(box.find("the box says \"Varnik not found!\""), std::string::npos) << box;
  EXPECT_NE(box.find("pictures: /"), std::string::npos) << box;
  EXPECT_NE(box.find("1 not run"), std::string::npos) << "the step after it did not run\n" << box;

  const std::string state = Section(ran.out, wrongState);
  EXPECT_NE(state.find("Read USB is disabled"), std::string::npos) << state;
  EXPECT_NE(state.find("the dialog showed: enabled OK, Connect, Get Free Mem, Auto Connect"),
            std::string::npos)
      << state;

  EXPECT_NE(Section(ran.out, missingFile).find("no file capture.dso"), std::string::npos)
      << ran.out;

  const std::string goesOn = Section(ran.out, tried);
  EXPECT_NE(goesOn.find("FAIL (try) line   2"), std::string::npos) << goesOn;
  EXPECT_NE(goesOn.find("ok   line   4  expect exit 0"), std::string::npos) << goesOn;

  EXPECT_NE(Section(ran.out, badSetting).find("'device=gone' ignored: device takes"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(Section(ran.out, badLiveSetting).find("the simulator refuses: set: 'fail.next=-1'"),
            std::string::npos)
      << ran.out;

  // The report, read as XML: a testsuite per scenario, a testcase per step run, a failure each.
  QFile file(QString::fromStdString(report));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << report;
  QXmlStreamReader xml(&file);
  int suites = 0, cases = 0, failures = 0;
  std::map<std::string, int> failuresOf;
  std::string suite;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("testsuite")) {
      ++suites;
      suite = xml.attributes().value(QLatin1String("name")).toString().toStdString();
    }
    if (xml.name() == QLatin1String("testcase")) ++cases;
    if (xml.name() == QLatin1String("failure")) {
      ++failures;
      ++failuresOf[suite];
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(suites, 6);
  EXPECT_EQ(failures, 6);
  EXPECT_EQ(failuresOf[tried], 1);
  EXPECT_EQ(cases, 4 + 2 + 5 + 4 + 1 + 2) << "each step run, up to the failing one";
}

TEST(ScenarioRun, OnAnotherLibrarySimStepsSkipWithTheRestOfTheScenario) {
  const std::string file = Write("other-library.scn",
                                 "start\nclick Connect\nexpect box \"Varnik not found!\"\n"
                                 "close box\nsim unplug\nclick OK\n");
  const Ran ran = RunScenarios("--lib '" ALT_LIBRARY_DIR "' '" + file + "'");
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find("skip line   5  sim unplug"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("needs the simulated instrument"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("skip line   6  click OK\n             as line 5 skipped"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("4 steps passed, 0 failed, 2 skipped"), std::string::npos) << ran.out;
}

TEST(ScenarioRun, RefusesAFileThatIsNoScenarioAndBadUsage) {
  const std::string file = Write("not-a-scenario.scn", "start\nclik Connect\n");
  const Ran ran = RunScenarios("'" + file + "'");
  EXPECT_EQ(ran.status, 2) << ran.out;
  EXPECT_NE(ran.out.find("line 2: unknown step 'clik'"), std::string::npos) << ran.out;
  EXPECT_EQ(RunScenarios("--lib /nowhere '" + file + "'").status, 2);
  EXPECT_EQ(RunScenarios("").status, 2);
}

}  // namespace
