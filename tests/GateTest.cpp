// varnik-check --gate as a release's CI runs it: the example library passes and its report says
// which build it judged (held to the file's own sha256sum and readelf); libraries broken in the
// fixed run, under --strict, or in a sequence only the explorer finds each fail in their own
// testcase; waivers take a known warn off the status until their date, and one that cannot be
// taken is an error naming its line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "check/Identity.h"
#include "check/Waivers.h"
#include "io/Sha256.h"
#include "tests/JUnitCases.h"
#include "tests/Scratch.h"
#include "tests/Shell.h"

namespace {

// varnik-check run in `folder` (where the gate writes its scenarios).
Ran RunIn(const std::string& folder, const std::string& arguments,
          const std::string& environment = {}) {
  return RunShell("cd '" + folder + "' && " + environment + " '" VARNIK_CHECK "' " + arguments +
                  " 2>&1");
}

// The report's head: its "name: value" lines before the empty line that ends it.
std::map<std::string, std::string> Head(const std::string& out) {
  std::map<std::string, std::string> head;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) break;
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    head[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return head;
}

const Case* Named(const Cases& cases, const std::string& name) {
  for (const Case& c : cases)
    if (c.name == name) return &c;
  return nullptr;
}

// The first word of a command's output: a digest or a build id as the system's own tools give it.
std::string FirstWord(const std::string& command) {
  std::istringstream words(RunShell(command).out);
  std::string word;
  words >> word;
  return word;
}

TEST(Gate, TheExampleLibraryPassesAndItsReportNamesTheBuild) {
  const ScratchFolder folder;
  const std::string bench = folder.Path() + "/unplugged";
  const std::string junit = folder.Path() + "/gate.xml";
  const Ran run =
      RunIn(folder.Path(),
            "--gate --seeds 1,2 --sessions 6 --unplug-command 'touch " + bench +
                "' --plug-command 'rm -f " + bench + "' --junit '" + junit + "' '" EXAMPLE_DIR "'",
            "VARNIK_EXAMPLE_BENCH='" + bench + "'");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\ngate: PASSED (status 0): 2 seeds, 12 sessions, "), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\ngate: the fixed checks: 33 checks: 33 passed, 0 warned, 0 failed, 0 "
                         "skipped\n"),
            std::string::npos)
      << "the bench's unplug and plug ran: nothing skipped\n"
      << run.out;

  // What it judged, as the system's own tools see the file.
  const std::string library = EXAMPLE_DIR "/libvarnik_t417.so";
  const std::map<std::string, std::string> head = Head(run.out);
  struct stat st {};
  ASSERT_EQ(stat(library.c_str(), &st), 0);
  EXPECT_EQ(head.at("library"), library);
  EXPECT_EQ(head.at("library.size"), std::to_string(st.st_size) + " bytes");
  EXPECT_EQ(head.at("library.sha256"), FirstWord("sha256sum '" + library + "'"));
  EXPECT_EQ(head.at("library.soname"), "libvarnik_t417.so");
  EXPECT_EQ(head.at("library.build-id"),
            FirstWord("readelf -n '" + library + "' | sed -n 's/.*Build ID: //p'"));
  EXPECT_EQ(head.at("run"), "--gate");
  EXPECT_EQ(head.at("strict"), "yes");
  EXPECT_EQ(head.at("seeds"), "1,2");
  EXPECT_EQ(head.at("sessions"), "6 per seed");
  EXPECT_EQ(head.at("unplug-command"), "touch " + bench);
  EXPECT_EQ(head.at("waivers"), "none");

  // The JUnit file: the same lines as every testsuite's properties, the fixed checks, a seed each.
  const JUnitRead read = ReadJUnit(junit);
  EXPECT_EQ(read.properties, head);
  for (const auto& [name, suites] : read.carried) EXPECT_EQ(suites, read.suites) << name;
  ASSERT_EQ(read.cases.size(), 35u);
  for (const Case& c : read.cases) EXPECT_FALSE(c.failed || c.skipped) << c.name;
  EXPECT_EQ(read.cases[33].name, "seed 1");
  EXPECT_EQ(read.cases[34].name, "seed 2");
  EXPECT_EQ(read.cases[33].output.rfind("seed 1, 6 sessions, ", 0), 0u) << read.cases[33].output;
}

