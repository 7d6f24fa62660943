// varnik-check --explore as a tester runs it: libraries whose fault needs a sequence of steps are
// each found within a budget of sessions from a seed drawn here, and shrunk to their shortest
// session, written as a scenario of the runner's language; the simulator and a library that keeps
// the contract explore their budget and pass; the same seed gives the same result.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "scenario/Scenario.h"
#include "tests/JUnitCases.h"
#include "tests/Scratch.h"
#include "tests/Shell.h"

namespace {

Ran Explore(const std::string& arguments, const std::string& environment = {}) {
  return RunShell(environment + " '" VARNIK_CHECK "' --explore " + arguments + " 2>&1");
}

// A seed drawn for this run, not a tuned one; it is printed, so that a miss can be run again.
uint64_t DrawnSeed() {
  std::random_device device;
  return ((uint64_t{device()} << 32U) | device()) % 1000000000000ULL;
}

// The report's shrunk session, as its numbered lines give it.
std::vector<std::string> Shrunk(const std::string& out) {
  std::vector<std::string> steps;
  for (size_t at = out.find("(no step of them can be left out):\n"); at != std::string::npos;) {
    at = out.find('\n', at) + 1;
    const size_t dot = out.find(". ", at);
    if (out.compare(at, 2, "  ") != 0 || dot == std::string::npos || dot > out.find('\n', at) ||
        out.find_first_not_of("0123456789", at + 2) != dot)
      break;
    steps.push_back(out.substr(dot + 2, out.find('\n', at) - dot - 2));
  }
  return steps;
}

struct Sequence {
  const char* variant;
  bool bench;  // explored with unplug and plug (a file the library watches stands for the cable)
  int budget;  // sessions; the find rate measured over 16 seeds is in the README
  const char* property;
  const char* function;
  std::vector<std::string> shortest;
};

// Each fault needs a sequence; the budget is such that at the rate each was found over 16 seeds
// (one session in 15, 10, 19, 2.4 and 5.6 on average) a miss comes less than once in 100,000 runs.
const std::vector<Sequence> kSequences = {
    {"seq_past_after_switch",
     false,
     200,
     "explore.calls",
     "USB_Read",
     {"click Connect", "untick CH2 Enable", "click Read USB", "click Read USB", "click Read USB"}},
    {"seq_close_after_failed_read",
     false,
     150,
     "explore.calls",
     "USB_Close",
     {"click Connect", "click Read USB", "click Read USB", "*"}},
    {"seq_handle_after_third_read",
     true,
     250,
     "explore.removal",
     "USB_GetHandle",
     {"click Connect", "click Read USB", "click Read USB", "click Read USB", "unplug"}},
    {"seq_never_ready_after_removal",
     true,
     30,
     "explore.arrival",
     "USB_Detect",
     {"*", "*", "plug"}},
    {"seq_empty_fourth_save",
     false,
     100,
     "explore.saves",
     "FILE_SaveScope",
     {"*", "*", "*", "*", "*", "*"}},
    // One session in 9.1, 1.2 and 1.2 over 16 seeds.
    {"half_read",
     false,
     150,
     "explore.capture",
     "USB_Read",
     {"click Connect", "click Read USB", "click Read USB", "click Read USB", "click Read USB",
      "click Read USB", "click Read USB"}},
    {"umask_in_open", false, 20, "explore.hygiene", "USB_Open", {"click Connect"}},
    {"closed_while_open", false, 20, "explore.connected", "USB_IsOpen", {"click Connect"}},
};

TEST(Explore, FindsEachSequenceFaultAndShrinksItToItsShortestSession) {
  for (const Sequence& s : kSequences) {
    const uint64_t seed = DrawnSeed();
    SCOPED_TRACE(std::string(s.variant) + ", seed " + std::to_string(seed));
    ScratchFolder scratch;
    const std::string plug = scratch.Path() + "/unplugged";
    const std::string scenario = scratch.Path() + "/found.scn", junit = scratch.Path() + "/j.xml";
    const std::string bench =
        s.bench ? " --unplug-command 'touch " + plug + "' --plug-command 'rm -f " + plug + "'"
                : std::string();
    const Ran ran =
        Explore("--seed " + std::to_string(seed) + " --sessions " + std::to_string(s.budget) +
                    bench + " --failure-scenario '" + scenario + "' --junit '" + junit +
                    "' '" BROKEN_DIR "/" + s.variant + "'",
                "BROKEN_PLUG_FILE='" + plug + "'");
    EXPECT_EQ(ran.status, 1) << ran.out;
    EXPECT_NE(ran.out.find("explore: seed " + std::to_string(seed) + "\n"), std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find(std::string("FAIL ") + s.property + " in " + s.function + ": "),
              std::string::npos)
        << ran.out;
    // Its replay on the dialog's own timer, as the scenario runs, fails alike.
    EXPECT_NE(ran.out.find("\n  reproduced with the dialog's own timer: yes\n"), std::string::npos)
        << ran.out;
    const std::vector<std::string> steps = Shrunk(ran.out);
    ASSERT_EQ(steps.size(), s.shortest.size()) << ran.out;
    for (size_t i = 0; i < steps.size(); ++i) {
      if (s.shortest[i] != "*") {
        EXPECT_EQ(steps[i], s.shortest[i]) << ran.out;
      }
    }
    if (std::string(s.variant) == "seq_close_after_failed_read") {
      EXPECT_TRUE(steps.back() == "click Disconnect" || steps.back() == "click OK") << ran.out;
    }
    if (std::string(s.variant) == "seq_never_ready_after_removal") {
      EXPECT_NE(std::find(steps.begin(), steps.end(), "tick Auto Connect"), steps.end());
      EXPECT_NE(std::find(steps.begin(), steps.end(), "unplug"), steps.end());
    }

    // The scenario for the dialog: its steps read as the runner reads them, in the same order,
    // the property named in its comment.
    const std::string text = FileText(scenario);
    EXPECT_NE(text.find(std::string("# ") + s.property + " failed in " + s.function),
              std::string::npos)
        << text;
    const scenario::Parsed parsed = scenario::Parse(text);
    EXPECT_TRUE(parsed.problems.empty()) << ::testing::PrintToString(parsed.problems) << text;
    std::vector<std::string> acting;
    for (const scenario::Step& step : parsed.steps)
      if (step.text != "close box if any" && step.text != "start" && step.text != "watch library" &&
          step.text.rfind("wait ", 0) != 0 && step.text.rfind("expect ", 0) != 0)
        acting.push_back(step.text);
    if (!acting.empty() && acting.back() == "click OK" && steps.back() != "click OK")
      acting.pop_back();
    EXPECT_EQ(acting, steps) << text;

    // The JUnit report: the find's testcase failed, its shrunk session in its text; its
    // replay's passed.
    const Cases cases = JUnitCases(junit);
    ASSERT_EQ(cases.size(), 2u) << FileText(junit);
    EXPECT_EQ(cases[0].name, std::string(s.property) + " in " + s.function);
    EXPECT_TRUE(cases[0].failed);
    EXPECT_NE(cases[0].text.find("1. " + steps.front()), std::string::npos) << cases[0].text;
    EXPECT_EQ(cases[1].name, "explore.replay");
    EXPECT_FALSE(cases[1].failed) << cases[1].text;
    EXPECT_FALSE(cases[1].skipped);
  }
}

// Budgets for the faults of the fixed rules and of those that grow, in sessions. Over 10 seeds
// (check/README.md) most were found by session 8, the first long one, which found each in at least
// 9 seeds of 10: 48 sessions hold six long ones. The stale capture, which takes two reconnects in
// a session, only long ones found, about one in four: 400 sessions hold 50. The model after a
// re-plug took 11 sessions (median) and 64 at worst; a slow 8th read 16.
constexpr int kStaleBudget = 400, kStuckBudget = 48, kModelBudget = 200, kLeakBudget = 48,
              kReadyBudget = 48, kSlowBudget = 100;

// The rules the fixed run holds one short session to are properties of every explored session,
// and so are faults that need a reconnect, a re-plug or many opens in one process (a long
// session): each test library is found within its budget from a drawn seed, by the property
// named, and reproduced on the dialog's own timer. A warn-level property's find is a WARN with
// status 0 (the exploration looked on for a fail); under --strict it is a fail.
TEST(Explore, TheFixedRulesAndFaultsThatGrowAreProperties) {
  struct Case {
    const char* variant;
    bool bench;
    int budget;  // sessions: from the find rates over 10 seeds in check/README.md
    const char* property;
    const char* function;
    bool warn;
  };
  for (const Case& c : std::vector<Case>{
           {"stale_after_reconnect", false, kStaleBudget, "explore.stale", "USB_Read", true},
           {"ch2_stuck_from_second_cycle", false, kStuckBudget, "explore.channels",
            "USB_Active_AnalogChannels", true},
           {"model_after_replug", true, kModelBudget, "explore.model", "USB_ModelName", false},
           {"leak_fails_twentieth_open", false, kLeakBudget, "explore.growth", "USB_Open", false},
           {"seq_never_ready_after_two_reconnects", true, kReadyBudget, "explore.arrival",
            "USB_Detect", false},
           {"slow_eighth_read", false, kSlowBudget, "explore.timing", "USB_Read", true},
           {"odd_channels", false, 10, "explore.ranges", "USB_HW_AnalogChannels", true},
       }) {
    const uint64_t seed = DrawnSeed();
    SCOPED_TRACE(std::string(c.variant) + ", seed " + std::to_string(seed));
    ScratchFolder scratch;
    const std::string plug = scratch.Path() + "/unplugged";
    const std::string bench =
        c.bench ? " --unplug-command 'touch " + plug + "' --plug-command 'rm -f " + plug + "'"
                : std::string();
    const std::string arguments = "--seed " + std::to_string(seed) + " --sessions " +
                                  std::to_string(c.budget) + bench + " --failure-scenario '" +
                                  scratch.Path() + "/f.scn' '" BROKEN_DIR "/" + c.variant + "'";
    // Under --strict a warn is a fail, and the exploration ends at its session.
    const Ran ran =
        Explore((c.warn ? "--strict " : "") + arguments, "BROKEN_PLUG_FILE='" + plug + "'");
    EXPECT_EQ(ran.status, 1) << ran.out;
    EXPECT_NE(ran.out.find(std::string("FAIL ") + c.property + " in " + c.function + ": "),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("\n  reproduced with the dialog's own timer: yes\n"), std::string::npos)
        << ran.out;
  }
  // Without --strict, a warn is reported as one, and the status is a pass's.
  const Ran warned = Explore("--seed 1 --sessions 10 '" BROKEN_DIR "/ch2_stuck_from_second_cycle'");
  EXPECT_EQ(warned.status, 0) << warned.out;
  EXPECT_NE(warned.out.find("WARN explore.channels in USB_Active_AnalogChannels: CH2 Enable off, "
                            "which USB_ADChannel2_Enable answered 1, yet 2 active channels"),
            std::string::npos)
      << warned.out;
}

// The same seed, options and library give the same sessions and the same shrunk result.
// And the same for every --jobs: the sessions drawn in order, the first find the lowest-numbered
// failing session's, the same shrink and scenario.
TEST(Explore, TheSameSeedGivesTheSameResult) {
  const uint64_t seed = DrawnSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  ScratchFolder scratch;
  const std::string arguments = "--seed " + std::to_string(seed) +
                                " --sessions 200 --failure-scenario '" + scratch.Path() +
                                "/f.scn' '" BROKEN_DIR "/seq_past_after_switch'";
  const Ran first = Explore(arguments + " --jobs 1"), second = Explore(arguments + " --jobs 4");
  const std::string firstScenario = FileText(scratch.Path() + "/f.scn");
  const Ran third = Explore(arguments + " --jobs 4");
  // The summary's seconds differ, and so does where the buffer of a call was mapped; the head
  // names the jobs.
  const auto withoutTimes = [](const std::string& out) {
    const size_t body = out.find("\n\n");
    return std::regex_replace(out.substr(body, out.rfind(" steps, ") + 7 - body),
                              std::regex("buffer=0x[0-9a-f]+"), "buffer=?");
  };
  EXPECT_EQ(first.status, 1) << first.out;
  EXPECT_NE(first.out.find("\njobs: 1\n"), std::string::npos) << first.out;
  EXPECT_NE(second.out.find("\njobs: 4\n"), std::string::npos) << second.out;
  EXPECT_EQ(withoutTimes(first.out), withoutTimes(second.out));
  EXPECT_EQ(withoutTimes(first.out), withoutTimes(third.out));
  const auto unmapped = [](const std::string& text) {
    return std::regex_replace(text, std::regex("buffer=0x[0-9a-f]+"), "buffer=?");
  };
  EXPECT_EQ(unmapped(FileText(scratch.Path() + "/f.scn")), unmapped(firstScenario));
}

// Swarm sessions are drawn from the seed as plain ones are, the left-out kinds of step first: the
// same seed gives the same sessions, other sessions than a plain run's, and the head says so.
TEST(Explore, SwarmSessionsAreTheSeedsOwnAndNotThePlainOnes) {
  const uint64_t seed = DrawnSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::string arguments =
      "--seed " + std::to_string(seed) + " --sessions 30 '" BROKEN_DIR "/keeps_contract'";
  const Ran swarm = Explore("--swarm " + arguments), again = Explore("--swarm " + arguments),
            plain = Explore(arguments);
  ASSERT_EQ(swarm.status, 0) << swarm.out;
  EXPECT_NE(swarm.out.find("\nswarm: yes\n"), std::string::npos) << swarm.out;
  EXPECT_EQ(plain.out.find("\nswarm: "), std::string::npos) << plain.out;
  // The last line's figures: "explore: seed S, 30 sessions, N steps, T s".
  const auto steps = [](const std::string& out) {
    const size_t at = out.rfind(", 30 sessions, ");
    return at == std::string::npos ? std::string() : out.substr(at, out.find(" steps", at) - at);
  };
  ASSERT_FALSE(steps(swarm.out).empty()) << swarm.out;
  EXPECT_EQ(steps(swarm.out), steps(again.out));
  EXPECT_NE(steps(swarm.out), steps(plain.out))
      << "thirty sessions each without some kinds of step are not the plain ones";
  const Ran baseline =
      RunShell("'" VARNIK_CHECK "' --swarm --record-baseline /dev/null '" BROKEN_DIR
               "/keeps_contract' 2>&1");
  EXPECT_EQ(baseline.status, 2) << baseline.out;
  EXPECT_NE(baseline.out.find("--swarm is not for a baseline"), std::string::npos) << baseline.out;
}

// A library that keeps the contract, with the bench's steps, and the simulator with its own:
// every session of the budget passes, and the summary gives the figures.
TEST(Explore, ALibraryThatKeepsTheContractAndTheSimulatorPass) {
  ScratchFolder scratch;
  const std::string plug = scratch.Path() + "/unplugged";
  const uint64_t seed = DrawnSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  Ran ran =
      Explore("--seed " + std::to_string(seed) + " --sessions 12 --unplug-command 'touch " + plug +
                  "' --plug-command 'rm -f " + plug + "' '" BROKEN_DIR "/keeps_contract'",
              "BROKEN_PLUG_FILE='" + plug + "'");
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find("pass: no property failed in 12 sessions\nwhat 12 sessions may claim: "
                         "a fault that 1 session in 100 finds is missed with odds 88.6%, one that "
                         "1 in 1000 finds with odds 98.8%\nexplore: seed " +
                         std::to_string(seed) + ", 12 sessions, "),
            std::string::npos)
      << ran.out;
  // The package's simulator, unplugged and plugged by varnik-sim's own commands, with each of its
  // signals: a steady one (DC without noise: every capture the same) and a periodic one without
  // noise (a square wave, whose captures come again) are no stale capture, and a one-channel
  // instrument no range to warn of.
  for (const char* simulated : {"", "ch1=dc ch2=dc noise=0", "ch1=square ch2=dc noise=0",
                                "ch1=triangle ch2=square noise=0", "ch1=sine ch2=dc analog=1"}) {
    SCOPED_TRACE(simulated);
    ran = Explore("--seed " + std::to_string(seed) +
                      " --sessions 12 --unplug-command \"'" VARNIK_SIM_TOOL
                      "' unplug --pid {pid} >/dev/null\" --plug-command \"'" VARNIK_SIM_TOOL
                      "' plug --pid {pid} >/dev/null\" '" SIMULATOR "'",
                  std::string("VARNIK_SIM='") + simulated + "'");
    EXPECT_EQ(ran.status, 0) << ran.out;
    EXPECT_NE(ran.out.find("pass: no property failed in 12 sessions"), std::string::npos)
        << ran.out;
  }
}

