// varnik-check as a tester runs it: on a library that keeps the contract, on libraries that each
// break it in one way (the check of that rule fails, by name, and no other), on the simulator,
// and its report for CI.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "check/Checks.h"
#include "check/ExploreStep.h"
#include "check/Explorer.h"
#include "check/Runner.h"
#include "tests/Options.h"
#include "tests/Scratch.h"
#include "tests/Shell.h"

namespace {

struct CheckRun {
  int status = -1;
  std::string out;
  std::set<std::string> fails, warns, skips;
  size_t checks = 0;
};

CheckRun RunCheck(const std::string& arguments, const std::string& environment = {}) {
  CheckRun run;
  const Ran ran = RunShell(environment + " '" VARNIK_CHECK "' " + arguments + " 2>&1");
  run.status = ran.status;
  run.out = ran.out;
  const std::vector<std::string> groups = check::Groups();
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string group, name, verdict;
    // A check's line begins with its group; its details, the summary and messages do not.
    if (!(fields >> group >> name >> verdict) ||
        std::find(groups.begin(), groups.end(), group) == groups.end())
      continue;
    ++run.checks;
    if (verdict == "fail") run.fails.insert(name);
    if (verdict == "warn") run.warns.insert(name);
    if (verdict == "skip") run.skips.insert(name);
  }
  return run;
}

