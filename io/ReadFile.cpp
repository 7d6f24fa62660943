#include "io/ReadFile.h"

#include "io/Descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace io {

Status ReadFileInPieces(const char* path, size_t most,
                        const std::function<bool(std::string_view piece, size_t size)>& take) {
  // A FIFO with no writer opens at once and reads as empty; one with a writer is read as it comes.
  const Fd file(OpenWithoutWaiting(path, O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!file) return Status::SystemFailure(errno);
  struct stat st {};
  const bool known = fstat(file.Get(), &st) == 0;
  const bool fifo = known && S_ISFIFO(st.st_mode);
  const size_t size = known && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;

  // Plain reads, so that a read that fails (a directory, an I/O error) is seen as one and not
  // taken for the end of the file. One byte past the bound tells a file that is too large.
  size_t total = 0;
  char chunk[64 * 1024];
  while (total <= most) {
    const size_t want = std::min(sizeof chunk, most + 1 - total);
    const ssize_t n = ReadSome(file.Get(), chunk, want);
    if (n == 0) break;
    if (n < 0) return Status::SystemFailure(errno);
    total += static_cast<size_t>(n);
    if (total > most) break;
    if (!take(std::string_view(chunk, static_cast<size_t>(n)), size)) return Done{};
  }
  if (total > most)
    return Status::Failure("larger than any file of its kind: more than " + std::to_string(most) +
                           " bytes");
  if (fifo && total == 0)
    return Status::Failure("it is a FIFO with no writer, so it reads as empty");
  return Done{};
}

Result<std::vector<unsigned char>> ReadWholeFile(const char* path, size_t most) {
  std::vector<unsigned char> bytes;
  const Status read =
      ReadFileInPieces(path, most, [&bytes, most](std::string_view piece, size_t size) {
        if (bytes.empty()) bytes.reserve(std::min(size, most));
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
      });
  if (!read) return Result<std::vector<unsigned char>>::FailureOf(read);
  return bytes;
}

}  // namespace io
