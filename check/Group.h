// One group of checks, run in a child process of the checker: it loads the library under test,
// makes the group's checks and writes what happens to the checker, line by line, so that a crash
// or a hang inside the library still tells which call it was in.
#pragma once

#include <string>

#include "check/Checks.h"

namespace check {

// Where the child tells the checker what happens, and hears back.
struct GroupChannel {
  int out = -1;        // the child's lines
  int in = -1;         // the checker's answers to a command asked for, a line each
  std::string secret;  // the first field of every line the child writes
  std::string folder;  // the checker's scratch folder for the group; the child works in its work/
};

// The child writes its lines (check/ChannelFormat.h's) to `channel.out`, each ended by a line
// feed and each beginning with the secret; a command's answer comes back on `channel.in`, a line:
// empty once it ended with status 0, else how it ended.
// Returns the child's exit status.
int RunGroupHere(const std::string& library, GroupId group, const CheckOptions& settings,
                 const GroupChannel& channel);

}  // namespace check
