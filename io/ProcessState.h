// What a process's own code owns and a library it calls must leave as it found it: the numeric
// locale, the working folder, the umask, each signal's disposition and the calling thread's
// signal mask. The checker and the tracer's watch both hold a library's calls to it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace io {

struct ProcessState {
  std::string numericLocale, directory;
  mode_t umask = 0;
  std::vector<uintptr_t> dispositions;  // each signal's handler, from signal 1 on
  sigset_t blocked{};

  // As it is now, read without setting anything (a thread of the library's may be creating a
  // file meanwhile: the umask is read from /proc/self/status, not by umask(2)).
  // The working folder is the one given, where the caller has just read it.
  static ProcessState Now(const std::string* directory = nullptr);
  // What differs from `before`, as "umask 022 -> 077; disposition of Segmentation fault", or empty.
  std::string Changes(const ProcessState& before) const;
};

}  // namespace io