// Each broken build fails the gate in the testcase of the rule it breaks, and in no other.
TEST(Gate, EachBrokenBuildFailsInItsOwnTestcase) {
  struct Broken {
    const char* variant;
    const char* options;
    std::vector<std::string> failing;  // the testcases that fail
    std::vector<std::string> said;     // in the first one's failure text
  };
  const std::vector<Broken> kBroken = {
      // A fault the fixed run finds.
      {"write_past_end",
       "--sessions 3",
       {"USB_Read.end", "UTIL_GetSampleTime.order", "FILE_SaveScope.bounds", "seed 1"},
       {"past its end"}},
      // A warn, which the gate's --strict makes a fail, in the fixed run and the explorer's.
      // (One job: beside other sessions a call is slow only over a larger bound.)
      {"slow_read",
       "--sessions 2 --jobs 1",
       {"USB_Read.repeat", "calls.timing", "seed 1"},
       {"--strict: ", "the dialog freezes"}},
      // A fault only a sequence shows: its seed's testcase holds the shrunk session, whether it
      // reproduced on the dialog's own timer, and its scenario.
      {"seq_empty_fourth_save",
       "--sessions 25",
       {"seed 1"},
       {"explore.saves in FILE_SaveScope: ", "shrunk to ", "reproduced: yes\n",
        "the scenario (explore-1.scn):\n", "\nstart\n"}},
  };
  for (const Broken& broken : kBroken) {
    SCOPED_TRACE(broken.variant);
    const ScratchFolder folder;
    const std::string junit = folder.Path() + "/gate.xml";
    const Ran run =
        RunIn(folder.Path(), "--gate --seeds 1 " + std::string(broken.options) + " --junit '" +
                                 junit + "' '" BROKEN_DIR "/" + broken.variant + "'");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("\ngate: FAILED (status 1): 1 seeds, "), std::string::npos) << run.out;
    const Cases cases = JUnitCases(junit);
    std::vector<std::string> failing;
    for (const Case& c : cases)
      if (c.failed) failing.push_back(c.name);
    EXPECT_EQ(failing, broken.failing) << run.out;
    const Case* first = Named(cases, broken.failing.front());
    ASSERT_NE(first, nullptr);
    for (const std::string& said : broken.said)
      EXPECT_NE(first->text.find(said), std::string::npos) << said << "\n" << first->text;
    if (first->name == "seed 1") {
      // The scenario in the testcase is the file the gate wrote.
      const std::string scenario = FileText(folder.Path() + "/explore-1.scn");
      ASSERT_FALSE(scenario.empty());
      EXPECT_NE(first->text.find(scenario), std::string::npos);
    }
  }
}

// The gate's other ends: a cap that cuts a seed short fails it; an instrument that never
// connects is nothing judged; a gate asked wrongly runs nothing.
TEST(Gate, ACutShortSeedFailsAndNothingJudgedIsThree) {
  const ScratchFolder folder;
  const std::string junit = folder.Path() + "/gate.xml";
  const Ran capped =
      RunIn(folder.Path(), "--gate --seeds 4,5 --sessions 1000 --budget 1 --junit '" + junit +
                               "' '" BROKEN_DIR "/keeps_contract'");
  EXPECT_EQ(capped.status, 1) << capped.out;
  // A thousand sessions do not fit in a second, however fast the fixed run was.
  EXPECT_NE(capped.out.find("\ngate: seed 4: CUT SHORT by the cap ("), std::string::npos)
      << capped.out;
  const Cases cases = JUnitCases(junit);
  const Case* seed = Named(cases, "seed 5");
  ASSERT_NE(seed, nullptr);
  EXPECT_TRUE(seed->failed);

  const Ran never =
      RunIn(folder.Path(), "--gate --seeds 1 --sessions 2 '" BROKEN_DIR "/never_ready'");
  EXPECT_EQ(never.status, 3) << never.out;
  EXPECT_NE(never.out.find("\ngate: NOTHING JUDGED (status 3): "), std::string::npos) << never.out;
  EXPECT_NE(never.out.find("\ngate: seed 1: nothing judged (2 sessions, "), std::string::npos)
      << never.out;

  const std::vector<std::pair<std::string, std::string>> kWrong = {
      {"--gate --explore", "--gate runs --explore itself"},
      {"--gate --seed 3", "the gate takes --seeds"},
      {"--gate --only load", "--only is not for the gate"},
      {"--gate --failure-scenario x.scn", "the gate writes explore-SEED.scn here"},
      {"--gate --seeds 1,x", "not a list of seeds"},
      {"--gate --seeds 1,1", "not a list of seeds"},
      {"--seeds 1,2", "--seeds and --shard go with --gate"},
  };
  for (const auto& [arguments, said] : kWrong) {
    const Ran run = RunIn(folder.Path(), arguments + " '" BROKEN_DIR "/keeps_contract'");
    EXPECT_EQ(run.status, 2) << arguments << "\n" << run.out;
    EXPECT_NE(run.out.find(said), std::string::npos) << arguments << "\n" << run.out;
  }
}

