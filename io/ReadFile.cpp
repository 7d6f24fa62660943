#include "io/ReadFile.h"

#include "io/Descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace io {

Result<std::vector<unsigned char>> ReadWholeFile(const char* path, size_t most) {
  using Bytes = Result<std::vector<unsigned char>>;
  // A FIFO with no writer opens at once and reads as empty; one with a writer is read as it comes.
  const Fd file(OpenWithoutWaiting(path, O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!file) return Bytes::Failure(std::strerror(errno), errno);
  struct stat st {};
  const bool fifo = fstat(file.Get(), &st) == 0 && S_ISFIFO(st.st_mode);

  // Plain reads, so that a read that fails (a directory, an I/O error) is seen as one and not
  // taken for the end of the file. One byte past the bound tells a file that is too large.
  std::vector<unsigned char> bytes;
  unsigned char chunk[64 * 1024];
  while (bytes.size() <= most) {
    const size_t want = std::min(sizeof chunk, most + 1 - bytes.size());
    const ssize_t n = ReadSome(file.Get(), chunk, want);
    if (n == 0) break;
    if (n < 0) return Bytes::Failure(std::strerror(errno), errno);
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (bytes.size() > most)
    return Bytes::Failure("larger than any file of its kind: more than " + std::to_string(most) +
                          " bytes");
  if (fifo && bytes.empty())
    return Bytes::Failure("it is a FIFO with no writer, so it reads as empty");
  return bytes;
}

}  // namespace io