// Without a library named, the package's simulator with its own commands, which end once the
// simulator has posted the change: the explorer takes the posts then instead of waiting for them
// to fall quiet, and the sessions are those the wait on quiet makes.
TEST(Explore, ThePackagesSimulatorIsTakenAtItsCommandsEnd) {
  const std::string seed = "--seed 11 --sessions 10 --jobs 1";
  const Ran own = Explore(seed);
  const Ran quiet =
      Explore(seed + " --unplug-command \"'" VARNIK_SIM_TOOL
                     "' unplug --pid {pid} >/dev/null\" --plug-command \"'" VARNIK_SIM_TOOL
                     "' plug --pid {pid} >/dev/null\" '" SIMULATOR "'");
  EXPECT_EQ(own.status, 0) << own.out;
  EXPECT_EQ(quiet.status, 0) << quiet.out;
  const auto sessions = [](const std::string& out) {
    const size_t from = out.find("\nexplore: seed 11\n");
    return from == std::string::npos ? out : out.substr(from, out.rfind(" steps, ") - from);
  };
  EXPECT_EQ(sessions(own.out), sessions(quiet.out));
  EXPECT_NE(own.out.find("unplug"), std::string::npos) << own.out;
}

// A stop signal while shrinking ends it where it is: the report, the JUnit text and the
// scenario's comment say it was interrupted, none that no step can be left out.
TEST(Explore, AnInterruptedShrinkSaysSo) {
  ScratchFolder scratch;
  const std::string out = scratch.Path() + "/out", scenario = scratch.Path() + "/found.scn",
                    junit = scratch.Path() + "/j.xml";
  const Ran ran = RunShell("BROKEN_SLOW_OPEN_MS=150 '" VARNIK_CHECK
                           "' --explore --seed 1 --sessions 200 --steps 60 "
                           "--failure-scenario '" +
                           scenario + "' --junit '" + junit +
                           "' '" BROKEN_DIR "/seq_past_after_switch' >'" + out +
                           "' 2>&1 & pid=$!; "
                           "for i in $(seq 1200); do grep -q 'shrinking$' '" +
                           out +
                           "' && break; sleep 0.05; done; "
                           "sleep 0.3; kill -TERM $pid; wait $pid; echo \"status $?\"; cat '" +
                           out + "'");
  EXPECT_NE(ran.out.find("status 143"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("shrinking was interrupted at "), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find("no step of them can be left out"), std::string::npos) << ran.out;
  EXPECT_NE(FileText(junit).find("shrinking was interrupted at "), std::string::npos)
      << FileText(junit);
  EXPECT_NE(ran.out.find("reproduced with the dialog's own timer: not tried: interrupted"),
            std::string::npos)
      << ran.out;
  const Cases cases = JUnitCases(junit);
  ASSERT_EQ(cases.size(), 2u) << FileText(junit);
  EXPECT_TRUE(cases[1].skipped) << "the replay that was not tried";
  EXPECT_NE(FileText(scenario).find("); shrinking was interrupted at "), std::string::npos)
      << FileText(scenario);
}

// A correct build whose captures are random noise is no failure, however its bytes fall: this one's
// stream puts both fills at byte 244 of its first two captures, which a two-read session took for
// a byte not written. A build that writes half the capture still fails.
TEST(Explore, NoiseCapturesRaiseNoAlarmAndAHalfReadStillFails) {
  for (const int seed : {1, 2, 3, 4, 5}) {
    const Ran ran =
        Explore("--seed " + std::to_string(seed) + " --sessions 40 '" BROKEN_DIR "/noise_capture'");
    EXPECT_EQ(ran.status, 0) << "seed " << seed << ran.out;
  }
  const Ran half = Explore("--seed 1 --sessions 100 '" BROKEN_DIR "/half_read'");
  EXPECT_EQ(half.status, 1) << half.out;
  EXPECT_NE(half.out.find("FAIL explore.capture in USB_Read: byte 1024 kept the buffer's fill"),
            std::string::npos)
      << half.out;
}

// A hygiene change is named by the call that made it, not by the last call of its step (the open
// that sets the umask, not the USB_IsHighSpeed the dialog asks after it).
TEST(Explore, AHygieneChangeIsNamedByTheCallThatMadeIt) {
  const Ran ran = Explore("--seed 1 --sessions 20 '" BROKEN_DIR "/umask_in_open'");
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.out.find("FAIL explore.hygiene in USB_Open: umask "), std::string::npos) << ran.out;
}