// A waiver takes a known warn off the status, and says so, only for what it names.
TEST(Waivers, TakeAKnownWarnOffTheStatusUntilTheirDate) {
  const ScratchFolder folder;
  const std::string both =
      folder.File("both.txt",
                  "# known: reads take 150 ms\n"
                  "USB_Read.repeat   TICKET-17 reads are slow on this build   until 2099-12-31\n"
                  "\n"
                  "calls.timing  TICKET-17 the same   until " +
                      check::Today() + "\n");
  const std::string junit = folder.Path() + "/waived.xml";
  const Ran waived = RunIn(folder.Path(), "--strict --waive '" + both + "' --junit '" + junit +
                                              "' '" BROKEN_DIR "/slow_read'");
  EXPECT_EQ(waived.status, 0) << waived.out;
  EXPECT_NE(waived.out.find("0 failed, 4 skipped, 2 waived\n"), std::string::npos) << waived.out;
  EXPECT_NE(
      waived.out.find("  waived fail: TICKET-17 reads are slow on this build, until 2099-12-31\n"),
      std::string::npos)
      << waived.out;
  EXPECT_EQ(Head(waived.out).at("waivers"), both + " (2)");
  const Cases cases = JUnitCases(junit);
  const Case* repeat = Named(cases, "USB_Read.repeat");
  ASSERT_NE(repeat, nullptr);
  EXPECT_FALSE(repeat->failed);
  EXPECT_EQ(repeat->output.rfind("waived (TICKET-17 reads are slow on this build, until "
                                 "2099-12-31): fail: ",
                                 0),
            0u)
      << repeat->output;

  // One waived, the other still fails the run.
  const std::string one =
      folder.File("one.txt", "USB_Read.repeat TICKET-17 slow until 2099-12-31\n");
  const Ran half =
      RunIn(folder.Path(), "--strict --waive '" + one + "' '" BROKEN_DIR "/slow_read'");
  EXPECT_EQ(half.status, 1) << half.out;
  EXPECT_NE(half.out.find(" 1 failed, 4 skipped, 1 waived\n"), std::string::npos) << half.out;

  // The explorer's properties are waived alike.
  const std::string timing =
      folder.File("timing.txt", "explore.timing TICKET-17 slow until 2099-12-31\n");
  const Ran explored = RunIn(folder.Path(),
                             "--explore --strict --seed 3 --sessions 1 --steps 10 --jobs 1 "
                             "--waive '" +
                                 timing + "' '" BROKEN_DIR "/slow_read'");
  EXPECT_EQ(explored.status, 0) << explored.out;
  EXPECT_NE(explored.out.find("\nWAIVED explore.timing in USB_Read: "), std::string::npos)
      << explored.out;
  EXPECT_NE(explored.out.find("\n  waived: TICKET-17 slow, until 2099-12-31\n"), std::string::npos)
      << explored.out;
}

