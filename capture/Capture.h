// The capture buffer and the facts of a sample byte.
#pragma once

inline constexpr int kCaptureBytes = 2048;
// A count of 128 is 0 V; each count step is 0.0768 V.
inline constexpr int kZeroCount = 128;
inline constexpr double kVoltsPerCount = 0.0768;
static_assert(kVoltsPerCount == 0x1.3a92a30553261p-4, "the double nearest to 0.0768");

// One capture of unsigned 8-bit sample counts, zero at start and written only by USB_Read: with
// one active channel 2048 samples of channel 1, with two 1024 pairs, channel 1 first.
extern unsigned char CaptureBuffer[kCaptureBytes];
