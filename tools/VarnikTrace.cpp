// varnik-trace: reads the tracer's files: a run in summary, and where two traces of the same
// clicks part (say the simulator's and the vendor library's, or two versions of it).
#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "io/Number.h"
#include "io/WholeFile.h"
#include "report/ExitStatus.h"
#include "report/Options.h"
#include "trace/TraceRead.h"
#include "trace/TraceTool.h"

namespace {

// The judging programs' table: diff's differences are its failures.
constexpr int kAgree = report::kExitPassed;
constexpr int kDiffer = report::kExitFailed;
constexpr int kBadInput = report::kExitBadInput;

// Ends with the heading of the options, because main prints the list made from kOptionRows
// straight after it.
constexpr char kHelp[] =
    "usage: varnik-trace summary [--gap SECONDS] FILE\n"
    "       varnik-trace diff [--no-buffers] A B\n"
    "       varnik-trace timeline FILE -o OUT.json\n"
    "\n"
    "Reads the trace library's files (VARNIK_TRACE_FILE), run by run.\n"
    "  summary  per run: each function's calls, the results seen (each distinct one counted, up\n"
    "           to four), median and longest duration; the calls still running past their bound\n"
    "           and those a fault ended; the device changes the library posted; gaps of at least\n"
    "           --gap seconds (default 2) without a call\n"
    "  diff     two traces of the same clicks, run by run: the first call where they part, and\n"
    "           each function whose calls differ; time stamps, thread ids, durations and pointer\n"
    "           values are left out, handles compared by identity (a run's first is H1);\n"
    "           --no-buffers leaves the captures out too\n"
    "  timeline every run as a timeline in the Trace Event Format (the JSON that Perfetto's\n"
    "           UI and Chrome's tracing page open): a slice per call on its thread, with its\n"
    "           arguments and result, the library's posts and the calls still running or ended\n"
    "           by a signal as instant events; OUT.json - for standard output\n"
    "\n"
    "options:\n";

// Every option, once, each a command's: the getopt table and the help's list are made from these
// rows, and a command takes its own alone.
constexpr report::OptionRow kOptionRows[] = {
    {"gap", "SECONDS", 'g', "2", nullptr, "summary: the shortest gap without a call it names"},
    {"no-buffers", nullptr, 'n', nullptr, nullptr, "diff: the calls and results alone"},
    {"output", "OUT.json", 'o', nullptr, nullptr, "timeline: where it goes (also -o OUT.json)"},
    report::kHelpOption,
    report::kVersionOption,
};

// Printed after the shared table of exit statuses, to say how the three commands use it.
constexpr char kStatuses[] =
    "(summary and timeline: 0, or 2; diff: 1 when they differ, as diff does; 2 for bad input\n"
    "names the line and what was expected there)\n";

// The options a command takes (their keys), its file arguments into `files`: empty, or what is
// wrong, as `usage` says it.
std::string TakeOptions(int argc, char** argv, const std::string& own, const std::string& usage,
                        std::vector<std::string>& files, std::string* value, bool* flag) {
  static const std::vector<option> kOptions = report::LongOptions(kOptionRows);
  opterr = 0;  // the messages are ours
  // Skips the program's name and the command. The callers run only once main has matched argv[1],
  // so that word exists.
  optind = 2;
  // The leading colon makes a missing argument come back as ':' and an unknown option as '?'.
  // Neither is among a command's keys, so both end in the usage text below.
  for (int option; (option = getopt_long(argc, argv, ":o:", kOptions.data(), nullptr)) != -1;) {
    // The test against 128 comes first because a larger value could turn into some other letter in
    // the cast to char. With own as "g", --no-buffers arrives as 'n', is not found, and summary
    // refuses it.
    const bool ours = option < 128 && own.find(static_cast<char>(option)) != std::string::npos;
    if (!ours) return usage;
    // An option given twice keeps its last value. A command passes null for whichever of value and
    // flag it has no use for.
    if (value != nullptr && optarg != nullptr) *value = optarg;
    if (flag != nullptr) *flag = true;
  }
  // Options may also follow the files, since getopt_long moves them forward: "diff A B
  // --no-buffers" leaves A and B here.
  files.assign(argv + optind, argv + argc);
  return {};
}

// Prints the problem and returns the bad input status, so a command can return the call itself.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "varnik-trace: %s\nTry 'varnik-trace --help'.\n", problem.c_str());
  return kBadInput;
}

