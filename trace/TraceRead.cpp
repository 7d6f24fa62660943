#include "trace/TraceRead.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <cstring>
#include <sstream>
#include "report/Text.h"

namespace trace {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A count of decimal digits alone, whole and in range: no sign, no blank, no byte after it.
template <typename T>
bool Whole(std::string_view text, T& value) {
  return !text.empty() && text[0] >= '0' && text[0] <= '9' && WholeNumber(text, value);
}

// "W.FFF...": a whole count and exactly `digits` decimals, in units of 10^-digits, without
// overflow.
bool Fixed(std::string_view text, int digits, int64_t& units) {
  const size_t dot = text.find('.');
  int64_t whole = 0, fraction = 0;
  if (dot == std::string_view::npos || text.size() - dot - 1 != static_cast<size_t>(digits) ||
      !Whole(text.substr(0, dot), whole) || !Whole(text.substr(dot + 1), fraction))
    return false;
  int64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  if (whole > (INT64_MAX - fraction) / scale) return false;
  units = whole * scale + fraction;
  return true;
}

// "<s>.<9 digits>" into nanoseconds.
bool Stamp(const std::string& text, int64_t& ns) { return Fixed(text, 9, ns); }

// The first place from `from` on where `stop(i)` holds of a character outside quotes and braces
// (a quoted text is a model or file name, a braced one a buffer's summary), or npos.
template <typename Stop>
size_t FindOutside(const std::string& text, size_t from, Stop stop) {
  bool quoted = false;
  int braces = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '{') {
      ++braces;
    } else if (c == '}') {
      --braces;
    } else if (braces == 0 && stop(i)) {
      return i;
    }
  }
  return std::string::npos;
}

// Where the call's closing parenthesis is.
size_t CloseOf(const std::string& text, size_t open) {
  return FindOutside(text, open + 1, [&text](size_t i) { return text[i] == ')'; });
}

// One line of calls: its parts into `entry`; what is wrong, or empty.
std::string ReadEntry(const std::string& text, Entry& entry) {
  const size_t first = text.find(' ');
  if (first == std::string::npos || !Stamp(text.substr(0, first), entry.stampNs))
    return "a time stamp (seconds.nanoseconds)";
  if (text.compare(first + 1, 4, "tid=") != 0) return "tid= after the time stamp";
  const size_t second = text.find(' ', first + 1);
  if (second == std::string::npos ||
      !Whole(std::string_view(text).substr(first + 5, second - first - 5), entry.tid) ||
      entry.tid <= 0)
    return "a thread id";
  const size_t open = text.find('(', second + 1);
  if (open == std::string::npos) return "a call";
  entry.function = text.substr(second + 1, open - second - 1);
  const size_t close = CloseOf(text, open);
  if (close == std::string::npos) return "the call's closing parenthesis";
  entry.arguments = text.substr(open + 1, close - open - 1);
  const std::string rest = text.substr(close + 1);
  if (rest.rfind(" still running after ", 0) == 0) {
    entry.kind = Entry::Kind::StillRunning;
    entry.note = rest.substr(1);
    return {};
  }
  if (rest == " posting" && entry.function.rfind("DevNotify", 0) == 0) {
    entry.kind = Entry::Kind::Post;
    return {};
  }
  if (rest.rfind(" ended by ", 0) == 0) {
    entry.kind = Entry::Kind::Ended;
    entry.note = rest.substr(1);
    return {};
  }
  const size_t duration = rest.rfind(" (");
  if (rest.rfind(" = ", 0) != 0 || duration == std::string::npos || rest.size() < 4 ||
      rest.compare(rest.size() - 4, 4, " us)") != 0)
    return "\" = RESULT (DURATION us)\" after the call";
  entry.result = rest.substr(3, duration - 3);
  const std::string us = rest.substr(duration + 2, rest.size() - duration - 6);
  if (!Fixed(us, 3, entry.durationNs)) return "a duration in microseconds (W.TTT)";
  entry.kind = Entry::Kind::Call;
  return {};
}

