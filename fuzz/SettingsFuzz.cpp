// The simulator's settings (VARNIK_SIM) from any text: every word is taken or ignored with a
// reason, and nothing else is said.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "simulator/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // up to the first NUL
  std::vector<std::string> problems;
  const sim::Settings settings = sim::ParseSettings(text.c_str(), problems);
  for (const std::string& problem : problems) FUZZ_CHECK(problem.rfind("VARNIK_SIM: '", 0) == 0);
  FUZZ_CHECK(sim::SampleRate(settings) > 0);
  return 0;
}
