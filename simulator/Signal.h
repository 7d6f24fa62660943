// The signals of the simulated instrument, repeatable to the byte: the same settings, seed and read
// number always give the same capture.
#pragma once

#include <cstdint>

#include "simulator/Settings.h"

namespace sim {

inline constexpr int kZeroCount = 128;
inline constexpr double kVoltsPerCount = 0.0768;
// Instrument time from one read to the next: a free-running signal has moved on this much.
inline constexpr double kReadIntervalS = 0.01;

// Samples a second of each active channel.
double ChannelRate(const Settings& settings, int activeChannels);
// The time of sample (or pair) `index` from the start of a capture, in microseconds.
double SampleTimeUs(const Settings& settings, int activeChannels, int index);
// The count of a voltage: 128 at 0 V, 0.0768 V a step, rounded and clipped to 0..255.
unsigned char CountOfVolts(double volts);
// The volts of a count, or of a mean of counts: 0 V at 128, 0.0768 V a step.
double VoltsOfCount(double count);
// The volts of channel `channel` (0 or 1) at `seconds` of instrument time, without noise.
double SignalVolts(const ChannelSignal& signal, double seconds);
// Fills `length` bytes of the capture taken by read number `read` (0 for the first): with two
// active channels pairs of channel 1 then channel 2, with one channel 1 alone.
void FillCapture(const Settings& settings, int activeChannels, uint64_t read, unsigned char* buffer,
                 int length);

}  // namespace sim