// A waiver that cannot be taken stops the run before it starts, naming its line.
TEST(Waivers, AnExpiredOrUnknownOneIsAnErrorNamingItsLine) {
  const ScratchFolder folder;
  const std::vector<std::pair<std::string, std::string>> kFiles = {
      {"# old\nUSB_Read.repeat TICKET-3 slow until 2020-01-01\n",
       "line 2: the waiver of USB_Read.repeat expired on 2020-01-01"},
      {"USB_Read.repaet TICKET-3 slow until 2099-01-01\n",
       "line 1: no check or property 'USB_Read.repaet' (see --list)"},
  };
  for (const auto& [text, said] : kFiles) {
    const std::string file = folder.File("waivers.txt", text);
    const Ran run =
        RunIn(folder.Path(), "--gate --waive '" + file + "' '" BROKEN_DIR "/slow_read'");
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("varnik-check: " + file + ": " + said + "\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("library:"), std::string::npos) << "nothing ran\n" << run.out;
  }
}

TEST(Waivers, EachLineIsAWaiverOrNamesWhatIsWrongWithIt) {
  const std::string today = "2026-06-15";
  const std::vector<std::pair<std::string, std::string>> kLines = {
      {"USB_Read.repeat a reason until 2026-06-15", ""},  // holds through its date
      {"USB_Read.repeat\ta reason\tuntil\t2026-06-16", ""},
      {"USB_Read.repeat a reason until 2026-06-14",
       "line 1: the waiver of USB_Read.repeat "
       "expired on 2026-06-14"},
      {"USB_Read.repeat until 2026-07-01", "line 1: waives USB_Read.repeat without a reason"},
      {"USB_Read.repeat a reason 2026-07-01",
       "line 1: not CHECK-OR-PROPERTY REASON until "
       "YYYY-MM-DD: USB_Read.repeat a reason 2026-07-01"},
      {"USB_Read.repeat a reasonuntil 2026-07-01",
       "line 1: not CHECK-OR-PROPERTY REASON until "
       "YYYY-MM-DD: USB_Read.repeat a reasonuntil "
       "2026-07-01"},
      {"USB_Read.repeat", "line 1: not CHECK-OR-PROPERTY REASON until YYYY-MM-DD: USB_Read.repeat"},
      {"USB_Read.repeat a reason until 2027-02-29", "line 1: not a date (YYYY-MM-DD): 2027-02-29"},
      {"USB_Read.repeat a reason until 2028-02-29", ""},
      {"USB_Read.repeat a reason until 2026-6-30", "line 1: not a date (YYYY-MM-DD): 2026-6-30"},
      {"USB_Read.repeat a reason until 2026-13-01", "line 1: not a date (YYYY-MM-DD): 2026-13-01"},
      {"nothing a reason until 2026-07-01", "line 1: no check or property 'nothing' (see --list)"},
  };
  for (const auto& [line, problem] : kLines) {
    const auto waivers = check::ReadWaivers(line + "\n", today);
    EXPECT_EQ(waivers ? std::string() : waivers.Problem(), problem) << line;
  }
  const auto read = check::ReadWaivers(
      "  # comments and blank lines are none\n\n"
      "explore.stale  TICKET-9 reconnects  until 2026-07-01  \r\n"
      "calls.timing TICKET-10 slow   opens until 2026-08-01",
      today);
  ASSERT_TRUE(read) << read.Problem();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].line, 3);
  EXPECT_EQ(check::WaiverText((*read)[0]), "TICKET-9 reconnects, until 2026-07-01");
  EXPECT_EQ((*read)[1].reason, "TICKET-10 slow   opens");
  const auto twice = check::ReadWaivers(
      "calls.timing one until 2026-07-01\ncalls.timing two until 2026-07-01\n", today);
  EXPECT_EQ(twice ? std::string() : twice.Problem(),
            "line 2: calls.timing is waived already on line 1");

  // Only a warn or a fail is waived, and only the check named.
  check::Outcome outcome{"timing", "calls.timing", check::Verdict::Warn, {}, {}, 0, {}};
  check::Waive(outcome, *read);
  EXPECT_EQ(outcome.waived, "TICKET-10 slow   opens, until 2026-08-01");
  for (const check::Verdict verdict : {check::Verdict::Pass, check::Verdict::Skip}) {
    check::Outcome other{"timing", "calls.timing", verdict, {}, {}, 0, {}};
    check::Waive(other, *read);
    EXPECT_EQ(other.waived, "");
  }
  check::Outcome unnamed{"capture", "USB_Read.repeat", check::Verdict::Fail, {}, {}, 0, {}};
  check::Waive(unnamed, *read);
  EXPECT_EQ(unnamed.waived, "");
}

