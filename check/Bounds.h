// The bounds the checks hold a library to, in one place: the code that judges uses them, and the
// rules that --list and check/README.md give are made from them.
#pragma once

#include <cmath>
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
// The same while other sessions run beside it: their load is not the library's.
inline constexpr double kSlowAlongsideMs = 500;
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
// Every so many explored sessions one is so many times as long: a fault that grows over a process
// (an open that leaks, the 20th that fails) needs many opens in one.
inline constexpr int kLongSessionEvery = 8;
inline constexpr int kLongSessionTimes = 6;

// What an answer's range check finds wrong with it, or empty: the fixed run's open group and the
// explorer hold the answers to the same ranges.
inline std::string AnalogChannelsProblem(double value) {
  return value == 1 || value == 2 ? "" : "neither 1 nor 2";
}
inline std::string DigitalChannelsProblem(double value) { return value >= 0 ? "" : "negative"; }
inline std::string FrequencyProblem(double value) {
  return std::isfinite(value) && value > 0 ? "" : "not a finite frequency above 0";
}
// The active channels after the second channel was switched on or off.
inline int ActiveChannelsAfter(bool secondChannel) { return secondChannel ? 2 : 1; }

// A bound in a rule's words.
inline std::string Text(int value) { return std::to_string(value); }
inline std::string Text(double value) { return std::to_string(static_cast<long>(value)); }
inline std::string Hex(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", byte);
  return text;
}

}  // namespace check
