// Reading a whole file of known greatest size, without blocking on a FIFO that has no writer.
#pragma once

#include <cstddef>
#include <vector>

#include "io/Result.h"

namespace io {

// All of `path`, which may hold at most `most` bytes; or why not: the system's reason when it
// cannot be opened or read, that it is larger than `most` bytes (nothing beyond that is read, so
// an endless device costs no more), or that it is a FIFO with no writer.
Result<std::vector<unsigned char>> ReadWholeFile(const char* path, size_t most);

}  // namespace io
