#include "tools/PlotData.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "io/ReadFile.h"
#include "simulator/CaptureFile.h"
#include "simulator/Signal.h"

namespace plot {

namespace {

constexpr std::string_view kTwoHeader = "Time(us)\tCH1(V)\tCH2(V)";
constexpr std::string_view kOneHeader = "Time(us)\tCH1(V)";

// A line as it may be shown in a message: at most 40 characters, tabs and odd bytes made visible.
std::string Shown(std::string_view line) {
  std::string out = "\"";
  for (size_t i = 0; i < line.size() && i < 40; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '\t')
      out += "<TAB>";
    else if (c < 0x20 || c >= 0x7F)
      out += '?';
    else
      out += static_cast<char>(c);
  }
  if (line.size() > 40) out += "...";
  return out + "\"";
}

std::string At(size_t line) { return "line " + std::to_string(line) + ": "; }

std::string HeaderExpected(const std::string& found) {
  return At(1) + "expected the header \"Time(us)<TAB>CH1(V)<TAB>CH2(V)\" or " +
         "\"Time(us)<TAB>CH1(V)\", found " + found;
}

bool ParseNumber(std::string_view field, double& value) {
  const char* end = field.data() + field.size();
  auto [stop, ec] = std::from_chars(field.data(), end, value);
  return ec == std::errc() && stop == end && std::isfinite(value);
}

}  // namespace

Stats StatsOf(const std::vector<double>& values) {
  Stats stats;
  if (values.empty()) return stats;
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  double sum = 0;
  for (double v : values) sum += v;
  stats.min = *low;
  stats.max = *high;
  stats.mean = sum / static_cast<double>(values.size());
  // Values near the largest doubles overflow the sum; their mean still has a value.
  if (!std::isfinite(stats.mean)) {
    stats.mean = 0;
    for (double v : values) stats.mean += v / static_cast<double>(values.size());
  }
  return stats;
}

namespace {

// The next line of `text`, without its line end; `text` moves past it.
std::string_view NextLine(std::string_view& text) {
  const size_t newline = text.find('\n');
  std::string_view line = text.substr(0, newline);
  text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The header: the fields of every sample line (3 or 2), and the series' channels named.
bool ParseHeader(std::string_view line, Series& series, size_t& expected, std::string& problem) {
  if (line != kTwoHeader && line != kOneHeader) {
    problem = HeaderExpected(Shown(line));
    return false;
  }
  expected = line == kTwoHeader ? 3 : 2;
  series.channels.resize(expected - 1);
  for (size_t c = 0; c + 1 < expected; ++c) series.channels[c].name = "CH" + std::to_string(c + 1);
  return true;
}

// Sample line `number`: `expected` finite numbers, tab-separated, appended to the series.
bool ParseSampleLine(std::string_view line, size_t number, size_t expected, Series& series,
                     std::string& problem) {
  static const char* const kNames[] = {"time in us", "CH1 volts", "CH2 volts"};
  double values[3];
  size_t fields = 0;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    const std::string_view field = line.substr(start, tab - start);
    if (fields < expected && !ParseNumber(field, values[fields])) {
      problem = At(number) + "field " + std::to_string(fields + 1) + " (" + kNames[fields] +
                "): expected a finite number, found " + Shown(field);
      return false;
    }
    ++fields;
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields != expected) {
    problem = At(number) + "expected " + std::to_string(expected) +
              " tab-separated numbers (time in us, " +
              (expected == 3 ? "CH1 and CH2 volts" : "CH1 volts") + "), found " +
              std::to_string(fields) + " fields";
    return false;
  }
  series.timesUs.push_back(values[0]);
  for (size_t c = 0; c + 1 < expected; ++c) series.channels[c].volts.push_back(values[c + 1]);
  return true;
}

}  // namespace

bool ParseCaptureText(std::string_view text, Series& series, std::string& problem) {
  series = {};
  if (text.empty()) {
    problem = HeaderExpected("an empty file");
    return false;
  }
  size_t expected = 0;  // fields of a sample line
  if (!ParseHeader(NextLine(text), series, expected, problem)) return false;
  size_t number = 1;
  while (!text.empty())
    if (!ParseSampleLine(NextLine(text), ++number, expected, series, problem)) return false;
  if (series.timesUs.empty()) {
    problem = At(number + 1) +
              "expected a line of sample values after the header, found the end "
              "of the file";
    return false;
  }
  return true;
}

