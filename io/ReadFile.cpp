#include "io/ReadFile.h"

#include "io/Descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace io {

bool ReadWholeFile(const char* path, size_t most, std::vector<unsigned char>& bytes,
                   std::string& problem) {
  bytes.clear();
  // A FIFO with no writer opens at once and reads as empty; one with a writer is read as it comes.
  const Fd file(OpenWithoutWaiting(path, O_RDONLY | O_NOCTTY | O_CLOEXEC));
  const int fd = file.Get();
  if (!file) {
    problem = std::strerror(errno);
    return false;
  }
  struct stat st {};
  const bool fifo = fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);

  // Plain reads, so that a read that fails (a directory, an I/O error) is seen as one and not
  // taken for the end of the file. One byte past the bound tells a file that is too large.
  bool ok = true;
  unsigned char chunk[64 * 1024];
  while (bytes.size() <= most) {
    const size_t want = std::min(sizeof chunk, most + 1 - bytes.size());
    const ssize_t n = ReadSome(fd, chunk, want);
    if (n == 0) break;
    if (n < 0) {
      problem = std::strerror(errno);
      ok = false;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (!ok) return false;
  if (bytes.size() > most) {
    problem = "larger than any file of its kind: more than " + std::to_string(most) + " bytes";
    bytes.clear();
    return false;
  }
  if (fifo && bytes.empty()) {
    problem = "it is a FIFO with no writer, so it reads as empty";
    return false;
  }
  return true;
}

}  // namespace io
