#include "trace/TraceRead.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "io/ReadFile.h"
#include "report/Text.h"
#include "trace/TraceFormat.h"

namespace trace {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Up to 19 decimal digits (which cannot overflow 64 unsigned bits) as one count; false when one is
// not a digit. Eight at a time where the bytes' order allows it: every line has two long stamps.
bool Digits(std::string_view text, uint64_t& value) {
  uint64_t read = 0;
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= text.size(); i += 8) {
      uint64_t eight = 0;
      std::memcpy(&eight, text.data() + i, 8);
      // A digit's byte is 0x30..0x39: its high half is 3, and stays 3 with 6 added.
      constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0U;
      if (((eight & kHigh) | (((eight + 0x0606060606060606U) & kHigh) >> 4)) != 0x3333333333333333U)
        return false;
      eight -= 0x3030303030303030U;  // the first digit in the lowest byte
      eight = (eight * 10 + (eight >> 8)) & 0x00FF00FF00FF00FFU;
      eight = (eight * 100 + (eight >> 16)) & 0x0000FFFF0000FFFFU;
      eight = (eight * 10000 + (eight >> 32)) & 0xFFFFFFFFU;
      read = read * 100000000 + eight;
    }
  }
  for (; i < text.size(); ++i) {
    const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
    if (digit > 9) return false;
    read = read * 10 + digit;
  }
  value = read;
  return true;
}

// A count of decimal digits alone, whole and in range: no sign, no blank, no byte after it.
// Read digit by digit: every line has three or four of these, read twice (checked, then taken).
template <typename T>
bool Whole(std::string_view text, T& value) {
  constexpr T kMost = std::numeric_limits<T>::max();
  if (text.empty()) return false;
  // Up to 19 digits cannot overflow 64 unsigned bits: the range is checked once, at the end.
  if (std::numeric_limits<T>::digits <= 64 && text.size() <= 19) {
    uint64_t read = 0;
    if (!Digits(text, read) || read > static_cast<uint64_t>(kMost)) return false;
    value = static_cast<T>(read);
    return true;
  }
  T read = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const T digit = static_cast<T>(c - '0');
    if (read > kMost / 10 || (read == kMost / 10 && digit > kMost % 10)) return false;
    read = static_cast<T>(read * 10 + digit);
  }
  value = read;
  return true;
}