// The checks a run makes: all but the explorer's properties, which --explore alone judges.
size_t FixedChecks() {
  return static_cast<size_t>(std::count_if(
      check::AllChecks().begin(), check::AllChecks().end(),
      [](const check::CheckInfo& info) { return info.groupId != check::GroupId::Explore; }));
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

struct Broken {
  const char* variant;
  std::set<std::string> fails, warns;
  int status = -1;           // -1: 1 when a check fails, else 0
  const char* options = "";  // beside the table's own
};

// The first check of every group that reads through the dialog's Read USB (each fails when its
// read crashes), and of every group that reads on direct calls.
const std::set<std::string> kDialogReads = {"USB_Read.end", "UTIL_GetSampleTime.order",
                                            "FILE_SaveScope.bounds",
                                            "DBT_DEVICEREMOVECOMPLETE.handle"};
std::set<std::string> EveryRead() {
  std::set<std::string> all = kDialogReads;
  all.insert({"calls.hygiene", "calls.timing", "cycles.descriptors"});
  return all;
}

class BrokenLibrary : public ::testing::TestWithParam<Broken> {};

// The broken libraries count as pulled out while this file exists.
std::string PlugFile(const std::string& variant) { return TestFolder() + "/unplugged-" + variant; }
std::string PlugCommands(const std::string& file) {
  return "--unplug-command 'touch \"" + file + "\"' --plug-command 'rm -f \"" + file + "\"' ";
}

TEST_P(BrokenLibrary, FailsExactlyTheRuleItBreaks) {
  const Broken& broken = GetParam();
  const std::string report = TestFolder() + "/check-" + broken.variant + ".xml";
  const std::string plugFile = PlugFile(broken.variant);
  std::remove(plugFile.c_str());
  const CheckRun run =
      RunCheck("--call-timeout 1000 " + std::string(broken.options) + " --junit '" + report + "' " +
                   PlugCommands(plugFile) + "'" BROKEN_DIR "/" + broken.variant + "'",
               "BROKEN_PLUG_FILE='" + plugFile + "'");
  EXPECT_EQ(run.fails, broken.fails) << run.out;
  EXPECT_EQ(run.warns, broken.warns) << run.out;
  EXPECT_EQ(run.status, broken.status >= 0     ? broken.status
                        : broken.fails.empty() ? 0
                                               : 1)
      << run.out;
  EXPECT_EQ(run.checks, FixedChecks()) << run.out;

  // The report CI reads: a testcase per check, a failure element per failed check.
  std::ifstream in(report);
  const std::string xml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  EXPECT_EQ(Count(xml, "<testcase "), run.checks);
  EXPECT_EQ(Count(xml, "<failure "), broken.fails.size());
  EXPECT_EQ(Count(xml, "<system-out>warning: "), broken.warns.size());
  EXPECT_EQ(Count(xml, "<testsuite "), 14u) << "one testsuite per group";
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, BrokenLibrary,
    ::testing::Values(
        Broken{"keeps_contract", {}, {}},
        // The dialog reads through a buffer that ends against an inaccessible page in every
        // group that reads through it; the removal group's session saves through one too.
        Broken{"write_past_end", kDialogReads, {}}, Broken{"write_before", {"USB_Read.start"}, {}},
        Broken{"read_past_save", {"FILE_SaveScope.bounds", "DBT_DEVICEREMOVECOMPLETE.handle"}, {}},
        // It crashes whenever it reads: in every group that reads, the dialog's session too.
        Broken{"crash_in_read", EveryRead(), {}}, Broken{"hang_in_open", {"USB_Open.result"}, {}},
        Broken{"locale_at_load", {"load.hygiene"}, {}},
        // The dialog reads only while the device answers open, and takes the removal of a device
        // it holds closed for none.
        Broken{"closed_while_open",
               {"USB_IsOpen.open", "DBT_DEVICEREMOVECOMPLETE.handle"},
               {"USB_Read.taken"}},
        // Auto Connect never tries a device that still answers open.
        Broken{"still_open_after_close", {"USB_IsOpen.after-close", "USB_Open.replug"}, {}},
        Broken{"null_handle", {"USB_GetHandle.stable"}, {}},
        Broken{"no_file", {"FILE_SaveScope.file"}, {}},
        Broken{"without_free_memory", {"load.functions"}, {}},
        Broken{"null_model", {}, {"USB_ModelName.text"}},
        // The dialog's Device Info. reads the text, and crashes with it.
        Broken{"unreadable_model", {"USB_ModelName.text", "DBT_DEVICEREMOVECOMPLETE.handle"}, {}},
        Broken{"decreasing_times", {}, {"UTIL_GetSampleTime.order"}},
        Broken{"nan_frequency", {}, {"USB_HW_Frequency.range"}},
        Broken{"leak_per_open", {"cycles.descriptors"}, {}},
        Broken{"umask_in_open", {"calls.hygiene"}, {}},
        Broken{"prints_in_read", {"calls.hygiene"}, {}},
        // Reads of 150 ms: the capture group's reads and the session's timing.
        Broken{"slow_read", {}, {"USB_Read.repeat", "calls.timing"}},
        Broken{"removal_other_handle", {"DBT_DEVICEREMOVECOMPLETE.handle"}, {}},
        // Answers 1, writes bytes 0-1023: the rest is what the buffer held.
        Broken{"half_read", {}, {"USB_Read.whole"}}, Broken{"reads_fail", {}, {"USB_Read.taken"}},
        Broken{"same_capture", {}, {"USB_Read.changes"}},
        // Refuses the open (0), then answers USB_IsOpen 1.
        Broken{"refused_open_stays_open", {"USB_Open.result"}, {}},
        // Asks for a wait that never ends: nothing of the device is judged.
        Broken{"never_ready", {"USB_Detect.ready"}, {}, 3},
        // USB_RegisterDevice always 0: allowed, but Auto Connect never reconnects.
        Broken{"no_wait_on_arrival", {}, {"USB_Open.replug"}},
        // USB_GetHandle answers anew after a read, while the removal names the open's handle.
        Broken{"handle_changes_after_read", {"DBT_DEVICEREMOVECOMPLETE.handle"}, {}},
        // What a library does to its process and its descriptors changes no verdict of another
        // check: a helper that leaves the process group and holds every descriptor;
        // kill(0, SIGTERM) in a read; a thread's _exit(0) between calls; verdicts written into
        // every inherited pipe in a read, then _exit(0).
        Broken{"helper_keeps_pipe", {}, {}}, Broken{"kills_group", EveryRead(), {}},
        Broken{"exits_between_calls", {"USB_Detect.ready"}, {}},
        Broken{"forged_lines", EveryRead(), {}}, Broken{"ignores_sigchld", {"load.hygiene"}, {}},
        Broken{"blocks_at_load", {"load.hygiene"}, {}},
        Broken{"leaves_file", {"calls.hygiene"}, {}},
        // A read that changes the working folder: the checker's dialog goes back after the call.
        Broken{"chdir_in_read", {"calls.hygiene"}, {}},
        // Open from the start: the dialog's Auto Connect never tries it either.
        Broken{"open_before_open",
               {"USB_IsOpen.closed", "USB_IsOpen.after-close", "USB_Open.replug"},
               {}},
        // Three analog channels and -1 digital ones.
        Broken{"odd_channels", {}, {"USB_HW_AnalogChannels.range", "USB_HW_DigitalChannels.range"}},
        // Says it switched the second channel off, and did not.
        Broken{"switch_ignored", {}, {"USB_ADChannel2_Enable.off"}},
        // Fewer cycles: a hundred threads would take more than 8 MB under a sanitizer.
        Broken{"thread_per_open", {"cycles.threads"}, {}, -1, "--cycles 20"},
        Broken{"memory_per_open", {"cycles.memory"}, {}},
        // A descriptor held for each open and no open from the 20th on: the cycles say which
        // cycle did not open and what had grown until then.
        Broken{"leak_fails_twentieth_open",
               {"cycles.descriptors", "cycles.threads", "cycles.memory"},
               {}},
        // A write past the buffer on the 4th read alone: the capture group's repeated reads go
        // through the buffer against the inaccessible page, and the rule it broke is named.
        Broken{"write_past_fourth_read", {"USB_Read.end", "USB_Read.repeat"}, {}},
        // Every 8th read takes 3 s: the cycles group's reads, which calls.timing holds too.
        Broken{"slow_eighth_read", {}, {"calls.timing"}, -1, "--call-timeout 5000 --cycles 16"},
        // What the hygiene session does twice, CH2 on and then off: the switch off alone, and
        // the second free-memory call.
        Broken{"umask_in_ch2_off", {"calls.hygiene"}, {}},
        Broken{"locale_in_second_free_memory", {"calls.hygiene"}, {}},
        // Faults only the explorer's sessions can reach pass every fixed check.
        Broken{"stale_after_reconnect", {}, {}}, Broken{"ch2_stuck_from_second_cycle", {}, {}},
        Broken{"model_after_replug", {}, {}},
        Broken{"seq_never_ready_after_two_reconnects", {}, {}}),
    [](const auto& info) { return std::string(info.param.variant); });

// The checks are one table: --list and the README's table are it, and the groups run in its order.
TEST(CheckTable, TheListAndTheReadmeAreTheTable) {
  std::string list, readme;
  for (const check::CheckInfo& info : check::AllChecks()) {
    char line[128];
    std::snprintf(line, sizeof line, "%-13s %-31s ", info.group, info.name);
    list += line + info.rule + "\n";
    readme += "| " + std::string(info.group) + " | `" + info.name + "` | " + info.rule + " |\n";
  }
  const CheckRun run = RunCheck("--list");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, list);
  // The README's rows, with its code spans as plain text.
  std::ifstream in(CHECK_README);
  std::string rows;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("| ", 0) != 0 || line.find(" | `") == std::string::npos) continue;
    const size_t rule = line.find("` | ") + 4;
    std::string text = line.substr(rule);
    text.erase(std::remove(text.begin(), text.end(), '`'), text.end());
    rows += line.substr(0, rule) + text + "\n";
  }
  EXPECT_EQ(rows, readme);
  EXPECT_NE(readme.find("all 17 functions"), std::string::npos) << "the count, from the table";

  std::vector<std::string> order;
  for (const check::CheckInfo& info : check::AllChecks()) {
    EXPECT_STREQ(info.group, check::GroupName(info.groupId));
    if (order.empty() || order.back() != info.group) order.emplace_back(info.group);
  }
  // The explore group's checks come last: its sessions run only with --explore.
  std::vector<std::string> groups = check::Groups();
  groups.emplace_back("explore");
  EXPECT_EQ(order, groups) << "each group once, with checks of its own, in order";
}

