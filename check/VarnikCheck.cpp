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
#include <string>
#include <vector>

#include "check/Checks.h"
#include "check/Explorer.h"
#include "check/Runner.h"
#include "io/Descriptor.h"
#include "io/Number.h"
#include "io/Tools.h"
#include "io/WholeFile.h"
#include "report/ExitStatus.h"
#include "report/Options.h"
#include "report/Text.h"

namespace {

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
    {"failure-scenario", "FILE", 'F', "explore-SEED.scn here", "explore",
     "where the failure's scenario goes"},
    report::kHelpOption,
    report::kVersionOption,
};

constexpr char kUsage[] =
    "usage: varnik-check [LIBRARY] [--junit FILE] [--only GROUP[,GROUP...]] [--call-timeout MS]\n"
    "                    [--cycles N] [--group-timeout S] [--strict] [--unplug-command CMD]\n"
    "                    [--plug-command CMD]\n"
    "       varnik-check --explore [--seed N] [--sessions N | --budget S] [--steps N]\n"
    "                    [--failure-scenario FILE] [--junit FILE] [--call-timeout MS]\n"
    "                    [--unplug-command CMD] [--plug-command CMD] [LIBRARY]\n"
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
    "skip (could not be checked, with the reason). With --strict every warn is a fail.\n"
    "SIGINT, SIGTERM or SIGHUP ends the run: the report holds what was reached, and the status\n"
    "is 128 and the signal's number.\n"
    "\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "varnik-check: %s\nTry 'varnik-check --help'.\n", problem.c_str());
  return report::kExitBadInput;
}

// The package's simulated instrument, as the harness finds it.
std::string PackageSimulator() {
  return io::ProgramFolder() + "/../lib/varnik-dll-test/libvarnik_t417.so";
}

// The package's simulator is plugged and unplugged by the package's varnik-sim, when it is there.
void SimulatorCommands(check::CheckOptions& settings) {
  const std::string tool = io::ProgramFolder() + "/varnik-sim";
  if (access(tool.c_str(), X_OK) != 0) return;
  if (settings.unplugCommand.empty())
    settings.unplugCommand = report::ShellQuoted(tool) + " unplug --pid {pid} >/dev/null";
  if (settings.plugCommand.empty())
    settings.plugCommand = report::ShellQuoted(tool) + " plug --pid {pid} >/dev/null";
}

// The groups of "--only": every name known, in the order given.
bool ParseGroups(const std::string& list, std::vector<std::string>& groups, std::string& problem) {
  const std::vector<std::string> known = check::Groups();
  groups.clear();
  for (size_t start = 0; start <= list.size();) {
    const size_t comma = std::min(list.find(',', start), list.size());
    const std::string group = list.substr(start, comma - start);
    if (std::find(known.begin(), known.end(), group) == known.end()) {
      problem = "no group '" + group + "'; the groups are";
      for (const std::string& each : known) problem += " " + each;
      return false;
    }
    groups.push_back(group);
    start = comma + 1;
  }
  return true;
}

// A whole number from 1 to `most`.
bool ParseCount(const char* text, long most, int& count) {
  long value = 0;
  if (!io::WholeNumber(text, value) || value <= 0 || value > most) return false;
  count = static_cast<int>(value);
  return true;
}

