// varnik-check --record-baseline and --against as a tester of a vendor build runs them: four
// faulty builds that pass every fixed check under --strict part from a correct build's baseline
// at the step where their fault shows; a build agrees with its own baseline, and two correct
// builds that differ only in their figures agree (another model text once accepted); a damaged
// or foreign baseline is refused. Seeds and sessions are fixed counts.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "check/Against.h"
#include "check/Baseline.h"
#include "check/Observe.h"
#include "tests/JUnitCases.h"
#include "tests/Scratch.h"
#include "tests/Shell.h"

namespace {

// A bench of the test libraries' own: the instrument is out while the file exists.
struct Bench {
  ScratchFolder folder;
  std::string file = folder.Path() + "/unplugged";
  std::string Environment() const { return "BROKEN_PLUG_FILE='" + file + "' "; }
  std::string Commands() const {
    return "--unplug-command 'touch " + file + "' --plug-command 'rm -f " + file + "' ";
  }
};

// varnik-check run in the tests' own scratch folder, where it writes its scenarios.
Ran Check(const std::string& arguments, const std::string& environment = {}) {
  return RunShell("cd '" + TestFolder() + "' && " + environment + "'" VARNIK_CHECK "' " +
                  arguments + " 2>&1");
}

// The correct build's baseline of seed 1, 25 sessions, with the bench.
std::string RecordCorrect(const Bench& bench, const std::string& name, int sessions = 25) {
  const std::string file = bench.folder.Path() + "/" + name;
  const Ran recorded =
      Check("--record-baseline '" + file + "' --seeds 1 --sessions " + std::to_string(sessions) +
                " " + bench.Commands() + "'" BROKEN_DIR "/keeps_contract'",
            bench.Environment());
  EXPECT_EQ(recorded.status, 0) << recorded.out;
  return file;
}

TEST(Against, EachFaultyBuildPartsAtTheStepWhereItsFaultShows) {
  const Bench bench;
  const std::string baseline = RecordCorrect(bench, "release.base");
  struct Faulty {
    const char* variant;
    const char* where;  // the report's line of the first divergence
    const char* now;    // what the new build did there
  };
  const std::vector<Faulty> kFaulty = {
      {"stale_after_reconnect", "parts at session 8, step 105 (click Read USB), call:",
       "new:      call: USB_Read(buffer=*, length=2048) = nonzero, the capture before\n"},
      {"ch2_stuck_from_second_cycle", "parts at session 16, step 92 (click Save .DSO), call:",
       "new:      call: USB_Active_AnalogChannels() = 2\n"},
      {"model_after_replug", "parts at session 5, step 20 (click Device Info.), box:",
       "new:      box: varnik-dll-test: Model: Broken T4\\x7f\\r\\n"},
      {"slow_eighth_read", "parts at session 16, step 52 (click Read USB), call:",
       "new:      call: USB_Read(buffer=*, length=2048) = nonzero, a new capture (slow)\n"},
  };
  for (const Faulty& faulty : kFaulty) {
    SCOPED_TRACE(faulty.variant);
    std::remove(bench.file.c_str());
    const std::string junit = bench.folder.Path() + "/against.xml";
    const Ran run = Check("--against '" + baseline + "' --junit '" + junit + "' " +
                              bench.Commands() + "'" BROKEN_DIR "/" + faulty.variant + "'",
                          bench.Environment());
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("\nPARTS seed 1: " + std::string(faulty.where)), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(faulty.now), std::string::npos) << run.out;
    // From a file, the release's library is not at hand to replay candidates on.
    EXPECT_NE(run.out.find("\n  not shrunk: the baseline is a file: give the release's library "
                           "to shrink it\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nthe scenario: against-1.scn\n"), std::string::npos) << run.out;
    const Cases cases = JUnitCases(junit);
    ASSERT_EQ(cases.size(), 2u);
    EXPECT_TRUE(cases[1].failed) << cases[1].name;
    EXPECT_NE(cases[1].text.find(faulty.where), std::string::npos) << cases[1].text;
  }
}