bool ReadCapture(const std::string& path, Series& series, std::string& problem) {
  const auto read = io::ReadWholeFile(path.c_str(), std::max(kMostTextBytes, sim::kMostFileBytes));
  if (!read) {
    problem = "cannot read it: " + read.Problem();
    return false;
  }
  const std::vector<unsigned char>& bytes = *read;
  if (!sim::BeginsAsCapture(bytes))
    return ParseCaptureText(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), series,
        problem);

  sim::Capture capture;
  if (!sim::DecodeCapture(bytes, capture, problem)) return false;
  if (!(capture.frequencyHz > 0) || !std::isfinite(capture.frequencyHz)) {
    problem = "the header's hardware frequency is not above 0 Hz, so the samples have no times";
    return false;
  }
  // As in the text file: two active channels hold byte pairs, any other count one channel.
  const double lastUs = static_cast<double>(capture.samples.size()) * 1e6 / capture.frequencyHz;
  if (!std::isfinite(lastUs)) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the header's hardware frequency of %.17g Hz puts the samples at times beyond "
                  "the largest number",
                  capture.frequencyHz);
    problem = text;
    return false;
  }
  const size_t width = capture.channels == 2 ? 2 : 1;
  const size_t samples = capture.samples.size() / width;
  if (samples == 0 || capture.samples.size() % width != 0) {
    problem = "the file holds " + std::to_string(capture.samples.size()) + " sample bytes, not " +
              (width == 2 ? "a whole number of channel pairs" : "one sample or more");
    return false;
  }
  series = {};
  series.channels.resize(width);
  for (size_t c = 0; c < width; ++c) series.channels[c].name = "CH" + std::to_string(c + 1);
  for (size_t i = 0; i < samples; ++i) {
    // Sample i of each channel, with the converter's rate shared by the active channels.
    series.timesUs.push_back(static_cast<double>(i) * 1e6 * static_cast<double>(width) /
                             capture.frequencyHz);
    for (size_t c = 0; c < width; ++c) {
      series.channels[c].volts.push_back(sim::VoltsOfCount(capture.samples[i * width + c]));
    }
  }
  return true;
}

double Ticks::At(int i) const { return first + i * step; }

namespace {

// Half the width of a range, which cannot overflow where the width itself would.
double HalfWidth(double low, double high) { return high / 2 - low / 2; }

// Room beside a single value: a unit, or a millionth of it for large ones, so that it is not lost
// in the value.
double RoomBeside(double value) { return std::max(1.0, std::fabs(value) * 1e-6); }

// The room on either side of a single value.
Range Around(double value) {
  const double room = RoomBeside(value);
  return {std::max(-DBL_MAX, value - room), std::min(DBL_MAX, value + room)};
}

}  // namespace

Range TimeRange(const Series& series) {
  if (series.timesUs.empty()) return {};
  const auto [low, high] = std::minmax_element(series.timesUs.begin(), series.timesUs.end());
  return *high > *low ? Range{*low, *high} : Around(*low);
}

Range VoltRange(const Series& series) {
  double low = 0, high = 0;
  for (const Channel& channel : series.channels) {
    const Stats stats = StatsOf(channel.volts);
    low = std::min(low, stats.min);
    high = std::max(high, stats.max);
  }
  if (HalfWidth(low, high) < 0.5e-9) return Around(low / 2 + high / 2);
  const double room = 0.1 * HalfWidth(low, high);
  return {std::max(-DBL_MAX, low - room), std::min(DBL_MAX, high + room)};
}

double Fraction(const Range& range, double value) {
  return (value / 2 - range.low / 2) / HalfWidth(range.low, range.high);
}

bool CheckDrawable(const Series& series, std::string& problem) {
  const auto axis = [&](const char* name, const Range& range, int most) {
    const Ticks ticks = NiceTicks(range.low, range.high, most);
    if (ticks.count >= 2 || (ticks.count == 1 && range.high > range.low)) return true;
    char text[160];
    std::snprintf(text, sizeof text, "%s from %.17g to %.17g cannot be drawn: ", name, range.low,
                  range.high);
    problem = std::string(text) + "its values are too close together to be told apart on an axis";
    return false;
  };
  return axis("the time axis", TimeRange(series), 11) &&
         axis("the volt axis", VoltRange(series), 9);
}

Ticks NiceTicks(double low, double high, int most) {
  Ticks ticks;
  ticks.count = 0;
  if (!std::isfinite(low) || !std::isfinite(high) || most < 1) return ticks;
  if (!(high > low)) {
    // No width: the room beside it, above it (below where above would overflow).
    const double room = RoomBeside(low);
    high = low + room;
    if (!std::isfinite(high)) {
      high = low;
      low -= room;
    }
  }
  const double raw = HalfWidth(low, high) / std::max(1, most - 1) * 2;
  // A step below the smallest normal double has too few digits to place ticks by.
  if (!(raw >= DBL_MIN) || !std::isfinite(raw)) return ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    const double step = m * power;
    if (!std::isfinite(step)) break;
    const double first = std::ceil(low / step - 1e-9) * step;
    const double count = std::floor(high / step - first / step + 1e-9) + 1;
    ticks.step = step;
    ticks.first = first;
    ticks.count = static_cast<int>(std::clamp(count, 0.0, static_cast<double>(most) + 1));
    if (count <= most) break;
  }
  if (ticks.count > most) ticks.count = 0;
  // Neighbouring ticks that are the same double cannot be told apart.
  if (ticks.count >= 2 && !(ticks.At(1) > ticks.At(0))) ticks.count = 0;
  const double digits = -std::floor(std::log10(ticks.step) + 1e-9);
  ticks.decimals = static_cast<int>(std::clamp(digits, 0.0, 330.0));
  return ticks;
}

std::string TickLabel(double value, int decimals) {
  if (std::fabs(value) >= 1e15) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end);
  }
  // A value within rounding of zero is zero, never "-0.0".
  if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0;
  char text[400];  // 15 digits, a point and up to 330 decimals
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed,
                                 std::clamp(decimals, 0, 330));
  return std::string(text, end);
}

}  // namespace plot
