// varnik-check: a verdict on an instrument library against what the harness relies on, on the
// dialog's own paths; each group of checks runs in a child process of its own.
#include <elf.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "check/Against.h"
#include "check/Checks.h"
#include "check/Explorer.h"
#include "check/Identity.h"
#include "check/Merge.h"
#include "check/Runner.h"
#include "check/Waivers.h"
#include "io/Descriptor.h"
#include "io/Number.h"
#include "io/ReadFile.h"
#include "io/Tools.h"
#include "io/WholeFile.h"
#include "report/ExitStatus.h"
#include "report/JUnit.h"
#include "report/Options.h"
#include "report/Text.h"

namespace {

// The gate's seeds and sessions per seed unless told: a verdict that is the same on every
// machine, in about a minute on the simulator.
constexpr char kGateSeeds[] = "1,2,3";
// Used by the gate and by a recording when --sessions is not given: with the three default seeds
// that makes 3 x 25 = 75 sessions. The help text of --seeds spells out this 25 by hand, so a
// change here has to be made there too.
constexpr int kGateSessions = 25;

// Every option, once: the getopt table, the help's list and the refusal of an option given
// without the one it goes with are made from these rows.
constexpr report::OptionRow kOptionRows[] = {
    {"junit", "FILE", 'j', nullptr, nullptr,
     "also write a JUnit XML report (one testsuite per group)"},
    {"only", "GROUPS", 'o', nullptr, nullptr, "only these groups, comma-separated (see --list)"},
    {"call-timeout", "MS", 't', "5000", nullptr, "how long one call may take before it fails"},
    {"cycles", "N", 'c', "100", nullptr,
     "open, read, save and close this often in the cycles group"},
    {"group-timeout", "S", 'g', "300", nullptr,
     "how long one group may run, the tester's commands aside"},
    {"strict", nullptr, 's', nullptr, nullptr, "every warn fails: the gate of a release"},
    {"unplug-command", "CMD", 'u', nullptr, nullptr,
     "a shell command that pulls the instrument out, {pid} replaced by the process\n"
     "                     that holds the library (the removal group); for the package's\n"
     "                     simulator, varnik-sim's"},
    {"plug-command", "CMD", 'p', nullptr, nullptr, "the same that plugs it in again"},
    {"list", nullptr, 'l', nullptr, nullptr, "every check with its rule"},
    {"explore", nullptr, 'x', nullptr, nullptr,
     "random sessions of the dialog instead: the clicks an operator can make, the\n"
     "                     timer's ticks (at once), unplugs and plugs (by the commands), each\n"
     "                     session in a child of its own and judged after every step (the\n"
     "                     explore.* properties of --list); the first failure is shrunk to a\n"
     "                     session from which no step can be left out, replayed on the dialog's\n"
     "                     own timer, and written as a scenario"},
    {"seed", "N", 'S', "drawn, and printed", "explore", "the sessions' seed"},
    {"sessions", "N", 'n', nullptr, "explore", "exactly N sessions"},
    {"budget", "S", 'b', "60", "explore",
     "S seconds for the whole run, the shrink and the replay included; its result\n"
     "                     depends on the machine's speed: --sessions where results are compared"},
    {"steps", "N", 'N', "30", "explore", "the longest session"},
    {"jobs", "N", 'J', "the cores; 1 with bench commands", "explore",
     "sessions run at once; a seed's result is the same for every N (the first\n"
     "                     failure is the lowest-numbered session's), but that with N above 1 a\n"
     "                     call is slow (explore.timing) over 500 ms, not 100: the other "
     "sessions'\n"
     "                     load is not the library's. The shrink runs one session at a time"},
    {"swarm", nullptr, 'w', nullptr, "explore",
     "each session leaves out a random half of the kinds of step (each control's,\n"
     "                     the timer's, unplugs, plugs), drawn from its seed: swarm testing,\n"
     "                     measured in bench/README.md, not the default"},
    {"failure-scenario", "FILE", 'F', "explore-SEED.scn here", "explore",
     "where the failure's scenario goes"},
    {"gate", nullptr, 'G', nullptr, nullptr,
     "the gate of a release, in one run: the fixed checks under --strict, then\n"
     "                     --explore (under --strict too) on each seed of --seeds for --sessions\n"
     "                     sessions each, each seed's failure shrunk and written as\n"
     "                     explore-SEED.scn here; one report, one JUnit file, one status;\n"
     "                     --budget is a cap only (a seed it cuts short fails)"},
    {"seeds", "LIST", 'L', kGateSeeds, "gate",
     "the gate's seeds, comma-separated; --sessions is per seed (default 25)"},
    {"shard", "K/N", 'H', nullptr, "gate",
     "this run's share of the gate, one of N (from 1), for N machines (a CI\n"
     "                     matrix) that together run exactly the sessions one gate runs: every\n"
     "                     N-th session of each seed's sequence from the K-th; the fixed checks\n"
     "                     on shard 1 alone. Join the shards' JUnit files with --merge"},
    {"merge", nullptr, 'M', nullptr, nullptr,
     "join the JUnit files of a gate's shards, given in place of LIBRARY,\n"
     "                     into one report, one status and (--junit) one JUnit file: each seed's\n"
     "                     find the lowest-numbered failing session's, as one gate's is; shards\n"
     "                     of other seeds, session counts, steps, libraries (SHA-256) or\n"
     "                     versions, and a shard missing or given twice, are refused (2)"},
    {"record-baseline", "FILE", 'R', nullptr, nullptr,
     "record LIBRARY's behaviour as a release's, to hold new builds to: the fixed\n"
     "                     checks' verdicts and figures, and every step of each seed's sessions\n"
     "                     (--seeds, --sessions, --steps as the gate's) with what it showed and\n"
     "                     what the library answered; a versioned text file"},
    {"against", "BASELINE", 'A', nullptr, nullptr,
     "hold LIBRARY to a recorded baseline (or to a library, recorded first): the\n"
     "                     baseline's seeds and sessions on LIBRARY, each step's facts held to\n"
     "                     the baseline's by their form; the first step where they part, and the\n"
     "                     fixed checks whose verdict changed (a warn --strict made a fail still\n"
     "                     a warn); with --gate, after the gate's parts, on the baseline's seeds\n"
     "                     and sessions unless told, its fixed run the gate's"},
    {"exact", nullptr, 'E', nullptr, "against", "facts held to their exact values, not their form"},
    {"accept", "FILE", 'C', nullptr, "against",
     "known differences, a line each: STEP | KEY | REASON (a step of the session's,\n"
     "                     the key of its fact: call, controls, box, file capture.txt, ...)"},
    {"waive", "FILE", 'W', nullptr, nullptr,
     "known warns and fails that leave the status as a pass until a date, a line\n"
     "                     each: CHECK-OR-PROPERTY REASON until YYYY-MM-DD (# begins a comment);\n"
     "                     a waiver expired or of no check is an error (2), naming its line"},
    report::kHelpOption,
    report::kVersionOption,
};

// Written by hand, unlike the option list that follows it in the help, which is made from
// kOptionRows. A new option therefore needs its row above and its place in these synopses.
constexpr char kUsage[] =
    "usage: varnik-check [LIBRARY] [--junit FILE] [--only GROUP[,GROUP...]] [--call-timeout MS]\n"
    "                    [--cycles N] [--group-timeout S] [--strict] [--waive FILE]\n"
    "                    [--unplug-command CMD] [--plug-command CMD]\n"
    "       varnik-check --explore [--seed N] [--sessions N | --budget S] [--steps N]\n"
    "                    [--jobs N] [--swarm] [--failure-scenario FILE] [--junit FILE]\n"
    "                    [--waive FILE]\n"
    "                    [--call-timeout MS] [--unplug-command CMD] [--plug-command CMD]\n"
    "                    [LIBRARY]\n"
    "       varnik-check --gate [--seeds LIST] [--sessions N] [--budget S] [--steps N]\n"
    "                    [--jobs N] [--shard K/N] [--against BASELINE [--exact]\n"
    "                    [--accept FILE]] [--junit FILE] [--waive FILE] [--call-timeout MS]\n"
    "                    [--cycles N]\n"
    "                    [--group-timeout S] [--unplug-command CMD] [--plug-command CMD]\n"
    "                    [LIBRARY]\n"
    "       varnik-check --record-baseline FILE [--seeds LIST] [--sessions N] [--steps N]\n"
    "                    [--call-timeout MS] [--unplug-command CMD] [--plug-command CMD]\n"
    "                    [LIBRARY]\n"
    "       varnik-check --against BASELINE [--exact] [--accept FILE] [--junit FILE]\n"
    "                    [--call-timeout MS] [--unplug-command CMD] [--plug-command CMD]\n"
    "                    [LIBRARY]\n"
    "       varnik-check --merge [--junit FILE] SHARD.xml...\n"
    "       varnik-check --list\n"
    "\n"
    "Judges a build of libvarnik_t417.so against what the harness relies on, on the dialog's\n"
    "own paths (the dialog runs offscreen in the checker's child processes). LIBRARY is the\n"
    "library or a folder holding one; without it, the package's simulated instrument. Each\n"
    "group of checks runs in a process of its own, so a crash, an exit or a call that does not\n"
    "return fails the check it happened in, and the other groups still run.\n"
    "\n"
    "options:\n";

constexpr char kVerdicts[] =
    "\n"
    "verdicts: pass; warn (an answer the harness copes with but a tester should see); fail;\n"
    "skip (could not be checked, with the reason). With --strict every warn is a fail. A\n"
    "waived warn or fail is reported as waived, with its waiver, and counts as a pass.\n"
    "Every report begins with what it judged: the library's path, size, SHA-256, soname and\n"
    "build id, the version, and the options that change a verdict (in JUnit, as properties).\n"
    "SIGINT, SIGTERM or SIGHUP ends the run: the report holds what was reached, and the status\n"
    "is 128 and the signal's number.\n"
    "\n";

// Callers return this value straight away, so a refusal goes to standard error and ends the run
// with the bad-input status. Standard output stays the report's alone.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "varnik-check: %s\nTry 'varnik-check --help'.\n", problem.c_str());
  return report::kExitBadInput;
}