// What a group's child says is held to the table: a check it reports that is none of the group's
// (a mistyped name), or one of its own that it never reports though it ran to its end, is the
// checker's own fault and fails; a group that ended early leaves the rest not reached.
TEST(CheckTable, AGroupsReportsAreHeldToItsChecks) {
  const auto verdicts = [](check::GroupWatch& watch, int status) {
    watch.Ended(status);
    std::vector<check::Outcome> outcomes;
    watch.Outcomes(outcomes);
    std::map<std::string, std::pair<check::Verdict, std::string>> found;
    for (const check::Outcome& o : outcomes) found[o.name] = {o.verdict, o.reason};
    return found;
  };
  check::GroupWatch mistyped("open", 5000);
  mistyped.Take("begin\tUSB_IsOpen.open");
  mistyped.Take("check\tUSB_IsOpen.open\tpass\t1\t");
  mistyped.Take("check\tUSB_HW_DigitalChannel.range\tpass\t0\t");
  // A verdict word that names none is the checker's fault too, never a skip.
  mistyped.Take("check\tUSB_HW_Frequency.range\tskipped\t\t");
  mistyped.Take("end");
  auto found = verdicts(mistyped, 0);
  EXPECT_EQ(found.size(), 7u);
  EXPECT_EQ(found["USB_IsOpen.open"].first, check::Verdict::Pass);
  const std::string fault = check::kCheckerFault;
  EXPECT_EQ(found["USB_HW_Frequency.range"].second,
            fault + "the group reported the verdict \"skipped\", which is none");
  for (const char* name :
       {"USB_HW_DigitalChannel.range", "USB_HW_DigitalChannels.range", "USB_GetHandle.stable",
        "USB_ModelName.text", "USB_HW_Frequency.range"}) {
    EXPECT_EQ(found[name].first, check::Verdict::Fail) << name;
    EXPECT_EQ(found[name].second.rfind(fault, 0), 0u) << name << ": " << found[name].second;
  }

  check::GroupWatch crashed("open", 5000);
  crashed.Take("begin\tUSB_GetHandle.stable");
  found = verdicts(crashed, SIGSEGV);  // a wait status: ended by the signal
  EXPECT_EQ(found["USB_GetHandle.stable"].first, check::Verdict::Fail);
  EXPECT_EQ(found["USB_ModelName.text"].first, check::Verdict::Skip);
  EXPECT_EQ(found["USB_ModelName.text"].second, "the group ended at USB_GetHandle.stable");

  // A process that ends with status 0 before the group's end (a thread of the library's called
  // _exit(0)) fails the check it was in: after a verdict, the next one.
  check::GroupWatch quit("open", 5000);
  quit.Take("begin\tUSB_IsOpen.open");
  quit.Take("check\tUSB_IsOpen.open\tpass\t1\t");
  found = verdicts(quit, 0);
  EXPECT_EQ(found["USB_IsOpen.open"].first, check::Verdict::Pass);
  EXPECT_EQ(found["USB_GetHandle.stable"].first, check::Verdict::Fail);
  EXPECT_EQ(found["USB_GetHandle.stable"].second,
            "the group's process ended with exit(0) before the group's end");
  EXPECT_EQ(found["USB_ModelName.text"].first, check::Verdict::Skip);

  // A verdict once decided stands: a second line for the same check changes nothing.
  check::GroupWatch twice("open", 5000);
  twice.Take("check\tUSB_IsOpen.open\tfail\t0\tclosed");
  twice.Take("check\tUSB_IsOpen.open\tpass\t1\t");
  found = verdicts(twice, 0);
  EXPECT_EQ(found["USB_IsOpen.open"].first, check::Verdict::Fail);
}

