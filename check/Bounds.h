// The bounds the checks hold a library to, in one place: the code that judges uses them, and the
// rules that --list and check/README.md give are made from them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "trace/WrittenBytes.h"

namespace check {

// The capture the dialog reads, in bytes.
inline constexpr int kCaptureBytes = 2048;
// The dialog's timer polls a detection wait once a second; the checker lets it poll this often.
inline constexpr int kDetectPolls = 10;
// A call that takes longer freezes the dialog noticeably.
inline constexpr double kSlowMs = 100;
// How long the dialog may take to close the device after a removal of it.
inline constexpr int kRemovalMs = 5000;
// How long after a plug the dialog may take to reconnect by Auto Connect.
inline constexpr int kArrivalSeconds = 10;
// The bytes a read's buffer is filled with before alternate reads, and how many reads that answered
// nonzero explore.capture needs before it calls a byte "not written" (the odds are written there).
using trace::kFills;
using trace::kWholeCaptureReads;
// The longest model name read, its terminating zero included.
inline constexpr size_t kLongestModel = 4096;
// What the cycles may leave more of after the last cycle than after the first.
inline constexpr int kMoreDescriptors = 2;
inline constexpr int kMoreThreads = 2;
inline constexpr long kMoreMemoryMb = 8;

// A bound in a rule's words.
inline std::string Text(int value) { return std::to_string(value); }
inline std::string Text(double value) { return std::to_string(static_cast<long>(value)); }
inline std::string Hex(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", byte);
  return text;
}

}  // namespace check
