// Child processes, started one way: the program and its arguments, where its output goes, its
// folder and environment, whether it has a process group of its own and ends with its parent;
// it starts with every signal unblocked and at its default action, whatever this process holds
// off or ignores. And waiting for one, however often a signal interrupts the wait.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "io/Result.h"

namespace io {

struct Child {
  std::vector<std::string> arguments;    // the program's path first
  std::vector<std::string> environment;  // KEY=VALUE; empty: this process's own
  std::string folder;                    // where it runs; empty: here
  std::string outputFile;                // its standard output and error, made 0600; empty: ours
  bool outputToError = false;            // its standard output onto our standard error
  bool ownGroup = false;                 // a process group of its own (the pid is its id)
  // With ownGroup: that group made the terminal's foreground group while it runs, where this
  // process's group has the terminal, so that it may read and prompt there (TakeBackTerminal).
  bool foreground = false;
  bool endsWithParent = false;  // SIGKILL when this process ends, however it ends
};

// The child's pid, or why it could not be started (a program that cannot be run ends the child
// with status 127, as the shell's).
Result<pid_t> Start(const Child& child);

// waitpid(2) retried on EINTR: the child's status, or -1 with errno set.
int WaitFor(pid_t pid, int* status, int options = 0);

// The terminal back to this process's group from a foreground child's `group`, if it has it.
void TakeBackTerminal(pid_t group);

// A tester's shell command (one that pulls the instrument out, say) with each {pid} replaced by
// the process it is about.
std::string WithPid(std::string command, pid_t pid);

// How a tester's command ended, for a report: empty when with status 0.
std::string CommandEnding(const std::string& command, int status);

}  // namespace io
