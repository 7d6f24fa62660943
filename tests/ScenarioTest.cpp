// Scenario files run against the harness on a desktop of their own, where a failing step says what
// was expected and what the dialog showed, and the report CI reads is XML.
#include <fcntl.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/Resources.h"
#include "scenario/Recorder.h"
#include "scenario/Scenario.h"
#include "tests/Scratch.h"
#include "tests/Shell.h"

namespace {

using scenario::Action;
using scenario::Parse;
using scenario::State;

// The runner on a desktop of its own, on scenarios that must fail in one way each; its folders go
// to the test program's own folder.
Ran RunScenarios(const std::string& arguments, const std::string& environment = {}) {
  return RunShell(environment + " TMPDIR='" + TestFolder() +
                  "' '" DESKTOP_SH "' '" VARNIK_SCENARIO "' " + arguments + " 2>&1");
}

std::string Write(const std::string& name, const std::string& text) {
  const std::string path = TestFolder() + "/" + name;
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

// A picture while a box is open: the dialog as the screen shows it, the box over it, and the box
// alone; where the box is in the first, its pixels are the second's.
TEST(ScenarioRun, APictureShowsTheDialogWithItsBoxOverIt) {
  const std::string file = Write("picture.scn",
                                 "start\nclick Connect\nclick Device Info.\npicture shot\n"
                                 "close box\nclick OK\nexpect exit 0\n");
  const Ran ran = RunScenarios("'" + file + "'");
  ASSERT_EQ(ran.status, 0) << ran.out;
  const std::smatch taken = [&] {
    std::smatch found;
    std::regex_search(ran.out, found,
                      std::regex("pictures: (/[^,\n]*)/shot\\.png, \\1/shot-box\\.png\n"));
    return found;
  }();
  ASSERT_FALSE(taken.empty()) << ran.out;
  const QImage dialog(QString::fromStdString(taken[1].str() + "/shot.png"));
  const QImage box(QString::fromStdString(taken[1].str() + "/shot-box.png"));
  ASSERT_FALSE(dialog.isNull() || box.isNull()) << ran.out;
  ASSERT_TRUE(box.width() < dialog.width() && box.height() < dialog.height());
  // Where the box lies over the dialog: the one place where every pixel of it is the box's.
  int places = 0;
  const QImage under = dialog.convertToFormat(QImage::Format_RGB32);
  const QImage over = box.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y + over.height() <= under.height(); ++y)
    for (int x = 0; x + over.width() <= under.width(); ++x) {
      bool same = true;
      for (int row = 0; row < over.height() && same; ++row)
        same = std::equal(reinterpret_cast<const QRgb*>(over.constScanLine(row)),
                          reinterpret_cast<const QRgb*>(over.constScanLine(row)) + over.width(),
                          reinterpret_cast<const QRgb*>(under.constScanLine(y + row)) + x);
      places += same ? 1 : 0;
    }
  EXPECT_EQ(places, 1) << "the box's area of the dialog's picture is the box";
  std::filesystem::remove_all(taken[1].str());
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
  const std::string report = TestFolder() + "/scenarios.xml";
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

// A step given a time fails when it takes longer, with the time it took; one within its time
// passes.
TEST(ScenarioRun, AStepWithinADurationFailsWithTheTimeItTook) {
  const std::string file = Write("within.scn",
                                 "sim slow=USB_Read:400\nstart\nclick Connect within 5s\n"
                                 "try click Read USB within 100ms\nclick Save .TXT within 5000ms\n"
                                 "click OK\nexpect exit 0\n");
  const Ran ran = RunScenarios("'" + file + "'");
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.out.find("FAIL (try) line   4  try click Read USB within 100ms"), std::string::npos)
      << ran.out;
  const std::regex took("it took ([0-9]+) ms, not within 100 ms");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(ran.out, match, took)) << ran.out;
  EXPECT_GE(std::stol(match[1]), 400) << "the slow read is in the time";
  EXPECT_NE(ran.out.find("ok   line   5  click Save .TXT within 5000ms"), std::string::npos)
      << ran.out;
}