// calls.timing and calls.hygiene take in what every earlier group's calls showed: a pass of
// timing's becomes a warn naming the group and the first slow call, with a line per group; a
// pass or warn of hygiene's a fail naming the group and the call; a fail or a skip stays as its
// own session decided; other checks are left alone.
TEST(EveryCall, WhatEarlierGroupsSawIsTakenInByTimingAndHygiene) {
  check::Seen seen;
  seen.slow = {{"capture", "USB_Read(a)", 150.4, {}},
               {"cycles", "USB_Read(b)", 3000.9, {}},
               {"cycles", "USB_Read(c)", 2000, {}}};
  seen.changed = {{"channel-mode", "USB_ADChannel2_Enable(enable=0)", 0, "umask 022 -> 077"}};
  using check::Verdict;
  struct Case {
    const char* name;
    Verdict before, after;
    const char* reason;  // the reason after, where it changes
  };
  for (const Case& c : std::vector<Case>{
           {"calls.timing", Verdict::Pass, Verdict::Warn,
            "USB_Read(a) took 150 ms in the capture group: the dialog freezes while it runs"},
           {"calls.timing", Verdict::Warn, Verdict::Warn, "its own"},
           {"calls.timing", Verdict::Skip, Verdict::Skip, "its own"},
           {"calls.hygiene", Verdict::Pass, Verdict::Fail,
            "in the channel-mode group, USB_ADChannel2_Enable(enable=0) changed: umask 022 -> 077"},
           {"calls.hygiene", Verdict::Warn, Verdict::Fail,
            "in the channel-mode group, USB_ADChannel2_Enable(enable=0) changed: umask 022 -> 077"},
           {"calls.hygiene", Verdict::Fail, Verdict::Fail, "its own"},
           {"calls.hygiene", Verdict::Skip, Verdict::Skip, "its own"},
           {"USB_Read.repeat", Verdict::Pass, Verdict::Pass, "its own"},
       }) {
    SCOPED_TRACE(std::string(c.name) + " " + check::VerdictName(c.before));
    check::Outcome outcome{"g", c.name, c.before, "figure", "its own"};
    check::WithWhatOthersSaw(outcome, seen);
    EXPECT_EQ(outcome.verdict, c.after);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(outcome.figure, "figure");
    const bool timed = std::string(c.name) == "calls.timing" && c.before != Verdict::Skip;
    const std::vector<std::string> lines = {
        "in the capture group: 1 calls over 100 ms, the longest USB_Read(a) 150 ms",
        "in the cycles group: 2 calls over 100 ms, the longest USB_Read(b) 3000 ms"};
    EXPECT_EQ(outcome.details, timed ? lines : std::vector<std::string>());
  }
  // Nothing seen, nothing changed.
  check::Outcome quiet{"timing", "calls.timing", Verdict::Pass, "f", ""};
  check::WithWhatOthersSaw(quiet, {});
  EXPECT_EQ(quiet.verdict, Verdict::Pass);
  EXPECT_TRUE(quiet.details.empty());
}

TEST(Checker, NamesTheCallAndTheSignalOrTheTime) {
  const CheckRun crash = RunCheck("--only capture '" BROKEN_DIR "/crash_in_read'");
  EXPECT_NE(crash.out.find("USB_Read(buffer=0x"), std::string::npos) << crash.out;
  EXPECT_NE(crash.out.find("length=2048) ended the process: SIGSEGV"), std::string::npos)
      << crash.out;
  EXPECT_EQ(crash.skips,
            (std::set<std::string>{"USB_Read.start", "USB_Read.repeat", "USB_Read.taken",
                                   "USB_Read.whole", "USB_Read.changes"}))
      << "the rest of the group is skipped, with the reason";

  const CheckRun hang =
      RunCheck("--call-timeout 300 --only connect,closed '" BROKEN_DIR "/hang_in_open'");
  // The dialog's own Connect makes the call, with its window.
  EXPECT_NE(hang.out.find("USB_Open.result                 fail  (USB_Open(window=0x"),
            std::string::npos)
      << hang.out;
  EXPECT_NE(hang.out.find(", reserved=0) did not return within 300 ms"), std::string::npos)
      << hang.out;
  EXPECT_EQ(hang.checks, 4u) << "the other group still ran";
  EXPECT_TRUE(hang.skips.empty() || hang.skips.count("USB_Detect.ready") == 1) << hang.out;
}