// The names come from the ELF's own headers, and a file whose headers point anywhere costs no
// more than names left empty.
TEST(Identity, NamesComeFromTheHeadersAndBadHeadersGiveNone) {
  const std::string bytes = FileText(SIMULATOR);
  ASSERT_GT(bytes.size(), 4096u);
  std::string soname, buildId;
  check::ElfNames(bytes, soname, buildId);
  EXPECT_EQ(soname, "libvarnik_t417.so");
  EXPECT_EQ(buildId, FirstWord("readelf -n '" SIMULATOR "' | sed -n 's/.*Build ID: //p'"));
  EXPECT_EQ(buildId.size(), 40u);

  // Cut anywhere, or with its offsets turned to nonsense, a file gives what lies inside it.
  for (size_t size : {size_t{0}, size_t{16}, size_t{63}, size_t{64}, size_t{200}, size_t{1000},
                      bytes.size() / 2, bytes.size() - 1}) {
    check::ElfNames(std::string_view(bytes).substr(0, size), soname, buildId);
    EXPECT_TRUE(soname.empty() || soname == "libvarnik_t417.so") << size;
  }
  for (const size_t field : {size_t{32}, size_t{0x20 + 0x18 + 0x10}}) {  // e_phoff, p_offset
    std::string bad = bytes;
    for (size_t i = 0; i < 8; ++i) bad[field + i] = '\xff';
    check::ElfNames(bad, soname, buildId);
    EXPECT_TRUE(soname.empty() || soname == "libvarnik_t417.so");
  }
  check::ElfNames("not an ELF file at all, but long enough to hold a header of sixty-four bytes",
                  soname, buildId);
  EXPECT_EQ(soname + buildId, "");

  const check::LibraryIdentity none = check::Identify("/nonexistent/libvarnik_t417.so");
  EXPECT_FALSE(none.problem.empty());
  EXPECT_EQ(check::IdentityProperties(none).back().first, "library.unread");
}

}  // namespace

