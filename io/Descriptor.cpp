/*
 * Wraps system calls so that a signal does not end them early. WriteAll and SendAll share PutAll,
 * which also carries on after a partial write; ReadSome and ReceiveSome return whatever one
 * uninterrupted call gives, and Poll works out its remaining time anew on each turn.
 */
#include "io/Descriptor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace io {

int Fd::Reset(int fd) {
  int error = 0;
  // close(2) is not retried on EINTR: on Linux the descriptor is gone either way.
  if (m_fd >= 0 && close(m_fd) != 0) error = errno;
  m_fd = fd;
  return error;
}

int OpenWithoutWaiting(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fd;
  const int now = fcntl(fd, F_GETFL);
  // Clears this one flag and writes the others back as read, so that O_APPEND, for one, stays set.
  if (now >= 0) fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  return fd;
}

namespace {

template <typename Put>
int PutAll(std::string_view bytes, size_t* done, Put put) {
  size_t at = 0;
  int error = 0;
  while (at < bytes.size()) {
    const ssize_t n = put(bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A result of 0 sets no errno, so EIO stands for it; going on instead could loop forever.
      error = n < 0 ? errno : EIO;
      break;
    }
    at += static_cast<size_t>(n);
  }
  // Set on failure too: 4 of 10 bytes taken before an EPIPE gives 4.
  if (done != nullptr) *done = at;
  return error;
}

}  // namespace

int WriteAll(int fd, std::string_view bytes, size_t* done) {
  return PutAll(bytes, done, [fd](const char* data, size_t size) { return write(fd, data, size); });
}

int SendAll(int fd, std::string_view bytes, int flags, size_t* done) {
  return PutAll(bytes, done, [fd, flags](const char* data, size_t size) {
    return send(fd, data, size, flags | MSG_NOSIGNAL);
  });
}

ssize_t ReadSome(int fd, void* buffer, size_t size) {
  ssize_t n;
  do {
    n = read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t ReceiveSome(int fd, void* buffer, size_t size, int flags) {
  ssize_t n;
  do {
    n = recv(fd, buffer, size, flags);
  } while (n < 0 && errno == EINTR);
  return n;
}

int Poll(pollfd* fds, nfds_t count, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, before the loop: a 1000 ms wait interrupted after 300 ms goes on for about 700.
  const auto end = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      // Never below 0 once the end has passed, since poll takes a negative timeout as no limit.
      wait = static_cast<int>(std::max<long long>(left, 0));
    }
    const int ready = poll(fds, count, wait);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

}  // namespace io