TEST(Checker, TheSimulatorPassesEveryCheck) {
  const CheckRun run =
      RunCheck("--unplug-command \"'" VARNIK_SIM_TOOL
               "' unplug --pid {pid}\" "
               "--plug-command \"'" VARNIK_SIM_TOOL "' plug --pid={pid}\" '" SIMULATOR "'");
  EXPECT_TRUE(run.fails.empty()) << run.out;
  EXPECT_TRUE(run.warns.empty()) << run.out;
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.skips.count("DBT_DEVICEREMOVECOMPLETE.handle"), 0u) << run.out;
  EXPECT_EQ(run.skips.count("USB_Open.replug"), 0u) << run.out;
  EXPECT_NE(run.out.find("1 after the unplug, 1 after the plug"), std::string::npos)
      << "the simulator broadcasts each change\n"
      << run.out;
}

// The removal group needs the tester's commands, and says so; a command that fails is no
// verdict on the library.
TEST(Checker, RemovalSkipsWithoutItsCommands) {
  const std::string library = "'" BROKEN_DIR "/keeps_contract'";
  const CheckRun none = RunCheck("--only removal " + library);
  EXPECT_EQ(none.skips.size(), 3u) << none.out;
  EXPECT_NE(none.out.find("no unplug command (--unplug-command)"), std::string::npos) << none.out;

  const CheckRun failing = RunCheck("--only removal --unplug-command 'exit 3' " + library);
  EXPECT_EQ(failing.skips.size(), 3u) << failing.out;
  EXPECT_NE(failing.out.find("the command \"exit 3\" exited with status 3"), std::string::npos)
      << failing.out;
  EXPECT_EQ(failing.status, 0) << failing.out;

  // Pulled out and never plugged in: the removal is judged, the plug skips.
  const std::string plugFile = PlugFile("without-plug");
  std::remove(plugFile.c_str());
  const CheckRun unplugOnly =
      RunCheck("--only removal --unplug-command 'touch \"" + plugFile + "\"' " + library,
               "BROKEN_PLUG_FILE='" + plugFile + "'");
  EXPECT_EQ(unplugOnly.skips, (std::set<std::string>{"USB_Open.replug"})) << unplugOnly.out;
  EXPECT_TRUE(unplugOnly.fails.empty()) << unplugOnly.out;
  std::remove(plugFile.c_str());
}

// A command's status is the command's, whatever the library does to SIGCHLD: the checker runs the
// tester's commands itself.
TEST(Checker, TheCommandsStatusIsTheirsWhateverTheLibraryDoesToSigchld) {
  const std::string library = "'" BROKEN_DIR "/ignores_sigchld'";
  const CheckRun unplug = RunCheck("--only removal --unplug-command 'exit 3' " + library);
  EXPECT_EQ(unplug.skips.size(), 3u) << unplug.out;
  EXPECT_NE(unplug.out.find("the command \"exit 3\" exited with status 3"), std::string::npos)
      << unplug.out;
  EXPECT_EQ(unplug.status, 0) << unplug.out;

  const std::string plugFile = PlugFile("sigchld");
  std::remove(plugFile.c_str());
  const CheckRun plug =
      RunCheck("--only removal --unplug-command 'touch \"" + plugFile +
                   "\"' --plug-command 'rm -f \"" + plugFile + "\"; exit 4' " + library,
               "BROKEN_PLUG_FILE='" + plugFile + "'");
  EXPECT_EQ(plug.skips, (std::set<std::string>{"USB_Open.replug"})) << plug.out;
  EXPECT_NE(plug.out.find("exited with status 4"), std::string::npos) << plug.out;
  EXPECT_TRUE(plug.fails.empty()) << plug.out;
}

// --strict is the gate of a release: every warn fails, and nothing else changes.
TEST(Checker, StrictFailsEveryWarn) {
  const CheckRun nullModel = RunCheck("--strict --only open '" BROKEN_DIR "/null_model'");
  EXPECT_EQ(nullModel.fails, (std::set<std::string>{"USB_ModelName.text"})) << nullModel.out;
  EXPECT_TRUE(nullModel.warns.empty()) << nullModel.out;
  EXPECT_NE(nullModel.out.find(std::string("(") + check::kStrictFail + "null"), std::string::npos)
      << nullModel.out;
  EXPECT_EQ(nullModel.status, 1);

  const CheckRun halfRead = RunCheck("--strict --only capture '" BROKEN_DIR "/half_read'");
  EXPECT_EQ(halfRead.fails, (std::set<std::string>{"USB_Read.whole"})) << halfRead.out;
  EXPECT_NE(halfRead.out.find("byte 1024 (of 1024 bytes) kept the buffer's fill"),
            std::string::npos)
      << halfRead.out;

  const CheckRun kept = RunCheck("--strict '" BROKEN_DIR "/keeps_contract'");
  EXPECT_TRUE(kept.fails.empty()) << kept.out;
  EXPECT_TRUE(kept.warns.empty()) << kept.out;
  EXPECT_EQ(kept.status, 0) << kept.out;
}

// The pid a broken library wrote to the file BROKEN_PID_FILE names.
pid_t PidIn(const std::string& file) {
  std::ifstream in(file);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

bool Runs(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH); }

