#include "io/OwnFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/Descriptor.h"

namespace io {
namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A sticky folder that others may write: where the kernel's protections apply.
bool Shared(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWOTH | S_IWGRP)) != 0;
}

// Whether an entry of the folder is someone else's: neither this process's nor the folder's
// owner's.
bool Others(const struct stat& entry, const struct stat& folder) {
  return entry.st_uid != geteuid() && entry.st_uid != folder.st_uid;
}

}  // namespace

std::string RefusedEntry(const char* path, const struct stat& entry, bool opened) {
  const std::string folderName = FolderOf(path);
  struct stat folder {};
  if (stat(folderName.c_str(), &folder) != 0 || !Shared(folder) || !Others(entry, folder))
    return {};
  if (opened)
    return "another user's file in the shared folder " + folderName + ", which is not written";
  return std::string(S_ISLNK(entry.st_mode) ? "another user's symbolic link"
                                            : "another user's file") +
         " in the shared folder " + folderName + ", which is not followed or written";
}

int OpenOwnFile(const char* path, int flags, mode_t mode, std::string& why) {
  // One look decides: what is there now is judged, and only a link that was there then is
  // followed, since one may have been planted since.
  struct stat entry {};
  const bool present = lstat(path, &entry) == 0;
  why = present ? RefusedEntry(path, entry, false) : std::string();
  if (!why.empty()) {
    errno = EACCES;
    return -1;
  }
  const bool link = present && S_ISLNK(entry.st_mode);
  Fd fd(OpenWithoutWaiting(path, flags | (link ? 0 : O_NOFOLLOW), mode));
  if (!fd) {
    const int error = errno;
    if (error == ELOOP && !link) why = "a symbolic link that appeared while it was opened";
    errno = error;
    return -1;
  }
  // A file that someone else put in place meanwhile is not theirs to read.
  struct stat opened {};
  if (fstat(fd.Get(), &opened) == 0) why = RefusedEntry(path, opened, true);
  if (!why.empty()) {
    errno = EACCES;
    return -1;
  }
  return fd.Release();
}

}  // namespace io
