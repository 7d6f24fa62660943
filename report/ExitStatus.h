// The exit statuses of the testers' programs (varnik-check, varnik-scenario, varnik-trace, and
// varnik-sim's and capture-plot's bad usage): one table, so that a CI job reads each of them
// alike.
#pragma once

#include <algorithm>
#include <string>

namespace report {

enum ExitStatus : int {
  kExitPassed = 0,           // every check or step that ran passed, and something was judged
  kExitFailed = 1,           // a check or step failed
  kExitBadInput = 2,         // bad usage, or an input that is no library, scenario or trace
  kExitNothingJudged = 3,    // the device never opened, or no step acted on the dialog
  kExitReportNotWritten = 4  // the run was judged, but its report could not be written
};

// The table's rows, as the programs' help gives them.
struct ExitStatusRow {
  ExitStatus status;
  const char* meaning;
};
inline constexpr ExitStatusRow kExitStatuses[] = {
    {kExitPassed, "every check or step that ran passed, and something was judged"},
    {kExitFailed, "a check or step failed"},
    {kExitBadInput, "bad usage, or an input that is no library, scenario or trace"},
    {kExitNothingJudged,
     "nothing was judged: the device never opened, or no step acted on the dialog"},
    {kExitReportNotWritten, "the run was judged, but its report could not be written"},
};

// Where several apply, the highest wins.
inline ExitStatus Worse(ExitStatus a, ExitStatus b) { return std::max(a, b); }

// A run that SIGINT, SIGTERM or SIGHUP ended: 128 and the signal's number, as a shell gives it,
// beside the table.
inline int ExitOfSignal(int signal) { return 128 + signal; }

// The table as the programs' help gives it.
inline std::string ExitStatusHelp() {
  std::string text = "exit status (the highest that applies):\n";
  for (const ExitStatusRow& row : kExitStatuses)
    text += "  " + std::to_string(row.status) + "  " + row.meaning + "\n";
  return text;
}

}  // namespace report