// "W.FFF...": a whole count and exactly `digits` decimals, in units of 10^-digits, without
// overflow.
bool Fixed(std::string_view text, int digits, int64_t& units) {
  const size_t point = text.size() - static_cast<size_t>(digits) - 1;
  // Up to 19 digits in all, the units are the digits without the point as one count, which
  // cannot overflow 64 unsigned bits: the range is checked once, at the end.
  if (digits <= 9 && text.size() > static_cast<size_t>(digits) + 1 && text.size() <= 20 &&
      text[point] == '.') {
    constexpr uint64_t kScale[] = {1,      10,      100,      1000,      10000,
                                   100000, 1000000, 10000000, 100000000, 1000000000};
    uint64_t whole = 0, fraction = 0;
    const uint64_t scale = kScale[digits];
    if (!Digits(text.substr(0, point), whole) || !Digits(text.substr(point + 1), fraction))
      return false;
    const uint64_t read = whole * scale + fraction;
    if (read > static_cast<uint64_t>(INT64_MAX)) return false;
    units = static_cast<int64_t>(read);
    return true;
  }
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
bool Stamp(std::string_view text, int64_t& ns) { return Fixed(text, 9, ns); }

// Byte by byte: the marks looked for are a few bytes long, shorter than a library call's setup,
// and most lines differ from them at the first.
bool Same(const char* a, std::string_view b) {
  for (size_t i = 0; i < b.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

bool StartsWith(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && Same(text.data(), start);
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && Same(text.data() + text.size() - end.size(), end);
}

// The first place from `from` on where `stop(i)` holds of a character outside quotes and braces
// (a quoted text is a model or file name, a braced one a buffer's summary), or npos.
template <typename Stop>
size_t FindOutside(std::string_view text, size_t from, Stop stop) {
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
  return std::string_view::npos;
}

// One line of calls: its parts into `entry`; what is wrong, or null.
// Without `numbers`, of a line already read, its stamp, thread and duration are not read again.
const char* ReadEntry(std::string_view text, Entry& entry, bool numbers = true) {
  const size_t first = text.find(' ');
  if (first == std::string_view::npos || (numbers && !Stamp(text.substr(0, first), entry.stampNs)))
    return "a time stamp (seconds.nanoseconds)";
  constexpr std::string_view thread = kThreadMark;  // " tid=", from the stamp's blank on
  if (!StartsWith(text.substr(first), thread)) return "tid= after the time stamp";
  const size_t second = text.find(' ', first + 1);
  const size_t tid = first + thread.size();
  if (second == std::string_view::npos ||
      (numbers && (!Whole(text.substr(tid, second - tid), entry.tid) || entry.tid <= 0)))
    return "a thread id";
  const size_t open = text.find('(', second + 1);
  if (open == std::string_view::npos) return "a call";
  entry.function = text.substr(second + 1, open - second - 1);
  const size_t close = ClosingParenthesis(text, open);
  if (close == std::string_view::npos) return "the call's closing parenthesis";
  entry.arguments = text.substr(open + 1, close - open - 1);
  const std::string_view rest = text.substr(close + 1);
  constexpr std::string_view result = kResultMark, took = kDurationMark, us = kMicrosecondsMark;
  // A returned call first, as most lines are: no other ending begins as it does.
  if (StartsWith(rest, result)) {
    const size_t duration = rest.rfind(took);
    if (duration == std::string_view::npos || duration < result.size() || !EndsWith(rest, us) ||
        rest.size() < duration + took.size() + us.size())
      return "\" = RESULT (DURATION us)\" after the call";
    entry.result = rest.substr(result.size(), duration - result.size());
    if (numbers && !Fixed(rest.substr(duration + took.size(),
                                      rest.size() - duration - took.size() - us.size()),
                          3, entry.durationNs))
      return "a duration in microseconds (W.TTT)";
    entry.kind = Entry::Kind::Call;
    return nullptr;
  }
  if (StartsWith(rest, kStillRunningMark)) {
    entry.kind = Entry::Kind::StillRunning;
    entry.note = rest.substr(1);
    return nullptr;
  }
  if (rest == kPostingMark && StartsWith(entry.function, "DevNotify")) {
    entry.kind = Entry::Kind::Post;
    return nullptr;
  }
  if (StartsWith(rest, kEndedByMark)) {
    entry.kind = Entry::Kind::Ended;
    entry.note = rest.substr(1);
    return nullptr;
  }
  return "\" = RESULT (DURATION us)\" after the call";
}

constexpr std::string_view kHeader = kHeaderMark;
constexpr std::string_view kBytes = kBytesMark;

// A header line "# trace of PATH in process PID[ with buffers]"; false when it is not one.
bool ReadHeader(std::string_view line, Run& run) {
  std::string_view header = line.substr(kHeader.size());
  constexpr std::string_view buffered = kWithBuffersMark;
  if (header.size() > buffered.size() && EndsWith(header, buffered)) {
    run.buffers = true;
    header.remove_suffix(buffered.size());
  }
  constexpr std::string_view inProcess = kInProcessMark;
  const size_t at = header.rfind(inProcess);
  if (at == std::string_view::npos || !Whole(header.substr(at + inProcess.size()), run.pid) ||
      run.pid <= 0)
    return false;
  run.library = std::string(header.substr(0, at));
  return true;
}

// A continuation line's hexadecimal digits: what is wrong with them, or null.
const char* CheckHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return "an even count of hexadecimal digits";
  for (const char c : hex)
    if (HexDigit(c) < 0) return "hexadecimal digits";
  return nullptr;
}

// The longest a header can be: the library's path (PATH_MAX) and the process's number. A first
// line that has not ended by then is no trace's.
constexpr size_t kLongestHeader = 8192;

// "line N: WHAT expected: TEXT", the line shown in brief and escaped.
std::string Problem(int number, std::string_view what, std::string_view line) {
  return "line " + std::to_string(number) + ": " + std::string(what) +
         " expected: " + report::ShownText(std::string(line.substr(0, 120)));
}

// A run's lines after its header, judged one at a time, in order: a call line read into its
// entry, a continuation line checked against the call line before it, a comment or a blank let be.
class RunLines {
 public:
  enum class Kind { Call, Bytes, Other };

  // What is wrong with the next line, or null; `kind` says what it was.
  const char* Next(std::string_view line, Entry& entry, Kind& kind) {
    kind = Kind::Other;
    if (StartsWith(line, kBytes)) {
      kind = Kind::Bytes;
      return Bytes(line);
    }
    if (line.empty() || line[0] == '#') return nullptr;  // a comment of the tester's is let be
    if (const char* what = ReadEntry(line, entry); what != nullptr) return what;
    kind = Kind::Call;
    m_call = true;
    m_returned = entry.kind == Entry::Kind::Call;
    // A buffer's bytes follow the call that had it, once.
    m_buffer = entry.arguments.find("buffer=") != std::string_view::npos;
    m_bytes = false;
    return nullptr;
  }

 private:
  const char* Bytes(std::string_view line) {
    if (!m_call || !m_returned) return "a call line before the continuation line";
    if (!m_buffer) return "a call with a buffer (buffer=) before the continuation line";
    if (m_bytes) return "one continuation line for the call, not a second";
    if (const char* what = CheckHex(line.substr(kBytes.size())); what != nullptr) return what;
    m_bytes = true;
    return nullptr;
  }

  bool m_call = false;      // a call line came
  bool m_returned = false;  // the last one is of a call that returned
  bool m_buffer = false;    // which has a buffer
  bool m_bytes = false;     // whose bytes came
};

}  // namespace

std::vector<unsigned char> Entry::Bytes() const {
  std::vector<unsigned char> bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1])));
  return bytes;
}

