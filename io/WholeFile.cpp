#include "io/WholeFile.h"

#include "io/Descriptor.h"
#include "io/OwnFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace io {
namespace {

constexpr int kNameAttempts = 100;

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside the file that no one else is likely to pick; it is always created exclusively.
// The sequence starts where the kernel's randomness puts it, once for the process, so that others
// cannot guess the names in turn; each name then costs no system call.
std::string TemporaryName(const std::string& path) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<std::uint64_t> sequence = [] {
    std::uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed))
      seed =
          (static_cast<std::uint64_t>(getpid()) << 32) ^ static_cast<std::uint64_t>(time(nullptr));
    return seed;
  }();
  // One step of splitmix64: consecutive counts give unrelated names.
  std::uint64_t bits = sequence.fetch_add(0x9e3779b97f4a7c15u) + 0x9e3779b97f4a7c15u;
  bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9u;
  bits = (bits ^ (bits >> 27)) * 0x94d049bb133111ebu;
  bits ^= bits >> 31;
  std::string name = path + ".";
  for (int i = 0; i < 6; ++i, bits /= 62) name += kLetters[bits % 62];
  return name;
}

// Whether the file system said the bytes do not fit: no room, no quota, or past the file size
// limit. Then a replacement gives way to an in-place write, and an in-place write is not begun.
bool NoRoom(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// Every byte, retried where a signal cut a write short. 0 or the error number; `done` says how
// far it got.
int WriteAll(int fd, std::string_view bytes, bool positioned, size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        positioned ? pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done))
                   : write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Room for `size` bytes from the start: 0, or why it cannot be had. A file system that cannot
