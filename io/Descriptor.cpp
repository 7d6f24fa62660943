#include "io/Descriptor.h"

#include <fcntl.h>

namespace io {

int OpenWithoutWaiting(const char* path, int flags, mode_t mode) {
  const int fd = open(path, flags | O_NONBLOCK, mode);
  if (fd < 0) return fd;
  const int now = fcntl(fd, F_GETFL);
  if (now >= 0) fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  return fd;
}

}  // namespace io
