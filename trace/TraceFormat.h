// How a traced call is written: one line per call, every value in a form a tester can read back
// exactly. Pure functions, so the forms can be checked one by one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace trace {

// The marks the lines of a trace are told apart by: the tracer writes them, the reader reads them.
inline constexpr char kHeaderMark[] = "# trace of ";         // a run's first line
inline constexpr char kInProcessMark[] = " in process ";     // ... then its process
inline constexpr char kWithBuffersMark[] = " with buffers";  // ... and whether buffers are whole
inline constexpr char kBytesMark[] = "+ bytes=";             // a buffer whole, after its call
inline constexpr char kStillRunningMark[] = " still running after ";  // a call past its bound
inline constexpr char kEndedByMark[] = " ended by ";                  // a call a fault ended
inline constexpr char kPostingMark[] = " posting";  // a device change the library posts
inline constexpr char kResultMark[] = " = ";        // a call's result
inline constexpr char kDurationMark[] = " (";       // ... and how long it took
inline constexpr char kMicrosecondsMark[] = " us)";
inline constexpr char kThreadMark[] = " tid=";  // after a line's time stamp

// How the watch's line on standard error begins (VARNIK_TRACE_WATCH=1): a fault the program cannot
// show, after which the tracer ends the process with kWatchStatus.
inline constexpr char kWatchMark[] = "libvarnik_t417.so (watch): ";
inline constexpr int kWatchStatus = 70;

// "NULL", or the address in hexadecimal ("0x7f3a12c0").
std::string PointerText(const void* pointer);
// 17 significant digits, shortest notation, always a full stop ("0.10000000000000001", "1e+20").
std::string DoubleText(double value);
// "NULL", or the bytes in double quotes: printable ASCII and well-formed UTF-8 of printable
// characters as they are, \" \\ \t \n \r, every other byte as \xNN.
std::string QuotedText(const char* text);
// A capture buffer in brief: "{length=2048 crc32=0x1c291ca3 first=80 83 86 89 8c 8f 92 95}";
// fewer bytes than 8 are shown whole; "{length=0}" when there is nothing to read.
std::string BufferSummary(const unsigned char* buffer, int length);
// A whole line, newline included:
// "<monotonic s.ns> tid=<tid> <call> = <result> (<duration> us)".
std::string TraceLine(int64_t monotonicNs, pid_t tid, std::string_view call,
                      std::string_view result, int64_t durationNs);
// A buffer whole, for the continuation line of a traced call: its bytes in hexadecimal.
std::string BufferBytes(const unsigned char* buffer, int length);

// The same forms appended to a line being built, which allocates nothing once the line has its
// room: the tracer builds every line so.
void AppendPointer(std::string& out, const void* pointer);
void AppendDouble(std::string& out, double value);
void AppendQuoted(std::string& out, const char* text);
void AppendSummary(std::string& out, const unsigned char* buffer, int length);
void AppendBytes(std::string& out, const unsigned char* buffer, int length);
void AppendInteger(std::string& out, long long value);
// "<monotonic s.ns> tid=<tid> ", the start of a line.
void AppendStamp(std::string& out, int64_t monotonicNs, pid_t tid);
// " (<duration> us)" and the newline, the end of a line.
void AppendDuration(std::string& out, int64_t durationNs);
// "# trace of PATH in process PID[ with buffers]" and the newline.
std::string HeaderLine(const char* library, pid_t pid, bool buffers);

// A value's text in a trace line, by its type: numbers as numbers, a text quoted, any other
// pointer (a window, a handle) as an address.
inline void AppendValue(std::string& out, int value) { AppendInteger(out, value); }
inline void AppendValue(std::string& out, uint32_t value) { AppendInteger(out, value); }
inline void AppendValue(std::string& out, double value) { AppendDouble(out, value); }
inline void AppendValue(std::string& out, const char* text) { AppendQuoted(out, text); }
inline void AppendValue(std::string& out, const void* pointer) { AppendPointer(out, pointer); }

template <typename T>
constexpr bool kIsBuffer =
    std::is_same_v<T, unsigned char*> || std::is_same_v<T, const unsigned char*>;

// The first int after position `index` among `values`: a buffer's length follows it.
template <typename... Values>
int IntAfter(size_t index, const Values&... values) {
  int found = 0;
  bool seen = false;
  size_t at = 0;
  [[maybe_unused]] auto look = [&](const auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, int>)
      if (!seen && at > index) {
        found = value;
        seen = true;
      }
    ++at;
  };
  (look(values), ...);
  return found;
}

// "first=..., second=...", a call's arguments, the parameters' names taken from the interface
// table's "(first, second)"; a buffer as its address and the summary of its `length` bytes. The
// tracer writes every call so, and a replay compares the calls it answers so.
template <typename... Values>
void AppendArguments(std::string& text, std::string_view names, const Values&... values) {
  names = names.substr(1, names.size() - 2);  // without the parentheses
  size_t at = 0;
  [[maybe_unused]] auto one = [&](const auto& value) {
    const size_t comma = names.find(',');
    if (at > 0) text += ", ";
    text.append(names.substr(0, comma)).append("=");
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    while (!names.empty() && names.front() == ' ') names.remove_prefix(1);
    if constexpr (kIsBuffer<std::decay_t<decltype(value)>>) {
      AppendPointer(text, value);
      text += ' ';
      AppendSummary(text, value, IntAfter(at, values...));
    } else {
      AppendValue(text, value);
    }
    ++at;
  };
  (one(values), ...);
}

// "name(first=..., second=...)".
template <typename... Values>
void AppendCall(std::string& text, const char* name, std::string_view names,
                const Values&... values) {
  text += name;
  text += '(';
  AppendArguments(text, names, values...);
  text += ')';
}

// The continuation line of a call with a capture buffer: the buffer whole, as its summary saw it.
template <typename... Values>
void AppendWholeBuffers(std::string& text, const Values&... values) {
  size_t at = 0;
  [[maybe_unused]] auto one = [&](const auto& value) {
    if constexpr (kIsBuffer<std::decay_t<decltype(value)>>) {
      text += kBytesMark;
      AppendBytes(text, value, IntAfter(at, values...));
      text += '\n';
    }
    ++at;
  };
  (one(values), ...);
}

}  // namespace trace
