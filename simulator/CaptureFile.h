// The simulator's two file forms of a capture, "capture.dso" (plain) and "capture.dsz" (zlib),
// as simulator/README.md describes them: writing, and reading back with every fault named.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/Result.h"

namespace sim {

inline constexpr uint32_t kFormatVersion = 2;
inline constexpr size_t kHeaderBytes = 32;
// Thirty-two times a capture: a header claiming more is corrupted, and no more is written.
inline constexpr uint32_t kMostSamples = 64u * 1024;
// The largest file of either form: the packed one's header and a zlib stream that did not shrink.
inline constexpr size_t kMostFileBytes = kHeaderBytes + 4 + kMostSamples + kMostSamples / 1000 + 64;

enum class Form { Plain, Packed };

// A name ending in ".dsz" (or ".DSZ") gets the packed form, any other the plain one.
Form FormOfName(const char* name);

struct Capture {
  Form form = Form::Plain;
  uint32_t version = 0;
  int32_t channels = 0;
  double frequencyHz = 0;
  uint32_t crc = 0;
  std::vector<unsigned char> samples;
};

std::vector<unsigned char> EncodeCapture(Form form, const unsigned char* samples, uint32_t length,
                                         int32_t channels, double frequencyHz);
// Whether the bytes begin as a capture file of either form does, so that a reader can tell one
// from other files before decoding it.
bool BeginsAsCapture(const std::vector<unsigned char>& bytes);
// False with `problem` saying what is wrong: truncated, foreign, another version, or corrupted.
bool DecodeCapture(const std::vector<unsigned char>& bytes, Capture& capture, std::string& problem);

// A file that should be a capture file, at most kMostFileBytes of it; or why not: the system's
// reason, a file too large to be one, a FIFO with no writer.
io::Result<std::vector<unsigned char>> ReadCaptureFileBytes(const char* name);

// Writes the file whole as capture.txt is written (io/WholeFile.h); or why it was not: the
// system's reason, or more than kMostSamples given.
io::Status WriteCaptureFile(const char* name, const unsigned char* samples, uint32_t length,
                            int32_t channels, double frequencyHz);

}  // namespace sim
