// A trace read back from any text: refused naming a line of it, or read into runs whose entries
// all name lines of it, with every number in range and a cut only at the last line; read for a
// replay, the last of those runs alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "trace/TraceRead.h"
#include "trace/TraceTool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) +
                    (text.empty() || text.back() == '\n' ? 0 : 1);
  std::vector<trace::Run> runs;
  std::string problem;
  if (!trace::ReadTrace(text, runs, problem)) {
    FUZZ_CHECK(problem.rfind("line ", 0) == 0);
    return 0;
  }
  FUZZ_CHECK(!runs.empty());
  for (const trace::Run& run : runs) {
    FUZZ_CHECK(run.line >= 1 && run.line <= lines && run.pid > 0);
    FUZZ_CHECK(run.cutAt == 0 || (&run == &runs.back() && run.cutAt == lines));
    for (const trace::Entry& entry : run) {
      FUZZ_CHECK(entry.line > run.line && entry.line <= lines);
      FUZZ_CHECK(entry.stampNs >= 0 && entry.durationNs >= 0 && entry.tid > 0);
      FUZZ_CHECK(entry.Bytes().size() * 2 == entry.hex.size());
    }
  }
  // What the tool shows of them is text a terminal shows as it is, in whole lines.
  for (const trace::Run& run : runs) {
    FUZZ_CHECK(TerminalSafe(trace::Summary(run, 0.001)));
    FUZZ_CHECK(TerminalSafe(trace::Difference(run, runs.front(), "a", "b")));
  }
  // The replay's reading keeps the last of the same runs, alike.
  std::vector<trace::Run> last;
  FUZZ_CHECK(trace::ReadTrace(text, last, problem, trace::Keep::LastRun));
  FUZZ_CHECK(last.size() == 1 && last[0].line == runs.back().line &&
             last[0].size() == runs.back().size() && last[0].cutAt == runs.back().cutAt);
  return 0;
}