TEST(Against, ABuildAgreesWithItsOwnBaselineAndAGoodOneThatDiffersInFigures) {
  const Bench bench;
  const std::string baseline = RecordCorrect(bench, "release.base", 12);
  const std::string commands = bench.Commands() + "'" BROKEN_DIR "/keeps_contract'";
  const Ran again = Check("--against '" + baseline + "' " + commands, bench.Environment());
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("\nseed 1: agrees (12 sessions)\nagainst: AGREES: 0 of 1 seeds part, "
                           "0 verdicts changed (0 worse), 0 differences accepted\n"),
            std::string::npos)
      << again.out;

  // Another model text parts at the first Device Info. box, and passes once accepted.
  const std::string model = bench.Environment() + "BROKEN_MODEL='T417 rev B' ";
  const Ran other = Check("--against '" + baseline + "' " + commands, model);
  EXPECT_EQ(other.status, 1) << other.out;
  EXPECT_NE(other.out.find("(click Device Info.), box:"), std::string::npos) << other.out;
  const std::string accept = bench.folder.File(
      "accept.txt", "# the new revision's name\nclick Device Info. | box | T417-88: rev B\n");
  const Ran accepted =
      Check("--against '" + baseline + "' --accept '" + accept + "' " + commands, model);
  EXPECT_EQ(accepted.status, 0) << accepted.out;
  EXPECT_NE(accepted.out.find("against: AGREES: "), std::string::npos) << accepted.out;
  EXPECT_EQ(accepted.out.find(" 0 differences accepted"), std::string::npos) << accepted.out;

  // The simulator on another waveform with other noise agrees with its default's baseline.
  const std::string sim = "--unplug-command \"'" VARNIK_SIM_TOOL
                          "' unplug --pid {pid} >/dev/null\" --plug-command \"'" VARNIK_SIM_TOOL
                          "' plug --pid {pid} >/dev/null\" '" SIMULATOR "'";
  const std::string simBase = bench.folder.Path() + "/sim.base";
  ASSERT_EQ(Check("--record-baseline '" + simBase + "' --seeds 2 --sessions 8 " + sim).status, 0);
  const Ran figures = Check("--against '" + simBase + "' " + sim,
                            "VARNIK_SIM='ch1=triangle ch2=dc noise=0.2 seed=5' ");
  EXPECT_EQ(figures.status, 0) << figures.out;
  EXPECT_NE(figures.out.find("\nseed 2: agrees (8 sessions)\n"), std::string::npos) << figures.out;
  // ... and held to their exact values, they part.
  const Ran exact = Check("--against '" + simBase + "' --exact " + sim,
                          "VARNIK_SIM='ch1=triangle ch2=dc noise=0.2 seed=5' ");
  EXPECT_EQ(exact.status, 1) << exact.out;
}

