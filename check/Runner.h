// Runs the groups of checks, each in a child process of its own, and gathers what they found:
// a call that does not return within the bound, or that ends the child, fails the check it was
// in, and the next group still runs.
#pragma once

#include <string>
#include <vector>

#include "check/Checks.h"

namespace check {

std::vector<Outcome> RunChecks(const std::string& library, const std::vector<std::string>& groups,
                               const Settings& settings);

// The report: one line per check and a summary; and the JUnit XML that CI systems read.
std::string TextReport(const std::vector<Outcome>& outcomes);
std::string JUnitReport(const std::vector<Outcome>& outcomes, const std::string& library);

}  // namespace check
