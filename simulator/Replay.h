// A recorded session answered again: each of the 17 functions from its own recorded sequence
// (the timer's polls fall between clicks differently from run to run), with the recorded
// buffers, and the device changes the library posted after the call they followed.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "trace/TraceRead.h"

namespace sim {

// How the simulator's line begins, on standard error, for a call that a replay does not have on
// its record.
inline constexpr char kOffRecordMark[] = "varnik-sim replay: off the record: ";

class Replay {
 public:
  // The last run of the trace at `path` (only its lines are read closely and kept); null, with
  // the reason, for a trace that cannot be read or replayed exactly, or was written without
  // buffers (VARNIK_TRACE_BUFFERS=1).
  static std::unique_ptr<Replay> Load(const std::string& path, std::string& problem);

  // The recorded call that answers `function` called with `given` (its arguments in the tracer's
  // form), and in `posts` the device changes the library posted after it; their texts live as
  // long as the replay. None when the call is beyond the function's recorded sequence or has
  // other arguments: said once on standard error with the line of the trace it expected, and
  // from then on the function is off the record.
  std::optional<trace::Entry> Next(const std::string& function, const std::string& given,
                                   std::vector<trace::Entry>& posts);
  bool Off(const std::string& function);

  const std::string& Path() const { return m_path; }
  const std::string& Library() const { return m_run.library; }

 private:
  std::string m_path;
  trace::Run m_run;
  std::map<std::string, std::deque<size_t>> m_calls;   // entry indices, per function
  std::map<size_t, std::vector<size_t>> m_postsAfter;  // the posts after a call, by its index
  std::set<std::string> m_off;
  std::mutex m_mutex;
};

// A call's arguments as a recorded one is compared with them: pointer values as "0x?", and a
// buffer that the call fills without the summary of what it held before.
std::string ComparedArguments(std::string_view function, std::string_view arguments);

}  // namespace sim
