// varnik-scenario: runs scenario files against the harness, driving its dialog through the
// accessibility tree as an operator does, and says what each step found.
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/Tools.h"
#include "io/WholeFile.h"
#include "report/ExitStatus.h"
#include "scenario/Driver.h"
#include "scenario/Recorder.h"
#include "scenario/Runner.h"
#include "scenario/Scenario.h"

namespace {

constexpr char kHelp[] =
    "usage: varnik-scenario [--lib DIR] [--trace] [--junit FILE] [--keep] [--harness PROGRAM]\n"
    "                       [--unplug-command CMD] [--plug-command CMD] FILE...\n"
    "       varnik-scenario record FILE [--lib DIR] [--harness PROGRAM]\n"
    "\n"
    "Runs each scenario FILE against the harness: starts it in a fresh folder, drives its dialog\n"
    "through the accessibility tree as an operator does, and says what each step found. Needs a\n"
    "display and a D-Bus session; scripts/run.sh --scenario starts both where there is none.\n"
    "\n"
    "record FILE starts the harness and watches the operator through the accessibility tree:\n"
    "when the dialog ends, FILE holds the scenario that does the same (each click, tick and\n"
    "untick; each box expected and closed, the reports' figures as *; what the dialog did by\n"
    "itself as a wait for it; the exit status). scripts/run.sh --record FILE runs it on a virtual\n"
    "display where there is none. SIGINT, SIGTERM or SIGHUP stops it and writes what it has.\n"
    "\n"
    "options:\n"
    "  --lib DIR          run on DIR/libvarnik_t417.so instead of the simulator (sim steps skip)\n"
    "  --trace            trace every scenario's calls into its folder's calls.log\n"
    "  --junit FILE       also write a JUnit XML report (a testsuite per scenario)\n"
    "  --keep             keep every scenario's folder (a failed one's is always kept)\n"
    "  --harness PROGRAM  the harness to run (default: varnik-dll-test beside this program)\n"
    "  --unplug-command CMD, --plug-command CMD\n"
    "                     shell commands that pull the instrument out and plug it in again, for\n"
    "                     the unplug and plug steps, {pid} replaced by the harness's process; "
    "their\n"
    "                     output and prompts go to the terminal. Without them the steps do what\n"
    "                     sim unplug and sim plug do, and skip on another library\n"
    "  --help, --version\n"
    "\n"
    "steps, one a line:\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "varnik-scenario: %s\nTry 'varnik-scenario --help'.\n", problem.c_str());
  return report::kExitBadInput;
}