// A gate's seeds split over machines and joined again are the one gate: a sequence fault is the
// lowest-numbered failing session's, shrunk to the same session and scenario; a clean build's
// seeds ran exactly the sessions and steps one gate runs, and say what so many may claim.
TEST(Gate, ShardsMergedAreTheOneGate) {
  struct Run {
    std::string arguments;
    int status;
  };
  const auto gate = [](const std::string& folder, const std::string& options, int status) {
    const Ran run = RunIn(folder, "--gate " + options);
    EXPECT_EQ(run.status, status) << options << "\n" << run.out;
    return run.out;
  };
  for (const auto& [variant, seeds, sessions, shards, status] :
       std::vector<std::tuple<std::string, std::string, int, int, int>>{
           {"seq_empty_fourth_save", "1", 25, 2, 1}, {"keeps_contract", "1,2", 10, 3, 0}}) {
    SCOPED_TRACE(variant);
    const ScratchFolder folder;
    const std::string options = "--seeds " + seeds + " --sessions " + std::to_string(sessions) +
                                " '" BROKEN_DIR "/" + variant + "'";
    const std::string one = gate(folder.Path(), "--junit one.xml " + options, status);
    std::string files;
    for (int k = 1; k <= shards; ++k) {
      const std::string shard = folder.Path() + "/shard" + std::to_string(k);
      ASSERT_EQ(mkdir(shard.c_str(), 0700), 0);
      const std::string out = gate(shard,
                                   "--shard " + std::to_string(k) + "/" + std::to_string(shards) +
                                       " --junit s.xml " + options,
                                   status);
      EXPECT_EQ(out.find("gate: the fixed checks run on shard 1") != std::string::npos, k > 1)
          << out;
      files += " '" + shard + "/s.xml'";
    }
    const Ran merged = RunIn(folder.Path(), "--merge --junit merged.xml" + files);
    ASSERT_EQ(merged.status, status) << merged.out;
    const Cases alone = JUnitCases(folder.Path() + "/one.xml");
    const Cases joined = JUnitCases(folder.Path() + "/merged.xml");
    ASSERT_EQ(joined.size(), alone.size()) << "the fixed checks, then a case a seed";
    for (size_t i = 0; i < alone.size(); ++i) {
      EXPECT_EQ(joined[i].name, alone[i].name);
      EXPECT_EQ(joined[i].failed, alone[i].failed) << alone[i].name;
    }
    if (status == 1) {
      // The find: the same session, shrunk alike, the same scenario; only the figures before it
      // are the shard's.
      const Case& a = alone.back();
      const Case& m = joined.back();
      ASSERT_TRUE(a.failed && m.failed);
      const size_t at = a.text.find("; found in session 3; ");
      ASSERT_NE(at, std::string::npos) << a.text;
      EXPECT_EQ(m.text.substr(m.text.find("; found in session ")), a.text.substr(at));
      EXPECT_NE(m.text.find("seed 1, shard 1 of 2, 2 sessions, "), std::string::npos) << m.text;
      EXPECT_NE(merged.out.find("\nmerge: seed 1: FAIL explore.saves in FILE_SaveScope: "),
                std::string::npos)
          << merged.out;
      EXPECT_EQ(merged.out.find("may claim"), std::string::npos) << "a failed run claims nothing";
    } else {
      // Each seed's sessions and steps as the one gate's line has them, and the same totals.
      for (const std::string seed : {"1", "2"}) {
        const std::string line = "gate: seed " + seed + ": pass (";
        const size_t from = one.find(line);
        ASSERT_NE(from, std::string::npos) << one;
        const std::string figures =
            one.substr(from + line.size(), one.find('\n', from) - from - line.size());
        EXPECT_NE(merged.out.find("\nmerge: seed " + seed + ": pass (" + figures + "\n"),
                  std::string::npos)
            << figures << "\n"
            << merged.out;
      }
      EXPECT_NE(merged.out.find("\nmerge: PASSED (status 0): 3 shards, 2 seeds, 20 sessions, "),
                std::string::npos)
          << merged.out;
      // (1 - 1/100)^20 and (1 - 1/1000)^20.
      const std::string claim =
          "what 20 sessions may claim: a fault that 1 session in 100 finds is missed with odds "
          "81.8%, one that 1 in 1000 finds with odds 98.0%\n";
      EXPECT_NE(one.find("\ngate: " + claim), std::string::npos) << one;
      EXPECT_NE(merged.out.find("\nmerge: " + claim), std::string::npos) << merged.out;
    }
  }
}

// A shard whose tester's command failed did not make its sessions: the merged gate is not a pass,
// as the one gate is not.
TEST(Gate, AShardWhoseCommandFailedLeavesTheMergeUnpassed) {
  const ScratchFolder folder;
  const std::string options =
      "--gate --seeds 1 --sessions 6 --unplug-command false --plug-command true '" BROKEN_DIR
      "/keeps_contract'";
  const Ran one = RunIn(folder.Path(), options);
  for (int k = 1; k <= 2; ++k)
    EXPECT_EQ(RunIn(folder.Path(), "--shard " + std::to_string(k) + "/2 --junit s" +
                                       std::to_string(k) + ".xml " + options)
                  .status,
              one.status);
  const Ran merged = RunIn(folder.Path(), "--merge s1.xml s2.xml");
  EXPECT_EQ(one.status, 2) << one.out;
  EXPECT_EQ(merged.status, one.status) << merged.out;
  EXPECT_NE(merged.out.find("\nmerge: seed 1: STOPPED: the command \"false\" exited with status 1"),
            std::string::npos)
      << merged.out;
}