Entry Run::Parts(size_t index) const {
  const Place& place = m_places[index];
  const std::string_view text(m_text);
  Entry entry;
  entry.line = place.line;
  ReadEntry(text.substr(place.at, text.find('\n', place.at) - place.at), entry, false);
  return entry;
}

Entry Run::operator[](size_t index) const {
  const Place& place = m_places[index];
  const std::string_view text(m_text);
  const size_t end = text.find('\n', place.at);
  Entry entry;
  entry.line = place.line;
  // Read when the run was: it is one of the tracer's.
  ReadEntry(text.substr(place.at, end - place.at), entry);
  if (place.hasBytes)
    for (size_t from = end + 1;;) {
      const size_t next = text.find('\n', from);
      const std::string_view after = text.substr(from, next - from);
      if (StartsWith(after, kBytes)) {
        entry.hasBytes = true;
        entry.hex = after.substr(kBytes.size());
        break;
      }
      from = next + 1;  // a comment or a blank line between
    }
  return entry;
}

// Reads a trace as it comes, a piece at a time: each line goes straight into the text of the run
// it belongs to, and a run's lines are read closely once it has ended (at the next header, or
// the end), and only if it is kept.
// Or, handing each line on to a sink as it comes, keeps no run's text at all.
class TraceReader {
 public:
  TraceReader(std::vector<Run>& runs, std::string& problem, Keep keep)
      : m_runs(runs), m_problem(problem), m_keep(keep) {
    m_runs.clear();
  }
  TraceReader(EntrySink& sink, std::string& problem)
      : m_runs(m_none), m_problem(problem), m_keep(Keep::EveryRun), m_sink(&sink) {}

  // The input's size, where it is known: a run's text is given the room of the rest at once,
  // so that it does not grow to twice its size on the way.
  void Expect(size_t bytes) { m_size = bytes; }

  // The next piece of the input; false once a line was refused (`problem` says which).
  bool Take(std::string_view piece) {
    if (m_sink != nullptr) return TakeHandingOn(piece);
    // Each line goes straight into the text it is kept in, whole or not yet.
    const auto keep = [this](std::string_view part) {
      (m_current ? m_current->m_text : m_line).append(part);
    };
    return Lines(piece, keep, [&](std::string_view part) {
      keep(part);
      return Line();
    });
  }

