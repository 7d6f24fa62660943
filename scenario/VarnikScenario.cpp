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
#include "report/Options.h"
#include "scenario/Driver.h"
#include "scenario/Recorder.h"
#include "scenario/Runner.h"
#include "scenario/Scenario.h"

namespace {

// The text stops at its "options:" heading because Help prints the rows of kOptionRows straight
// after it.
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
    "options:\n";

// Every option, once: the getopt table and the help's list are made from these rows.
constexpr report::OptionRow kOptionRows[] = {
    {"lib", "DIR", 'l', nullptr, nullptr,
     "run on DIR/libvarnik_t417.so instead of the simulator (sim steps skip)"},
    {"trace", nullptr, 't', nullptr, nullptr,
     "trace every scenario's calls into its folder's calls.log"},
    {"junit", "FILE", 'j', nullptr, nullptr,
     "also write a JUnit XML report (a testsuite per scenario)"},
    {"keep", nullptr, 'k', nullptr, nullptr,
     "keep every scenario's folder (a failed one's is always kept)"},
    {"harness", "PROGRAM", 'H', "varnik-dll-test beside this program", nullptr,
     "the harness to run"},
    {"unplug-command", "CMD", 'u', nullptr, nullptr,
     "a shell command that pulls the instrument out, for the unplug steps, {pid}\n"
     "                     replaced by the harness's process; its output and prompts go to the\n"
     "                     terminal. Without it the steps do what sim unplug does, and skip on\n"
     "                     another library"},
    {"plug-command", "CMD", 'p', nullptr, nullptr, "the same that plugs it in, for the plug steps"},
    report::kHelpOption,
    report::kVersionOption,
};

// Gives back the status as well as printing, so that a caller can end with "return Usage(...)". A
// missing desktop and a failed Driver::Connect leave the same way, with kExitBadInput.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "varnik-scenario: %s\nTry 'varnik-scenario --help'.\n", problem.c_str());
  return report::kExitBadInput;
}