// A find that the dialog's own timer does not make: a detection polled twice within 300 ms
// crashes, which the explorer's timer, ticking at once, does and the dialog's, a second apart,
// never does. Its replay says no, and so do the text and the JUnit report; the status stays 1.
TEST(Explore, AFindTheDialogsOwnTimerDoesNotMakeIsSaidNotToReproduce) {
  const std::string junit = TestFolder() + "/quick-poll.xml";
  const Ran ran = Explore("--seed 1 --sessions 20 --junit '" + junit +
                          "' '" BROKEN_DIR "/seq_crash_on_quick_poll'");
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.out.find("FAIL explore.calls in USB_Detect (not reproduced with the dialog's own "
                         "timer): "),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("\n  reproduced with the dialog's own timer: no: no property failed in "
                         "its 3 steps\n"),
            std::string::npos)
      << ran.out;
  const Cases cases = JUnitCases(junit);
  ASSERT_EQ(cases.size(), 2u) << FileText(junit);
  EXPECT_TRUE(cases[0].failed);
  EXPECT_EQ(cases[1].name, "explore.replay");
  EXPECT_TRUE(cases[1].failed);
  EXPECT_NE(cases[1].text.find("no: no property failed"), std::string::npos) << cases[1].text;
}

// Beside other sessions (--jobs above 1) a call is slow only over the larger bound: a read of
// 150 ms is a freeze on one job, and the load of seven more is not taken for the library's.
TEST(Explore, BesideOtherSessionsACallIsSlowOnlyOverTheLargerBound) {
  const std::string arguments = "--seed 3 --sessions 2 --steps 10 '" BROKEN_DIR "/slow_read'";
  const Ran alone = Explore(arguments + " --jobs 1");
  EXPECT_NE(alone.out.find("\nWARN explore.timing in USB_Read: "), std::string::npos) << alone.out;
  const Ran beside = Explore(arguments + " --jobs 2");
  EXPECT_EQ(beside.status, 0) << beside.out;
  EXPECT_NE(beside.out.find("\npass: no property failed in 2 sessions\n"), std::string::npos)
      << beside.out;
}