bool IsFolderWithLibrary(const std::string& dir) {
  struct stat st {};
  return stat((dir + "/libvarnik_t417.so").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Absolute(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

void EndNow(int signal) {
  scenario::EndRunNow();
  _exit(report::ExitOfSignal(signal));
}

// What the runner needs of the desktop and is missing, or empty.
std::string MissingDesktop() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0'))
    return "no display: scripts/run.sh --scenario runs scenarios on a virtual one";
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0')
    return "no D-Bus session: scripts/run.sh --scenario starts one";
  return {};
}

// Writes the report; false, said on standard error, when it cannot be. Another user's link or
// file in a shared folder is not written through.
bool WriteReport(const std::string& path, const std::string& xml) {
  const io::WriteOutcome written = io::WriteOwnWholeFile(path.c_str(), xml);
  if (!written)
    std::fprintf(stderr, "varnik-scenario: cannot write %s: %s\n", path.c_str(),
                 written.status.Problem().c_str());
  return static_cast<bool>(written);
}

void Help() {
  std::fputs(kHelp, stdout);
  std::fputs(scenario::Grammar().c_str(), stdout);
  std::fputs("\n", stdout);
  std::fputs(report::ExitStatusHelp().c_str(), stdout);
  std::fputs(
      "(2 also: no display or accessibility bus; 3: a scenario with no step on the\n"
      "dialog, or whose steps skipped before one)\n",
      stdout);
}

// The options into `options` and `junit`: -1 to go on, or the status to end with.
int TakeOptions(int argc, char** argv, scenario::Options& options, std::string& junit) {
  static const option kOptions[] = {{"lib", required_argument, nullptr, 'l'},
                                    {"trace", no_argument, nullptr, 't'},
                                    {"junit", required_argument, nullptr, 'j'},
                                    {"keep", no_argument, nullptr, 'k'},
                                    {"harness", required_argument, nullptr, 'H'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {"unplug-command", required_argument, nullptr, 'u'},
                                    {"plug-command", required_argument, nullptr, 'p'},
                                    {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (int option; (option = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
    switch (option) {
      case 'h':
        Help();
        return report::kExitPassed;
      case 'V':
        std::printf("varnik-scenario %s\n", HARNESS_VERSION);
        return report::kExitPassed;
      case 'l':
        if (!IsFolderWithLibrary(optarg))
          return Usage(std::string("there is no libvarnik_t417.so in ") + optarg);
        options.libraryDir = Absolute(optarg);
        break;
      case 't':
        options.trace = true;
        break;
      case 'j':
        junit = optarg;
        break;
      case 'k':
        options.keep = true;
        break;
      case 'H':
        if (access(optarg, X_OK) != 0) return Usage(std::string("cannot run ") + optarg);
        options.harness = Absolute(optarg);
        break;
      case 'u':
      case 'p':
        if (*optarg == '\0')
          return Usage(std::string(option == 'u' ? "--unplug-command" : "--plug-command") +
                       " needs a command");
        (option == 'u' ? options.unplugCommand : options.plugCommand) = optarg;
        break;
      case ':':
        return Usage(std::string(argv[optind - 1]) + " needs a value");
      default:
        return Usage("unknown option " + (optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                      : std::string(argv[optind - 1])));
    }
  }
  return -1;
}

// varnik-scenario record FILE [--lib DIR] [--harness PROGRAM].
int Record(int argc, char** argv, scenario::Options& options) {
  std::string junit;
  if (const int status = TakeOptions(argc, argv, options, junit); status >= 0) return status;
  if (!junit.empty() || options.trace || options.keep || !options.unplugCommand.empty() ||
      !options.plugCommand.empty())
    return Usage("record takes a file, --lib and --harness");
  if (optind + 1 != argc) return Usage("record takes one file to write the scenario to");
  if (const std::string missing = MissingDesktop(); !missing.empty()) return Usage(missing);
  std::string problem;
  const std::unique_ptr<scenario::Driver> driver = scenario::Driver::Connect(problem);
  if (!driver) return Usage(problem);
  // The first signal stops the recording, which is then written; a second ends the recorder at
  // once (the harness ends with it).
  struct sigaction stop {};
  stop.sa_handler = &scenario::StopRecording;
  stop.sa_flags = static_cast<int>(SA_RESETHAND);
  for (const int each : {SIGINT, SIGTERM, SIGHUP}) sigaction(each, &stop, nullptr);
  return scenario::RecordSession(argv[optind], options, *driver, stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string own = io::ProgramFolder();
  scenario::Options options;
  options.harness = own + "/varnik-dll-test";
  options.tracerDir = Absolute(own + "/../lib/varnik-dll-test/trace");
  options.simulator = Absolute(own + "/../lib/varnik-dll-test/libvarnik_t417.so");
  if (argc > 1 && std::string(argv[1]) == "record") return Record(argc - 1, argv + 1, options);
  std::string junit;
  if (const int status = TakeOptions(argc, argv, options, junit); status >= 0) return status;
  if (optind == argc) return Usage("no scenario file given");
  if (const std::string missing = MissingDesktop(); !missing.empty()) return Usage(missing);

  std::string problem;
  const std::unique_ptr<scenario::Driver> driver = scenario::Driver::Connect(problem);
  if (!driver) return Usage(problem);
  for (const int each : {SIGINT, SIGTERM, SIGHUP}) signal(each, &EndNow);

  std::vector<scenario::ScenarioResult> results;
  report::ExitStatus status = report::kExitPassed;
  for (int i = optind; i < argc; ++i) {
    results.push_back(scenario::RunScenario(argv[i], options, *driver, stdout));
    const scenario::ScenarioResult& result = results.back();
    status = report::Worse(status, !result.problems.empty() ? report::kExitBadInput
                                   : result.Failed()        ? report::kExitFailed
                                   : !result.judged         ? report::kExitNothingJudged
                                                            : report::kExitPassed);
  }
  const auto failed = static_cast<size_t>(
      std::count_if(results.begin(), results.end(),
                    [](const scenario::ScenarioResult& r) { return r.Failed(); }));
  const auto unjudged = static_cast<size_t>(
      std::count_if(results.begin(), results.end(),
                    [](const scenario::ScenarioResult& r) { return !r.Failed() && !r.judged; }));
  std::printf("%zu scenarios: %zu passed, %zu failed, %zu judged nothing\n", results.size(),
              results.size() - failed - unjudged, failed, unjudged);
  if (!junit.empty() && !WriteReport(junit, scenario::JUnitReport(results)))
    status = report::Worse(status, report::kExitReportNotWritten);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    status = report::Worse(status, report::kExitReportNotWritten);
  return status;
}