  // The end of the input: the run that was being read is read closely.
  bool Finish() {
    if (m_sink != nullptr && m_current && !m_line.empty()) {
      m_current->cutAt = m_number + 1;  // as below: a last line without its line end
    } else if (!m_current && !m_line.empty()) {
      ++m_number;
      if (!Line()) return false;
    } else if (m_current && m_current->m_text.size() > m_lineStart) {
      // A last line without its line end was cut short (a full disk, a killed writer): every
      // whole line before it is read, and the cut is named.
      m_current->cutAt = m_number + 1;
      m_current->m_text.resize(m_lineStart);
    }
    if (m_current && !EndRun(true)) return false;
    if (m_runs.empty() && !m_handedOn) {
      m_problem = "line 1: \"# trace of PATH in process PID\" expected: the file is empty";
      return false;
    }
    return true;
  }

 private:
  static constexpr std::string_view kFirstLine = "a first line \"# trace of PATH in process PID\"";

  // `piece` at its line ends: what does not end in it goes to `partial`, and each whole line is
  // counted and given to `whole` (what of it lies in the piece); false once `whole` refuses one.
  template <typename Partial, typename Whole>
  bool Lines(std::string_view piece, const Partial& partial, const Whole& whole) {
    while (!piece.empty()) {
      const size_t newline = piece.find('\n');
      const std::string_view part = piece.substr(0, newline);
      if (newline == std::string_view::npos) {
        partial(part);
        m_offset += piece.size();
        // Before the first header, a line that has not ended within a header's length is none.
        if (!m_current && m_line.size() > kLongestHeader)
          return Refuse(m_number + 1, kFirstLine, m_line);
        break;
      }
      m_offset += newline + 1;
      piece.remove_prefix(newline + 1);
      ++m_number;
      if (!whole(part)) return false;
    }
    return true;
  }

  // The same, each whole line handed on where it lies (in the piece, or in m_line when it began
  // in an earlier one).
  bool TakeHandingOn(std::string_view piece) {
    return Lines(
        piece, [this](std::string_view part) { m_line.append(part); },
        [this](std::string_view part) {
          if (m_line.empty()) return HandOn(part);
          m_line.append(part);
          const std::string line = std::move(m_line);
          m_line.clear();
          return HandOn(line);
        });
  }

  // The whole line m_number, handed on: a header begins a run; a call line goes to the sink.
  bool HandOn(std::string_view line) {
    if (!m_current) {
      if (line.empty()) return true;
      if (!StartsWith(line, kHeader)) return Refuse(m_number, kFirstLine, line);
      return Begin(line);
    }
    if (StartsWith(line, kHeader)) return Begin(line);
    Entry entry;
    RunLines::Kind kind = RunLines::Kind::Other;
    if (const char* what = m_rules.Next(line, entry, kind); what != nullptr)
      return Refuse(m_number, what, line);
    if (kind == RunLines::Kind::Call) {
      entry.line = m_number;
      m_sink->Take(entry);
    }
    return true;
  }

  // The whole line m_number has just been read: before the first header in m_line, after it at
  // the end of the run's text.
  bool Line() {
    if (!m_current) {
      const std::string line = std::move(m_line);
      m_line.clear();
      if (line.empty()) return true;
      if (!StartsWith(line, kHeader)) return Refuse(m_number, kFirstLine, line);
      return Begin(line);
    }
    std::string& text = m_current->m_text;
    if (StartsWith(std::string_view(text).substr(m_lineStart), kHeader)) {
      const std::string header = text.substr(m_lineStart);
      text.resize(m_lineStart);
      return Begin(header);
    }
    text.push_back('\n');
    m_lineStart = text.size();
    return true;
  }

  // A header line: the run before it ends, and its own begins.
  bool Begin(std::string_view line) {
    auto run = std::make_unique<Run>();
    run->line = m_number;
    if (!ReadHeader(line, *run))
      return Refuse(m_number, "\"# trace of PATH in process PID\"", line);
    if (m_current && !EndRun(false)) return false;
    m_current = std::move(run);
    m_lineStart = 0;
    if (m_sink != nullptr) {
      m_rules = RunLines();
      m_handedOn = true;
      m_sink->Begin(*m_current);
    } else if (m_size > m_offset) {
      m_current->m_text.reserve(m_size - m_offset);
    }
    return true;
  }

