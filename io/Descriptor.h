// Opening a file that may be a FIFO or a device without waiting on it.
#pragma once

#include <sys/types.h>

namespace io {

// open(2) with O_NONBLOCK for the open alone: a FIFO with no writer opens for reading at once
// (and reads as empty), one with no reader fails for writing at once (ENXIO); the descriptor
// then blocks as usual. -1 with errno set, as open(2).
int OpenWithoutWaiting(const char* path, int flags, mode_t mode = 0);

}  // namespace io
