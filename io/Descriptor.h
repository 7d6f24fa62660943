// Descriptors: one that closes itself, opening without waiting, and reads, writes and waits that
// a signal does not cut short (each retried on EINTR), for files, pipes and sockets alike.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace io {

// Owns a descriptor and closes it when it goes; -1 holds none.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : m_fd(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int Get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  // Closes the one held (its error is the return value: 0 or errno) and holds `fd`.
  int Reset(int fd = -1);

 private:
  int m_fd;
};

// open(2) with O_NONBLOCK for the open alone: a FIFO with no writer opens for reading at once
// (and reads as empty), one with no reader fails for writing at once (ENXIO); the descriptor
// then blocks as usual. -1 with errno set, as open(2).
int OpenWithoutWaiting(const char* path, int flags, mode_t mode = 0);

// Every byte of `bytes`: write(2), or send(2) with `flags` where `socket` is set (MSG_NOSIGNAL is
// always added there, so a peer that went away is an EPIPE, not a signal). 0 or the error number
// (EIO for a write that took nothing); `done` says how far it got.
int WriteAll(int fd, std::string_view bytes, size_t* done = nullptr);
int SendAll(int fd, std::string_view bytes, int flags, size_t* done = nullptr);

// One read(2), or recv(2) with `flags`: the count (0 at the end), or -1 with errno set.
ssize_t ReadSome(int fd, void* buffer, size_t size);
ssize_t ReceiveSome(int fd, void* buffer, size_t size, int flags);

// poll(2) for at most `timeoutMs` in all (-1: without end), however often a signal wakes it.
int Poll(pollfd* fds, nfds_t count, int timeoutMs);

}  // namespace io
