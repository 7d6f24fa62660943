// Reading a whole file of known greatest size, without blocking on a FIFO that has no writer.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "io/Result.h"

namespace io {

// All of `path`, which may hold at most `most` bytes; or why not: the system's reason when it
// cannot be opened or read, that it is larger than `most` bytes (nothing beyond that is read, so
// an endless device costs no more), or that it is a FIFO with no writer.
Result<std::vector<unsigned char>> ReadWholeFile(const char* path, size_t most);

// The same bounds and refusals, for a reader that keeps less than all: each piece is handed to
// `take` as it is read, with the size a regular file had when opened (0 for any other kind), and
// none is held here. `take` returns false to stop the reading, which then ends with success.
Status ReadFileInPieces(const char* path, size_t most,
                        const std::function<bool(std::string_view piece, size_t size)>& take);

}  // namespace io
