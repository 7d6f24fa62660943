// Waivers: a tester's known warns and fails that do not change the status until a date, each
// with its reason (a ticket in it), read from a file of lines
//     CHECK-OR-PROPERTY  REASON  until YYYY-MM-DD
// A waiver that cannot be taken (no such check, a date past or no date, a name waived twice) is
// an error of the run, so that none outlives its reason or hides a typo.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "check/Checks.h"
#include "io/Result.h"

namespace check {

struct Waiver {
  std::string name, reason, until;
  int line = 0;  // in its file, from 1
};

// The waivers of a file's text, or what is wrong with its first line that is not one ("line 3:
// ..."). Blank lines and lines that begin with '#' are none. A waiver holds through its date:
// one whose date is before `today` (YYYY-MM-DD) has expired.
io::Result<std::vector<Waiver>> ReadWaivers(std::string_view text, const std::string& today);

// The local date, YYYY-MM-DD.
std::string Today();

// What a waiver says in a report: "REASON, until YYYY-MM-DD".
std::string WaiverText(const Waiver& waiver);

// A warn or a fail that a waiver names is waived: it keeps its verdict and says the waiver's
// words in `waived`, and no longer changes the status.
void Waive(Outcome& outcome, const std::vector<Waiver>& waivers);

}  // namespace check