  // The run being read has ended; `last` when no run follows it. Its lines are read closely
  // when it is kept.
  bool EndRun(bool last) {
    const std::unique_ptr<Run> run = std::move(m_current);
    if (m_sink != nullptr) {
      m_sink->End(run->cutAt);
      return true;
    }
    if (m_keep == Keep::LastRun && !last) return true;
    if (!Index(*run)) return false;
    // It was given the room of all that followed it.
    if (run->m_text.capacity() > run->m_text.size() + run->m_text.size() / 8)
      run->m_text.shrink_to_fit();
    m_runs.push_back(std::move(*run));
    return true;
  }

  // Every line of `run` checked, and each call line's place noted.
  bool Index(Run& run) {
    const std::string_view text(run.m_text);
    int number = run.line;
    RunLines rules;
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      const std::string_view line = text.substr(at, end - at);
      ++number;
      Entry entry;
      RunLines::Kind kind = RunLines::Kind::Other;
      if (const char* what = rules.Next(line, entry, kind); what != nullptr)
        return Refuse(number, what, line);
      if (kind == RunLines::Kind::Call)
        run.m_places.push_back({at, number, false});
      else if (kind == RunLines::Kind::Bytes)
        run.m_places.back().hasBytes = true;
      at = end + 1;
    }
    run.m_places.shrink_to_fit();
    return true;
  }

  bool Refuse(int number, std::string_view what, std::string_view line) {
    m_problem = Problem(number, what, line);
    m_runs.clear();
    return false;
  }

  std::vector<Run> m_none;  // the runs of a reading that hands its lines on: none is kept
  std::vector<Run>& m_runs;
  std::string& m_problem;
  const Keep m_keep;
  EntrySink* const m_sink = nullptr;
  RunLines m_rules;                // of the run being handed on
  bool m_handedOn = false;         // a run was
  std::unique_ptr<Run> m_current;  // the run being read
  size_t m_lineStart = 0;          // where its line being read begins in its text
  std::string m_line;              // a line before the first header, until its end comes
  int m_number = 0;                // of the last whole line
  size_t m_size = 0;               // of the input, where known
  size_t m_offset = 0;             // how much of it was taken
};

bool ReadTrace(std::string_view text, std::vector<Run>& runs, std::string& problem, Keep keep) {
  TraceReader reader(runs, problem, keep);
  return reader.Take(text) && reader.Finish();
}

namespace {

TraceFile ReadPieces(const char* path, TraceReader& reader, std::string& problem, size_t most,
                     std::vector<Run>& runs) {
  bool refused = false;
  const io::Status read =
      io::ReadFileInPieces(path, most, [&](std::string_view piece, size_t size) {
        if (size > 0) reader.Expect(size);
        refused = !reader.Take(piece);
        return !refused;
      });
  if (refused) return TraceFile::NotATrace;
  if (!read) {
    problem = read.Problem();
    runs.clear();
    return TraceFile::CannotRead;
  }
  return reader.Finish() ? TraceFile::Read : TraceFile::NotATrace;
}

}  // namespace

TraceFile ReadTraceFile(const char* path, std::vector<Run>& runs, std::string& problem, Keep keep,
                        size_t most) {
  TraceReader reader(runs, problem, keep);
  return ReadPieces(path, reader, problem, most, runs);
}

bool HandOnTrace(std::string_view text, EntrySink& sink, std::string& problem) {
  TraceReader reader(sink, problem);
  return reader.Take(text) && reader.Finish();
}

TraceFile HandOnTraceFile(const char* path, EntrySink& sink, std::string& problem, size_t most) {
  TraceReader reader(sink, problem);
  std::vector<Run> none;
  return ReadPieces(path, reader, problem, most, none);
}

size_t ClosingParenthesis(std::string_view text, size_t open) {
  return FindOutside(text, open + 1, [&text](size_t i) { return text[i] == ')'; });
}

std::vector<std::string_view> SplitArguments(std::string_view arguments) {
  std::vector<std::string_view> parts;
  if (arguments.empty()) return parts;
  const auto separator = [&arguments](size_t i) { return arguments.compare(i, 2, ", ") == 0; };
  size_t start = 0;
  for (size_t comma; (comma = FindOutside(arguments, start, separator)) != std::string::npos;
       start = comma + 2)
    parts.push_back(arguments.substr(start, comma - start));
  parts.push_back(arguments.substr(start));
  return parts;
}

bool Unquote(std::string_view quoted, std::string& text, bool& null) {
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
