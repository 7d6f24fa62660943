// A command run through the shell as a tester runs it: its exit status (-1 when it did not exit)
// and what it wrote; the command says where its standard error goes.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct Ran {
  int status = -1;
  std::string out;
};

inline Ran RunShell(const std::string& command) {
  Ran ran;
  FILE* pipe = popen(command.c_str(), "r");
  char chunk[4096];
  while (pipe != nullptr && std::fgets(chunk, sizeof chunk, pipe) != nullptr) ran.out += chunk;
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}