// The budget bounds the whole run: a shrink that it cuts ends there and says so.
TEST(Explore, TheBudgetBoundsTheShrinkToo) {
  const auto start = std::chrono::steady_clock::now();
  // Seed 3 finds the fault in its first session, with most of the budget left for the shrink.
  const Ran ran = Explore("--seed 3 --budget 3 --steps 60 '" BROKEN_DIR "/seq_past_after_switch'",
                          "BROKEN_SLOW_OPEN_MS=150");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << ran.out;
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.out.find("shrinking stopped at the budget's end at "), std::string::npos)
      << ran.out;
  EXPECT_EQ(ran.out.find("no step of them can be left out"), std::string::npos) << ran.out;
  // Nor is there time left for the replay.
  EXPECT_NE(ran.out.find("reproduced with the dialog's own timer: not tried: the budget has ended"),
            std::string::npos)
      << ran.out;
}

// Sessions in which the dialog never connects judge nothing of the device: status 3, as the
// fixed run's, and the report says so instead of a pass.
TEST(Explore, AnInstrumentThatNeverConnectsIsNothingJudged) {
  for (const auto& [library, environment] :
       {std::pair<std::string, std::string>{SIMULATOR, "VARNIK_SIM=device=absent"},
        {BROKEN_DIR "/never_ready", ""}}) {
    const std::string junit = TestFolder() + "/nothing.xml";
    const Ran ran =
        Explore("--seed 3 --sessions 4 --junit '" + junit + "' '" + library + "'", environment);
    EXPECT_EQ(ran.status, 3) << library << ran.out;
    EXPECT_NE(ran.out.find("NOTHING JUDGED: the dialog never connected in 4 sessions"),
              std::string::npos)
        << ran.out;
    EXPECT_EQ(ran.out.find("pass:"), std::string::npos) << ran.out;
    EXPECT_NE(FileText(junit).find("<skipped message=\"the dialog never connected in 4 sessions\""),
              std::string::npos)
        << FileText(junit);
  }
}

TEST(Explore, BadUsageAndAFailedCommandAreNoVerdict) {
  EXPECT_EQ(Explore("--sessions 3 --budget 5").status, 2);
  EXPECT_EQ(Explore("--seed x").status, 2);
  EXPECT_EQ(Explore("--only connect").status, 2);
  const Ran ran = Explore("--sessions 5 --unplug-command 'exit 4' --plug-command true '" BROKEN_DIR
                          "/keeps_contract'");
  EXPECT_EQ(ran.status, 2) << ran.out;
  EXPECT_NE(ran.out.find("STOPPED: the command \"exit 4\" exited with status 4"), std::string::npos)
      << ran.out;
}

}  // namespace