TEST(Against, GoesWithTheGateInOneReportAndOneJUnitFile) {
  const Bench bench;
  const std::string junit = bench.folder.Path() + "/gate.xml";
  // The release's library as the baseline: recorded first, the divergence shrunk on both.
  const Ran run =
      Check("--gate --seeds 1 --sessions 10 --against '" BROKEN_DIR "/keeps_contract' --junit '" +
                junit + "' " + bench.Commands() + "'" BROKEN_DIR "/stale_after_reconnect'",
            bench.Environment());
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("\nrun: --gate --against\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nbaseline.library.sha256: "), std::string::npos) << run.out;
  // The gate's own parts pass: only the comparison finds the stale capture.
  EXPECT_NE(run.out.find("\ngate: seed 1: pass (10 sessions, "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nPARTS seed 1: parts at session 8, step 105 (click Read USB), call:"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("runs on both builds (no step of them can be left out)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\ngate: against " BROKEN_DIR "/keeps_contract: PARTS\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\ngate: FAILED (status 1): 1 seeds, 10 sessions, "), std::string::npos)
      << run.out;
  const JUnitRead read = ReadJUnit(junit);
  EXPECT_EQ(read.properties.at("run"), "--gate --against");
  ASSERT_GE(read.cases.size(), 4u);
  const Case& explored = read.cases[read.cases.size() - 3];
  const Case& verdicts = read.cases[read.cases.size() - 2];
  const Case& held = read.cases.back();
  EXPECT_EQ(explored.name, "seed 1");
  EXPECT_FALSE(explored.failed);
  EXPECT_EQ(verdicts.name, "verdicts");
  EXPECT_FALSE(verdicts.failed) << verdicts.text;
  EXPECT_EQ(held.name, "seed 1");
  EXPECT_TRUE(held.failed);
  const std::string said = "the scenario (against-1.scn):\n";
  ASSERT_NE(held.text.find(said + "# Found by varnik-check --against "), std::string::npos)
      << held.text;
  EXPECT_EQ(held.text.substr(held.text.find(said) + said.size()),
            FileText(TestFolder() + "/against-1.scn"));

  // A good build held to its own baseline passes the gate, on the baseline's seeds and sessions.
  const std::string baseline = RecordCorrect(bench, "release.base", 4);
  const Ran agrees = Check(
      "--gate --against '" + baseline + "' " + bench.Commands() + "'" BROKEN_DIR "/keeps_contract'",
      bench.Environment());
  EXPECT_EQ(agrees.status, 0) << agrees.out;
  EXPECT_NE(agrees.out.find("\ngate: seed 1: pass (4 sessions, "), std::string::npos) << agrees.out;
  EXPECT_NE(agrees.out.find("\nseed 1: agrees (4 sessions)\n"), std::string::npos) << agrees.out;
  EXPECT_NE(agrees.out.find("\ngate: PASSED (status 0): 1 seeds, 4 sessions, "), std::string::npos)
      << agrees.out;
}

// The gate is strict, the baseline was not: a warn-level property that --strict makes a fail
// fails the gate's own seed, but the comparison judges sessions as the baseline was recorded,
// so a build still agrees with its own baseline.
TEST(Against, UnderTheGateABuildStillAgreesWithItsOwnBaseline) {
  const Bench bench;
  const std::string baseline = bench.folder.Path() + "/stuck.base";
  const std::string library = bench.Commands() + "'" BROKEN_DIR "/ch2_stuck_from_second_cycle'";
  ASSERT_EQ(Check("--record-baseline '" + baseline + "' --seeds 1 --sessions 3 " + library,
                  bench.Environment())
                .status,
            0);
  const Ran run = Check("--gate --against '" + baseline + "' " + library, bench.Environment());
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("\ngate: seed 1: FAIL explore.channels in USB_Active_AnalogChannels"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nseed 1: agrees (3 sessions)\n"), std::string::npos) << run.out;
}

// The gate's fixed run is under --strict: a warn it made a fail compares as the warn the
// baseline kept, while a check that really got worse still shows.
TEST(Against, AWarnStrictMadeAFailComparesAsAWarn) {
  check::Baseline baseline;
  baseline.fixed = {{"A", "warn", "3 s"}, {"B", "pass", "1"}, {"C", "pass", "1"}};
  const std::string strict = check::kStrictFail;
  const std::vector<check::Outcome> now = {
      {"g", "A", check::Verdict::Fail, "3 s", strict + "slow"},
      {"g", "B", check::Verdict::Fail, "2", strict + "odd"},
      {"g", "C", check::Verdict::Fail, "0", "crashed"},
  };
  check::CompareOptions options;
  options.fixed = &now;
  const check::Comparison c =
      check::Compare(baseline, "/nonexistent/lib.so", check::CheckOptions{}, options, stderr);
  ASSERT_EQ(c.verdicts.size(), 2u);
  EXPECT_EQ(c.verdicts[0].name, "B");
  EXPECT_EQ(c.verdicts[0].now, "warn");
  EXPECT_TRUE(c.verdicts[0].worse);
  EXPECT_EQ(c.verdicts[1].name, "C");
  EXPECT_EQ(c.verdicts[1].now, "fail");
  EXPECT_TRUE(c.verdicts[1].worse);
  EXPECT_TRUE(check::Parted(c));
}

TEST(Against, ADamagedOrForeignBaselineIsRefused) {
  const Bench bench;
  const std::string baseline = RecordCorrect(bench, "release.base", 2);
  const std::string text = FileText(baseline);
  ASSERT_GT(text.size(), 200u);
  std::string changed = text;
  changed[changed.size() / 2] ^= 1;
  const std::vector<std::pair<std::string, std::string>> kFiles = {
      {text.substr(0, text.size() - 100), "damaged: it does not end in its digest (cut short?)"},
      {changed, "damaged: its lines are not those its digest was made of"},
      {"varnik-check baseline 2\n" + text.substr(text.find('\n') + 1),
       "a baseline of format version 2; this varnik-check reads version 1"},
      {"library: x\n", "not a baseline"},
  };
  for (const auto& [bytes, said] : kFiles) {
    const std::string file = bench.folder.File("bad.base", bytes);
    const Ran run = Check("--against '" + file + "' '" BROKEN_DIR "/keeps_contract'");
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("varnik-check: " + file + ": " + said + "\n"), std::string::npos)
        << run.out;
  }
  // Other seeds or counts than asked for hold the build to other sessions.
  for (const std::string& asked : {std::string("--seeds 7"), std::string("--sessions 3")}) {
    const Ran run =
        Check("--against '" + baseline + "' " + asked + " '" BROKEN_DIR "/keeps_contract'");
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find(": a baseline of "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("holding seed"), std::string::npos) << run.out;
  }
}

// The forms: what two good builds share, and what parts a faulty one.
TEST(Observe, FormsKeepWhatTwoGoodBuildsShare) {
  check::Observer observer;
  const auto read = [](uint64_t digest, double ms = 1) {
    check::Answer a{check::Function::USB_Read,
                    digest != 0 ? 1.0 : 0.0,
                    nullptr,
                    digest != 0 ? "1" : "0",
                    "USB_Read(buffer=0x7f00aa10 {length=2048 crc32=0x1234 first=00}, length=2048)",
                    ms,
                    digest};
    return a;
  };
  check::StepSeen seen;
  seen.calls = {read(7), read(7), read(9, 150), read(0)};
  check::Answer memory{check::Function::UTIL_GetFreeMemory,
                       3.0 * 1024 * 1024,
                       nullptr,
                       "3145728",
                       "UTIL_GetFreeMemory()",
                       0,
                       0};
  seen.calls.push_back(memory);
  for (const double t : {0.0, 0.01, 0.02, 0.02}) {
    check::Answer time{check::Function::UTIL_GetSampleTime, t, nullptr, std::to_string(t),
                       "UTIL_GetSampleTime(index=0)",       0, 0};
    seen.calls.push_back(time);
  }
  seen.control = 1004;  // Get Free Mem: its box's figure by its range
  seen.boxes = {"varnik-dll-test: 3.0 MB free!"};
  seen.files = {{"capture.txt", true, 300, 3}, {"capture.dso", false, 0, -1}};
  const std::vector<check::Fact> facts = observer.Facts(seen);
  std::vector<std::string> forms;
  for (const check::Fact& fact : facts) forms.push_back(fact.key + ": " + fact.form);
  const std::string call = "call: USB_Read(buffer=*, length=2048) = ";
  EXPECT_EQ(forms,
            (std::vector<std::string>{
                call + "nonzero, a new capture", call + "nonzero, the capture before",
                call + "nonzero, a new capture (slow)", call + "0",
                "call: UTIL_GetFreeMemory() = MiB", "call: UTIL_GetSampleTime x4 not increasing",
                "controls: ", "box: varnik-dll-test: # MB free!",
                "file capture.txt: present, not empty, 3 lines", "file capture.dso: absent"}));
  EXPECT_EQ(facts[0].exact, call.substr(6) + "1 capture 0000000000000007");
  EXPECT_EQ(facts[7].exact, "varnik-dll-test: 3.0 MB free!");
}

TEST(Baseline, ReadsBackAndTheFirstDivergenceIsNamed) {
  check::Baseline b;
  b.head = {{"library", "/x/lib\tname"}, {"varnik-check", "1.0.0.1"}};
  b.sessions = 1;
  b.steps = 30;
  b.fixed = {{"USB_Read.repeat", "warn", "5 of 5 read"}};
  check::ExploreStep connect{check::ExploreStep::Kind::Click, 1000, true, 2};
  connect.seen = {{"call", "USB_Open(window=*, reserved=0) = 1", "exact\nwith a line"},
                  {"controls", "Connect disabled", "Connect disabled"}};
  b.seeds = {{1, {{42, 1, {connect, {check::ExploreStep::Kind::Unplug}}, ""}}}};
  const std::string text = check::BaselineText(b);
  const auto read = check::ReadBaseline(text);
  ASSERT_TRUE(read) << read.Problem();
  EXPECT_EQ(check::BaselineText(*read), text);
  EXPECT_EQ(read->seeds[0].sessions[0].steps[0].seen[0].exact, "exact\nwith a line");

  const check::RecordedSession& was = read->seeds[0].sessions[0];
  int accepted = 0;
  EXPECT_FALSE(check::FirstDivergence(was, was, false, {}, accepted));
  check::RecordedSession now = was;
  now.steps[0].seen[0].exact = "another";
  EXPECT_FALSE(check::FirstDivergence(was, now, false, {}, accepted)) << "the same form";
  ASSERT_TRUE(check::FirstDivergence(was, now, true, {}, accepted)) << "another value";
  now.steps[0].seen[1].form = "Connect enabled";
  const auto parted = check::FirstDivergence(was, now, false, {}, accepted);
  ASSERT_TRUE(parted);
  EXPECT_EQ(parted->step, 1);
  EXPECT_EQ(parted->key, "controls");
  EXPECT_EQ(parted->baseline, "controls: Connect disabled");
  EXPECT_EQ(parted->now, "controls: Connect enabled");
  EXPECT_FALSE(
      check::FirstDivergence(was, now, false, {{"click Connect", "controls", "why", 1}}, accepted));
  EXPECT_EQ(accepted, 1);
  now = was;
  now.steps.pop_back();
  now.ended = "explore.calls in USB_Read: crashed";
  const auto shorter = check::FirstDivergence(was, now, false, {}, accepted);
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->step, 2);
  EXPECT_EQ(shorter->key, "end");
  EXPECT_EQ(shorter->now, "ended: explore.calls in USB_Read: crashed");
  now = was;
  now.steps[1] = {check::ExploreStep::Kind::Plug};
  EXPECT_EQ(check::FirstDivergence(was, now, false, {}, accepted)->key, "step");

  const auto accepts = check::ReadAccepted("click Device Info. | box | T-1: rev B\n\n# x\n");
  ASSERT_TRUE(accepts) << accepts.Problem();
  EXPECT_EQ((*accepts)[0].reason, "T-1: rev B");
  const auto wrong = check::ReadAccepted("press Device Info. | box | T-1\n");
  EXPECT_EQ(wrong ? std::string() : wrong.Problem(), "line 1: no step 'press Device Info.'");
}

}  // namespace
