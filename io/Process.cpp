#include "io/Process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace io {
namespace {

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void Become(const Child& child, pid_t parent, char* const* argv, char* const* envp) {
  if (child.ownGroup) {
    setpgid(0, 0);
    // Taken from the parent's group only where it had the terminal (SIGTTOU is put back below).
    if (child.foreground && tcgetpgrp(STDIN_FILENO) == getpgid(parent)) {
      signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(STDIN_FILENO, getpid());
    }
  }
  if (child.endsWithParent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // it ended before the request was made
  }
  if (!child.outputFile.empty()) {
    const int out = open(child.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) _exit(127);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
  }
  if (child.outputToError) dup2(STDERR_FILENO, STDOUT_FILENO);
  if (!child.folder.empty() && chdir(child.folder.c_str()) != 0) _exit(127);
  // What this process holds off or ignores is not the child's to inherit.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction action {};
    if (sigaction(s, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) signal(s, SIG_DFL);
  }
  execve(argv[0], argv, envp);
  _exit(127);
}

}  // namespace

Result<pid_t> Start(const Child& child) {
  if (child.arguments.empty()) return Result<pid_t>::Failure("no program to start");
  // Everything the child needs is made before the fork: after it, nothing is allocated.
  std::vector<std::string> arguments = child.arguments, environment = child.environment;
  const std::vector<char*> argv = Pointers(arguments);
  const std::vector<char*> envp = Pointers(environment);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) Become(child, parent, argv.data(), environment.empty() ? environ : envp.data());
  if (pid < 0) return Result<pid_t>::SystemFailure(errno);
  if (child.ownGroup) setpgid(pid, pid);  // either side may come first
  return pid;
}

void TakeBackTerminal(pid_t group) {
  if (group <= 0 || tcgetpgrp(STDIN_FILENO) != group) return;
  // From the background, as this process now is: SIGTTOU held off meanwhile.
  sigset_t ttou, previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &previous);
  tcsetpgrp(STDIN_FILENO, getpgrp());
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

int WaitFor(pid_t pid, int* status, int options) {
  int result = 0;
  while ((result = waitpid(pid, status, options)) < 0 && errno == EINTR) {
  }
  return result;
}

std::string WithPid(std::string command, pid_t pid) {
  const std::string number = std::to_string(pid);
  for (size_t at = 0; (at = command.find("{pid}", at)) != std::string::npos; at += number.size())
    command.replace(at, 5, number);
  return command;
}

std::string CommandEnding(const std::string& command, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return "the command \"" + command + "\" " +
         (WIFSIGNALED(status) ? "was ended by " + std::string(strsignal(WTERMSIG(status)))
                              : "exited with status " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace io
