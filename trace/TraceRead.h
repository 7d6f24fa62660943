// A trace read back: the runs appended to one file, each call line with its parts, and the
// continuation lines and device changes that go with them. For the simulator's replay and for
// varnik-trace; pure, so every form can be checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trace {

// One line of calls read from its run. The text parts are views into the run's own text, valid
// while the run is; a buffer's bytes are decoded when asked for (Bytes()), so that an entry costs
// no copy of its line.
struct Entry {
  enum class Kind { Call, StillRunning, Ended, Post };
  Kind kind = Kind::Call;
  int line = 0;         // in the file, from 1
  int64_t stampNs = 0;  // when the call began (a "still running" or "ended" line: when written)
  long tid = 0;
  std::string_view function;   // "USB_Read", "DevNotifyPost"
  std::string_view arguments;  // between the parentheses, as written
  std::string_view result;     // after " = " (empty for a call that did not return, and a post)
  int64_t durationNs = 0;
  std::string_view note;  // "still running after 1000 ms", "ended by SIGSEGV after 3 ms"
  bool hasBytes = false;  // a continuation line gave the whole buffer
  std::string_view hex;   // its bytes in hexadecimal, checked when read

  std::vector<unsigned char> Bytes() const;
};

// One run of a trace: its header, and its lines as they were written, each call line found again
// by its place. It keeps little beyond the text itself (a place is 16 bytes), so a trace read
// takes about its own size; an entry is read again from its line each time it is asked for.
class Run {
 public:
  int line = 0;  // of its header
  std::string library;
  long pid = 0;
  bool buffers = false;  // written with VARNIK_TRACE_BUFFERS=1
  int cutAt = 0;         // the line at which the trace was cut short (its last, incomplete), or 0

  // Its lines after its header, as they were written: what an entry's views point into.
  std::string_view Text() const { return m_text; }
  size_t size() const { return m_places.size(); }
  bool empty() const { return m_places.empty(); }
  Entry operator[](size_t index) const;
  // The same without its numbers (stamp, thread, duration) or its bytes, for what compares calls.
  Entry Parts(size_t index) const;

  class Iterator {
   public:
    Iterator(const Run* run, size_t index) : m_run(run), m_index(index) {}
    Entry operator*() const { return (*m_run)[m_index]; }
    Iterator& operator++() {
      ++m_index;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return m_index != other.m_index; }

   private:
    const Run* m_run;
    size_t m_index;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, m_places.size()}; }

 private:
  friend class TraceReader;
  struct Place {
    uint64_t at;  // where its line begins in m_text
    int32_t line;
    bool hasBytes;  // the next line of m_text that is not a comment holds its buffer
  };
  std::string m_text;  // the run's lines after its header, as they were written
  std::vector<Place> m_places;
};

// Which runs of a trace are kept: all, or the last alone (a replay answers from the last), whose
// lines are the only ones read closely; an earlier run then costs only the search for its end.
enum class Keep { EveryRun, LastRun };

// The runs of a trace, each from its header line on. Returns false with the line and what was
// expected there when a line is none of the tracer's. A last line without its line end is not
// read: the last run's cutAt names it.
bool ReadTrace(std::string_view text, std::vector<Run>& runs, std::string& problem,
               Keep keep = Keep::EveryRun);

// A trace of a long session is large: whole buffers take 4 KiB a capture.
inline constexpr size_t kLargestTrace = size_t{1} << 30;

// The same of the file at `path`, read piece by piece, so that only what is kept is held: at
// most `most` bytes of it, and a first line that is not a header within a header's length is
// refused without reading on (a device that never ends, a file of another kind).
enum class TraceFile { Read, CannotRead, NotATrace };
TraceFile ReadTraceFile(const char* path, std::vector<Run>& runs, std::string& problem,
                        Keep keep = Keep::EveryRun, size_t most = kLargestTrace);

// A reading that keeps no run's text, for what needs each line once (a summary of a large trace):
// each run's header (a Run without lines), each of its call lines as it is read, whose views
// last only for the call and whose bytes are not handed on, and the run's end, with the line it
// was cut short at or 0. The lines are judged as a kept reading judges them; on a refusal, what
// the sink was given is to be set aside.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  virtual void Begin(const Run& header) = 0;
  virtual void Take(const Entry& entry) = 0;
  virtual void End(int cutAt) = 0;
};
bool HandOnTrace(std::string_view text, EntrySink& sink, std::string& problem);
TraceFile HandOnTraceFile(const char* path, EntrySink& sink, std::string& problem,
                          size_t most = kLargestTrace);

// Where the parenthesis is that closes a call's arguments opened at `open` ("USB_Read(" ...),
// outside quotes and braces, as the tracer writes them; npos when none does.
size_t ClosingParenthesis(std::string_view text, size_t open);

// The arguments of a call one by one ("window=0x100", "length=2048"), split at the commas that
// are outside quotes and braces.
std::vector<std::string_view> SplitArguments(std::string_view arguments);

// A quoted text of a trace line ("\"T417\\x01\"") back to its bytes; NULL to `null` set.
bool Unquote(std::string_view quoted, std::string& text, bool& null);

}  // namespace trace
