// The capture.txt reader on any bytes: a text it takes gives one finite time per line and one
// finite value per channel and time, and a refused one says where and why.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "tools/PlotData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plot::Series series;
  std::string problem;
  if (!plot::ParseCaptureText(std::string_view(reinterpret_cast<const char*>(data), size), series,
                              problem)) {
    FUZZ_CHECK(problem.rfind("line ", 0) == 0);
    return 0;
  }
  FUZZ_CHECK(!series.timesUs.empty());
  FUZZ_CHECK(series.channels.size() == 1 || series.channels.size() == 2);
  for (const double t : series.timesUs) FUZZ_CHECK(std::isfinite(t));
  for (const plot::Channel& channel : series.channels) {
    FUZZ_CHECK(channel.volts.size() == series.timesUs.size());
    for (const double v : channel.volts) FUZZ_CHECK(std::isfinite(v));
  }
  return 0;
}