// On false the message has already been printed, so callers only return their status.
bool Load(const char* name, std::vector<trace::Run>& runs) {
  std::string problem;
  if (trace::ReadTraceFile(name, runs, problem) != trace::TraceFile::Read) {
    std::fprintf(stderr, "varnik-trace: %s: %s\n", name, problem.c_str());
    return false;
  }
  return true;
}

// Summarises a file while it is being read: HandOnTraceFile drives the sink below, and the
// finished text of each run is collected until the whole file has been accepted.
int Summary(int argc, char** argv) {
  double gap = 2;
  std::string given;
  std::vector<std::string> files;
  if (std::string problem = TakeOptions(argc, argv, "g", "summary takes --gap SECONDS and a file",
                                        files, &given, nullptr);
      !problem.empty())
    return Usage(problem);
  // An empty value counts as not given and keeps the 2 seconds. The isfinite test is needed for
  // NaN, which would pass the comparison with 0, and for infinity, which no gap could reach.
  if (!given.empty() && (!io::WholeNumber(given, gap) || !std::isfinite(gap) || gap <= 0))
    return Usage("not a number of seconds: " + given);
  if (files.size() != 1) return Usage("summary takes one file");
  // Each line once, as it is read: no run's text is kept. Shown only once the whole file has
  // been read, since a line further on may refuse it.
  struct Summaries : trace::EntrySink {
    // A copy of its own, because a local struct cannot use the variables of the function around
    // it.
    double gap;
    // Empty until the first header, since a RunSummary is made from one. Each Begin replaces the
    // previous run's summary, so End must have taken its text by then.
    std::optional<trace::RunSummary> run;
    std::string text;
    explicit Summaries(double seconds) : gap(seconds) {}
    void Begin(const trace::Run& header) override { run.emplace(header, gap); }
    // Relies on a Begin before it: the optional is used without a check.
    void Take(const trace::Entry& entry) override { run->Add(entry); }
    void End(int cutAt) override { text += run->Text(cutAt); }
  } summaries(gap);
  std::string problem;
  // On a refusal the text gathered so far is dropped, and standard output stays empty.
  if (trace::HandOnTraceFile(files[0].c_str(), summaries, problem) != trace::TraceFile::Read) {
    std::fprintf(stderr, "varnik-trace: %s: %s\n", files[0].c_str(), problem.c_str());
    return kBadInput;
  }
  std::fputs(summaries.text.c_str(), stdout);
  return kAgree;
}

// Loads every run before it writes anything, so a trace that cannot be read never touches the
// output file.
int Timeline(int argc, char** argv) {
  std::string out;
  std::vector<std::string> files;
  if (std::string problem = TakeOptions(argc, argv, "o", "timeline takes a file and -o OUT.json",
                                        files, &out, nullptr);
      !problem.empty())
    return Usage(problem);
  if (files.size() != 1 || out.empty()) return Usage("timeline takes a file and -o OUT.json");
  std::vector<trace::Run> runs;
  if (!Load(files[0].c_str(), runs)) return kBadInput;
  // The callback tells by its result whether the whole piece was taken. The status here is kAgree
  // even after a short write; the stream's error flag stays set, and main turns it into a failure.
  if (out == "-") {
    trace::Timeline(runs, [](std::string_view piece) {
      return std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
    });
    return kAgree;
  }
  // Written as it is made: the whole of it is several times the trace.
  io::WholeFile file;
  // Begins as the outcome of opening the file; the timeline is made only if that succeeded.
  io::WriteOutcome written{file.OpenOwn(out.c_str()), false, {}};
  if (written) {
    trace::Timeline(
        runs, [&file](std::string_view piece) { return static_cast<bool>(file.Append(piece)); });
    // The result of Finish replaces that of the opening, so the check below covers both ways to
    // fail.
    written = file.Finish();
  } else {
    written.earlierKept = file.EarlierKept();
  }
  if (!written) {
    std::fprintf(stderr, "varnik-trace: cannot write %s: %s\n", out.c_str(),
                 written.status.Problem().c_str());
    // Differs from kBadInput so that a script can tell an output that could not be written from a
    // trace that could not be read.
    return report::kExitReportNotWritten;
  }
  return kAgree;
}

