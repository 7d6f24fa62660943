/*
 * Answers instrument calls from the last run of a recorded trace. Load refuses a run unless the
 * result and buffer of each of its calls can be given back exactly, then indexes the entries: a
 * queue of positions per function, and the posts that followed each call. Next takes the front of
 * a function's queue if the given arguments match it, and returns that entry with its posts. A
 * mismatch or an empty queue puts that function alone off the record for the rest of the replay.
 * The queues and the set of functions off the record are shared between callers, so Next and Off
 * hold one mutex.
 */
#include "simulator/Replay.h"

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>

#include "instrument/InstrumentLibrary.h"
#include "io/Number.h"
#include "trace/TraceTool.h"

namespace sim {
namespace {

// The type each of the 17 answers in, as the interface declares it.
std::string ResultType(std::string_view function) {
#define REPLAY_RESULT(result, name, parameters, arguments) {#name, #result},
  static const std::map<std::string, std::string, std::less<>> types = {
      INSTRUMENT_FUNCTIONS(REPLAY_RESULT)};
#undef REPLAY_RESULT
  // The map's std::less<> lets a string_view be looked up without building a string. An unknown
  // function gives an empty type, which Unanswerable turns into its "one of the library's
  // functions" message.
  const auto found = types.find(function);
  return found == types.end() ? std::string() : found->second;
}

// What the tracer writes for a double: %.17g, or nan, -nan, inf, -inf.
bool DoubleText(std::string_view text) {
  if (text == "nan" || text == "-nan" || text == "inf" || text == "-inf") return true;
  double value = 0;
  return io::WholeNumber(text, value) && std::isfinite(value);
}

// Why the recorded answer cannot be given back exactly (what was expected there), or empty.
std::string Unanswerable(const trace::Entry& entry) {
  const std::string type = ResultType(entry.function);
  const std::string_view r = entry.result;
  bool exact = true;
  if (type == "int") {
    int value = 0;
    exact = io::WholeNumber(r, value);
  } else if (type == "uint32_t") {
    uint32_t value = 0;
    exact = io::WholeNumber(r, value);
  } else if (type == "double") {
    exact = DoubleText(r);
  } else if (type == "HANDLE") {
    uintptr_t value = 0;
    // The number reader gets only the digits after the prefix, in base 16: 0x1f is checked as 1f.
    exact = r == "NULL" || (r.rfind("0x", 0) == 0 && io::WholeNumber(r.substr(2), value, 16));
  } else if (type == "const char*") {
    std::string text;
    bool null = false;
    exact = trace::Unquote(r, text, null);
  } else {
    return "one of the library's functions, not " + std::string(entry.function);
  }
  if (!exact)
    return "a result of " + std::string(entry.function) + "'s type (" + type + "), not " +
           std::string(r);
  if (entry.arguments.find("buffer=") == std::string_view::npos) return {};
  // A capture is answered whole, and as the line says it was.
  long length = -1;
  // A length that does not parse goes back to -1, which the size check below refuses, as it does
  // when there is no length= at all.
  for (const std::string_view argument : trace::SplitArguments(entry.arguments))
    if (argument.rfind("length=", 0) == 0 && !io::WholeNumber(argument.substr(7), length))
      length = -1;
  if (!entry.hasBytes) return "the buffer's bytes on the next line (+ bytes=)";
  const std::vector<unsigned char> bytes = entry.Bytes();
  if (length < 0 || bytes.size() != static_cast<size_t>(length))
    return "the buffer's bytes, " + std::to_string(length) + " of them, not " +
           std::to_string(bytes.size());
  // The digits run from just after the 8 characters of "crc32=0x" to the next blank, so a checksum
  // with no blank after it is refused. The npos tests come first in the condition below because
  // substr would throw on such a position.
  const size_t at = entry.arguments.find("crc32=0x");
  unsigned long crc = 0;
  const size_t end = at == std::string_view::npos ? at : entry.arguments.find(' ', at);
  if (at == std::string_view::npos || end == std::string_view::npos ||
      !io::WholeNumber(entry.arguments.substr(at + 8, end - at - 8), crc, 16))
    return "the buffer's summary with its crc32";
  // The inner call with Z_NULL gives zlib's starting value, from which the checksum of the bytes
  // is computed.
  const uLong bytesCrc = crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size()));
  if (crc != bytesCrc) return "bytes whose crc32 is the line's (they were changed since)";
  return {};
}

}  // namespace

