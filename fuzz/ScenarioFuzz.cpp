// A scenario read from any text: each line a step or a problem naming it; a step holds no control
// character and names only the dialog's controls.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "scenario/Scenario.h"

// Parses the input once and holds the result to its promises with FUZZ_CHECK, which aborts at the
// first broken one: the problems' wording first, then each step's line, text and names.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // An upper bound for step.line: "a\nb" gives 2, and so does "a\n", whose last line is empty.
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  const scenario::Parsed parsed = scenario::Parse(text);
  for (const std::string& problem : parsed.problems) FUZZ_CHECK(problem.rfind("line ", 0) == 0);
  const std::vector<std::string>& controls = scenario::ControlNames();
  for (const scenario::Step& step : parsed.steps) {
    FUZZ_CHECK(step.line >= 1 && step.line <= lines);
    // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed, and fail
    // the test.
    for (const char c : step.text) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 || c == '\t');
    const bool onControls =
        step.action == scenario::Action::Click || step.action == scenario::Action::Tick ||
        step.action == scenario::Action::Untick || step.action == scenario::Action::ExpectState ||
        step.action == scenario::Action::WaitState;
    if (onControls)
      for (const std::string& name : step.names)
        FUZZ_CHECK(std::find(controls.begin(), controls.end(), name) != controls.end());
    if (step.action == scenario::Action::ExpectFile ||
        step.action == scenario::Action::ExpectNoFile) {
      const std::string& name = step.names.front();
      FUZZ_CHECK(!name.empty() && name[0] != '/');
      // The added slashes let one search find ".." as a whole component at either end: "../a"
      // becomes "/../a/", while "a..b" passes.
      const std::string wrapped = "/" + name + "/";
      FUZZ_CHECK(wrapped.find("/../") == std::string::npos);
    }
  }
  return 0;
}