// The bench's steps through the tester's commands (here varnik-sim's, as at a bench a relay's);
// a command that fails fails its step with its status; on another library without commands they
// skip with the reason.
TEST(ScenarioRun, UnplugAndPlugRunTheTestersCommands) {
  ScratchFolder scratch;
  const std::string bench =
      scratch.File("bench.scn",
                   "start\ntick Auto Connect\nclick Connect\nexpect enabled Disconnect\nunplug\n"
                   "wait disabled Disconnect\nplug\nwait enabled Disconnect\nclick OK\n"
                   "expect exit 0\n");
  const std::string sim = "'" VARNIK_SIM_TOOL "'";
  Ran ran = RunScenarios("--unplug-command \"echo pulling {pid} >&2; " + sim +
                         " unplug --pid {pid}\" --plug-command \"" + sim + " plug --pid {pid}\" '" +
                         bench + "'");
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find("ok   line   7  plug"), std::string::npos) << ran.out;
  EXPECT_TRUE(std::regex_search(ran.out, std::regex("pulling [1-9][0-9]*\n"))) << ran.out;

  ran = RunScenarios("--unplug-command 'exit 3' '" + bench + "'");
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.out.find("FAIL line   5  unplug\n             expected: unplug\n"
                         "             the command \"exit 3\" exited with status 3"),
            std::string::npos)
      << ran.out;

  // A command past its bound is ended, with what it started, and fails its step with the time.
  const std::string slow = scratch.File(
      "slow.scn", "start\nclick Connect\nunplug within 300ms\nclick OK\nexpect exit 0\n");
  const std::string started = scratch.Path() + "/started.pid";
  ran = RunScenarios("--unplug-command 'sleep 60 & echo $! >\"" + started + "\"; wait' '" + slow +
                     "'");
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_TRUE(std::regex_search(
      ran.out, std::regex("FAIL line   3  unplug within 300ms\n             expected: unplug "
                          "within 300ms\n             the command \"sleep 60 & echo .*\" did not "
                          "end within 0.3 s: it was ended, with its process group, after "
                          "[0-9]+ ms\n")))
      << ran.out;
  std::ifstream pidFile(started);
  pid_t sleeper = 0;
  ASSERT_TRUE(pidFile >> sleeper) << "the command started its sleep";
  // Ended, then reaped by whoever adopted it.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i, usleep(10000)) gone = kill(sleeper, 0) != 0;
  EXPECT_TRUE(gone) << "what the command started is ended";

  // Without commands, the simulator's own unplug and plug.
  ran = RunScenarios("'" + bench + "'");
  EXPECT_EQ(ran.status, 0) << ran.out;

  const std::string other = scratch.File(
      "other.scn", "start\nclick Connect\nclose box\nunplug\nclick OK\nexpect exit 0\n");
  ran = RunScenarios("--lib '" ALT_LIBRARY_DIR "' '" + other + "'");
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find("skip line   4  unplug\n             no --unplug-command was given, and "
                         "this run is on " ALT_LIBRARY_DIR "/libvarnik_t417.so"),
            std::string::npos)
      << ran.out;
}

// The calls an expect call, calls or no call step counts are those since the last step that
// acted; each failure gives the count and the calls it found.
// A file's size exactly, or more than a bound (a save that answers 1 and leaves an empty file
// passes expect file NAME, not bytes >0).
TEST(ScenarioRun, ExpectFileBytesIsExactOrALowerBound) {
  ScratchFolder scratch;
  const std::string file = scratch.File(
      "bytes.scn",
      "start\nclick Connect\nclick Read USB\nclick Save .DSO\nexpect file capture.dso bytes 2080\n"
      "expect file capture.dso bytes >2079\ntry expect file capture.dso bytes >2080\n"
      "click OK\nexpect exit 0\n");
  const Ran ran = RunScenarios("'" + file + "'");
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.out.find("ok   line   6  expect file capture.dso bytes >2079"), std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("FAIL (try) line   7  try expect file capture.dso bytes >2080\n"
                         "             expected: expect file capture.dso bytes >2080\n"
                         "             capture.dso has 2080 bytes"),
            std::string::npos)
      << ran.out;
}