// The package's simulated instrument, as the harness finds it.
std::string PackageSimulator() {
  // Built from the program's own folder, so the working directory does not matter. Nothing is
  // looked up here: LibraryOf does the stat, and main names this path when nothing is there.
  return io::ProgramFolder() + "/../lib/varnik-dll-test/libvarnik_t417.so";
}

// The package's simulator is plugged and unplugged by the package's varnik-sim, when it is there.
void SimulatorCommands(check::CheckOptions& settings) {
  const std::string tool = io::ProgramFolder() + "/varnik-sim";
  // Without an executable varnik-sim beside the program the settings stay as the tester gave them,
  // empty commands included.
  if (access(tool.c_str(), X_OK) != 0) return;
  // Only the package's own commands are known to end after the simulator's post.
  settings.postedByCommandEnd = settings.unplugCommand.empty() && settings.plugCommand.empty();
  // Filled only after postedByCommandEnd is set above, which asks whether the tester left both
  // commands empty. Filling first would make that answer false in every run. With one command from
  // the tester and one from the package the flag is false, since the pair is then not the
  // package's alone.
  if (settings.unplugCommand.empty())
    settings.unplugCommand = report::ShellQuoted(tool) + " unplug --pid {pid} >/dev/null";
  if (settings.plugCommand.empty())
    settings.plugCommand = report::ShellQuoted(tool) + " plug --pid {pid} >/dev/null";
}

// The groups of "--only": every name known, in the order given.
bool ParseGroups(const std::string& list, std::vector<std::string>& groups, std::string& problem) {
  // The result is told twice, by the return value and by `problem`. TakeOption looks only at
  // `problem`, so a path that returns false has to fill it.
  const std::vector<std::string> known = check::Groups();
  groups.clear();
  // The `<=` lets a trailing comma be seen as an empty last name instead of being dropped. For
  // "a,b", of size 3, the first comma is at 1, so start becomes 2; the next find gives npos, cut
  // to 3, so start becomes 4 and the loop ends.
  for (size_t start = 0; start <= list.size();) {
    const size_t comma = std::min(list.find(',', start), list.size());
    const std::string group = list.substr(start, comma - start);
    if (std::find(known.begin(), known.end(), group) == known.end()) {
      problem = "no group '" + group + "'; the groups are";
      for (const std::string& each : known) problem += " " + each;
      return false;
    }
    // A group named twice is kept twice, and the order is the tester's. The list then differs from
    // check::Groups(), which is how other code here notices that --only was used.
    groups.push_back(group);
    start = comma + 1;
  }
  return true;
}

// A whole number from 1 to `most`.
bool ParseCount(const char* text, long most, int& count) {
  // Read as a long and compared with `most` before it is narrowed. The largest limit a caller
  // passes is 10,000,000, so the cast to int loses nothing; a new caller has to keep its limit
  // within an int. When the text is refused, `count` keeps its earlier value.
  long value = 0;
  if (!io::WholeNumber(text, value) || value <= 0 || value > most) return false;
  count = static_cast<int>(value);
  return true;
}

// A count an option gives: empty, or what is wrong with it.
std::string CountOf(const char* value, long most, int& count, const char* what) {
  // `count` is set as a side effect of the test, so an empty string means that the number has
  // already been stored.
  return ParseCount(value, most, count) ? std::string()
                                        : std::string("not a number of ") + what + ": " + value;
}

