// The text export of a capture, as pure functions over the buffer and the library's answers.
#pragma once

#include <string>
#include <string_view>

#include "io/WholeFile.h"

inline constexpr char kTextFileName[] = "capture.txt";
inline constexpr char kDsoFileName[] = "capture.dso";
inline constexpr char kDszFileName[] = "capture.dsz";

// Volts of a sample count: (count - 128) * 0.0768, the product rounded once.
double VoltsOfCount(unsigned char count);
// The same as written in the text file, "%.3f".
std::string_view VoltsText(unsigned char count);

// Writes the tab-separated text of a capture: a header, then one CR LF line per sample time.
// Exactly 2 active channels gives 1024 lines of time, CH1 and CH2 volts from byte pairs; any
// other count gives 2048 lines of time and CH1 volts. The library is asked nothing unless the file
// could be opened; once it is, it is asked for every line before the first byte is written.
io::WriteOutcome WriteCaptureText(const char* fileName, const unsigned char* buffer,
                                  int (*activeChannels)(), double (*sampleTime)(int),
                                  io::TemporaryKind temporary = io::TemporaryKind::Unnamed);
// What the operator is told when a save failed, or left a temporary file behind: the file, the
// system's reason, whether the earlier file is still as it was, and the temporary's name.
std::string SaveFailureText(const char* fileName, const io::WriteOutcome& outcome);