// The library named, a folder's libvarnik_t417.so, or the package's simulator; empty when none
// is there.
std::string LibraryOf(const char* named) {
  std::string library = named != nullptr ? named : PackageSimulator();
  struct stat st {};
  if (stat(library.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) library += "/libvarnik_t417.so";
  return stat(library.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? library : "";
}

// Why the file is no shared library of this machine's kind (an ELF shared object), or empty.
std::string NotALibrary(const std::string& path) {
  const io::Fd file(io::OpenWithoutWaiting(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!file) return std::strerror(errno);
  Elf64_Ehdr header{};
  if (pread(file.Get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return "it is no ELF file";
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_type != ET_DYN)
    return "it is no 64-bit ELF shared object";
  return {};
}

// Writes `text` to `path` (another user's link or file in a shared folder is not written
// through); false, said on standard error, when it cannot be.
bool WriteFile(const std::string& path, const std::string& text) {
  const io::WriteOutcome written = io::WriteOwnWholeFile(path.c_str(), text);
  if (!written)
    std::fprintf(stderr, "varnik-check: cannot write %s: %s\n", path.c_str(),
                 written.status.Problem().c_str());
  return static_cast<bool>(written);
}

int Check(const std::string& library, const std::vector<std::string>& groups,
          const check::CheckOptions& settings, const std::string& junit) {
  // Each check's line as soon as it is decided: a long run shows where it is.
  const check::CheckRun run =
      check::RunChecks(library, groups, settings, [](const check::Outcome& outcome) {
        std::fputs(check::ReportLine(outcome).c_str(), stdout);
        std::fflush(stdout);
      });
  const std::vector<check::Outcome>& outcomes = run.outcomes;
  std::fputs(check::Summary(outcomes).c_str(), stdout);
  const bool failed = std::any_of(outcomes.begin(), outcomes.end(), [](const check::Outcome& o) {
    return o.verdict == check::Verdict::Fail;
  });
  report::ExitStatus status = failed ? report::kExitFailed : report::kExitPassed;
  if (check::DeviceNeverOpened(outcomes))
    status = report::Worse(status, report::kExitNothingJudged);
  if (!junit.empty() && !WriteFile(junit, check::JUnitReport(outcomes, library)))
    status = report::Worse(status, report::kExitReportNotWritten);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    status = report::Worse(status, report::kExitReportNotWritten);
  if (run.interruptedBy != 0) {
    // Reported as far as it went; the status says it was cut short, as a shell would.
    const char* name = sigabbrev_np(run.interruptedBy);
    std::fprintf(stderr,
                 "varnik-check: interrupted by SIG%s (%s); the report holds what was reached\n",
                 name != nullptr ? name : "?", strsignal(run.interruptedBy));
    return report::ExitOfSignal(run.interruptedBy);
  }
  return status;
}

// What the options ask of the run.
struct RunOptions {
  std::string junit;
  std::vector<std::string> groups = check::Groups();
  check::CheckOptions settings;
  bool explore = false, seeded = false, budgeted = false;
  check::ExploreOptions exploring;
  std::string failureScenario;
};

// One option with a value: empty, or what is wrong with it.
std::string TakeOption(int option, const char* value, RunOptions& run) {
  std::string problem;
  switch (option) {
    case 'j':
      run.junit = value;
      break;
    case 'o':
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
      if (!ParseCount(value, 10000000, run.exploring.sessions))
        problem = std::string("not a number of sessions: ") + value;
      break;
    case 'b':
      if (!ParseCount(value, 604800, run.exploring.budgetS))
        problem = std::string("not a time in seconds: ") + value;
      run.budgeted = true;
      break;
    case 'N':
      if (!ParseCount(value, 100000, run.exploring.steps))
        problem = std::string("not a number of steps: ") + value;
      break;
    case 'F':
      run.failureScenario = value;
      break;
    case 'u':
    case 'p':
      if (*value == '\0')
        problem =
            std::string(option == 'u' ? "--unplug-command" : "--plug-command") + " needs a command";
      (option == 'u' ? run.settings.unplugCommand : run.settings.plugCommand) = value;
      break;
    default:
      break;
  }
  return problem;
}

int ExploreLibrary(const std::string& library, RunOptions& run) {
  if (run.budgeted && run.exploring.sessions > 0)
    return Usage("--sessions and --budget: one or the other");
  if (run.groups != check::Groups()) return Usage("--only is for the fixed checks, not --explore");
  if (!run.seeded) {
    uint64_t drawn = 0;
    if (getrandom(&drawn, sizeof drawn, 0) != static_cast<ssize_t>(sizeof drawn))
      drawn = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    run.exploring.seed = drawn % 1000000000000ULL;  // short enough to type again
  }
  const check::ExploreResult result = check::Explore(library, run.settings, run.exploring, stdout);
  std::fputs(check::ExploreReport(result).c_str(), stdout);
  // A warn-level find leaves the status as a pass does (--strict made it a fail already).
  report::ExitStatus status = result.shrunk && !result.shrunk->warn ? report::kExitFailed
                              : result.shrunk                       ? report::kExitPassed
                              : !result.stopped.empty()             ? report::kExitBadInput
                              : check::NothingJudged(result)        ? report::kExitNothingJudged
                                                                    : report::kExitPassed;
  if (result.shrunk) {
    const std::string file = !run.failureScenario.empty()
                                 ? run.failureScenario
                                 : "explore-" + std::to_string(result.seed) + ".scn";
    if (WriteFile(file, check::ExploreScenario(result, library)))
      std::printf("the scenario: %s\n", file.c_str());
    else
      status = report::Worse(status, report::kExitReportNotWritten);
  }
  if (!run.junit.empty() && !WriteFile(run.junit, check::ExploreJUnit(result, library)))
    status = report::Worse(status, report::kExitReportNotWritten);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    status = report::Worse(status, report::kExitReportNotWritten);
  if (result.interruptedBy != 0) return report::ExitOfSignal(result.interruptedBy);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<option> kOptions = report::LongOptions(kOptionRows);
  opterr = 0;  // the messages are ours
  RunOptions run;
  std::vector<int> given;
  for (int option; (option = getopt_long(argc, argv, ":h", kOptions.data(), nullptr)) != -1;) {
    given.push_back(option);
    switch (option) {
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
        for (const check::CheckInfo& info : check::AllChecks())
          std::printf("%-13s %-31s %s\n", info.group, info.name, info.rule.c_str());
        return report::kExitPassed;
      case ':':
      case '?':
        return Usage(report::GetoptProblem(option, argv));
      default:
        if (const std::string problem = TakeOption(option, optarg, run); !problem.empty())
          return Usage(problem);
    }
  }
  if (argc - optind > 1) return Usage("one library at a time");
  const std::string library = LibraryOf(optind < argc ? argv[optind] : nullptr);
  if (library.empty())
    return Usage(std::string("no library at ") +
                 (optind < argc ? argv[optind] : PackageSimulator().c_str()));
  if (const std::string why = NotALibrary(library); !why.empty())
    return Usage("not a library: " + library + ": " + why);
  if (optind == argc) SimulatorCommands(run.settings);
  if (const std::string alone = report::WithoutItsPartner(kOptionRows, given); !alone.empty())
    return Usage(alone);
  if (run.explore) return ExploreLibrary(library, run);
  return Check(library, run.groups, run.settings, run.junit);
}