// The library named, a folder's libvarnik_t417.so, or the package's simulator; empty when none
// is there.
std::string LibraryOf(const char* named) {
  // An empty answer covers both a path that does not exist and one that is neither a folder nor a
  // regular file. BaselineOf relies on this too, to try the name given to --against as a library
  // before it reads it as a baseline.
  std::string library = named != nullptr ? named : PackageSimulator();
  struct stat st {};
  // A folder is turned into the path of the library inside it, and the stat below then judges that
  // new path. stat follows symbolic links, so a link to a folder or to a library works as its
  // target does.
  if (stat(library.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) library += "/libvarnik_t417.so";
  return stat(library.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? library : "";
}

// Why the file is no shared library of this machine's kind (an ELF shared object), or empty.
std::string NotALibrary(const std::string& path) {
  const io::Fd file(io::OpenWithoutWaiting(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  // errno is read here at once, before another call can change it.
  if (!file) return std::strerror(errno);
  Elf64_Ehdr header{};
  // A file shorter than the 64 bytes of the header gives a short read and is refused here, before
  // the header's fields are used. The magic is compared only when the whole header was read.
  if (pread(file.Get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return "it is no ELF file";
  // Only the header is looked at, nothing is loaded into this process. ET_DYN is the type of a
  // shared object, so an object file (ET_REL) is refused here, as is a 32-bit library by its
  // class.
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_type != ET_DYN)
    return "it is no 64-bit ELF shared object";
  return {};
}

// Writes `text` to `path` (another user's link or file in a shared folder is not written
// through); false, said on standard error, when it cannot be.
bool WriteFile(const std::string& path, const std::string& text) {
  // A failure does not end the run. The caller gets false and in most places worsens its status to
  // kExitReportNotWritten, so the rest of the report still comes out.
  const io::WriteOutcome written = io::WriteOwnWholeFile(path.c_str(), text);
  if (!written)
    std::fprintf(stderr, "varnik-check: cannot write %s: %s\n", path.c_str(),
                 written.status.Problem().c_str());
  return static_cast<bool>(written);
}

// What the options ask of the run.
struct RunOptions {
  std::string junit;
  // Starts as the full list, and several places compare it with check::Groups() to learn whether
  // --only narrowed it. The comparison minds the order: every group named in another order also
  // counts as a choice.
  std::vector<std::string> groups = check::Groups();
  check::CheckOptions settings;
  // `seeded` and `budgeted` record that --seed and --budget were given, which the values alone
  // cannot tell, since both have a default or a drawn value.
  bool explore = false, seeded = false, budgeted = false, gate = false;
  check::ExploreOptions exploring;
  std::string failureScenario;
  // Empty until --seeds is parsed, or until GateUsage or SessionsOf fills it from `seedList`. Code
  // that walks the seeds has to come after one of those.
  std::vector<uint64_t> seeds;
  // The seeds as text, for the report's head. It has to change together with `seeds`, as
  // AdoptBaselineSessions does, or the head would name other seeds than those run.
  std::string seedList = kGateSeeds;
  std::string waiveFile;
  std::vector<check::Waiver> waivers;
  // An empty path means that the option was not given; Run picks its mode by testing the first
  // two.
  std::string recordTo, against, acceptFile;
  // The "Given" flags tell a value the tester typed from the same value standing as a default.
  // With --against a typed seed list or session count has to agree with a baseline file, while a
  // default one gives way to the baseline.
  bool exact = false, seedsGiven = false, sessionsGiven = false, stepsGiven = false;
  bool jobsGiven = false;
  bool merge = false;
};

// The seeds of "--seeds": whole numbers, comma-separated, each once.
bool ParseSeeds(const std::string& list, std::vector<uint64_t>& seeds) {
  seeds.clear();
  for (size_t start = 0; start <= list.size();) {
    const size_t comma = std::min(list.find(',', start), list.size());
    uint64_t seed = 0;
    // A seed given twice is refused: "1,2,1" fails at its third item. Two runs of one seed would
    // be the same sessions again, and both would write the same explore-SEED.scn.
    if (!io::WholeNumber(std::string_view(list).substr(start, comma - start), seed) ||
        std::find(seeds.begin(), seeds.end(), seed) != seeds.end())
      return false;
    seeds.push_back(seed);
    start = comma + 1;
  }
  return !seeds.empty();
}

// "K/N", one shard of N, from 1: empty, or what is wrong with it.
std::string ParseShard(const char* value, int& shard, int& shards) {
  // The slash is tested before either half is parsed, since npos + 1 wraps to 0 and would take the
  // whole text as N. "2/4" gives shard 2 of 4, while "0/4" and "5/4" fall outside 1 <= K <= N. The
  // limit of 10000 on N also keeps both numbers within an int.
  const std::string_view text = value;
  const size_t slash = text.find('/');
  uint64_t k = 0, n = 0;
  if (slash == std::string_view::npos || !io::WholeNumber(text.substr(0, slash), k) ||
      !io::WholeNumber(text.substr(slash + 1), n) || n < 1 || n > 10000 || k < 1 || k > n)
    return std::string("not a shard K/N (1 <= K <= N): ") + value;
  shard = static_cast<int>(k);
  shards = static_cast<int>(n);
  return {};
}

// One option with a value: empty, or what is wrong with it.
std::string TakeOption(int option, const char* value, RunOptions& run) {
  // The cases of options without an argument must not touch `value`, which is getopt's optarg and
  // null for them. A problem ends the run in main, so what a failed case leaves half set in `run`
  // is never used.
  std::string problem;
  switch (option) {
    case 'j':
      run.junit = value;
      break;
    case 'o':
      // The returned bool is not needed, because ParseGroups fills `problem` whenever it returns
      // false.
      ParseGroups(value, run.groups, problem);
      break;
    case 't':
      if (!ParseCount(value, 3600000, run.settings.callTimeoutMs))
        problem = std::string("not a time in milliseconds: ") + value;
      break;
    case 'c':
      if (!ParseCount(value, 1000000, run.settings.cycles))
        problem = std::string("not a number of cycles: ") + value;
      break;
    case 'g':
      if (!ParseCount(value, 86400, run.settings.groupTimeoutS))
        problem = std::string("not a time in seconds: ") + value;
      break;
    case 's':
      run.settings.strict = true;
      break;
    case 'x':
      run.explore = true;
      break;
    case 'S':
      if (!io::WholeNumber(std::string_view(value), run.exploring.seed))
        problem = std::string("not a seed (a whole number): ") + value;
      run.seeded = true;
      break;
    case 'n':
      // Set before the number is checked, which does no harm: a bad number ends the run before the
      // flag is read.
      run.sessionsGiven = true;
      if (!ParseCount(value, 10000000, run.exploring.sessions))
        problem = std::string("not a number of sessions: ") + value;
      break;
    case 'b':
      if (!ParseCount(value, 604800, run.exploring.budgetS))
        problem = std::string("not a time in seconds: ") + value;
      run.budgeted = true;
      break;
    case 'J':
      problem = CountOf(value, 1024, run.exploring.jobs, "jobs");
      run.jobsGiven = true;
      break;
    case 'N':
      run.stepsGiven = true;
      if (!ParseCount(value, 100000, run.exploring.steps))
        problem = std::string("not a number of steps: ") + value;
      break;
    case 'F':
      run.failureScenario = value;
      break;
    case 'G':
      run.gate = true;
      break;
    case 'H':
      problem = ParseShard(value, run.exploring.shard, run.exploring.shards);
      break;
    case 'M':
      run.merge = true;
      break;
    case 'w':
      run.exploring.swarm = true;
      break;
    case 'L':
      run.seedsGiven = true;
      // The text is kept as typed for the report's head, next to the parsed numbers that the runs
      // use.
      run.seedList = value;
      if (!ParseSeeds(value, run.seeds))
        problem = std::string("not a list of seeds (whole numbers, each once): ") + value;
      break;
    case 'W':
      run.waiveFile = value;
      break;
    case 'R':
      run.recordTo = value;
      break;
    case 'A':
      run.against = value;
      break;
    case 'E':
      run.exact = true;
      break;
    case 'C':
      run.acceptFile = value;
      break;
    case 'u':
    case 'p':
      // An empty command is refused because an empty string in the settings stands for "no command
      // given": SimulatorCommands would replace it, and main would count it as a run without bench
      // commands.
      if (*value == '\0')
        problem =
            std::string(option == 'u' ? "--unplug-command" : "--plug-command") + " needs a command";
      (option == 'u' ? run.settings.unplugCommand : run.settings.plugCommand) = value;
      break;
    // Reached by no option of the table: help, version and list are handled in main before this
    // function is called.
    default:
      break;
  }
  return problem;
}

// The fixed run's options that change a verdict.
void AddFixedProperties(const RunOptions& run, report::Properties& properties) {
  std::string groups;
  for (const std::string& group : run.groups) groups += (groups.empty() ? "" : ",") + group;
  // The names are written out only when the list differs from the full one, so a report shows at
  // once whether it covers all groups.
  properties.emplace_back("groups", run.groups == check::Groups() ? "all" : groups);
  properties.emplace_back("group-timeout", std::to_string(run.settings.groupTimeoutS) + " s");
  properties.emplace_back("cycles", std::to_string(run.settings.cycles));
}

// The explorer's: the seeds, how many sessions of how many steps, the gate's cap.
void AddExploreProperties(const RunOptions& run, report::Properties& properties) {
  const check::ExploreOptions& exploring = run.exploring;
  // The gate and a recording run a list of seeds, so their head gives `seedList` and counts
  // sessions per seed. A plain exploration has the single seed in `exploring.seed`.
  const bool perSeed = run.gate || !run.recordTo.empty();
  properties.emplace_back("seeds", perSeed ? run.seedList : std::to_string(exploring.seed));
  // A count of 0 means that none was set and that time is the limit. With 25 sessions the gate's
  // head reads "25 per seed"; an exploration with no count and a budget of 60 reads "as many as 60
  // s allow".
  properties.emplace_back("sessions",
                          exploring.sessions > 0
                              ? std::to_string(exploring.sessions) + (perSeed ? " per seed" : "")
                              : "as many as " + std::to_string(exploring.budgetS) + " s allow");
  properties.emplace_back("steps", std::to_string(exploring.steps));
  // Left out for a recording, whose sessions run one at a time, so the figure would say nothing
  // about it.
  if (run.recordTo.empty()) properties.emplace_back("jobs", std::to_string(exploring.jobs));
  if (run.gate)
    properties.emplace_back(
        "budget", run.budgeted ? std::to_string(exploring.budgetS) + " s, a cap" : "none");
  if (exploring.swarm) properties.emplace_back("swarm", "yes");
  if (exploring.shards > 1)
    properties.emplace_back(
        "shard", std::to_string(exploring.shard) + "/" + std::to_string(exploring.shards));
}

// What names the run: the library's identity, then how it was judged (whatever changes a
// verdict), at the head of the text report and as the JUnit file's properties.
report::Properties RunProperties(const std::string& library, const RunOptions& run) {
  // Reads the options as they stand now, so callers first settle what the head should show: the
  // waivers read, a seed drawn, the gate's defaults filled and a baseline's sessions adopted.
  report::Properties properties = check::IdentityProperties(check::Identify(library));
  const check::CheckOptions& settings = run.settings;
  properties.emplace_back("varnik-check", HARNESS_VERSION);
  // The first condition that holds gives the name, so the pair "--gate --against" has to be tested
  // before either of the two alone.
  properties.emplace_back("run", !run.recordTo.empty()              ? "--record-baseline"
                                 : run.gate && !run.against.empty() ? "--gate --against"
                                 : !run.against.empty()             ? "--against"
                                 : run.gate                         ? "--gate"
                                 : run.explore                      ? "--explore"
                                                                    : "the fixed checks");
  properties.emplace_back("strict", settings.strict ? "yes" : "no");
  properties.emplace_back("call-timeout", std::to_string(settings.callTimeoutMs) + " ms");
  // The gate, a recording and a comparison also run or hold the fixed checks, so only --explore
  // goes without these properties. The gate gets both this set and the explorer's.
  if (!run.explore) AddFixedProperties(run, properties);
  if (run.explore || run.gate || !run.recordTo.empty()) AddExploreProperties(run, properties);
  const auto orNone = [](const std::string& value) { return value.empty() ? "none" : value; };
  properties.emplace_back("unplug-command", orNone(settings.unplugCommand));
  properties.emplace_back("plug-command", orNone(settings.plugCommand));
  // The number in brackets is how many waivers were read from the file, so "known.txt (3)" shows
  // that three were in force.
  properties.emplace_back("waivers",
                          run.waiveFile.empty()
                              ? "none"
                              : run.waiveFile + " (" + std::to_string(run.waivers.size()) + ")");
  return properties;
}

// The fixed checks, each line printed as soon as it is decided (a long run shows where it is)
// and waived as the waivers say, then the summary.
check::CheckRun RunFixed(const std::string& library, const RunOptions& run) {
  // The callback receives a const outcome, so it waives a copy to print the line. The outcomes in
  // the result are untouched by that and are waived again in the loop below. Without the copy the
  // printed lines would ignore the waivers; without the loop a waived fail would still count in
  // the summary, the status and the JUnit file.
  check::CheckRun result =
      check::RunChecks(library, run.groups, run.settings, [&run](const check::Outcome& decided) {
        check::Outcome outcome = decided;
        check::Waive(outcome, run.waivers);
        std::fputs(check::ReportLine(outcome).c_str(), stdout);
        // Standard output is fully buffered when it goes to a file or a pipe, so without the flush
        // the lines would come in blocks, long after their checks were decided.
        std::fflush(stdout);
      });
  for (check::Outcome& outcome : result.outcomes) check::Waive(outcome, run.waivers);
  std::fputs(check::Summary(result.outcomes).c_str(), stdout);
  return result;
}

// The fixed run's status: a fail; the device never opened.
report::ExitStatus FixedStatus(const std::vector<check::Outcome>& outcomes) {
  report::ExitStatus status = check::Failed(outcomes) ? report::kExitFailed : report::kExitPassed;
  // Combined through Worse instead of assigned, so that a fail and a device that never opened are
  // weighed against each other in one place.
  if (check::DeviceNeverOpened(outcomes))
    status = report::Worse(status, report::kExitNothingJudged);
  return status;
}

// An exploration's status: a find that is not soft (--strict made a warn one already); a tester's
// command that failed; nothing judged.
report::ExitStatus ExploreStatus(const check::ExploreResult& result) {
  // The first condition that holds decides, and a find comes before all the others. A soft find,
  // such as a waived one, gives a pass; a stop for another reason is looked at only when there was
  // no find. SeedLine tests in the same order, so the words of the gate's summary and its status
  // should be changed together.
  return result.shrunk && !check::Soft(*result.shrunk) ? report::kExitFailed
         : result.shrunk                               ? report::kExitPassed
         : result.cutShort                             ? report::kExitFailed
         : !result.stopped.empty()                     ? report::kExitBadInput
         : check::NothingJudged(result)                ? report::kExitNothingJudged
                                                       : report::kExitPassed;
}

// The report's end: standard output flushed, or the status says it was not all written; a run
// cut short by a signal ends as a shell's would.
int Finish(report::ExitStatus status, int interruptedBy) {
  // fflush tells only of the text still in the buffer; ferror also remembers a write that failed
  // earlier in the run, for example on a full disk. Both are needed to notice a report that was
  // cut off.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    status = report::Worse(status, report::kExitReportNotWritten);
  // A signal outranks the status passed in: SIGINT, number 2, ends the run with 130 whatever was
  // found. Callers that stop early can therefore pass kExitPassed as a mere filler.
  if (interruptedBy != 0) {
    // This glibc function gives the name without "SIG" ("INT" for SIGINT) and null for a number it
    // does not know, hence the "?" below.
    const char* name = sigabbrev_np(interruptedBy);
    std::fprintf(stderr,
                 "varnik-check: interrupted by SIG%s (%s); the report holds what was reached\n",
                 name != nullptr ? name : "?", strsignal(interruptedBy));
    return report::ExitOfSignal(interruptedBy);
  }
  return status;
}

// The plain run: head, fixed checks, status, JUnit file, and Finish last. The file is written for
// an interrupted run as well, since the signal is acted on only in Finish.
int Check(const std::string& library, const RunOptions& run) {
  const report::Properties properties = RunProperties(library, run);
  std::fputs(check::HeadText(properties).c_str(), stdout);
  const check::CheckRun fixed = RunFixed(library, run);
  report::ExitStatus status = FixedStatus(fixed.outcomes);
  if (!run.junit.empty() &&
      !WriteFile(run.junit, check::JUnitReport(fixed.outcomes, library, properties)))
    status = report::Worse(status, report::kExitReportNotWritten);
  return Finish(status, fixed.interruptedBy);
}

// The explorer's waivers: the properties they name, each with what it says.
std::map<std::string, std::string> WaivedProperties(const std::vector<check::Waiver>& waivers) {
  std::map<std::string, std::string> waived;
  // When two waivers carry the same name, the later one in the list replaces the earlier one's
  // text.
  for (const check::Waiver& waiver : waivers) waived[waiver.name] = check::WaiverText(waiver);
  return waived;
}

int ExploreLibrary(const std::string& library, RunOptions& run) {
  // `sessions` is 0 unless --sessions was given, because the parser refuses 0, so "above 0" here
  // means that the option was used.
  if (run.budgeted && run.exploring.sessions > 0)
    return Usage("--sessions and --budget: one or the other");
  if (run.groups != check::Groups()) return Usage("--only is for the fixed checks, not --explore");
  if (!run.seeded) {
    uint64_t drawn = 0;
    // The clock stands in only when the kernel gives no random bytes or too few. The seed need not
    // be unpredictable, just different from run to run, and it is printed so that the run can be
    // repeated.
    if (getrandom(&drawn, sizeof drawn, 0) != static_cast<ssize_t>(sizeof drawn))
      drawn = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    run.exploring.seed = drawn % 1000000000000ULL;  // short enough to type again
  }
  run.exploring.waived = WaivedProperties(run.waivers);
  // Built after the seed is settled above, so the head names the seed this run really uses.
  // Drawing it later would print 0 or an old value, and the sessions could not be run again.
  const report::Properties properties = RunProperties(library, run);
  std::fputs(check::HeadText(properties).c_str(), stdout);
  const check::ExploreResult result = check::Explore(library, run.settings, run.exploring, stdout);
  std::fputs(check::ExploreReport(result).c_str(), stdout);
  report::ExitStatus status = ExploreStatus(result);
  // A waived find also gets its scenario: the waiver changes the status, not what is written. The
  // file is named by the seed unless --failure-scenario names another.
  if (result.shrunk) {
    const std::string file = !run.failureScenario.empty()
                                 ? run.failureScenario
                                 : "explore-" + std::to_string(result.seed) + ".scn";
    if (WriteFile(file, check::ExploreScenario(result, library)))
      std::printf("the scenario: %s\n", file.c_str());
    else
      status = report::Worse(status, report::kExitReportNotWritten);
  }
  if (!run.junit.empty() && !WriteFile(run.junit, check::ExploreJUnit(result, library, properties)))
    status = report::Worse(status, report::kExitReportNotWritten);
  return Finish(status, result.interruptedBy);
}

// One seed's line of the gate's summary.
std::string SeedLine(const check::ExploreResult& result, const std::string& file) {
  std::string line = "gate: seed " + std::to_string(result.seed) + ": ";
  // A find is shown first and ends the line without the session counts. The ending adds the
  // replay's answer and the scenario's file, which RunSeed sets whenever there is a find.
  if (result.shrunk)
    return line + (check::Soft(*result.shrunk) ? "waived " : "FAIL ") +
           report::ShownText(result.shrunk->property) + " in " +
           report::ShownText(result.shrunk->function) +
           ", reproduced: " + report::ShownText(result.replay) + ", " + file + "\n";
  // Only one reason is shown, the first that holds, so a seed that was cut short reads as such
  // whatever else happened to it. "pass" is left for a seed with none of them.
  line += result.cutShort                ? std::string("CUT SHORT by the cap")
          : !result.stopped.empty()      ? "STOPPED: " + report::ShownText(result.stopped)
          : check::NothingJudged(result) ? std::string("nothing judged")
          : result.interruptedBy != 0    ? std::string("interrupted")
                                         : std::string("pass");
  return line + " (" + std::to_string(result.sessions) + " sessions, " +
         std::to_string(result.steps) + " steps)\n";
}

// One seed of the gate, explored and reported: its result, its testcase and summary line, and
// whether its scenario could not be written.
struct SeedPart {
  check::ExploreResult result;
  report::TestCase testcase;
  std::string line;
  // Kept apart from the result because ExploreStatus judges only what was found; ExploreSeeds adds
  // this failure to the status itself.
  bool notWritten = false;
};

SeedPart RunSeed(const std::string& library, const RunOptions& run, uint64_t seed) {
  // The seed is set in a copy, so the options shared by the gate's seeds stay as they were, the
  // cap included.
  check::ExploreOptions exploring = run.exploring;
  exploring.seed = seed;
  SeedPart part;
  part.result = check::Explore(library, run.settings, exploring, stdout);
  std::fputs(check::ExploreReport(part.result).c_str(), stdout);
  // Both stay empty when there is no find, and are handed to the testcase like that.
  std::string file, scenario;
  if (part.result.shrunk) {
    file = "explore-" + std::to_string(seed) + ".scn";
    scenario = check::ExploreScenario(part.result, library);
    // The scenario's text also goes into the testcase below, so it is not lost to the JUnit report
    // when the file cannot be written.
    part.notWritten = !WriteFile(file, scenario);
    if (!part.notWritten) std::printf("the scenario: %s\n", file.c_str());
  }
  part.testcase = check::SeedCase(part.result, file, scenario);
  part.line = SeedLine(part.result, file);
  return part;
}

// What the gate's last line calls its status.
const char* GateWord(report::ExitStatus status, int interruptedBy) {
  // The signal is tested first, because the status of an interrupted run speaks only for the parts
  // that were reached.
  if (interruptedBy != 0) return "INTERRUPTED";
  switch (status) {
    case report::kExitPassed:
      return "PASSED";
    case report::kExitFailed:
      return "FAILED";
    case report::kExitNothingJudged:
      return "NOTHING JUDGED";
    // Takes in the statuses for bad input and for a report that could not be written: parts were
    // judged, but the run is not whole.
    default:
      return "NOT JUDGED WHOLE";
  }
}

// Why the gate cannot be asked so, or empty; and what it means by default.
std::string GateUsage(RunOptions& run) {
  // Does more than check: once the refusals are passed it fills in the gate's seeds, sessions,
  // strictness and waivers. It has to run before RunProperties and before a baseline is recorded,
  // since both read these values.
  if (run.explore) return "--gate runs --explore itself";
  if (run.seeded) return "--seed is --explore's; the gate takes --seeds";
  if (!run.failureScenario.empty())
    return "--failure-scenario is --explore's; the gate writes explore-SEED.scn here";
  if (run.groups != check::Groups()) return "--only is not for the gate: it runs every group";
  if (run.exploring.shards > 1 && !run.against.empty())
    return "--shard and --against: a comparison holds every session of its seeds";
  if (run.seeds.empty()) ParseSeeds(run.seedList, run.seeds);
  // 0 means not given. The default goes in here, before a baseline is read, so only
  // `sessionsGiven` can later tell whether the number was the tester's.
  if (run.exploring.sessions == 0) run.exploring.sessions = kGateSessions;
  // Set whether or not --strict was given, so the fixed checks, the seeds and the head all see the
  // same strictness.
  run.settings.strict = true;
  run.exploring.waived = WaivedProperties(run.waivers);
  return {};
}

// A file the tester names (a list, a baseline), read whole within `most` bytes and taken by
// `read`, a reader of its text; what is wrong with it names the file.
template <typename Reader>
auto ReadNamed(const std::string& path, size_t most, Reader read)
    -> decltype(read(std::string_view())) {
  using Read = decltype(read(std::string_view()));
  // `Read` is whatever type the reader returns; it needs a static Failure, a test for success and
  // Problem(). The file's bytes live in `text` until this function returns, so what the reader
  // returns must own its data and not keep views into the text.
  const auto text = io::ReadWholeFile(path.c_str(), most);
  if (!text) return Read::Failure("cannot read " + path + ": " + text.Problem());
  auto taken = read(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!taken) return Read::Failure(path + ": " + taken.Problem());
  return taken;
}

// The seeds and sessions a recording runs: the gate's unless told.
check::Sessions SessionsOf(RunOptions& run) {
  // Fills the caller's `run.seeds` when --seeds was not given, but leaves the session count in
  // `run` alone and returns the default instead. Record copies that count into its own options for
  // the properties.
  if (run.seeds.empty()) ParseSeeds(run.seedList, run.seeds);
  return {run.seeds, run.exploring.sessions > 0 ? run.exploring.sessions : kGateSessions,
          run.exploring.steps};
}

// Records `library` as a baseline; the properties name it (and, for a comparison, what it is).
check::Baseline Record(const std::string& library, RunOptions& run, int& interruptedBy) {
  const check::Sessions sessions = SessionsOf(run);
  RunOptions recording = run;
  // Any non-empty value would do: it makes RunProperties describe a recording, with seeds and
  // counts per seed. The copy is used for the properties alone, so no file named "-" is opened.
  recording.recordTo = "-";
  recording.against.clear();
  recording.exploring.sessions = sessions.count;
  return check::RecordBaseline(library, run.settings, sessions, RunProperties(library, recording),
                               stdout, interruptedBy);
}

int RecordTo(const std::string& library, RunOptions& run) {
  std::fputs(check::HeadText(RunProperties(library, run)).c_str(), stdout);
  int interruptedBy = 0;
  const check::Baseline baseline = Record(library, run, interruptedBy);
  // An interrupted recording writes no file, so a baseline that holds only part of its sessions
  // cannot be used later by mistake. The status given here is not used, as the signal decides.
  if (interruptedBy != 0) return Finish(report::kExitPassed, interruptedBy);
  const std::string text = check::BaselineText(baseline);
  if (!WriteFile(run.recordTo, text)) return Finish(report::kExitReportNotWritten, 0);
  long steps = 0;
  for (const check::RecordedSeed& seed : baseline.seeds)
    for (const check::RecordedSession& session : seed.sessions)
      steps += static_cast<long>(session.steps.size());
  std::printf("recorded: %s, %zu seeds, %d sessions each, %ld steps, %zu bytes\n",
              run.recordTo.c_str(), baseline.seeds.size(), baseline.sessions, steps, text.size());
  // The device counts as opened unless the recorded open check has a figure other than "1"; when
  // that check is not among the verdicts, nothing speaks against it. The baseline is already
  // written by now, so a device that did not open changes the status, not the file.
  const bool opened = std::none_of(baseline.fixed.begin(), baseline.fixed.end(), [](const auto& v) {
    return v.name == check::Info(check::CheckId::OpenResult).name && v.figure != "1";
  });
  return Finish(opened ? report::kExitPassed : report::kExitNothingJudged, 0);
}

// The baseline --against names: a file of one, or a library (`asLibrary`) recorded first;
// empty `problem` when there is one.
check::Baseline BaselineOf(RunOptions& run, std::string& asLibrary, std::string& problem,
                           int& interruptedBy) {
  asLibrary = LibraryOf(run.against.c_str());
  // A baseline is itself a regular file, so LibraryOf returns its path too. The ELF test tells the
  // two apart: a text file fails it, `asLibrary` is cleared, and the file is read as a baseline
  // below.
  if (!asLibrary.empty() && !NotALibrary(asLibrary).empty()) asLibrary.clear();
  if (!asLibrary.empty()) {
    std::printf("recording the baseline on %s\n", report::ShownText(asLibrary).c_str());
    // No check against --seeds or --sessions is needed on this path, since the recording was made
    // with them. After a signal `problem` stays empty, so callers have to look at `interruptedBy`
    // as well.
    return Record(asLibrary, run, interruptedBy);
  }
  // The limit is 2^30 bytes, 1 GiB, as a baseline holds every step of every recorded session.
  auto read = ReadNamed(run.against, size_t{1} << 30U, check::ReadBaseline);
  if (!read) {
    problem = read.Problem();
    return {};
  }
  // A baseline of other seeds or counts would hold the new build to other sessions.
  std::vector<uint64_t> recorded;
  // Compared as lists, so the order counts: a baseline of seeds 1,2,3 does not match --seeds
  // 3,2,1. Without --seeds nothing is compared and the baseline's own seeds are used.
  for (const check::RecordedSeed& seed : read->seeds) recorded.push_back(seed.seed);
  if (run.seedsGiven && recorded != run.seeds)
    problem = run.against + ": a baseline of other seeds than --seeds " + run.seedList;
  else if (run.sessionsGiven && read->sessions != run.exploring.sessions)
    problem = run.against + ": a baseline of " + std::to_string(read->sessions) +
              " sessions a seed, not --sessions " + std::to_string(run.exploring.sessions);
  // Reached with `problem` set as well, when seeds or counts differ; the baseline returned is of
  // use only while `problem` is empty.
  return std::move(*read);
}

// What a comparison holds the new build to, read (or recorded) before the new build runs.
struct AgainstInputs {
  check::Baseline baseline;
  check::CompareOptions options;
};

// The accepted differences and the baseline: empty, or what is wrong with them.
std::string ReadAgainst(RunOptions& run, AgainstInputs& in, int& interruptedBy) {
  // Read before the baseline, so a mistake in this short file is reported at once and not after a
  // library has been recorded.
  if (!run.acceptFile.empty()) {
    auto read = ReadNamed(run.acceptFile, size_t{1} << 20U, check::ReadAccepted);
    if (!read) return read.Problem();
    in.options.accepts = std::move(*read);
  }
  in.options.exact = run.exact;
  std::string problem;
  // Also sets `baselineLibrary`: the library's path when --against named one, empty when it named
  // a baseline file.
  in.baseline = BaselineOf(run, in.options.baselineLibrary, problem, interruptedBy);
  return problem;
}

// What the head adds for a comparison: the baseline's build and how it is held to it.
void AddBaselineProperties(const RunOptions& run, const check::Baseline& baseline,
                           report::Properties& properties) {
  // rfind with position 0 is a test for a prefix, so each property whose name begins with
  // "library" is taken. The "baseline." in front keeps them apart from the new build's own:
  // "library" becomes "baseline.library".
  for (const auto& [name, value] : baseline.head)
    if (name.rfind("library", 0) == 0 || name == "varnik-check" || name == "seeds")
      properties.emplace_back("baseline." + name, value);
  properties.emplace_back("exact", run.exact ? "yes" : "no");
  properties.emplace_back("accepted", run.acceptFile.empty() ? "none" : run.acceptFile);
}

// The comparison, run and reported, each divergence written as a scenario for the real dialog
// (its expectations the release's): its status (nothing judged aside), its testsuite.
struct AgainstPart {
  report::ExitStatus status = report::kExitPassed;
  // Kept out of `status` so that each caller can decide what it means: Against adds it as nothing
  // judged, while the gate goes by its own fixed checks and seeds.
  bool parted = false, neverOpened = false;
  int interruptedBy = 0;
  report::TestSuite suite;
};

AgainstPart HoldToBaseline(const std::string& library, const RunOptions& run,
                           const AgainstInputs& in) {
  const check::Comparison comparison =
      check::Compare(in.baseline, library, run.settings, in.options, stdout);
  std::fputs(check::ComparisonReport(comparison).c_str(), stdout);
  AgainstPart part;
  part.parted = check::Parted(comparison);
  part.status = part.parted ? report::kExitFailed : report::kExitPassed;
  for (const check::SeedComparison& seed : comparison.seeds) {
    // A seed without a divergence has no scenario to write. Each of the others gets a file named
    // by its seed, so several seeds that part do not overwrite one another.
    if (!seed.divergence) continue;
    const std::string file = check::DivergenceFile(seed.seed);
    if (WriteFile(file, check::DivergenceScenario(seed, run.against, library)))
      std::printf("the scenario: %s\n", file.c_str());
    else
      part.status = report::Worse(part.status, report::kExitReportNotWritten);
  }
  part.neverOpened = comparison.neverOpened;
  part.interruptedBy = comparison.interruptedBy;
  part.suite = check::ComparisonSuite(comparison, run.against, library);
  return part;
}

int Against(const std::string& library, RunOptions& run) {
  AgainstInputs in;
  int interruptedBy = 0;
  // Everything that can be refused is refused here, before the new build runs. The problem is
  // looked at first, then a signal that came while the baseline was being recorded; in both cases
  // there is no whole baseline to compare with.
  if (const std::string problem = ReadAgainst(run, in, interruptedBy); !problem.empty())
    return Usage(problem);
  if (interruptedBy != 0) return Finish(report::kExitPassed, interruptedBy);
  report::Properties properties = RunProperties(library, run);
  // Added after the baseline is at hand, since its head supplies the values. When --against names
  // a library, the recording's own output therefore comes before this head.
  AddBaselineProperties(run, in.baseline, properties);
  std::fputs(check::HeadText(properties).c_str(), stdout);
  const AgainstPart part = HoldToBaseline(library, run, in);
  report::ExitStatus status = part.status;
  if (part.neverOpened) status = report::Worse(status, report::kExitNothingJudged);
  if (!run.junit.empty() &&
      !WriteFile(run.junit,
                 report::JUnitXml("varnik-check --against " + library, {part.suite}, properties)))
    status = report::Worse(status, report::kExitReportNotWritten);
  return Finish(status, part.interruptedBy);
}

// The gate's sessions are the baseline's unless told: one set of seeds is explored and compared.
void AdoptBaselineSessions(RunOptions& run, const check::Baseline& baseline) {
  // Decided by the flags, not by the values: GateUsage has already put in the default seeds and 25
  // sessions, which look just like typed ones. Without this step the gate would explore the
  // defaults while the comparison ran the baseline's sessions.
  if (!run.seedsGiven) {
    run.seeds.clear();
    run.seedList.clear();
    for (const check::RecordedSeed& seed : baseline.seeds) {
      run.seeds.push_back(seed.seed);
      // The text is rebuilt along with the numbers, seeds 1, 2 and 3 giving "1,2,3", so that the
      // head printed later names the seeds that are run.
      run.seedList += (run.seedList.empty() ? "" : ",") + std::to_string(seed.seed);
    }
  }
  if (!run.sessionsGiven) run.exploring.sessions = baseline.sessions;
  if (!run.stepsGiven) run.exploring.steps = baseline.steps;
}

// The gate's explored seeds, each reported as it ends: their testsuite and summary lines, and
// what they add to the status.
struct GateSeeds {
  // Merge finds the seeds of the joined reports by this suite name, so it must not be changed on
  // one side only.
  report::TestSuite suite{"explore", {}, 0};
  std::string lines;
  report::ExitStatus status = report::kExitPassed;
  // Turns true with the first seed that was judged at all. The gate reports "nothing judged" only
  // while this is still false.
  bool judged = false;
  int interruptedBy = 0;
  long sessions = 0, steps = 0;
};

GateSeeds ExploreSeeds(const std::string& library, const RunOptions& run) {
  GateSeeds seeds;
  // A signal stops the loop after the seed it fell in, and that seed's testcase and line are still
  // added below. The seeds after it get neither.
  for (size_t i = 0; i < run.seeds.size() && seeds.interruptedBy == 0; ++i) {
    SeedPart part = RunSeed(library, run, run.seeds[i]);
    seeds.interruptedBy = part.result.interruptedBy;
    seeds.sessions += part.result.sessions;
    seeds.steps += part.result.steps;
    if (part.notWritten) seeds.status = report::Worse(seeds.status, report::kExitReportNotWritten);
    // A seed that judged nothing is left out of the status here, since other seeds may have judged
    // something; the gate decides about it once all are done.
    if (const report::ExitStatus seed = ExploreStatus(part.result);
        seed != report::kExitNothingJudged) {
      seeds.judged = true;
      seeds.status = report::Worse(seeds.status, seed);
    }
    // The seconds are added before the testcase is moved into the suite on the next line.
    seeds.suite.seconds += part.testcase.seconds;
    seeds.suite.cases.push_back(std::move(part.testcase));
    seeds.lines += part.line;
  }
  return seeds;
}

// The gate: the fixed checks under --strict, then each seed's sessions under --strict too, then,
// with --against, the same seeds held to the baseline; one report, one JUnit file, one status.
// The status is the highest of the parts', but "nothing judged" only when nothing was.
int Gate(const std::string& library, RunOptions& run) {
  if (const std::string problem = GateUsage(run); !problem.empty()) return Usage(problem);
  AgainstInputs against;
  if (!run.against.empty()) {
    int interruptedBy = 0;
    // Read before the clock starts below, so the time it takes to record a library is neither
    // charged to --budget nor counted in the seconds of the last line.
    if (const std::string problem = ReadAgainst(run, against, interruptedBy); !problem.empty())
      return Usage(problem);
    if (interruptedBy != 0) return Finish(report::kExitPassed, interruptedBy);
    AdoptBaselineSessions(run, against.baseline);
  }
  const auto start = std::chrono::steady_clock::now();
  // One fixed moment for the whole gate, copied to each seed: with --budget 600 it lies 600 s
  // after `start`, however many seeds there are. The fixed checks run after `start`, so they use
  // up part of it.
  if (run.budgeted) run.exploring.cap = start + std::chrono::seconds(run.exploring.budgetS);
  report::Properties properties = RunProperties(library, run);
  if (!run.against.empty()) AddBaselineProperties(run, against.baseline, properties);
  std::fputs(check::HeadText(properties).c_str(), stdout);
  // Shard 1 runs them for every shard: they are the same on every machine.
  const bool fixedHere = run.exploring.shard == 1;
  std::fputs(fixedHere ? "gate: the fixed checks, under --strict\n"
                       : "gate: the fixed checks run on shard 1\n",
             stdout);
  // On the other shards the outcomes are empty, so this part adds no failure to the status.
  const check::CheckRun fixed = fixedHere ? RunFixed(library, run) : check::CheckRun{};
  std::vector<report::TestSuite> suites = check::JUnitSuites(fixed.outcomes);
  GateSeeds seeds;
  seeds.interruptedBy = fixed.interruptedBy;
  // A signal during the fixed checks skips the seeds but keeps its number in `seeds`, where the
  // rest of the function looks for it. Otherwise the whole struct is replaced by what the seeds
  // gave.
  if (seeds.interruptedBy == 0) seeds = ExploreSeeds(library, run);
  report::ExitStatus status = report::Worse(
      check::Failed(fixed.outcomes) ? report::kExitFailed : report::kExitPassed, seeds.status);
  if (!seeds.suite.cases.empty()) suites.push_back(std::move(seeds.suite));
  // Both conditions are needed: an open that failed in the fixed checks does not mean "nothing
  // judged" when a seed's sessions did judge the library.
  if (check::DeviceNeverOpened(fixed.outcomes) && !seeds.judged)
    status = report::Worse(status, report::kExitNothingJudged);
  std::string held;
  if (!run.against.empty() && seeds.interruptedBy == 0) {
    std::printf("gate: the seeds held to %s\n", report::ShownText(run.against).c_str());
    // Lets the comparison use the gate's fixed outcomes instead of running the checks a second
    // time. It is a pointer to `fixed`, which lives to the end of this function and so outlasts
    // the comparison.
    against.options.fixed = &fixed.outcomes;
    AgainstPart part = HoldToBaseline(library, run, against);
    seeds.interruptedBy = part.interruptedBy;
    status = report::Worse(status, part.status);
    held = "gate: against " + report::ShownText(run.against) + ": " +
           (part.parted ? "PARTS" : "agrees") + "\n";
    suites.push_back(std::move(part.suite));
  }

  // The summary was already printed after the fixed checks, but the seeds' output may have pushed
  // it far up; the closing block brings the results of all parts together.
  if (fixedHere) std::printf("gate: the fixed checks: %s", check::Summary(fixed.outcomes).c_str());
  std::fputs((seeds.lines + held).c_str(), stdout);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // For an interrupted run the number shown is the signal's status, the same one Finish returns,
  // so the line and the exit status agree.
  std::printf("gate: %s (status %d): %zu seeds, %ld sessions, %ld steps, %.1f s\n",
              GateWord(status, seeds.interruptedBy),
              seeds.interruptedBy != 0 ? report::ExitOfSignal(seeds.interruptedBy) : status,
              run.seeds.size(), seeds.sessions, seeds.steps, seconds);
  if (status == report::kExitPassed && seeds.interruptedBy == 0)
    std::fputs(("gate: " + check::MissOdds(seeds.sessions)).c_str(), stdout);
  if (!run.junit.empty() &&
      !WriteFile(run.junit, report::JUnitXml("varnik-check --gate " + library, suites, properties)))
    status = report::Worse(status, report::kExitReportNotWritten);
  return Finish(status, seeds.interruptedBy);
}

// The shards' JUnit files joined: one report, one status, one JUnit file (--junit); what is not one
// gate's shards, whole, is refused (2).
int Merge(const std::vector<std::string>& files, const std::vector<int>& given,
          const RunOptions& run) {
  // `given` holds the letter of each option taken, repeats included, so one glance refuses
  // whatever is neither --merge nor --junit. An option such as --strict would have no effect on
  // reports already made.
  if (std::any_of(given.begin(), given.end(), [](int o) { return o != 'M' && o != 'j'; }))
    return Usage("--merge takes --junit FILE and the shards' JUnit files alone");
  if (files.empty()) return Usage("--merge takes the shards' JUnit files");
  std::vector<check::ShardReport> shards;
  for (const std::string& file : files) {
    // The limit is 256 MiB for each file.
    const auto text = io::ReadWholeFile(file.c_str(), size_t{256} << 20U);
    check::ShardReport shard;
    shard.file = file;
    std::string problem;
    if (!text) problem = "cannot read it: " + text.Problem();
    if (text && !check::ReadJUnit(
                    std::string_view(reinterpret_cast<const char*>(text->data()), text->size()),
                    shard, problem))
      problem.insert(0, "not a JUnit report of varnik-check's: ");
    // The first file that cannot be read or is no such report ends the merge before anything is
    // written to standard output, so no partial joined report appears.
    if (!problem.empty()) return Usage(std::string(file).append(": ").append(problem));
    shards.push_back(std::move(shard));
  }
  check::Merged merged;
  if (const std::string problem = check::MergeShards(shards, merged); !problem.empty())
    return Usage("cannot merge: " + problem);
  std::fputs(check::HeadText(merged.properties).c_str(), stdout);
  std::fputs(merged.lines.c_str(), stdout);
  report::ExitStatus status = merged.status;
  size_t seeds = 0;
  // The gate adds one testcase per seed to this suite, so the number of cases is the number of
  // seeds. It stays 0 when no such suite is there.
  for (const report::TestSuite& suite : merged.suites)
    if (suite.name == "explore") seeds = suite.cases.size();
  std::printf("merge: %s (status %d): %zu shards, %zu seeds, %ld sessions, %ld steps\n",
              GateWord(status, 0), status, shards.size(), seeds, merged.sessions, merged.steps);
  if (status == report::kExitPassed)
    std::fputs(("merge: " + check::MissOdds(merged.sessions)).c_str(), stdout);
  // No library was given on the command line, so its name for the JUnit title comes from the
  // shards' own properties.
  std::string library;
  for (const auto& [key, value] : merged.properties)
    if (key == "library") library = value;
  if (!run.junit.empty() &&
      !WriteFile(run.junit, report::JUnitXml("varnik-check --gate --merge " + library,
                                             merged.suites, merged.properties)))
    status = report::Worse(status, report::kExitReportNotWritten);
  return Finish(status, 0);
}

// The waivers --waive names, read into the run; empty, or what is wrong with them.
std::string ReadWaiveFile(RunOptions& run) {
  if (run.waiveFile.empty()) return {};
  // ReadNamed wants a reader that takes the text alone, so this lambda adds today's date, against
  // which the waivers' end dates are judged.
  const auto waivers = ReadNamed(run.waiveFile, size_t{1} << 20U, [](std::string_view text) {
    return check::ReadWaivers(text, check::Today());
  });
  if (!waivers) return waivers.Problem();
  run.waivers = *waivers;
  return {};
}

// The run the options ask for, once they are all taken.
int Run(const std::string& library, RunOptions& run) {
  // Comes before every mode, because the heads give the number of waivers and the runs apply them.
  // A bad or expired waiver stops the run before a check has started.
  if (const std::string problem = ReadWaiveFile(run); !problem.empty()) return Usage(problem);
  const bool baseline = !run.recordTo.empty() || !run.against.empty();
  if (!run.recordTo.empty() && !run.against.empty())
    return Usage("--record-baseline and --against: one or the other");
  if (!run.recordTo.empty() && run.gate)
    return Usage("--record-baseline records its own sessions: not with --gate");
  // main adds the explorer's letter for a baseline, which would let --jobs pass without complaint,
  // so it is refused here. With --gate it is allowed, as the gate's own exploration can use it.
  if (baseline && run.jobsGiven && !run.gate)
    return Usage("--jobs is for --explore and --gate: a baseline's sessions run one at a time");
  if (baseline && run.explore)
    return Usage("--record-baseline and --against run their own sessions: not with --explore");
  // The partner test in main lets --shard through for a baseline, since main counts the gate as
  // given there. This line refuses it unless --gate itself was used.
  if (run.exploring.shards > 1 && !run.gate)
    return Usage("--shard is the gate's: a baseline's sessions are recorded or held whole");
  if (run.exploring.swarm && baseline)
    return Usage("--swarm is not for a baseline: its sessions are the gate's as drawn");
  // The gate is tested first because it deals with --against itself. Tested after it, "--gate
  // --against" would run the comparison alone.
  if (run.gate) return Gate(library, run);
  if (!run.recordTo.empty()) return RecordTo(library, run);
  if (!run.against.empty()) return Against(library, run);
  if (run.explore) return ExploreLibrary(library, run);
  return Check(library, run);
}

}  // namespace

namespace {

// --list: every check with its group and rule.
int List() {
  // Needs no library: main calls this as soon as it meets --list, before a path is looked at.
  for (const check::CheckInfo& info : check::AllChecks())
    std::printf("%-13s %-31s %s\n", info.group, info.name, info.rule.c_str());
  return report::kExitPassed;
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<option> kOptions = report::LongOptions(kOptionRows);
  opterr = 0;  // the messages are ours
  RunOptions run;
  std::vector<int> given;
  // The leading colon makes getopt return ':' for an option that lacks its value and '?' for an
  // unknown one, so GetoptProblem can tell them apart. "h" is the only short option; the letters
  // in the table are merely the codes the long options return.
  for (int option; (option = getopt_long(argc, argv, ":h", kOptions.data(), nullptr)) != -1;) {
    given.push_back(option);
    switch (option) {
      // Acted on as soon as it is met, so options after --help are not read, while a mistake
      // before it is still reported first.
      case 'h':
        std::fputs(kUsage, stdout);
        std::fputs(report::OptionsHelp(kOptionRows).c_str(), stdout);
        std::fputs(kVerdicts, stdout);
        std::fputs(report::ExitStatusHelp().c_str(), stdout);
        return report::kExitPassed;
      case 'V':
        std::printf("varnik-check %s\n", HARNESS_VERSION);
        return report::kExitPassed;
      case 'l':
        return List();
      case ':':
      case '?':
        return Usage(report::GetoptProblem(option, argv));
      default:
        if (const std::string problem = TakeOption(option, optarg, run); !problem.empty())
          return Usage(problem);
    }
  }
  // Has to come before the test for a single library, since the arguments left here are the
  // shards' files and there are usually several. No library is looked for in this mode.
  if (run.merge) return Merge(std::vector<std::string>(argv + optind, argv + argc), given, run);
  // getopt_long has moved the arguments that are no options to the end, so `optind` is the
  // library's place even when options follow it on the command line.
  if (argc - optind > 1) return Usage("one library at a time");
  const std::string library = LibraryOf(optind < argc ? argv[optind] : nullptr);
  if (library.empty())
    return Usage(std::string("no library at ") +
                 (optind < argc ? argv[optind] : PackageSimulator().c_str()));
  // Checked here so that a wrong file is refused as bad input, with its reason, and not reported
  // as failed checks.
  if (const std::string why = NotALibrary(library); !why.empty())
    return Usage("not a library: " + library + ": " + why);
  // Only for the package's own simulator. A library the tester names keeps its commands as given,
  // because varnik-sim would have no effect on a real instrument.
  if (optind == argc) SimulatorCommands(run.settings);
  // A bench has one instrument: its sessions take turns.
  if (!run.jobsGiven)
    run.exploring.jobs = run.settings.unplugCommand.empty() && run.settings.plugCommand.empty()
                             ? static_cast<int>(std::max(1U, std::thread::hardware_concurrency()))
                             : 1;
  // The gate explores: what goes with --explore goes with it too; so do the recording of a
  // baseline and the comparison with one, which take the gate's seeds.
  const bool baseline = !run.recordTo.empty() || !run.against.empty();
  // These letters were not typed. They are added so that the test below finds the partner of
  // options such as --steps, whose row names "explore", and --seeds, whose row names "gate". Which
  // mode runs is decided by the fields of `run`, which this does not change.
  if (run.gate || baseline) given.push_back('x');
  if (baseline) given.push_back('G');
  if (const std::string alone = report::WithoutItsPartner(kOptionRows, given); !alone.empty())
    return Usage(alone);
  return Run(library, run);
}
