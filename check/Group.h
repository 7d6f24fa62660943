// One group of checks, run in a child process of the checker: it loads the library under test,
// makes the group's checks and writes what happens to the checker, line by line, so that a crash
// or a hang inside the library still tells which call it was in.
#pragma once

#include <string>

#include "check/Checks.h"

namespace check {

// The lines the child writes, tab-separated, each ended by a line feed:
//   begin NAME                        a check starts
//   call TEXT                         a call of the library starts, as "USB_Read(buffer=..., ...)"
//   command TEXT                      a tester's command starts (it may take a person's time)
//   returned                          that call or command has returned
//   check NAME VERDICT FIGURE REASON  a check's outcome
// Returns the child's exit status.
int RunGroupHere(const std::string& library, GroupId group, const CheckOptions& settings, int out);

}  // namespace check