// stat follows links, so a link to the library counts, while a folder of that name does not.
bool IsFolderWithLibrary(const std::string& dir) {
  struct stat st {};
  return stat((dir + "/libvarnik_t417.so").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The path with its links and ".." resolved. realpath fails when the file does not exist, and the
// path then comes back as given, which may still be relative.
std::string Absolute(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// Signal handler of a scenario run. EndRunNow comes first because _exit does not return; _exit
// skips destructors, exit handlers and the flushing of stdio, none of which may run in the middle
// of whatever code the signal interrupted.
void EndNow(int signal) {
  scenario::EndRunNow();
  _exit(report::ExitOfSignal(signal));
}

// What the runner needs of the desktop and is missing, or empty.
std::string MissingDesktop() {
  // One of the two displays is enough, and a variable set to nothing counts as unset: DISPLAY=""
  // with WAYLAND_DISPLAY="wayland-0" passes.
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
  std::fputs(report::OptionsHelp(kOptionRows).c_str(), stdout);
  std::fputs("\nsteps, one a line:\n", stdout);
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
  // Made from the rows that Help prints, so a new option needs a row there and a case in the
  // switch below.
  static const std::vector<option> kOptions = report::LongOptions(kOptionRows);
  // Keeps getopt from printing its own message; the default case words the problem through Usage
  // instead.
  opterr = 0;
  // The leading colon makes an option without its argument come back as ':' instead of '?'; both
  // reach the default case. Only -h exists as a short option: the letters in the rows are what the
  // long options return, so "-l DIR" is refused while "--lib DIR" gives 'l'.
  for (int option; (option = getopt_long(argc, argv, ":h", kOptions.data(), nullptr)) != -1;) {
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
        // Made absolute because the harness runs in a folder of its own, where a relative path
        // would lead elsewhere.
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
        // access takes a path and does not search PATH, so a bare name means a file in the current
        // folder.
        if (access(optarg, X_OK) != 0) return Usage(std::string("cannot run ") + optarg);
        options.harness = Absolute(optarg);
        break;
      case 'u':
      case 'p':
        // An empty string in the options stands for "no command given", as Record's check relies
        // on, so an empty argument is refused here.
        if (*optarg == '\0')
          return Usage(std::string(option == 'u' ? "--unplug-command" : "--plug-command") +
                       " needs a command");
        (option == 'u' ? options.unplugCommand : options.plugCommand) = optarg;
        break;
      default:
        return Usage(report::GetoptProblem(option, argv));
    }
  }
  // Below zero, so that callers can tell "go on" from the status that --help or --version ends
  // with.
  return -1;
}

// varnik-scenario record FILE [--lib DIR] [--harness PROGRAM].
int Record(int argc, char** argv, scenario::Options& options) {
  // Recording uses the same option parser as a run, so the report's name is collected here only to
  // be refused below.
  std::string junit;
  if (const int status = TakeOptions(argc, argv, options, junit); status >= 0) return status;
  if (!junit.empty() || options.trace || options.keep || !options.unplugCommand.empty() ||
      !options.plugCommand.empty())
    return Usage("record takes a file, --lib and --harness");
  // main passes argv from "record" on, which getopt skips as it would a program's name. For
  // "record out --lib d" argc is 4; getopt moves the file behind the options and leaves optind at
  // 3, and 3 + 1 == 4 holds.
  if (optind + 1 != argc) return Usage("record takes one file to write the scenario to");
  // Looked at after the command line, so that --help and usage errors need no display.
  if (const std::string missing = MissingDesktop(); !missing.empty()) return Usage(missing);
  std::string problem;
  const std::unique_ptr<scenario::Driver> driver = scenario::Driver::Connect(problem);
  if (!driver) return Usage(problem);
  // The first signal stops the recording, which is then written; a second ends the recorder at
  // once (the harness ends with it).
  struct sigaction stop {};
  // The handler is reset to the default action as it is entered. SA_RESTART is not set, so a
  // blocking call may return with EINTR when the signal arrives.
  stop.sa_handler = &scenario::StopRecording;
  stop.sa_flags = static_cast<int>(SA_RESETHAND);
  for (const int each : {SIGINT, SIGTERM, SIGHUP}) sigaction(each, &stop, nullptr);
  return scenario::RecordSession(argv[optind], options, *driver, stdout);
}

}  // namespace

// Sets the defaults, hands over to Record or runs the files one after another, then sums up. The
// exit status is gathered along the way and can still change after the last scenario, when the
// report or the output cannot be written.
int main(int argc, char** argv) {
  const std::string own = io::ProgramFolder();
  scenario::Options options;
  options.harness = own + "/varnik-dll-test";
  // Found relative to the program, so that an installed tree can be moved: from /opt/v/bin this
  // becomes /opt/v/lib/varnik-dll-test/trace, provided it exists.
  options.tracerDir = Absolute(own + "/../lib/varnik-dll-test/trace");
  options.simulator = Absolute(own + "/../lib/varnik-dll-test/libvarnik_t417.so");
  // Only the first argument is looked at, so a scenario file named "record" can still be run as
  // "./record".
  if (argc > 1 && std::string(argv[1]) == "record") return Record(argc - 1, argv + 1, options);
  std::string junit;
  if (const int status = TakeOptions(argc, argv, options, junit); status >= 0) return status;
  if (optind == argc) return Usage("no scenario file given");
  if (const std::string missing = MissingDesktop(); !missing.empty()) return Usage(missing);

  std::string problem;
  const std::unique_ptr<scenario::Driver> driver = scenario::Driver::Connect(problem);
  if (!driver) return Usage(problem);
  // Installed before the first run, so that a signal during any scenario goes through EndRunNow.
  // Until here the default action is enough, as no scenario has started.
  for (const int each : {SIGINT, SIGTERM, SIGHUP}) signal(each, &EndNow);

  std::vector<scenario::ScenarioResult> results;
  report::ExitStatus status = report::kExitPassed;
  for (int i = optind; i < argc; ++i) {
    // One driver serves all the scenarios, and a failed one does not keep the next from running.
    results.push_back(scenario::RunScenario(argv[i], options, *driver, stdout));
    // Valid only until the next push_back, which may move the results.
    const scenario::ScenarioResult& result = results.back();
    // The order of the tests matters: a scenario with problems counts as bad input even if it also
    // failed, and "nothing judged" is asked only of one that did not fail. Worse is given the
    // status so far, so that a later pass does not simply overwrite it.
    status = report::Worse(status, !result.problems.empty() ? report::kExitBadInput
                                   : result.Failed()        ? report::kExitFailed
                                   : !result.judged         ? report::kExitNothingJudged
                                                            : report::kExitPassed);
  }
  const auto failed = static_cast<size_t>(
      std::count_if(results.begin(), results.end(),
                    [](const scenario::ScenarioResult& r) { return r.Failed(); }));
  // Leaves out the failed ones, so that no result is counted twice and the subtraction below
  // cannot go under zero: of 5 results with 1 failed and 1 unjudged, 3 passed.
  const auto unjudged = static_cast<size_t>(
      std::count_if(results.begin(), results.end(),
                    [](const scenario::ScenarioResult& r) { return !r.Failed() && !r.judged; }));
  std::printf("%zu scenarios: %zu passed, %zu failed, %zu judged nothing\n", results.size(),
              results.size() - failed - unjudged, failed, unjudged);
  if (!junit.empty() && !WriteReport(junit, scenario::JUnitReport(results)))
    status = report::Worse(status, report::kExitReportNotWritten);
  // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
  // that failed earlier. Either way the run does not end as passed when its findings were lost.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    status = report::Worse(status, report::kExitReportNotWritten);
  return status;
}
