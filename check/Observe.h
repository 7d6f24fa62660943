// What one step of an explored session showed the operator and what the library answered the
// dialog in it, as facts that a comparison with another build holds the step to. Each fact has
// its form, which two good builds share (a capture as "a new capture", free memory by its range,
// sample times by their order), and its exact value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check/Answer.h"
#include "check/ExploreStep.h"

namespace check {

// A capture file in the dialog's working folder after the step.
struct FileSeen {
  std::string name;
  bool present = false;
  uint64_t size = 0;
  long lines = -1;  // capture.txt's, else -1
};

// What the step left to be seen.
struct StepSeen {
  int control = 0;                 // the step's control, 0 for a timer tick, unplug or plug
  std::vector<Answer> calls;       // the calls the step made, in order
  std::string controls;            // every control's state after it
  std::vector<std::string> boxes;  // each box it showed: "caption: text"
  std::vector<FileSeen> files;
};

// A session's facts, step by step; it keeps what a form compares with (the capture before).
class Observer {
 public:
  std::vector<Fact> Facts(const StepSeen& seen);

 private:
  uint64_t m_lastCapture = 0;
};

// A call's text without what differs from run to run on any build: addresses, and what the
// text shows of a buffer's contents.
std::string CallShape(std::string_view call);

// The range a free-memory figure lies in: 0, bytes, KiB, MiB or GiB.
std::string MemoryRange(double bytes);

}  // namespace check
