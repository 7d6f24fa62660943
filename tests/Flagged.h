// A file or directory with an inode flag added (`chattr`) for as long as a test needs it: a
// directory that takes new entries but never lets one go (append-only), a file that takes only
// appends, or none at all (immutable). Only root may set them, and only on file systems that keep
// them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

class Flagged {
 public:
  Flagged(const std::string& path, int flag) : m_fd(open(path.c_str(), O_RDONLY)), m_flag(flag) {
    int flags = 0;
    m_set = m_fd >= 0 && ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0 &&
            (flags |= flag, ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0);
  }
  ~Flagged() {
    int flags = 0;
    if (m_set && ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~m_flag;
      EXPECT_EQ(ioctl(m_fd, FS_IOC_SETFLAGS, &flags), 0);
    }
    if (m_fd >= 0) close(m_fd);
  }
  Flagged(const Flagged&) = delete;
  Flagged& operator=(const Flagged&) = delete;
  bool Set() const { return m_set; }

 private:
  int m_fd;
  int m_flag;
  bool m_set = false;
};
