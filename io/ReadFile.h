// Reading a whole file of known greatest size, without blocking on a FIFO that has no writer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace io {

// Reads all of `path`, which may hold at most `most` bytes. False with `problem` saying why: the
// system's reason when it cannot be opened or read, that it is larger than `most` bytes (nothing
// beyond that is read, so an endless device costs no more), or that it is a FIFO with no writer.
bool ReadWholeFile(const char* path, size_t most, std::vector<unsigned char>& bytes,
                   std::string& problem);

}  // namespace io
