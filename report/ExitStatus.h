// The exit statuses of the programs that judge (varnik-check, varnik-scenario, varnik-trace): one
// table, so that a CI job reads each of them alike.
#pragma once

#include <algorithm>

namespace report {

enum ExitStatus : int {
  kExitPassed = 0,           // every check or step that ran passed, and something was judged
  kExitFailed = 1,           // a check or step failed
  kExitBadInput = 2,         // bad usage, or an input that is no library, scenario or trace
  kExitNothingJudged = 3,    // the device never opened, or no step acted on the dialog
  kExitReportNotWritten = 4  // the run was judged, but its report could not be written
};

// Where several apply, the highest wins.
inline ExitStatus Worse(ExitStatus a, ExitStatus b) { return std::max(a, b); }

// The table as the programs' help gives it.
inline constexpr char kExitStatusHelp[] =
    "exit status (the highest that applies):\n"
    "  0  every check or step that ran passed, and something was judged\n"
    "  1  a check or step failed\n"
    "  2  bad usage, or an input that is no library, scenario or trace\n"
    "  3  nothing was judged: the device never opened, or no step acted on the dialog\n"
    "  4  the run was judged, but its report could not be written\n";

}  // namespace report