// A header line "# trace of PATH in process PID[ with buffers]"; false when it is not one.
bool ReadHeader(const std::string& line, Run& run) {
  std::string header = line.substr(11);
  const std::string buffered = " with buffers";
  if (header.size() > buffered.size() &&
      header.compare(header.size() - buffered.size(), buffered.size(), buffered) == 0) {
    run.buffers = true;
    header.resize(header.size() - buffered.size());
  }
  const size_t inProcess = header.rfind(" in process ");
  if (inProcess == std::string::npos ||
      !Whole(std::string_view(header).substr(inProcess + 12), run.pid) || run.pid <= 0)
    return false;
  run.library = header.substr(0, inProcess);
  return true;
}

// A continuation line's bytes onto the call before it; what is wrong, or empty.
std::string ReadBytes(const std::string& line, Run& run) {
  if (run.entries.empty() || run.entries.back().kind != Entry::Kind::Call)
    return "a call line before the continuation line";
  Entry& entry = run.entries.back();
  // A buffer's bytes follow the call that had it, once.
  if (entry.arguments.find("buffer=") == std::string::npos)
    return "a call with a buffer (buffer=) before the continuation line";
  if (entry.hasBytes) return "one continuation line for the call, not a second";
  const std::string hex = line.substr(8);
  if (hex.size() % 2 != 0) return "an even count of hexadecimal digits";
  entry.bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return "hexadecimal digits";
    entry.bytes.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  entry.hasBytes = true;
  return {};
}

}  // namespace

bool ReadTrace(const std::string& text, std::vector<Run>& runs, std::string& problem) {
  runs.clear();
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.empty()) continue;
    // A last line without its line end was cut short (a full disk, a killed writer): every
    // whole line before it is read, and the cut is named.
    if (in.eof() && !runs.empty()) {
      runs.back().cutAt = number;
      break;
    }
    std::string what;
    if (line.rfind("# trace of ", 0) == 0) {
      Run run;
      run.line = number;
      if (ReadHeader(line, run))
        runs.push_back(std::move(run));
      else
        what = "\"# trace of PATH in process PID\"";
    } else if (runs.empty()) {
      what = "a first line \"# trace of PATH in process PID\"";
    } else if (line.rfind("+ bytes=", 0) == 0) {
      what = ReadBytes(line, runs.back());
    } else if (line[0] != '#') {  // a comment of the tester's is let be
      Entry entry;
      entry.line = number;
      what = ReadEntry(line, entry);
      if (what.empty()) runs.back().entries.push_back(std::move(entry));
    }
    if (!what.empty()) {
      problem = "line " + std::to_string(number) + ": " + what +
                " expected: " + report::ShownText(line.substr(0, 120));
      return false;
    }
  }
  if (runs.empty()) {
    problem = "line 1: \"# trace of PATH in process PID\" expected: the file is empty";
    return false;
  }
  return true;
}

std::vector<std::string> SplitArguments(const std::string& arguments) {
  std::vector<std::string> parts;
  if (arguments.empty()) return parts;
  const auto separator = [&arguments](size_t i) { return arguments.compare(i, 2, ", ") == 0; };
  size_t start = 0;
  for (size_t comma; (comma = FindOutside(arguments, start, separator)) != std::string::npos;
       start = comma + 2)
    parts.push_back(arguments.substr(start, comma - start));
  parts.push_back(arguments.substr(start));
  return parts;
}

bool Unquote(const std::string& quoted, std::string& text, bool& null) {
  text.clear();
  null = quoted == "NULL";
  if (null) return true;
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return false;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    const char c = quoted[i];
    if (c != '\\') {
      text += c;
      continue;
    }
    if (++i + 1 > quoted.size() - 1) return false;
    switch (quoted[i]) {
      case 't':
        text += '\t';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case '"':
      case '\\':
        text += quoted[i];
        break;
      case 'x': {
        if (i + 2 >= quoted.size() - 1) return false;
        const int high = HexDigit(quoted[i + 1]), low = HexDigit(quoted[i + 2]);
        if (high < 0 || low < 0) return false;
        text += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace trace
