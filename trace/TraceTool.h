// What varnik-trace says of traces: a run in summary, and where two runs of the same clicks part.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "trace/TraceRead.h"

namespace trace {

// Per function: its calls, the results seen (each distinct one counted, up to a few), the median
// and longest duration; the calls still running past their bound and those a fault ended; the
// device changes the library posted; and the gaps of at least `gapSeconds` without a call.
std::string Summary(const Run& run, double gapSeconds);

// The same made as a run's calls come, one at a time (from a kept run, or handed on by a reading
// that keeps none), keeping of them only what it shows: each function's durations and results.
class RunSummary {
 public:
  // A text's hash for lookups by a view, without a copy.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  using Results = std::unordered_map<std::string, size_t, TextHash, std::equal_to<>>;
  struct Answer {
    std::string result;
    int line = 0;
  };

  RunSummary(const Run& header, double gapSeconds);
  void Add(const Entry& entry);
  // The text, once every call is in; `cutAt` the line the run was cut short at, or 0.
  std::string Text(int cutAt);

 private:
  struct Function {
    std::string_view name;  // its key in m_functions
    std::vector<int64_t> durations;
    Results results;
    std::string_view lastResult;  // the last counted, and its count: runs repeat an answer
    size_t* lastCount = nullptr;
  };
  Function& Named(std::string_view name);
  static void Count(Function& f, const Entry& entry);

  std::string m_library;
  long m_pid;
  int m_line;
  bool m_buffers;
  double m_gapSeconds;
  std::map<std::string, Function, std::less<>> m_functions;
  std::array<Function*, 4> m_recent{};  // the functions last seen, the latest first
  std::string m_stuck, m_posts, m_gaps, m_otherHandles;
  const Function* m_previous = nullptr;  // the last call's, for the gap after it
  int64_t m_previousStamp = 0, m_previousDuration = 0;
  int m_previousLine = 0;
  std::optional<Answer> m_lastHandle;  // USB_GetHandle's last answer: what a removal must name
};

// Pointer values as "0x?": a value that is one, and one inside a record ("handle=0x7417"); a
// CRC stays.
std::string MaskPointers(std::string_view text);

// Within one run a handle is an identity: the first device handle seen is H1, the next other one
// H2, and so on (windows W1, W2, ...), so that two runs compare by which handle, not its value.
class Handles {
 public:
  // `kind` 'H' for a device's handle, 'W' for a window's.
  std::string Name(std::string_view value, char kind);

 private:
  std::map<std::string, std::string, std::less<>> m_devices, m_windows;
};

// A call as two traces of the same clicks should agree on it: the function, its arguments and
// result with pointer values ("0x55d0c3a2f2a0") as "0x?", and handles by `handles` where given;
// a buffer's summary left out unless `buffers`; time stamps, thread ids and durations left out.
std::string Comparable(const Entry& entry, Handles* handles = nullptr, bool buffers = true);

// The first call where `a` and `b` part, and each function whose calls differ; empty when they
// agree. Without `buffers` the captures are not compared (a vendor's build and the simulator
// differ in every one).
std::string Difference(const Run& a, const Run& b, const std::string& nameA,
                       const std::string& nameB, bool buffers = true);

// The runs in the Trace Event Format (the JSON that Perfetto's UI and Chrome's tracing page open):
// each call a complete event ("X") on its thread, from its stamp for its duration, with its
// arguments and result; each post of the library's an instant event; a call still running past
// its bound, or ended by a signal, an instant event with its note; each run a process, named by
// its library. Time in microseconds, to the nanosecond; a gap in the calls is a gap.
// Given to `put` a piece at a time as it is made, until `put` answers false (then false);
// the whole of it as one text for the tests.
bool Timeline(const std::vector<Run>& runs, const std::function<bool(std::string_view)>& put);
std::string Timeline(const std::vector<Run>& runs);

}  // namespace trace
