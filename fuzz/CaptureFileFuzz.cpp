// The capture file decoder (capture.dso, capture.dsz) on any bytes: a file it takes holds at most
// the samples any file can, and encoding what it read gives a file that reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "simulator/CaptureFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<unsigned char> bytes(data, data + size);
  sim::Capture capture;
  std::string problem;
  if (!sim::DecodeCapture(bytes, capture, problem)) {
    FUZZ_CHECK(!problem.empty());
    return 0;
  }
  FUZZ_CHECK(capture.samples.size() <= sim::kMostSamples);
  const std::vector<unsigned char> again = sim::EncodeCapture(
      capture.form, capture.samples.data(), static_cast<uint32_t>(capture.samples.size()),
      capture.channels, capture.frequencyHz);
  sim::Capture reread;
  FUZZ_CHECK(sim::DecodeCapture(again, reread, problem));
  FUZZ_CHECK(reread.samples == capture.samples);
  FUZZ_CHECK(reread.channels == capture.channels && reread.crc == capture.crc);
  return 0;
}