TEST(ScenarioRun, ExpectCallsCountTheCallsSinceTheLastStepThatActed) {
  ScratchFolder scratch;
  const std::string file = scratch.File(
      "calls.scn",
      "start\nclick Connect\nexpect call USB_Open(window=*, reserved=0) = 1\n"
      "expect calls USB_Open 1\nclick Read USB\nexpect no call USB_Open\n"
      "expect calls USB_Read 1\nexpect call USB_Read(buffer=*, length=2048.0)\n"
      "try expect calls USB_Read 2\ntry expect call USB_Read(buffer=*, length=4096)\n"
      "try expect no call USB_Read\ntry expect call USB_Close\nclick OK\nexpect exit 0\n");
  const Ran ran = RunScenarios("'" + file + "'");
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.out.find("10 steps passed, 4 failed"), std::string::npos) << ran.out;
  const std::string read = "\n               USB_Read(buffer=0x";
  EXPECT_NE(ran.out.find("USB_Read was called 1 time since line 5 (click Read USB), not 2:" + read),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("USB_Read was called 1 time since line 5 (click Read USB), none as "
                         "USB_Read(buffer=*, length=4096):" +
                         read),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("USB_Read was called 1 time since line 5 (click Read USB), not 0:"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("USB_Close was not called since line 5 (click Read USB)"),
            std::string::npos)
      << ran.out;
}

// The recorder's steps for a box: the two reports with their figures as *, their other parts as
// they read (a pattern's own characters in them escaped), any other box as its text.
TEST(Recorder, AReportsFiguresAreAnyAndOtherBoxesTheirText) {
  struct Case {
    std::string text, step;
  };
  const std::vector<Case> cases = {
      {"Varnik not found!", "expect box \"Varnik not found!\""},
      {"Error", "expect box \"Error\""},
      {"1.3 KB free!", "expect box like \"* KB free!\""},
      {"4095.0 Bytes free!", "expect box like \"* Bytes free!\""},
      {"3.9 GB free!", "expect box like \"* GB free!\""},
      {"Model: T417 (simulated)\nH/W frequency: 100000000 Hz\nAnalog Channels: 2\n"
       "Digital Channels: 0\n",
       "expect box like \"Model: T417 (simulated)\\nH/W frequency: * Hz\\nAnalog Channels: "
       "*\\nDigital Channels: *\\n\""},
      // Not the report's form (a line short): its text as it is.
      {"Model: X\nH/W frequency: 1 Hz\n", "expect box \"Model: X\\nH/W frequency: 1 Hz\\n\""},
  };
  for (const Case& c : cases) EXPECT_EQ(scenario::ExpectBoxStep(c.text), c.step) << c.text;

  // A model named with a pattern's characters matches itself alone.
  const std::string odd =
      "Model: T4*7 [b]?\nH/W frequency: 5 Hz\nAnalog Channels: 1\n"
      "Digital Channels: 8\n";
  const scenario::Parsed parsed = Parse(scenario::ExpectBoxStep(odd) + "\n");
  ASSERT_EQ(parsed.steps.size(), 1u) << ::testing::PrintToString(parsed.problems);
  ASSERT_TRUE(parsed.steps[0].pattern);
  const std::string& glob = parsed.steps[0].boxText;
  EXPECT_EQ(fnmatch(glob.c_str(), odd.c_str(), 0), 0) << glob;
  const std::string otherFigures =
      "Model: T4*7 [b]?\nH/W frequency: 9 Hz\nAnalog Channels: 2\n"
      "Digital Channels: 0\n";
  EXPECT_EQ(fnmatch(glob.c_str(), otherFigures.c_str(), 0), 0) << glob;
  const std::string otherModel =
      "Model: T4x7 bb\nH/W frequency: 5 Hz\nAnalog Channels: 1\n"
      "Digital Channels: 8\n";
  EXPECT_NE(fnmatch(glob.c_str(), otherModel.c_str(), 0), 0) << glob;
}

