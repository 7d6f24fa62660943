// A trace read back: the runs appended to one file, each call line with its parts, and the
// continuation lines and device changes that go with them. For the simulator's replay and for
// varnik-trace; pure, so every form can be checked.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace trace {

struct Entry {
  enum class Kind { Call, StillRunning, Ended, Post };
  Kind kind = Kind::Call;
  int line = 0;         // in the file, from 1
  int64_t stampNs = 0;  // when the call began (a "still running" or "ended" line: when written)
  long tid = 0;
  std::string function;   // "USB_Read", "DevNotifyPost"
  std::string arguments;  // between the parentheses, as written
  std::string result;     // after " = " (empty for a call that did not return, and a post)
  int64_t durationNs = 0;
  std::string note;                  // "still running after 1000 ms", "ended by SIGSEGV after 3 ms"
  std::vector<unsigned char> bytes;  // the whole buffer of a continuation line
  bool hasBytes = false;
};

struct Run {
  int line = 0;  // of its header
  std::string library;
  long pid = 0;
  bool buffers = false;  // written with VARNIK_TRACE_BUFFERS=1
  std::vector<Entry> entries;
  int cutAt = 0;  // the line at which the trace was cut short (its last, incomplete), or 0
};

// The runs of a trace file, each from its header line on. Returns false with the line and what
// was expected there when a line is none of the tracer's. A last line without its line end is
// not read: the last run's cutAt names it.
bool ReadTrace(const std::string& text, std::vector<Run>& runs, std::string& problem);

// The arguments of a call one by one ("window=0x100", "length=2048"), split at the commas that
// are outside quotes and braces.
std::vector<std::string> SplitArguments(const std::string& arguments);

// A number written whole in `text`: nothing before or after it, and in the range of T, as
// std::from_chars reads it (a sign only where T has one).
template <typename T>
bool WholeNumber(std::string_view text, T& value, int base = 10) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// A quoted text of a trace line ("\"T417\\x01\"") back to its bytes; NULL to `null` set.
bool Unquote(const std::string& quoted, std::string& text, bool& null);

}  // namespace trace
