// What capture-plot draws: a capture read from "capture.txt" (either layout) or from the
// simulator's "capture.dso"/"capture.dsz", as times and volts per channel; and the axis ticks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plot {

// The largest capture.txt read: the harness's own reach 661,521 bytes (a sample time of -DBL_MAX
// prints 314 characters on each of 2048 lines), and a hand-made one may have LF line ends.
inline constexpr size_t kMostTextBytes = 1 << 20;

struct Channel {
  std::string name;  // "CH1", "CH2"
  std::vector<double> volts;
};

struct Series {
  std::vector<double> timesUs;  // one per sample of each channel
  std::vector<Channel> channels;
};

struct Stats {
  double min = 0, max = 0, mean = 0;
};
Stats StatsOf(const std::vector<double>& values);

// The text file: a header line naming one or two channels, then one line per sample time of
// tab-separated numbers, CR LF (or LF) line ends. False with `problem` naming the line and what
// was expected there.
bool ParseCaptureText(std::string_view text, Series& series, std::string& problem);
// A file of either kind, told apart by its first bytes. False with `problem` saying what is wrong.
bool ReadCapture(const std::string& path, Series& series, std::string& problem);

// What an axis shows: every value in view.
struct Range {
  double low = 0, high = 1;
};
// The times from the first to the last; a single time gets room on either side.
Range TimeRange(const Series& series);
// Every volt value and 0 V, with a little room above and below.
Range VoltRange(const Series& series);
// Whether both axes can be drawn with ticks that are told apart. False with `problem` naming the
// axis and its range.
bool CheckDrawable(const Series& series, std::string& problem);
// Where `value` falls in `range`, from 0 at its low end to 1 at its high end, without overflow
// for ranges as wide as the doubles.
double Fraction(const Range& range, double value);

// Ticks at multiples of 1, 2 or 5 times a power of ten: at most `most` of them in [low, high];
// none (count 0) where the range is too narrow or too wide for ticks that can be told apart.
struct Ticks {
  double first = 0, step = 1;
  int count = 0;
  int decimals = 0;  // enough to tell neighbouring ticks apart
  double At(int i) const;
};
Ticks NiceTicks(double low, double high, int most);
// A tick's label: its value with the ticks' decimals, a full stop, never "-0"; from 1e15 on, the
// shortest text that reads back as the value (1e+64).
std::string TickLabel(double value, int decimals);

}  // namespace plot
