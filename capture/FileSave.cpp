#include "capture/FileSave.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr int kNameAttempts = 100;

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside the file that no one else is likely to pick.
std::string TemporaryName(const std::string& path) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    static std::uint64_t counter = 0;
    bits = (static_cast<std::uint64_t>(getpid()) << 32) ^ ++counter;
  }
  std::string name = path + ".";
  for (int i = 0; i < 6; ++i, bits /= 62) name += kLetters[bits % 62];
  return name;
}

bool DirectoryWritable(const std::string& directory) {
  return faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Whether the file system had no room for the temporary: then writing in place could only lose
// the earlier file too.
bool OutOfSpace(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace

FileSave::~FileSave() { Release(); }

int FileSave::Open(const char* path, TemporaryKind kind) {
  Release();
  m_path = path;
  m_directory = DirectoryOf(m_path);

  struct stat file {};
  const bool exists = lstat(path, &file) == 0;
  if (!exists && errno != ENOENT) return OpenInPlace();
  // A link, a device, a FIFO or a file with other names is written where it is, so that every
  // name and every reader keeps seeing it; so is a file in a directory we may not write.
  const bool plainFile = !exists || (S_ISREG(file.st_mode) && file.st_nlink == 1);
  if (!plainFile || !DirectoryWritable(m_directory)) return OpenInPlace();
  // In a shared directory another user's file stays theirs, under the kernel's rules for it.
  struct stat directory {};
  if (exists && file.st_uid != geteuid() &&
      (stat(m_directory.c_str(), &directory) != 0 || (directory.st_mode & S_ISVTX) != 0))
    return OpenInPlace();
  if (exists) {
    // A file that could not be opened for writing is not replaced either; nothing changes.
    const int probe = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (probe < 0) return errno;
    close(probe);
  }

  const int error = CreateTemporary(kind);
  if (OutOfSpace(error)) return error;
  if (error != 0) return OpenInPlace();
  if (exists) {
    struct stat made {};
    const bool sameOwner =
        fstat(m_fd, &made) == 0 && made.st_uid == file.st_uid && made.st_gid == file.st_gid;
    // The replacement keeps the earlier file's owner and mode, or it is not made.
    const bool sameMode = sameOwner && (made.st_mode & 07777) == (file.st_mode & 07777);
    if ((!sameOwner && fchown(m_fd, file.st_uid, file.st_gid) != 0) ||
        (!sameMode && fchmod(m_fd, file.st_mode & 07777) != 0)) {
      Release();
      return OpenInPlace();
    }
  }
  return AttachStream(true);
}

int FileSave::OpenInPlace() {
  // Non-blocking only for the open, so that a FIFO with no reader fails at once instead of
  // waiting for one; the writes then block as usual.
  m_fd =
      open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
  if (m_fd < 0) return errno;
  const int flags = fcntl(m_fd, F_GETFL);
  if (flags >= 0) fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
  return AttachStream(false);
}

int FileSave::AttachStream(bool replace) {
  m_stream = fdopen(m_fd, "w");
  if (m_stream == nullptr) {
    const int failed = errno;
    Release();
    return failed;
  }
  if (!m_buffer) m_buffer = std::make_unique<char[]>(kBufferBytes);
  std::setvbuf(m_stream, m_buffer.get(), _IOFBF, kBufferBytes);
  m_replace = replace;
  return 0;
}

int FileSave::CreateTemporary(TemporaryKind kind) {
  // The kernel applies the umask to the mode given here; nothing touches the process's umask.
  if (kind == TemporaryKind::Unnamed) {
    m_fd = open(m_directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_fd >= 0) {
      m_unnamed = true;
      return 0;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = TemporaryName(m_path);
    m_fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (m_fd >= 0) {
      m_temporary = name;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int FileSave::NameTemporary() {
  const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = TemporaryName(m_path);
    int linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    // Without /proc, a privileged process can still name the descriptor itself.
    if (linked != 0 && errno == ENOENT)
      linked = linkat(m_fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
    if (linked == 0) {
      m_temporary = name;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int FileSave::Commit() {
  if (m_stream == nullptr) return EBADF;
  int error = std::fflush(m_stream) == 0 ? 0 : errno;
  if (m_replace) {
    // On disk before it takes the name, so the name never points at a partial file.
    if (error == 0 && fsync(m_fd) != 0) error = errno;
    if (error == 0 && m_unnamed) error = NameTemporary();
  }
  const int closed = std::fclose(m_stream);
  if (closed != 0 && error == 0) error = errno;
  m_stream = nullptr;
  m_fd = -1;
  if (m_replace && error == 0 && std::rename(m_temporary.c_str(), m_path.c_str()) != 0)
    error = errno;
  if (!m_temporary.empty() && error != 0) unlink(m_temporary.c_str());
  m_temporary.clear();
  m_replace = m_unnamed = false;
  return error;
}

void FileSave::Abandon() { Release(); }

void FileSave::Release() {
  if (m_stream != nullptr) {
    std::fclose(m_stream);
  } else if (m_fd >= 0) {
    close(m_fd);
  }
  m_stream = nullptr;
  m_fd = -1;
  if (!m_temporary.empty()) unlink(m_temporary.c_str());
  m_temporary.clear();
  m_replace = m_unnamed = false;
}
