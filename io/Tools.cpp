/*
 * Asks /proc/self about the running process, keeping nothing between calls.
 */
#include "io/Tools.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>

namespace io {

std::string ProgramFolder() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  // readlink writes no terminator, so its count ends the path.
  const std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

int OpenDescriptors() {
  int count = 0;
  // The count includes ".", ".." and the descriptor opendir itself holds.
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

}  // namespace io