// Compares two traces run by run, in file order, and prints a section for each pair that parts. It
// does not stop at the first such pair.
int Diff(int argc, char** argv) {
  // --no-buffers: the calls and results alone (a vendor's build and the simulator differ in every
  // capture).
  bool noBuffers = false;
  std::vector<std::string> files;
  if (std::string problem = TakeOptions(argc, argv, "n", "diff takes [--no-buffers] and two files",
                                        files, nullptr, &noBuffers);
      !problem.empty())
    return Usage(problem);
  const bool buffers = !noBuffers;
  if (files.size() != 2) return Usage("diff takes [--no-buffers] and two files");
  const char* nameA = files[0].c_str();
  const char* nameB = files[1].c_str();
  std::vector<trace::Run> a, b;
  if (!Load(nameA, a) || !Load(nameB, b)) return kBadInput;
  // Unequal numbers of runs are a difference in themselves. With 3 runs against 2, the first 2 are
  // compared and the status is kDiffer even if both pairs agree.
  bool differ = a.size() != b.size();
  if (differ)
    std::printf("%s holds %zu runs, %s %zu; the first %zu compared\n", nameA, a.size(), nameB,
                b.size(), std::min(a.size(), b.size()));
  // Only the last run can end in an incomplete line. The note is for the reader and does not by
  // itself make the traces differ.
  for (const auto* side : {&a, &b})
    if (!side->empty() && side->back().cutAt != 0)
      std::printf("%s is cut short at line %d: its last line is incomplete, and is not read\n",
                  side == &a ? nameA : nameB, side->back().cutAt);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // An empty text means that the two runs agree.
    const std::string parted = trace::Difference(a[i], b[i], nameA, nameB, buffers);
    if (parted.empty()) continue;
    differ = true;
    std::printf("run %zu:\n%s", i + 1, parted.c_str());
  }
  // Reached with differ still false, the two files hold equally many runs, so the size of one
  // speaks for both.
  if (!differ)
    std::printf("the traces agree: %zu run%s, the calls and results%s alike\n", a.size(),
                a.size() == 1 ? "" : "s", buffers ? " and the buffers" : "");
  return differ ? kDiffer : kAgree;
}

}  // namespace

// Help and version are recognised only as the first argument. After a command, its TakeOptions
// accepts nothing but that command's own keys and answers --help with the usage line.
int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "--help" || command == "-h") {
    std::fputs(kHelp, stdout);
    std::fputs(report::OptionsHelp(kOptionRows).c_str(), stdout);
    std::fputs("\n", stdout);
    std::fputs(report::ExitStatusHelp().c_str(), stdout);
    std::fputs(kStatuses, stdout);
    return kAgree;
  }
  if (command == "--version") {
    std::printf("varnik-trace %s\n", HARNESS_VERSION);
    return kAgree;
  }
  // The commands leave their status here instead of returning it, because standard output is
  // checked after them and a failed flush must still be able to worsen a good result.
  int status = 0;
  if (command == "summary")
    status = Summary(argc, argv);
  else if (command == "diff")
    status = Diff(argc, argv);
  else if (command == "timeline")
    status = Timeline(argc, argv);
  else
    return Usage(command.empty() ? "no command given" : "unknown command " + command);
  // A report that did not reach its reader is no report.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    status = report::Worse(static_cast<report::ExitStatus>(status), report::kExitReportNotWritten);
  return status;
}
