// The simulator's two file forms of a capture, "capture.dso" (plain) and "capture.dsz" (zlib),
// as simulator/README.md describes them: writing, and reading back with every fault named.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

inline constexpr uint32_t kFormatVersion = 2;
inline constexpr size_t kHeaderBytes = 32;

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

// Reads a file whole. False with `problem` the system's reason when it cannot be opened or read.
bool ReadFileBytes(const char* name, std::vector<unsigned char>& bytes, std::string& problem);

// Writes the file whole through a temporary beside it, renamed over any earlier file once complete.
bool WriteCaptureFile(const char* name, const unsigned char* samples, uint32_t length,
                      int32_t channels, double frequencyHz);

}  // namespace sim