// A helper process that leaves the process group and keeps the group's pipe neither stalls the
// group nor outlives it: the group ends with its own process, its verdicts stand, the helper is
// ended and named.
TEST(Checker, AHelperOfTheLibrarysNeitherStallsTheGroupNorOutlivesIt) {
  const std::string pidFile = TestFolder() + "/helper.pid";
  std::remove(pidFile.c_str());
  const CheckRun run = RunCheck("--only open '" BROKEN_DIR "/helper_keeps_pipe'",
                                "BROKEN_PID_FILE='" + pidFile + "'");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(run.fails.empty() && run.skips.empty()) << run.out;
  const pid_t helper = PidIn(pidFile);
  ASSERT_GT(helper, 0) << "the helper started";
  EXPECT_FALSE(Runs(helper)) << "the helper outlived the run";
  EXPECT_NE(run.out.find("open: processes left running after the group's process ended, ended "
                         "now: " +
                         std::to_string(helper) + " ("),
            std::string::npos)
      << run.out;
}

// SIGTERM to the checker ends every child, and the report of what was reached is written, text
// and JUnit; no scratch folder is left.
TEST(Checker, ATerminatedRunReportsWhatWasReachedAndLeavesNothing) {
  const std::string folder = TestFolder() + "/terminated";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder + "/tmp");
  const std::string pidFile = folder + "/hang.pid", report = folder + "/report.xml",
                    out = folder + "/out.txt";
  const pid_t checker = fork();
  if (checker == 0) {
    setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
    setenv("BROKEN_PID_FILE", pidFile.c_str(), 1);
    freopen(out.c_str(), "w", stdout);
    dup2(fileno(stdout), STDERR_FILENO);
    execl(VARNIK_CHECK, VARNIK_CHECK, "--call-timeout", "60000", "--junit", report.c_str(),
          BROKEN_DIR "/hang_in_open", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(checker, 0);
  // The connect group's child hangs in USB_Open once it has written its pid.
  for (int i = 0; i < 1000 && PidIn(pidFile) <= 0; ++i) usleep(10000);
  const pid_t hung = PidIn(pidFile);
  ASSERT_GT(hung, 0) << "the library never hung";
  ASSERT_EQ(kill(checker, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(checker, &status, 0), checker);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  EXPECT_FALSE(Runs(hung)) << "the child stuck in the call outlived the checker";

  std::ifstream text(out);
  const std::string said{std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>()};
  EXPECT_NE(said.find("load.functions                  pass"), std::string::npos) << said;
  EXPECT_NE(said.find("USB_Open.result                 skip  (the run was interrupted by SIGTERM"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find(std::to_string(FixedChecks()) + " checks: "), std::string::npos) << said;
  std::ifstream xml(report);
  const std::string junit{std::istreambuf_iterator<char>(xml), std::istreambuf_iterator<char>()};
  EXPECT_EQ(Count(junit, "<testcase "), FixedChecks()) << junit;
  EXPECT_TRUE(std::filesystem::is_empty(folder + "/tmp")) << "a scratch folder was left";
  std::filesystem::remove_all(folder);
}

// The simulator under its fault settings gives the verdicts they should.
struct Faulty {
  const char* settings;
  std::set<std::string> warns;
  const char* skipped;  // a check that must skip, or null
  int status = 0;       // 3: the device never opened, so nothing of it was judged
};

class SimulatorSettings : public ::testing::TestWithParam<Faulty> {};

TEST_P(SimulatorSettings, GiveTheirVerdicts) {
  const CheckRun run =
      RunCheck("--cycles 5 '" SIMULATOR "'",
               std::string("VARNIK_SIM='control=off ") + GetParam().settings + "'");
  EXPECT_EQ(run.status, GetParam().status) << run.out;
  EXPECT_TRUE(run.fails.empty()) << run.out;
  EXPECT_EQ(run.warns, GetParam().warns) << run.out;
  if (GetParam().skipped != nullptr) {
    EXPECT_EQ(run.skips.count(GetParam().skipped), 1u) << GetParam().skipped << "\n" << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimulatorSettings,
    ::testing::Values(Faulty{"device=absent", {}, "USB_IsOpen.open", 3},
                      Faulty{"device=busy", {}, "USB_Read.end", 3},
                      Faulty{"slow=USB_Read:150", {"USB_Read.repeat", "calls.timing"}, nullptr},
                      Faulty{"fail.every=2", {}, nullptr}, Faulty{"switch=refuse", {}, nullptr},
                      Faulty{"detect=2", {}, nullptr},
                      Faulty{"analog=1", {}, "USB_ADChannel2_Enable.on"}));

TEST(Checker, RefusesBadUsageAndWhatIsNoLibrary) {
  const std::string text = TestFolder() + "/not-a-library.so";
  std::ofstream(text) << "just text\n";
  for (const std::string bad :
       {"/no/such/library.so", "--only nothing", "--call-timeout 0", "--call-timeout 5x", "--bogus",
        "a b", "/dev", text.c_str(), "--steps 5", "--seed 1"}) {
    const CheckRun run = RunCheck(bad);
    EXPECT_EQ(run.status, 2) << bad << ": " << run.out;
  }
  EXPECT_NE(RunCheck("--steps 5").out.find("go with --explore"), std::string::npos)
      << "--steps is refused without --explore, as --seed is";
  EXPECT_NE(RunCheck(text).out.find("not a library: " + text + ": it is no ELF file"),
            std::string::npos);
  std::remove(text.c_str());
  const CheckRun list = RunCheck("--list");
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("USB_Read.end"), std::string::npos) << list.out;
}

// What a library answers reaches the terminal escaped: a model name with a tab, quotes, a
// control byte and invalid UTF-8 is shown as the trace writes a text.
TEST(Checker, ShowsALibrarysTextEscaped) {
  const CheckRun run = RunCheck(
      "--only open '" BROKEN_DIR "/keeps_contract'",
      "BROKEN_MODEL=\"$(printf 'T417 \"lab\"\\t\\265\\302\\265 \\342\\202\\254\\001\\\\')\"");
  EXPECT_NE(run.out.find("pass  \"T417 \\\"lab\\\"\\t\\xb5\xc2\xb5 "
                         "\xe2\x82\xac\\x01\\\\\""),
            std::string::npos)
      << run.out;
  for (const char c : run.out)
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << "a raw control byte";
}

// A library whose process moves back into the checker's process group: a call that then never
// returns is ended at its timeout all the same, and its kill(0, SIGKILL) reaches its own group
// alone. The checker runs in a session of its own, so that a checker the library could reach
// would not take the tests with it; a report that ends in its summary is the checker's survival.
TEST(Checker, ALibraryThatJoinsTheCheckersGroupReachesOnlyItself) {
  const auto start = std::chrono::steady_clock::now();
  const CheckRun hung =
      RunCheck("--only connect --call-timeout 1000 '" BROKEN_DIR "/joins_checker_group'",
               "BROKEN_REJOIN=hang timeout -s KILL 60 setsid -w");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << hung.out;
  EXPECT_EQ(hung.status, 1) << hung.out;
  EXPECT_EQ(hung.fails, std::set<std::string>{"USB_Open.result"}) << hung.out;
  EXPECT_NE(hung.out.find("did not return within 1000 ms"), std::string::npos) << hung.out;
  EXPECT_NE(hung.out.find("3 checks: 1 passed, 0 warned, 1 failed, 1 skipped"), std::string::npos)
      << hung.out;

  const std::string report = TestFolder() + "/joins.xml";
  std::remove(report.c_str());
  const CheckRun killed =
      RunCheck("--only capture --junit '" + report + "' '" BROKEN_DIR "/joins_checker_group'",
               "timeout -s KILL 60 setsid -w");
  EXPECT_EQ(killed.status, 1) << killed.out;
  EXPECT_EQ(killed.fails, std::set<std::string>{"USB_Read.end"}) << killed.out;
  EXPECT_NE(killed.out.find("ended the process: SIGKILL"), std::string::npos) << killed.out;
  EXPECT_NE(killed.out.find("6 checks: 0 passed, 0 warned, 1 failed, 5 skipped"), std::string::npos)
      << killed.out;
  EXPECT_TRUE(std::filesystem::exists(report)) << "the JUnit report was written";
}

// What a library writes into the pipes it inherited changes no verdict and stalls nothing: a
// thread's stray byte every 2 ms, glued before the child's lines (one of them, with a model text
// of 4000 bytes, longer than a pipe takes whole); a helper that floods the pipe, with empty lines
// or with text that never ends a line, past the group's end.
TEST(Checker, BytesInTheChannelFromTheLibraryChangeNoVerdictAndStallNothing) {
  const std::string plugFile = PlugFile("stray_bytes");
  std::remove(plugFile.c_str());
  const std::string model(4000, 'M');
  const CheckRun stray = RunCheck(PlugCommands(plugFile) + "'" BROKEN_DIR "/stray_bytes'",
                                  "BROKEN_MODEL=" + model + " BROKEN_PLUG_FILE='" + plugFile + "'");
  EXPECT_EQ(stray.status, 0) << stray.out;
  EXPECT_TRUE(stray.fails.empty() && stray.warns.empty()) << stray.out;
  EXPECT_EQ(stray.checks, FixedChecks()) << stray.out;
  EXPECT_NE(stray.out.find("pass  \"" + model + "\"  ["), std::string::npos)
      << "the long line whole";

  for (const char* flood : {"", "BROKEN_FLOOD_TEXT=1 "}) {
    const auto start = std::chrono::steady_clock::now();
    const CheckRun run =
        RunCheck("--only open '" BROKEN_DIR "/flood'", std::string(flood) + "timeout -s KILL 120");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << flood;
    EXPECT_EQ(run.status, 0) << flood << run.out;
    EXPECT_NE(run.out.find("6 checks: 6 passed"), std::string::npos) << flood << run.out;
    EXPECT_NE(run.out.find("processes left running after the group's process ended, ended now"),
              std::string::npos)
        << flood << run.out;
  }
}

// A library that moves the process to a folder of its choosing in a read, whose name holds a
// terminal's escapes, and prints a line that reads as a verdict to standard error: the dialog's
// saves still land in the group's own folder, never there; the report shows the folder's name
// escaped; the library's output is apart from the report's lines, escaped too, even in one stream.
TEST(Checker, WhatALibraryDoesToItsFolderAndStandardErrorStaysOutOfTheReport) {
  const std::string elsewhere = TestFolder() + "/elsewhere \x1b]0;title\x07\x1b[31mred";
  std::filesystem::create_directories(elsewhere);
  setenv("BROKEN_STDERR", "capture       USB_Read.end    pass  forged \x1b[32m\n", 1);
  const CheckRun run = RunCheck("--only capture,save,hygiene '" BROKEN_DIR "/chdir_in_read'",
                                "BROKEN_CHDIR_TO='" + elsewhere + "'");
  unsetenv("BROKEN_STDERR");
  EXPECT_EQ(run.fails, std::set<std::string>{"calls.hygiene"}) << run.out;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(elsewhere))
    left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();

  EXPECT_NE(run.out.find("/elsewhere \\x1b]0;title\\x07\\x1b[31mred)"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "no raw escape reaches the terminal";
  // The forged line only ever behind the checker's own prefix.
  std::istringstream lines(run.out);
  size_t forged = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("forged") == std::string::npos) continue;
    ++forged;
    EXPECT_TRUE(std::regex_match(
        line, std::regex("varnik-check: (capture|save|hygiene): standard error: capture +"
                         "USB_Read.end +pass +forged \\\\x1b\\[32m")))
        << line;
  }
  EXPECT_GT(forged, 0u) << run.out;
  EXPECT_EQ(run.checks, 9u) << "no line of the library's counted as a check\n" << run.out;
}

// The options are one table: the help lists each once, the manual page describes the same ones
// with the same values, and the README's synopsis is the help's.
TEST(CheckTable, TheHelpTheManualAndTheReadmeHoldTheOptions) {
  const CheckRun help = RunCheck("--help");
  ASSERT_EQ(help.status, 0);
  const auto listed = OptionsOfHelp(help.out);
  EXPECT_EQ(listed.size(), 28u) << help.out;
  EXPECT_EQ(OptionsOfManual(CHECK_MANUAL), listed);
  EXPECT_EQ(SynopsisWords(CHECK_README, "varnik-check"), UsageWords(help.out));
  EXPECT_NE(help.out.find("exit status (the highest that applies):\n  0  every check"),
            std::string::npos);
}

// The explorer's scenario waits, after each step that connected its dialog, as long as the real
// dialog needs for it: the detection polls the library took, a second apart, one more, and a
// margin; a tick that did not connect is the dialog's own, a comment.
TEST(ExploreScenario, AStepThatConnectedIsFollowedByTheWaitThatConnectsTheRealDialog) {
  const auto step = [](const char* text, bool connected = false, int polls = 0) {
    check::ExploreStep made = *check::StepOfText(text);
    made.connected = connected;
    made.polls = polls;
    return made;
  };
  check::ExploreFailure failure;
  failure.property = "explore.removal";
  failure.function = "USB_GetHandle";
  failure.reason = "the dialog ignores it";
  failure.session = 1;
  failure.steps = {step("tick Auto Connect"),
                   step("unplug"),
                   step("plug", true, 3),
                   step("click Read USB"),
                   step("click Disconnect"),
                   step("click Connect"),
                   step("timer"),
                   step("timer", true, 2),
                   step("unplug")};
  check::ExploreResult result;
  result.seed = 5;
  result.found = failure;
  result.shrunk = failure;
  const std::string text = check::ExploreScenario(result, "/lib/libvarnik_t417.so");
  EXPECT_NE(text.find("\nplug\nwait enabled Disconnect 9s\nclose box if any\nclick Read USB\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("click Connect\nclose box if any\n# a tick of the detection timer\n"
                      "wait enabled Disconnect 8s\nclose box if any\nunplug\n"),
            std::string::npos)
      << text;
}

// A run that was judged but whose report could not be written says so in its status, above a
// failure's.
TEST(Checker, AReportThatCannotBeWrittenIsStatusFour) {
  const CheckRun kept = RunCheck("--only load --junit /nonexistent/folder/report.xml '" BROKEN_DIR
                                 "/keeps_contract'");
  EXPECT_EQ(kept.status, 4) << kept.out;
  EXPECT_NE(kept.out.find("cannot write /nonexistent/folder/report.xml"), std::string::npos)
      << kept.out;

  // Another user's link in a shared folder is not written through.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another user";
  std::string folder = TestFolder() + "/check-shared-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
  const std::string target = folder + ".target";
  std::ofstream(target) << "kept\n";
  const std::string link = folder + "/report.xml";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  const CheckRun shared =
      RunCheck("--only load --junit '" + link + "' '" BROKEN_DIR "/keeps_contract'");
  EXPECT_EQ(shared.status, 4) << shared.out;
  EXPECT_NE(shared.out.find("another user's symbolic link in the shared folder"), std::string::npos)
      << shared.out;
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "kept\n");
  std::filesystem::remove_all(folder);
  std::remove(target.c_str());
}

}  // namespace
