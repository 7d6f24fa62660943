// A file that a tool writes for itself (a trace, a report) in a folder that others may write too:
// opened as the kernel's protected_symlinks and protected_regular allow, whether or not they are
// on here. Another user's symbolic link in a sticky folder is not followed, and another user's
// file there is not written, so that no one can make the tool write where they choose or read
// what it writes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace io {

// Why the entry at `path`, as lstat(2) saw it or, `opened`, as fstat(2) saw what was opened, is
// not to be followed or written by this process; empty when it may be.
std::string RefusedEntry(const char* path, const struct stat& entry, bool opened);

// open(2) without waiting (OpenWithoutWaiting) under that rule: -1 with errno set, and `why`
// saying what was refused (EACCES) or empty for the system's own error.
int OpenOwnFile(const char* path, int flags, mode_t mode, std::string& why);

}  // namespace io