std::string ComparedArguments(std::string_view function, std::string_view arguments) {
  // Addresses differ from run to run, so they are masked before two calls are compared.
  std::string text = trace::MaskPointers(arguments);
  if (function != "USB_Read") return text;
  // USB_Read's buffer is summarised as the call left it: what it held before is not asked.
  for (size_t open; (open = text.find(" {")) != std::string::npos;) {
    const size_t close = text.find('}', open);
    // Each pass removes one " {...}" with the blank before it, so "a=1 {x} b=2" becomes "a=1 b=2".
    // An unclosed brace takes the rest of the text with it, so the loop ends in that case too.
    text.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
  }
  return text;
}

std::unique_ptr<Replay> Replay::Load(const std::string& path, std::string& problem) {
  // Only the run it answers from is read closely and kept.
  std::vector<trace::Run> runs;
  const trace::TraceFile read =
      trace::ReadTraceFile(path.c_str(), runs, problem, trace::Keep::LastRun);
  if (read != trace::TraceFile::Read) {
    problem = (read == trace::TraceFile::CannotRead ? "cannot read the trace " + path + ": "
                                                    : "the trace " + path + " is not one: ") +
              problem;
    return nullptr;
  }
  // Zero means that the run is complete; otherwise this is the number of the incomplete line.
  if (runs.back().cutAt != 0) {
    problem = "the trace " + path + " is cut short at line " + std::to_string(runs.back().cutAt) +
              " (its last line is incomplete): it cannot be replayed exactly";
    return nullptr;
  }
  auto replay = std::make_unique<Replay>();
  replay->m_path = path;
  replay->m_run = std::move(runs.back());
  if (!replay->m_run.buffers) {
    problem = "the trace " + path + " (its run from line " + std::to_string(replay->m_run.line) +
              ") was written without buffers: record it with VARNIK_TRACE_BUFFERS=1 " +
              "(scripts/run.sh --trace-buffers)";
    return nullptr;
  }
  // Every call is checked before the replay is handed out, so a bad line is reported at load and
  // not halfway through a session.
  for (const trace::Entry& entry : replay->m_run) {
    if (entry.kind != trace::Entry::Kind::Call) continue;
    if (const std::string expected = Unanswerable(entry); !expected.empty()) {
      problem = "the trace " + path + " cannot be replayed exactly: line ";
      problem.append(std::to_string(entry.line)).append(": ").append(expected).append(" expected");
      return nullptr;
    }
  }
  // Posts are filed under the latest call before them. Entries call, post, post, call at 0 to 3
  // give m_postsAfter[0] = {1, 2} and nothing for 3. A post before the first call has no call to
  // follow and is not filed.
  size_t lastCall = std::string::npos;
  for (size_t i = 0; i < replay->m_run.size(); ++i) {
    const trace::Entry entry = replay->m_run[i];
    if (entry.kind == trace::Entry::Kind::Call) {
      replay->m_calls[std::string(entry.function)].push_back(i);
      lastCall = i;
    } else if (entry.kind == trace::Entry::Kind::Post && lastCall != std::string::npos) {
      replay->m_postsAfter[lastCall].push_back(i);
    }
  }
  return replay;
}

bool Replay::Off(const std::string& function) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_off.count(function) != 0;
}

std::optional<trace::Entry> Replay::Next(const std::string& function, const std::string& given,
                                         std::vector<trace::Entry>& posts) {
  std::lock_guard<std::mutex> lock(m_mutex);
  posts.clear();
  if (m_off.count(function) != 0) return std::nullopt;
  // A function that the trace never called gets an empty queue here, and so takes the "beyond"
  // branch.
  std::deque<size_t>& calls = m_calls[function];
  std::string why;
  if (calls.empty()) {
    why = "is a call beyond the ones the trace " + m_path + " recorded of " + function;
  } else {
    // The front is only looked at here and is popped once the arguments have matched.
    const trace::Entry recorded = m_run[calls.front()];
    if (ComparedArguments(function, recorded.arguments) != ComparedArguments(function, given))
      why = "is not the call that line " + std::to_string(recorded.line) + " of " + m_path +
            " recorded: " + function + "(" + std::string(recorded.arguments) + ")";
  }
  if (!why.empty()) {
    // From here on the early return above ends each call of this function, which is why the
    // message appears once. Other functions go on with their own queues.
    m_off.insert(function);
    std::fprintf(stderr, "%s%s(%s) %s; %s answers as the simulator from now on\n", kOffRecordMark,
                 function.c_str(), given.c_str(), why.c_str(), function.c_str());
    return std::nullopt;
  }
  const size_t index = calls.front();
  calls.pop_front();
  if (auto found = m_postsAfter.find(index); found != m_postsAfter.end())
    for (const size_t post : found->second) posts.push_back(m_run[post]);
  return m_run[index];
}

}  // namespace sim
