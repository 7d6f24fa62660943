// What the testers' programs (and tests) share besides files: the folder they run from, where the
// package's other parts are found, and the descriptors a process holds.
#pragma once

#include <string>
#include <string_view>

namespace io {

// The folder of the running program (from /proc/self/exe), or "." when it cannot be told.
std::string ProgramFolder();

// How many descriptors this process holds (the entries of /proc/self/fd, counted as listed), for
// telling a leak: only differences of it mean anything.
int OpenDescriptors();

}  // namespace io