// What is not one gate's shards, whole, is refused with what is wrong: a shard missing or given
// twice, a report of no shard, and shards of another gate (each property a verdict rests on).
TEST(Gate, AMergeRefusesWhatIsNotOneGatesShards) {
  const ScratchFolder folder;
  const std::string options = "--gate --seeds 1 --sessions 2 '" BROKEN_DIR "/keeps_contract'";
  for (int k = 1; k <= 2; ++k)
    ASSERT_EQ(RunIn(folder.Path(), "--shard " + std::to_string(k) + "/2 --junit s" +
                                       std::to_string(k) + ".xml " + options)
                  .status,
              0);
  ASSERT_EQ(RunIn(folder.Path(), "--junit whole.xml " + options).status, 0);
  const std::string second = FileText(folder.Path() + "/s2.xml");
  // A copy of shard 2 whose property `name` says `value` instead.
  const auto altered = [&](const std::string& name, const std::string& value) {
    std::string text = second;
    const std::string key = "<property name=\"" + name + "\" value=\"";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      const size_t start = at + key.size();
      text.replace(start, text.find('"', start) - start, value);
    }
    const std::string file = folder.Path() + "/altered-" + name + ".xml";
    std::ofstream(file) << text;
    return "s1.xml '" + file + "'";
  };
  // A copy of shard 2 run with --swarm, as its head would say.
  const auto swarmed = [&] {
    std::string text = second;
    const std::string strict = "<property name=\"strict\"";
    for (size_t at = text.find(strict); at != std::string::npos;
         at = text.find(strict, at + strict.size() + 40))
      text.insert(at, "<property name=\"swarm\" value=\"yes\"/>");
    const std::string file = folder.Path() + "/swarmed.xml";
    std::ofstream(file) << text;
    return "s1.xml '" + file + "'";
  };
  EXPECT_EQ(RunIn(folder.Path(), "--merge s1.xml s2.xml").status, 0);
  const std::vector<std::pair<std::string, std::string>> kRefused = {
      {"s1.xml", "shard 2 of 2 is missing"},
      {"s1.xml s2.xml s2.xml", "shard 2 is given twice"},
      {"s1.xml whole.xml", "whole.xml is no shard's report"},
      {altered("shard", "2/3"), "is a shard of 3"},
      {altered("seeds", "1,2"), "seeds is \"1\" in s1.xml, \"1,2\" in"},
      {altered("sessions", "3 per seed"), "sessions is"},
      {altered("steps", "31"), "steps is"},
      {altered("library.sha256", std::string(64, 'a')), "library.sha256 is"},
      {altered("varnik-check", "0.9"), "varnik-check is"},
      {altered("strict", "no"), "strict is"},
      {swarmed(), "differ in --swarm"},
      {"--seeds 1 s1.xml s2.xml", "--merge takes --junit FILE and the shards' JUnit files alone"},
      {"'" BROKEN_DIR "/keeps_contract/libvarnik_t417.so'", "not a JUnit report"},
      {"", "--merge takes the shards' JUnit files"},
  };
  for (const auto& [arguments, said] : kRefused) {
    const Ran run = RunIn(folder.Path(), "--merge " + arguments);
    EXPECT_EQ(run.status, 2) << arguments << "\n" << run.out;
    EXPECT_NE(run.out.find(said), std::string::npos) << arguments << "\n" << run.out;
  }
  for (const auto& [arguments, said] : std::vector<std::pair<std::string, std::string>>{
           {"--shard 0/2 " + options, "not a shard K/N"},
           {"--shard 3/2 " + options, "not a shard K/N"},
           {"--shard 1 " + options, "not a shard K/N"},
           {"--explore --sessions 2 --shard 1/2 '" BROKEN_DIR "/keeps_contract'",
            "--shard go with --gate"},
       }) {
    const Ran run = RunIn(folder.Path(), arguments);
    EXPECT_EQ(run.status, 2) << arguments << "\n" << run.out;
    EXPECT_NE(run.out.find(said), std::string::npos) << arguments << "\n" << run.out;
  }
}
