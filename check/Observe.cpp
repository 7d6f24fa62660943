/*
 * Turns what one step left behind into a list of facts, each with a form for comparing builds and
 * an exact value. Facts walks the step's calls in order, folds neighbouring UTIL_GetSampleTime
 * calls into one fact, and then adds the controls, the boxes and the files. The digest of the last
 * capture lives in the Observer, so one Observer has to see a session's steps in order for "the
 * capture before" to hold.
 */
#include "check/Observe.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>

#include "check/Bounds.h"
#include "dialog/ControlIds.h"

namespace check {
namespace {

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

// Runs of digits in `text` as '#': a figure's place, not its value.
std::string WithoutFigures(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) {
      out += text[i];
      continue;
    }
    // A point after a digit belongs to the run, so "12.5 MB" gives "# MB"; a full stop that ends a
    // sentence after a figure goes with it too.
    while (i + 1 < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[i + 1])) != 0 || text[i + 1] == '.'))
      ++i;
    out += '#';
  }
  return out;
}

// One call's fact.
Fact CallFact(const Answer& answer, uint64_t& lastCapture) {
  const std::string shape = CallShape(answer.call);
  const std::string slow = answer.ms > kSlowMs ? " (slow)" : "";
  // Even the exact value starts from the shape, so addresses among the arguments never enter it.
  Fact fact{"call", shape + " = ", shape + " = " + answer.text};
  switch (answer.function) {
    case Function::USB_Read:
      if (answer.value != 0) {
        fact.form += std::string("nonzero, ") +
                     (answer.digest == lastCapture ? "the capture before" : "a new capture");
        fact.exact += " capture " + Hex(answer.digest);
        // Stored only after the comparison above. A read that answers 0 leaves it alone, so the
        // next capture is compared with the last one that succeeded.
        lastCapture = answer.digest;
      } else {
        fact.form += "0";
      }
      break;
    case Function::UTIL_GetFreeMemory:
      fact.form += MemoryRange(answer.value);
      break;
    case Function::USB_ModelName:
    case Function::USB_GetHandle:
      fact.form += answer.pointer == nullptr ? "null" : "not null";
      break;
    default:
      fact.form += answer.text;
      break;
  }
  fact.form += slow;
  fact.exact += slow;
  return fact;
}

// A run of UTIL_GetSampleTime calls (an export's), as one fact: by their order.
Fact TimesFact(const std::vector<Answer>& calls, size_t from, size_t to) {
  bool increasing = true;
  bool slow = false;
  for (size_t i = from; i < to; ++i) {
    // Strict: two equal times already make the run "not increasing", while a single call counts as
    // increasing.
    if (i > from && !(calls[i].value > calls[i - 1].value)) increasing = false;
    if (calls[i].ms > kSlowMs) slow = true;
  }
  const std::string count = "UTIL_GetSampleTime x" + std::to_string(to - from);
  const std::string mark = slow ? " (slow)" : "";
  return {"call", count + (increasing ? " increasing" : " not increasing") + mark,
          count + " from " + calls[from].text + " to " + calls[to - 1].text + mark};
}

}  // namespace

std::vector<Fact> Observer::Facts(const StepSeen& seen) {
  std::vector<Fact> facts;
  const std::vector<Answer>& calls = seen.calls;
  for (size_t i = 0; i < calls.size();) {
    if (calls[i].function != Function::UTIL_GetSampleTime) {
      facts.push_back(CallFact(calls[i++], m_lastCapture));
      continue;
    }
    // The call at i is a sample time, so the run holds at least one call, as TimesFact needs for
    // its first and last.
    size_t end = i;
    while (end < calls.size() && calls[end].function == Function::UTIL_GetSampleTime) ++end;
    facts.push_back(TimesFact(calls, i, end));
    i = end;
  }
  facts.push_back({"controls", seen.controls, seen.controls});
  // The free-memory box shows a figure that differs between good builds: its unit is its range.
  for (const std::string& box : seen.boxes)
    facts.push_back({"box", seen.control == IDC_FREE_MEM ? WithoutFigures(box) : box, box});
  for (const FileSeen& file : seen.files) {
    const std::string lines = file.lines >= 0 ? ", " + std::to_string(file.lines) + " lines" : "";
    Fact fact{"file " + file.name, "absent", "absent"};
    if (file.present) {
      fact.form = std::string("present, ") + (file.size > 0 ? "not empty" : "empty") + lines;
      fact.exact = "present, " + std::to_string(file.size) + " bytes" + lines;
    }
    facts.push_back(std::move(fact));
  }
  return facts;
}

std::string CallShape(std::string_view call) {
  std::string out;
  for (size_t i = 0; i < call.size(); ++i) {
    if (call[i] == ' ' && i + 1 < call.size() && call[i + 1] == '{') {
      // " {length=2048 crc32=... first=...}": what the buffer held, a build's own.
      const size_t close = call.find('}', i);
      // With no closing brace the rest of the text is dropped.
      if (close == std::string_view::npos) break;
      i = close;
      continue;
    }
    if (call.substr(i, 2) == "0x") {
      out += '*';
      for (i += 2; i < call.size() && std::isxdigit(static_cast<unsigned char>(call[i])) != 0;) ++i;
      // Steps back onto the last digit, since the outer loop advances again: "0x1f, 3" becomes "*,
      // 3".
      --i;
      continue;
    }
    out += call[i];
  }
  return out;
}

std::string MemoryRange(double bytes) {
  // Each bound belongs to the range above it: 1023 is "bytes", 1024 is "KiB".
  if (bytes <= 0) return "0";
  if (bytes < 1024) return "bytes";
  if (bytes < 1024.0 * 1024) return "KiB";
  if (bytes < 1024.0 * 1024 * 1024) return "MiB";
  return "GiB";
}

}  // namespace check