// What the recorder writes for a change of the dialog: a box closed or opened; a change the
// dialog made by itself as a wait for its first control, bounded by how long it took, and
// expects for the rest; nothing for what an action changed.
TEST(Recorder, AChangeByItselfIsAWaitAndAnActionsIsNothing) {
  const auto control = [](const std::string& name, bool enabled, bool checkBox = false,
                          bool checked = false) {
    return scenario::Control{name, checkBox, enabled, checked, true};
  };
  scenario::View before;
  before.dialog = true;
  before.controls = {control("Connect", false), control("Disconnect", true),
                     control("Read USB", true), control("Auto Connect", true, true, true)};
  scenario::View removed = before;
  removed.controls = {control("Connect", true), control("Disconnect", false),
                      control("Read USB", false), control("Auto Connect", true, true, true)};
  using Steps = std::vector<std::string>;
  EXPECT_EQ(scenario::StepsForChange(before, removed, true, 300),
            (Steps{"wait enabled Connect", "expect disabled Disconnect, Read USB"}));
  EXPECT_EQ(scenario::StepsForChange(before, removed, true, 4200),
            (Steps{"wait enabled Connect 9s", "expect disabled Disconnect, Read USB"}));
  EXPECT_EQ(scenario::StepsForChange(before, removed, false, 300), Steps{});

  scenario::View unticked = before;
  unticked.controls[3].checked = false;
  EXPECT_EQ(scenario::StepsForChange(before, unticked, true, 0),
            Steps{"wait unticked Auto Connect"});

  scenario::View boxed = before;
  boxed.boxes = {{"varnik-dll-test", "Varnik not found!"}};
  EXPECT_EQ(scenario::StepsForChange(before, boxed, false, 0),
            Steps{"expect box \"Varnik not found!\""});
  EXPECT_EQ(scenario::StepsForChange(before, boxed, true, 0),
            (Steps{"wait box", "expect box \"Varnik not found!\""}));
  // A box closed: what its handler changed after it is the close's.
  boxed.controls = removed.controls;
  EXPECT_EQ(scenario::StepsForChange(boxed, removed, true, 0), Steps{"close box"});
  EXPECT_EQ(scenario::StepsForChange(before, before, true, 0), Steps{});
}

TEST(ScenarioRun, RefusesAFileThatIsNoScenarioAndBadUsage) {
  const std::string file = Write("not-a-scenario.scn", "start\nclik Connect\n");
  const Ran ran = RunScenarios("'" + file + "'");
  EXPECT_EQ(ran.status, 2) << ran.out;
  EXPECT_NE(ran.out.find("line 2: unknown step 'clik'"), std::string::npos) << ran.out;
  EXPECT_EQ(RunScenarios("--lib /nowhere '" + file + "'").status, 2);
  EXPECT_EQ(RunScenarios("").status, 2);
}