// reserve (or a file that is not on one) is not refused for that: its writes will tell.
int Reserve(int fd, size_t size, int mode) {
  if (size == 0) return 0;
  int result;
  do {
    result = fallocate(fd, mode, 0, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return 0;
  return NoRoom(errno) ? errno : 0;
}

// An answer of the attribute calls, whose size is asked first: whole, asked again where it grew
// between the two calls. `get(buffer, size)` is one of them.
template <typename Get>
bool SizedAnswer(Get get, std::vector<char>& answer) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return false;
    answer.resize(static_cast<size_t>(size));
    if (size == 0) return true;
    const ssize_t got = get(answer.data(), answer.size());
    if (got >= 0) {
      answer.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// The names of a file's extended attributes (its ACL among them), from the list the kernel
// gives; false when they cannot be read.
template <typename List>
bool AttributeNames(List list, std::vector<std::string>& names) {
  names.clear();
  std::vector<char> buffer;
  if (!SizedAnswer(list, buffer)) return errno == ENOTSUP;  // none on this file system
  for (size_t at = 0; at < buffer.size();) {
    const std::string name(buffer.data() + at);
    at += name.size() + 1;
    if (!name.empty()) names.push_back(name);
  }
  return true;
}

// Whether entries of the directory can be added but never renamed over or removed (append-only
// or immutable): a temporary made there could neither replace the file nor be taken away again.
bool KeepsEveryEntry(const std::string& directory) {
  const Fd fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  int flags = 0;
  if (!fd || ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

}  // namespace

WholeFile::~WholeFile() { Release(); }

Status WholeFile::Open(const char* path, TemporaryKind kind) {
  m_refused.clear();
  if (const int error = Decide(path, kind))
    return m_refused.empty() ? Status::SystemFailure(error) : Status::Failure(m_refused, error);
  return Done{};
}

Status WholeFile::OpenOwn(const char* path) {
  m_own = true;
  Status opened = Open(path);
  m_own = false;
  return opened;
}

int WholeFile::Decide(const char* path, TemporaryKind kind) {
  Release();
  m_leftBehind.clear();
  m_path = path;
  m_directory = DirectoryOf(m_path);

  struct stat file {};
  m_existed = lstat(path, &file) == 0;
  const int looked = m_existed ? 0 : errno;
  struct stat target {};
  m_earlierRegular =
      m_existed && (S_ISREG(file.st_mode) ||
                    (S_ISLNK(file.st_mode) && stat(path, &target) == 0 && S_ISREG(target.st_mode)));
  m_followLink = true;
  if (m_own) {
    // This one look decides: a link that appears later is not followed.
    if (m_existed) m_refused = RefusedEntry(path, file, false);
    if (!m_refused.empty()) return EACCES;
    m_followLink = m_existed && S_ISLNK(file.st_mode);
  }
  if (m_looked) m_looked();
  if (!m_existed && looked != ENOENT) return OpenInPlace();
  // A link, a device, a FIFO or a file with other names is written where it is, so that every
  // name and every reader keeps seeing it.
  const bool plainFile = !m_existed || (S_ISREG(file.st_mode) && file.st_nlink == 1);
  if (!plainFile) return OpenInPlace();
  // A file that cannot be opened for writing is not replaced either, and nothing changes: it is
  // tried as writing it in place would (a permission check passes an append-only file).
  if (m_existed) {
    const Fd trial(OpenWithoutWaiting(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
    if (!trial) return errno;
  }
  // Where no temporary can be made beside it (a directory we may not write), or where one could
  // not be renamed over the file nor removed, it is written in place.
  if (KeepsEveryEntry(m_directory) || CreateTemporary(kind) != 0) return OpenInPlace();
  if (m_existed && !CarryIdentity(file)) {
    Release();
    return OpenInPlace();
  }
  return 0;
}

int WholeFile::OpenInPlace() {
  Release();
  // A FIFO with no reader fails at once instead of waiting for one. Nothing is truncated until
  // the new bytes are known to fit.
  const int kFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (m_followLink ? 0 : O_NOFOLLOW);
  m_fd.Reset(OpenWithoutWaiting(m_path.c_str(), kFlags));
  if (!m_fd && errno == ENOENT) {
    m_fd.Reset(OpenWithoutWaiting(m_path.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
    m_created = static_cast<bool>(m_fd);
    // A dangling link: its target is made, as opening the link for writing does.
    if (!m_fd && errno == EEXIST)
      m_fd.Reset(OpenWithoutWaiting(m_path.c_str(), kFlags | O_CREAT, 0666));
  }
  if (!m_fd) {
    const int error = errno;
    if (m_own && error == ELOOP && !m_followLink)
      m_refused = "a symbolic link that appeared while it was opened";
    return error;
  }
  struct stat opened {};
  if (m_own && !m_created && fstat(m_fd.Get(), &opened) == 0)
    m_refused = RefusedEntry(m_path.c_str(), opened, true);
  if (!m_refused.empty()) {
    m_fd.Reset();
    return EACCES;
  }
  return 0;
}

int WholeFile::CreateTemporary(TemporaryKind kind) {
  // The kernel applies the umask to the mode given here; nothing touches the process's umask.
  if (kind == TemporaryKind::Unnamed) {
    m_temporaryFd.Reset(open(m_directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (m_temporaryFd) return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = TemporaryName(m_path);
    m_temporaryFd.Reset(
        open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
    if (m_temporaryFd) {
      m_temporary = name;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// The replacement gets the earlier file's owner, mode, ACL and extended attributes, exactly, or
// it is not made.
bool WholeFile::CarryIdentity(const struct ::stat& file) {
  struct stat made {};
  if (fstat(m_temporaryFd.Get(), &made) != 0) return false;
  // In a shared directory another user's file stays theirs, under the kernel's rules for it.
  struct stat directory {};
  if (file.st_uid != made.st_uid &&
      (stat(m_directory.c_str(), &directory) != 0 || (directory.st_mode & S_ISVTX) != 0))
    return false;
  if ((made.st_uid != file.st_uid || made.st_gid != file.st_gid) &&
      fchown(m_temporaryFd.Get(), file.st_uid, file.st_gid) != 0)
    return false;
  const mode_t mode = file.st_mode & 07777;
  if ((made.st_mode & 07777) != mode && fchmod(m_temporaryFd.Get(), mode) != 0) return false;

  const char* path = m_path.c_str();
  const int fd = m_temporaryFd.Get();
  std::vector<std::string> wanted, present;
  if (!AttributeNames([&](char* b, size_t n) { return llistxattr(path, b, n); }, wanted) ||
      !AttributeNames([&](char* b, size_t n) { return flistxattr(fd, b, n); }, present))
    return false;
  if (wanted.empty() && present.empty()) return true;
  // What the temporary took from its directory (a default ACL) but the file does not have.
  for (const std::string& name : present)
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
        fremovexattr(fd, name.c_str()) != 0)
      return false;
  std::vector<char> value, copied;
  for (const std::string& name : wanted) {
    const char* key = name.c_str();
    if (!SizedAnswer([&](char* b, size_t n) { return lgetxattr(path, key, b, n); }, value) ||
        fsetxattr(fd, key, value.data(), value.size(), 0) != 0 ||
        !SizedAnswer([&](char* b, size_t n) { return fgetxattr(fd, key, b, n); }, copied) ||
        copied != value)
      return false;
  }
  // An ACL sets the group bits from its mask; they must come out as the file's.
  return fstat(m_temporaryFd.Get(), &made) == 0 && (made.st_mode & 07777) == mode;
}

WriteOutcome WholeFile::Write(std::string_view bytes) {
  WriteOutcome outcome = WriteEither(bytes);
  outcome.leftBehind = m_leftBehind;
  return outcome;
}

WriteOutcome WholeFile::WriteEither(std::string_view bytes) {
  if (!m_temporaryFd && !m_fd) return {Status::SystemFailure(EBADF), m_existed, {}};
  if (m_temporaryFd) {
    const int error = FinishReplacement(bytes);
    if (error == 0) return {};  // done
    // The replacement could not be made (no room for a second copy, a rename refused): the file
    // itself may still take the bytes, as opening it for writing would. A limit on the file's
    // size holds for it too, and would only cut it short.
    if (error == EFBIG || OpenInPlace() != 0) return {Status::SystemFailure(error), m_existed, {}};
  }
  return WriteInPlace(bytes);
}

int WholeFile::FinishReplacement(std::string_view bytes) {
  size_t done = 0;
  int error = Reserve(m_temporaryFd.Get(), bytes.size(), 0);
  if (error == 0) error = WriteAll(m_temporaryFd.Get(), bytes, false, done);
  return CompleteReplacement(error);
}

Status WholeFile::Append(std::string_view piece) {
  if (m_appendError == 0 && !m_temporaryFd && !m_fd) m_appendError = EBADF;
  if (m_appendError == 0) {
    size_t done = 0;
    const int fd = m_temporaryFd ? m_temporaryFd.Get() : m_fd.Get();
    struct stat st {};
    // In place, a regular file is written from its start; a device or FIFO as a stream.
    const bool positioned = !m_temporaryFd && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (positioned) {
      while (done < piece.size()) {
        const ssize_t n = pwrite(fd, piece.data() + done, piece.size() - done,
                                 m_appended + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          m_appendError = n < 0 ? errno : EIO;
          break;
        }
        done += static_cast<size_t>(n);
      }
    } else {
      m_appendError = WriteAll(fd, piece, false, done);
    }
    m_appended += static_cast<off_t>(done);
  }
  if (m_appendError != 0) return Status::SystemFailure(m_appendError);
  return Done{};
}

WriteOutcome WholeFile::Finish() {
  WriteOutcome outcome;
  int error = m_appendError;
  if (error == 0 && !m_temporaryFd && !m_fd) error = EBADF;
  if (m_temporaryFd) {
    error = CompleteReplacement(error);
    outcome.earlierKept = error != 0 && m_existed;
  } else if (m_fd) {
    struct stat st {};
    // Nothing of the earlier content follows the new.
    if (fstat(m_fd.Get(), &st) == 0 && S_ISREG(st.st_mode) &&
        ftruncate(m_fd.Get(), m_appended) != 0 && error == 0)
      error = errno;
    if (const int closed = m_fd.Reset(); closed != 0 && error == 0) error = closed;
  }
  m_appended = 0;
  m_appendError = 0;
  if (error != 0) outcome.status = Status::SystemFailure(error);
  outcome.leftBehind = m_leftBehind;
  return outcome;
}

// Completes a temporary written whole (`error` 0) or removes it: its error number, or 0.
int WholeFile::CompleteReplacement(int error) {
  // On disk before it takes the name, so the name never points at a partial file.
  if (error == 0 && fsync(m_temporaryFd.Get()) != 0) error = errno;
  if (error == 0 && m_temporary.empty()) error = NameTemporary();
  if (const int closed = m_temporaryFd.Reset(); closed != 0 && error == 0) error = closed;
  if (error == 0 && std::rename(m_temporary.c_str(), m_path.c_str()) != 0) error = errno;
  if (error != 0) RemoveTemporary();
  m_temporary.clear();
  return error;
}

WriteOutcome WholeFile::WriteInPlace(std::string_view bytes) {
  struct stat st {};
  const bool regular = fstat(m_fd.Get(), &st) == 0 && S_ISREG(st.st_mode);
  int error = 0;
  size_t done = 0;
  if (regular) {
    // The room is had before anything of the earlier file is overwritten.
    if (const int noRoom = Reserve(m_fd.Get(), bytes.size(), FALLOC_FL_KEEP_SIZE)) {
      m_fd.Reset();
      if (m_created) unlink(m_path.c_str());
      return {Status::SystemFailure(noRoom), m_existed && !m_created, {}};
    }
    error = WriteAll(m_fd.Get(), bytes, true, done);
    // Nothing of the earlier content follows the new: on a failure the file is as far as it got.
    if (ftruncate(m_fd.Get(), static_cast<off_t>(done)) != 0 && error == 0) error = errno;
  } else {
    error = WriteAll(m_fd.Get(), bytes, false, done);
  }
  if (const int closed = m_fd.Reset(); closed != 0 && error == 0) error = closed;
  if (error != 0) return {Status::SystemFailure(error), false, {}};
  return {};
}

int WholeFile::NameTemporary() {
  const std::string self = "/proc/self/fd/" + std::to_string(m_temporaryFd.Get());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = TemporaryName(m_path);
    int linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    // Without /proc, a privileged process can still name the descriptor itself.
    if (linked != 0 && errno == ENOENT)
      linked = linkat(m_temporaryFd.Get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
    if (linked == 0) {
      m_temporary = name;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

void WholeFile::RemoveTemporary() {
  if (m_temporary.empty()) return;
  if (unlink(m_temporary.c_str()) != 0 && errno != ENOENT)
    m_leftBehind = m_temporary + ": " + std::strerror(errno);
  m_temporary.clear();
}

void WholeFile::Release() {
  m_temporaryFd.Reset();
  m_fd.Reset();
  RemoveTemporary();
  m_created = false;
}

WriteOutcome WriteWholeFile(const char* path, std::string_view bytes, TemporaryKind kind) {
  WholeFile file;
  if (Status opened = file.Open(path, kind); !opened)
    return {std::move(opened), file.EarlierKept(), {}};
  return file.Write(bytes);
}

WriteOutcome WriteOwnWholeFile(const char* path, std::string_view bytes) {
  WholeFile file;
  if (Status opened = file.OpenOwn(path); !opened)
    return {std::move(opened), file.EarlierKept(), {}};
  return file.Write(bytes);
}

}  // namespace io