TEST(ScenarioRun, InputsThatAreNoScenarioAreRefusedAndTheOthersStillRun) {
  ScratchFolder scratch;
  const std::string fifo = scratch.Path() + "/fifo.scn";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = scratch.Path() + "/folder.scn";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string good = scratch.File("good.scn", "start\nclick OK\nexpect exit 0\n");
  const std::string report = scratch.Path() + "/report.xml";
  const Ran ran = RunScenarios("--junit '" + report + "' '" + folder + "' /dev/zero '" + fifo +
                               "' '" + good + "'");
  EXPECT_EQ(ran.status, 2) << ran.out;
  EXPECT_NE(ran.out.find("scenario " + folder + ": not run\n  cannot read it: it is a folder"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("scenario /dev/zero: not run\n  cannot read it: it is no plain file"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("scenario " + fifo + ": not run\n  cannot read it: it is no plain file"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("scenario " + good + ": passed, 3 steps passed"), std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("4 scenarios: 1 passed, 3 failed"), std::string::npos) << ran.out;
  QFile file(QString::fromStdString(report));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the report is written all the same";
  EXPECT_NE(file.readAll().toStdString().find("testsuite name=\"" + good + "\""),
            std::string::npos);
}

TEST(ScenarioRun, SettingsTheSimulatorDoesNotTakeFailTheStart) {
  ScratchFolder scratch;
  const std::string missing =
      scratch.File("missing.scn", "sim replay=/nonexistent/calls.log\nstart\nclick OK\n");
  const std::string unbuffered = scratch.File(
      "unbuffered.scn", "sim replay=" FIXTURES_DIR "/trace-simulator.log\nstart\nclick OK\n");
  const Ran ran = RunScenarios("'" + missing + "' '" + unbuffered + "'");
  EXPECT_EQ(ran.status, 1) << ran.out;
  // The simulator does not run as a plain one in place of a replay: the harness ends at load.
  const std::string first = Section(ran.out, missing);
  EXPECT_NE(first.find("FAIL line   2  start"), std::string::npos) << first;
  EXPECT_NE(first.find("(it ended with status 127); it wrote:\n             libvarnik_t417.so "
                       "(simulated): cannot replay: cannot read the trace /nonexistent/calls.log"),
            std::string::npos)
      << first;
  const std::string second = Section(ran.out, unbuffered);
  EXPECT_NE(second.find("FAIL line   2  start"), std::string::npos) << second;
  EXPECT_NE(second.find("was written without buffers"), std::string::npos) << second;
  // A setting the simulator ignores fails the start with its own words.
  const std::string ignored = scratch.File("ignored.scn", "start\nclick OK\n");
  const Ran odd = RunScenarios("'" + ignored + "'", "VARNIK_SIM='noise=loud'");
  EXPECT_EQ(odd.status, 1) << odd.out;
  EXPECT_NE(odd.out.find("the simulator did not take its settings:\n             VARNIK_SIM: "
                         "'noise=loud' ignored"),
            std::string::npos)
      << odd.out;
}

// Nothing judged is no pass: a scenario with no step, and one whose steps all skipped on another
// library before one acted on the dialog; beside a scenario that did act, the status is still 3.
TEST(ScenarioRun, AScenarioThatActedOnNothingIsStatusThree) {
  ScratchFolder scratch;
  const std::string empty = scratch.File("empty.scn", "# nothing but a comment\n");
  const std::string simOnly =
      scratch.File("sim-only.scn", "sim device=absent\nstart\nclick Connect\nclick OK\n");
  const std::string acted = scratch.File("acted.scn", "start\nclick OK\nexpect exit 0\n");
  Ran ran = RunScenarios("'" + empty + "'");
  EXPECT_EQ(ran.status, 3) << ran.out;
  EXPECT_NE(ran.out.find("judged nothing (no step acted on the dialog)"), std::string::npos)
      << ran.out;
  ran = RunScenarios("--lib '" ALT_LIBRARY_DIR "' '" + simOnly + "' '" + acted + "'");
  EXPECT_EQ(ran.status, 3) << ran.out;
  EXPECT_NE(ran.out.find("2 scenarios: 1 passed, 0 failed, 1 judged nothing"), std::string::npos)
      << ran.out;
  ran = RunScenarios("--junit /nonexistent/folder/report.xml '" + acted + "'");
  EXPECT_EQ(ran.status, 4) << ran.out;
}

// A harness started through a wrapper that ends or stops it once it has saved capture.txt, and
// leaves a child of its own behind (`sleep TOKEN`), which shares its process group.
std::string Wrapper(const ScratchFolder& scratch, const std::string& signal,
                    const std::string& token) {
  return scratch.File(
      "harness-" + signal + ".sh",
      // The signal reaches the harness as it is, not a sanitizer's handler of it.
      "#!/bin/sh\nexport ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0\"\n"
      "sleep " +
          token +
          " &\n( while [ ! -e capture.txt ]; do sleep 0.1; done; sleep 1; "
          "kill -" +
          signal + " $$ ) &\nexec '" HARNESS "'\n",
      true);
}

bool Running(const std::string& commandLine) {
  return std::system(("pgrep -f -x '" + commandLine + "' >/dev/null").c_str()) == 0;
}

TEST(ScenarioRun, AWaitEndsAsSoonAsTheHarnessEndsOrStops) {
  ScratchFolder scratch;
  const std::string file = scratch.File(
      "wait.scn", "start\nclick Connect\nclick Read USB\nclick Save .TXT\nwait box 60s\n");
  const struct {
    const char* signal;
    const char* token;
    const char* said;
  } cases[] = {{"SEGV", "3617.25", "the harness was ended by Segmentation fault"},
               {"STOP", "3617.5", "the harness was stopped by signal 19 (Stopped (signal))"}};
  for (const auto& c : cases) {
    const Ran ran =
        RunScenarios("--harness '" + Wrapper(scratch, c.signal, c.token) + "' '" + file + "'");
    EXPECT_EQ(ran.status, 1) << ran.out;
    EXPECT_NE(ran.out.find("FAIL line   5  wait box 60s\n             expected: wait box 60s\n"
                           "             " +
                           std::string(c.said)),
              std::string::npos)
        << ran.out;
    EXPECT_FALSE(Running(std::string("sleep ") + c.token))
        << "the wrapper's child outlived the run";
  }
}

// Every process of a run, found by the unpredictable temporary folder that all of them inherit.
std::vector<pid_t> ProcessesWith(const std::string& environment) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find(environment + '\0') != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

pid_t Spawn(const std::vector<std::string>& words, const std::string& tmpdir) {
  const pid_t child = fork();
  if (child == 0) {
    setenv("TMPDIR", tmpdir.c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 300; ++i) {
    if (done()) return true;
    usleep(100 * 1000);
  }
  return done();
}

// SIGINT, SIGTERM and SIGHUP to the runner, or to the desktop script around it, end every process
// the run started and leave no folder behind.
TEST(ScenarioRun, ASignalEndsEverythingTheRunStarted) {
  ScratchFolder scratch;
  const std::string file = scratch.File("long.scn", "start\nwait box 60s\n");
  const std::string wrapper =
      scratch.File("harness.sh", "#!/bin/sh\nsleep 3617.75 &\nexec '" HARNESS "'\n", true);
  const struct {
    int signal;
    bool toDesktop;  // the signal goes to desktop.sh rather than to the runner
  } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false},
               {SIGTERM, true}, {SIGINT, true},   {SIGHUP, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) +
                 (c.toDesktop ? " to desktop.sh" : " to the runner"));
    const std::string tmpdir = scratch.Path() + "/tmp-" + std::to_string(c.signal) +
                               (c.toDesktop ? "-desktop" : "-runner");
    ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
    const pid_t desktop = Spawn({DESKTOP_SH, VARNIK_SCENARIO, "--harness", wrapper, file}, tmpdir);
    ASSERT_TRUE(WaitFor([] { return Running("sleep 3617.75"); })) << "the harness did not start";
    pid_t runner = 0;
    for (const pid_t pid : ProcessesWith("TMPDIR=" + tmpdir)) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
      std::string first;
      std::getline(in, first, '\0');
      if (first == VARNIK_SCENARIO) runner = pid;
    }
    ASSERT_GT(runner, 0);
    usleep(500 * 1000);  // into the wait
    kill(c.toDesktop ? desktop : runner, c.signal);
    int status = 0;
    ASSERT_EQ(waitpid(desktop, &status, 0), desktop);
    EXPECT_TRUE(WaitFor([&] { return ProcessesWith("TMPDIR=" + tmpdir).empty(); }))
        << ProcessesWith("TMPDIR=" + tmpdir).size() << " processes left";
    EXPECT_FALSE(Running("sleep 3617.75"));
    for (const auto& left : std::filesystem::directory_iterator(tmpdir))
      ADD_FAILURE() << "left behind: " << left.path();
    for (const pid_t pid : ProcessesWith("TMPDIR=" + tmpdir)) kill(pid, SIGKILL);
  }
}

}  // namespace
