// capture-plot: reading both kinds of capture, refusing malformed ones by line, and the picture
// it draws, checked by where each trace's pixels are.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "simulator/CaptureFile.h"
#include "tests/Options.h"
#include "tests/Shell.h"
#include "tools/PlotData.h"
#include "tools/PlotRender.h"

namespace {

// Rows are 0.02 us apart, so 1024 of them end at 1023 * 0.02 = 20.46 us. Volts are rounded to
// three decimals on the way into the text, so a parsed value can differ from what ch1 or ch2
// returned by up to 0.0005. The function pointers accept lambdas that capture nothing.
std::string TwoChannelText(int lines, double (*ch1)(int), double (*ch2)(int)) {
  std::string text = "Time(us)\tCH1(V)\tCH2(V)\r\n";
  for (int i = 0; i < lines; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%.3f\t%.3f\t%.3f\r\n", i * 0.02, ch1(i), ch2(i));
    text += line;
  }
  return text;
}

TEST(CaptureText, ReadsBothLayouts) {
  plot::Series s;
  std::string problem;
  ASSERT_TRUE(
      plot::ParseCaptureText("Time(us)\tCH1(V)\tCH2(V)\r\n0.000\t-0.077\t1.536\r\n"
                             "0.020\t0.000\t-9.830\r\n",
                             s, problem))
      << problem;
  ASSERT_EQ(s.channels.size(), 2u);
  // The comparison is exact on purpose: the number parsed from "0.020" has to be the same double
  // that the compiler makes of 0.02.
  EXPECT_EQ(s.timesUs, (std::vector<double>{0, 0.02}));
  EXPECT_EQ(s.channels[0].name, "CH1");
  EXPECT_EQ(s.channels[0].volts, (std::vector<double>{-0.077, 0}));
  EXPECT_EQ(s.channels[1].volts, (std::vector<double>{1.536, -9.83}));

  // One channel, LF line ends and no line end at the close.
  ASSERT_TRUE(plot::ParseCaptureText("Time(us)\tCH1(V)\n0.000\t1.000\n0.010\t2.000", s, problem))
      << problem;
  // The Series still held two channels from the parse above, so a size of 1 also shows that
  // parsing replaces the old contents instead of adding to them.
  ASSERT_EQ(s.channels.size(), 1u);
  EXPECT_EQ(s.timesUs, (std::vector<double>{0, 0.01}));
  EXPECT_EQ(s.channels[0].volts, (std::vector<double>{1, 2}));
}

TEST(CaptureText, MalformedFilesAreNamedByLineAndWhatWasExpected) {
  const std::string two = "Time(us)\tCH1(V)\tCH2(V)\r\n";
  const struct {
    std::string text;
    const char* problem;
  } cases[] = {
      {"",
       "line 1: expected the header \"Time(us)<TAB>CH1(V)<TAB>CH2(V)\" or \"Time(us)<TAB>CH1(V)\", "
       "found an empty file"},
      {"Time(us) CH1(V)\r\n0\t1\r\n", "line 1: expected the header"},
      {"time(us)\tch1(v)\r\n", "found \"time(us)<TAB>ch1(v)\""},
      {two, "line 2: expected a line of sample values after the header, found the end of the file"},
      {two + "0.000\t1.000\r\n",
       "line 2: expected 3 tab-separated numbers (time in us, CH1 and CH2 volts), found 2 fields"},
      {two + "0.000\t1.000\t2.000\t3.000\r\n", "line 2: expected 3 tab-separated numbers"},
      {two + "0\t1\t2\r\n0.020\t1,5\t2\r\n",
       "line 3: field 2 (CH1 volts): expected a finite number, found \"1,5\""},
      {two + "0\t1\t2\r\n\r\n0\t1\t2\r\n",
       "line 3: field 1 (time in us): expected a finite number"},
      {two + "0\tnan\t2\r\n",
       "line 2: field 2 (CH1 volts): expected a finite number, found \"nan\""},
      {two + "0\t1\tinf\r\n", "line 2: field 3 (CH2 volts)"},
      {two + "0\t 1\t2\r\n", "line 2: field 2 (CH1 volts)"},
      {two + "0\t1\t2x\r\n", "found \"2x\""},
      {"Time(us)\tCH1(V)\r\n0\t1\t2\r\n",
       "line 2: expected 2 tab-separated numbers (time in us, "
       "CH1 volts), found 3 fields"},
  };
  for (const auto& c : cases) {
    plot::Series s;
    std::string problem;
    EXPECT_FALSE(plot::ParseCaptureText(c.text, s, problem)) << c.problem;
    EXPECT_NE(problem.find(c.problem), std::string::npos)
        << problem << "\n  expected: " << c.problem;
  }
}

// Gives each test a directory of its own, removed with everything in it afterwards. The tests of
// the reader use it as it is, and those of the program build on it.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char name[] = "/tmp/capture-plot-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    m_dir = name;
  }
  void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = m_dir + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the caller gets the path. Binary mode and the string's own length keep zero
    // bytes and CR LF as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string Bytes(const std::vector<unsigned char>& v) { return {v.begin(), v.end()}; }
  std::string m_dir;
};

using CaptureFiles = TempDir;

TEST_F(CaptureFiles, SimulatorFilesGiveTimesAndVoltsAsTheTextExportDoes) {
  std::vector<unsigned char> samples(2048);
  // A ramp whose byte value gives away its position: with two channels interleaved, CH1 takes the
  // even bytes and CH2 the odd ones, so a swap or a shift by one shows up in the volts.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<unsigned char>(i % 256);
  // Both forms are written under the same file name, so the reader has to tell them apart by their
  // contents.
  for (sim::Form form : {sim::Form::Plain, sim::Form::Packed}) {
    plot::Series s;
    std::string problem;
    const std::string path =
        Write("c.bin", Bytes(sim::EncodeCapture(form, samples.data(), 2048, 2, 100e6)));
    ASSERT_TRUE(plot::ReadCapture(path, s, problem)) << problem;
    ASSERT_EQ(s.channels.size(), 2u);
    ASSERT_EQ(s.timesUs.size(), 1024u);
    // 2048 bytes make 1024 pairs. Each channel gets half of 100 MS/s, which is 50 MS/s or 0.02 us
    // a sample, so the last time is 20.46 us.
    EXPECT_DOUBLE_EQ(s.timesUs[1023], 1023 * 0.02);  // 2 channels share 100 MS/s
    EXPECT_DOUBLE_EQ(s.channels[0].volts[0], -128 * 0.0768);
    EXPECT_DOUBLE_EQ(s.channels[1].volts[64], (129 - 128) * 0.0768);  // byte 129: CH2 of pair 64
  }
  plot::Series one;
  std::string problem;
  ASSERT_TRUE(plot::ReadCapture(
      Write("one.dso", Bytes(sim::EncodeCapture(sim::Form::Plain, samples.data(), 2048, 1, 50e6))),
      one, problem));
  ASSERT_EQ(one.channels.size(), 1u);
  ASSERT_EQ(one.timesUs.size(), 2048u);
  // One channel at 50 MS/s has the same 0.02 us step as two at 100 MS/s, but all 2048 bytes are
  // its samples, so the last time is 40.94 us.
  EXPECT_DOUBLE_EQ(one.timesUs[2047], 2047 * 0.02);

  // Faults of the file itself, as the simulator's reader names them, and a header of no use here.
  std::vector<unsigned char> flipped =
      sim::EncodeCapture(sim::Form::Plain, samples.data(), 2048, 2, 100e6);
  // One changed bit is enough, as the checksum in the file is still the one made for the original
  // samples.
  flipped[40] ^= 1;
  const std::vector<unsigned char> good =
      sim::EncodeCapture(sim::Form::Plain, samples.data(), 2048, 2, 100e6);
  const std::vector<unsigned char> cut(good.begin(), good.begin() + 100);
  // The first two cases damage the bytes of a sound file. The others are encoded without damage
  // but cannot be plotted: a frequency of 0 gives no time step, no samples give no trace, and 7
  // bytes leave one channel without its half of the last pair.
  const struct {
    std::string bytes;
    const char* problem;
  } cases[] = {
      {Bytes(flipped), "corrupted: the samples' CRC-32"},
      {Bytes(cut), "truncated"},
      {Bytes(sim::EncodeCapture(sim::Form::Packed, samples.data(), 2048, 2, 0)),
       "hardware frequency is not above 0 Hz"},
      {Bytes(sim::EncodeCapture(sim::Form::Plain, samples.data(), 0, 2, 100e6)), "0 sample bytes"},
      {Bytes(sim::EncodeCapture(sim::Form::Plain, samples.data(), 7, 2, 100e6)),
       "7 sample bytes, not a whole number of channel pairs"},
  };
  for (const auto& c : cases) {
    plot::Series s;
    EXPECT_FALSE(plot::ReadCapture(Write("bad.dso", c.bytes), s, problem)) << c.problem;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
  EXPECT_FALSE(plot::ReadCapture(m_dir + "/missing.txt", one, problem));
  EXPECT_EQ(problem, "cannot read it: No such file or directory");
  // A read that fails is not taken for an empty file.
  EXPECT_FALSE(plot::ReadCapture(m_dir, one, problem));
  // On Linux a directory can be opened for reading and the error comes from the read, so a check
  // of the open alone would miss this case.
  EXPECT_EQ(problem, "cannot read it: Is a directory");
}

TEST(PlotTicks, StepsOfOneTwoOrFiveCoverTheRange) {
  // The step is the smallest of 1, 2 or 5 times a power of ten that keeps the ticks inside the
  // range within `most`. For 0 to 20.46 with 11 allowed, a step of 1 would need 21 ticks, while 2
  // gives 0 to 20 in exactly 11. For 0 to 40.94, 2 is too fine as well, and 5 gives 9. The
  // decimals are those the step needs: 2 for 0.02.
  const struct {
    double low, high;
    int most;
    double first, step;
    int count, decimals;
  } cases[] = {
      {0, 20.46, 11, 0, 2, 11, 0},      {-2.8, 2.8, 9, -2, 1, 5, 0},
      {0, 40.94, 11, 0, 5, 9, 0},       {-0.07, 0.03, 9, -0.06, 0.02, 5, 2},
      {-10.6, 10.6, 9, -10, 5, 5, 0},   {0, 0.0007, 11, 0, 0.0001, 8, 4},
      {1000, 1000, 9, 1000, 0.2, 6, 1},  // no width: one unit above
  };
  for (const auto& c : cases) {
    const plot::Ticks t = plot::NiceTicks(c.low, c.high, c.most);
    EXPECT_NEAR(t.first, c.first, 1e-12) << c.low << " " << c.high;
    EXPECT_NEAR(t.step, c.step, 1e-12) << c.low << " " << c.high;
    EXPECT_EQ(t.count, c.count) << c.low << " " << c.high;
    EXPECT_EQ(t.decimals, c.decimals) << c.low << " " << c.high;
    EXPECT_LE(t.count, c.most);
    // The first tick may not lie before the range; the slack allows for rounding when the tick is
    // computed as a multiple of the step.
    EXPECT_GE(t.At(0), c.low - 1e-9);
  }
  // Rounded to two decimals this value is zero, and the label must then lose its minus sign
  // instead of reading "-0.00".
  EXPECT_EQ(plot::TickLabel(-0.0000001, 2), "0.00");
  EXPECT_EQ(plot::TickLabel(-2, 0), "-2");
  EXPECT_EQ(plot::TickLabel(0.06, 2), "0.06");
}

// A known capture: CH1 rises evenly from -1 V to 3 V, CH2 holds at -2 V.
plot::Series KnownSeries() {
  plot::Series s;
  std::string problem;
  const std::string text = TwoChannelText(
      1024, [](int i) { return -1 + 4.0 * i / 1023; }, [](int) { return -2.0; });
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
  // compile in a function that returns one. If the parse fails, the caller goes on with whatever
  // the Series holds.
  EXPECT_TRUE(plot::ParseCaptureText(text, s, problem)) << problem;
  return s;
}

TEST(PlotPicture, EachTraceLiesWhereItsVoltsAndTimesPutIt) {
  // The constructor leaves the pixels uninitialised, so PaintPlot has to paint the background
  // itself for the colour searches below to mean anything.
  QImage image(plot::kWidth, plot::kHeight, QImage::Format_RGB32);
  {
    // The inner block ends the painter before any pixel is read.
    QPainter painter(&image);
    plot::PaintPlot(painter, plot::kWidth, plot::kHeight, KnownSeries(), "known");
  }
  ASSERT_EQ(image.size(), QSize(1000, 600));
  const QRect area = plot::PlotArea(image.width(), image.height());
  ASSERT_TRUE(QRect(0, 0, 1000, 600).contains(area));
  // Lists the rows of column x whose colour matches exactly, from top to bottom: front() is the
  // upper edge of a trace and back() the lower one. Blended edge pixels do not match. Row numbers
  // grow downwards, so a higher voltage has a smaller row.
  auto rowsOf = [&](int x, const QColor& colour) {
    std::vector<int> rows;
    for (int y = area.top(); y <= area.bottom(); ++y)
      if (image.pixelColor(x, y) == colour) rows.push_back(y);
    return rows;
  };
  // The 0 V line: the row that is its colour across the whole area.
  int zero = -1;
  for (int y = area.top(); y <= area.bottom() && zero < 0; ++y) {
    int black = 0;
    for (int x = area.left(); x <= area.right(); ++x)
      black += image.pixelColor(x, y) == plot::kZeroLineColour;
    // Nine tenths of the width is enough, because the trace of CH1 crosses this line and hides
    // part of it.
    if (black > area.width() * 9 / 10) zero = y;
  }
  ASSERT_GE(zero, 0) << "no 0 V line";

  // CH2 at -2 V: one band below the 0 V line, at the same height in every column. CH1 climbs
  // from above CH2's band (at -1 V, half as far below 0 V) to well above the 0 V line, crossing
  // it a quarter of the way along.
  int ch2Row = -1, crossing = -1, previous = 1 << 30;
  for (int x = area.left() + 4; x <= area.right() - 4; x += 8) {
    const std::vector<int> ch2 = rowsOf(x, plot::kChannelColours[1]);
    ASSERT_FALSE(ch2.empty()) << "no CH2 at x " << x;
    if (ch2Row < 0) ch2Row = ch2.front();
    EXPECT_EQ(ch2.front(), ch2Row) << x;
    const std::vector<int> ch1 = rowsOf(x, plot::kChannelColours[0]);
    ASSERT_FALSE(ch1.empty()) << "no CH1 at x " << x;
    EXPECT_LE(ch1.front(), previous) << "CH1 does not rise at x " << x;
    previous = ch1.front();
    // The crossing is the first sampled column where the whole thickness of CH1 is above the 0 V
    // line. It comes out slightly late, by the line's thickness and the 8-pixel stride, which the
    // tolerance below has to cover.
    if (crossing < 0 && ch1.back() < zero) crossing = x;
  }
  EXPECT_GT(ch2Row, zero);
  const double fraction = double(crossing - area.left()) / area.width();
  // CH1 goes from -1 V to 3 V, a climb of 4 V, and reaches 0 V after 1 V of it: 1/4 of the width.
  // If no crossing was found, the fraction is negative and fails here.
  EXPECT_NEAR(fraction, 0.25, 0.02);
  // Volts to rows is linear: 3 V is 1.5 times as far above 0 V as -2 V is below it.
  const std::vector<int> end = rowsOf(area.right() - 2, plot::kChannelColours[0]);
  ASSERT_FALSE(end.empty());
  // Near the right edge CH1 is at about 3 V and CH2 at -2 V, so the distances from the 0 V line
  // compare as 3 / 2 = 1.5.
  EXPECT_NEAR(double(zero - end.front()) / (ch2Row - zero), 1.5, 0.05);
  // A grid line the colour of the grid somewhere in the area, and the legend's swatches outside it.
  bool grid = false;
  // A walk along one row near the top meets the vertical grid lines, so a single matching pixel is
  // enough.
  for (int x = area.left(); x <= area.right() && !grid; ++x)
    grid = image.pixelColor(x, area.top() + 3) == plot::kGridColour;
  EXPECT_TRUE(grid);
  for (const QColor& colour : plot::kChannelColours) {
    bool swatch = false;
    for (int y = 0; y < area.top() && !swatch; ++y)
      for (int x = 0; x < image.width() && !swatch; ++x) swatch = image.pixelColor(x, y) == colour;
    EXPECT_TRUE(swatch) << colour.name().toStdString();
  }
}

// Ranges at the edges of the doubles: drawn correctly, with both traces and numbers as labels,
// or refused with the axis named; never undefined behaviour (the sanitizer build checks that).
TEST(PlotPicture, DegenerateRangesAreDrawnOrRefusedWithTheReason) {
  // `refused` is how the message must begin. Steps of 5e-324 or of one ulp leave no double between
  // the two times for a tick to stand on. From -1.7e308 to 1.7e308 the width is 3.4e308, more than
  // the largest double of about 1.8e308, so a plain high - low would be infinite; such ranges must
  // still be drawn.
  const struct {
    const char* what;
    std::vector<double> times, volts;
    const char* refused;  // null: drawn
  } cases[] = {
      {"times 5e-324 us apart", {0, 5e-324}, {1, -1}, "the time axis from 0 to"},
      {"times one ulp apart near 1e300",
       {1e300, std::nextafter(1e300, 2e300)},
       {1, -1},
       "the time axis from"},
      {"times near the largest double", {1.7e308, 1.75e308}, {1, -1}, nullptr},
      {"times across every double", {-1.7e308, 1.7e308}, {1, -1}, nullptr},
      {"one time only", {4e307}, {2}, nullptr},
      {"volts of 1e64", {0, 1}, {1e64, -3e64}, nullptr},
      {"volts across every double", {0, 1}, {1.7e308, -1.7e308}, nullptr},
  };
  for (const auto& c : cases) {
    plot::Series series;
    series.timesUs = c.times;
    series.channels = {{"CH1", c.volts}};
    std::string problem;
    const bool drawable = plot::CheckDrawable(series, problem);
    if (c.refused != nullptr) {
      EXPECT_FALSE(drawable) << c.what;
      // rfind with position 0 looks at the start of the string alone, so this tests for a prefix.
      EXPECT_EQ(problem.rfind(c.refused, 0), 0u) << c.what << ": " << problem;
      // A refused series is never painted: CheckDrawable has to say yes before PaintPlot is
      // called.
      continue;
    }
    ASSERT_TRUE(drawable) << c.what << ": " << problem;
    QImage image(plot::kWidth, plot::kHeight, QImage::Format_RGB32);
    {
      QPainter painter(&image);
      plot::PaintPlot(painter, plot::kWidth, plot::kHeight, series, c.what);
    }
    const QRect area = plot::PlotArea(image.width(), image.height());
    int trace = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        trace += image.pixelColor(x, y) == plot::kChannelColours[0] ? 1 : 0;
    EXPECT_GT(trace, 0) << c.what << ": no trace drawn";
    for (const plot::Range& range : {plot::TimeRange(series), plot::VoltRange(series)}) {
      const plot::Ticks ticks = plot::NiceTicks(range.low, range.high, 11);
      EXPECT_GE(ticks.count, 1) << c.what;
      for (int i = 0; i < ticks.count; ++i) {
        const std::string label = plot::TickLabel(ticks.At(i), ticks.decimals);
        EXPECT_EQ(label.find('?'), std::string::npos) << c.what;
        // A label must read back as zero exactly when its tick is zero. A tick of 4e307 printed as
        // 0 would fail, and so would a zero tick printed as a tiny number. Anything under 1e-300
        // counts as zero, to allow for rounding.
        EXPECT_EQ(std::strtod(label.c_str(), nullptr) == 0, std::fabs(ticks.At(i)) < 1e-300)
            << c.what << ": " << label;
      }
    }
  }
  // Very large values switch to an exponent, with no padding zeros even when decimals are asked
  // for, so labels stay short instead of running to hundreds of digits.
  EXPECT_EQ(plot::TickLabel(1e64, 0), "1e+64");
  EXPECT_EQ(plot::TickLabel(-2.5e300, 3), "-2.5e+300");
}

TEST(PlotPicture, TheDrawingIsWellFormedXmlWithOnePathPerChannel) {
  QBuffer svg;
  svg.open(QIODevice::WriteOnly);
  {
    // The painter is declared after the generator and so is destroyed first, which finishes the
    // drawing. The XML is complete in the buffer only after this block.
    QSvgGenerator generator;
    generator.setOutputDevice(&svg);
    generator.setSize(QSize(plot::kWidth, plot::kHeight));
    QPainter painter(&generator);
    // The title holds the characters that XML reserves, so a title written without escaping would
    // break the parse below.
    plot::PaintPlot(painter, plot::kWidth, plot::kHeight, KnownSeries(), "known <&> \"title\"");
  }
  QXmlStreamReader xml(svg.data());
  std::map<std::string, int> pathsByStroke;
  // A stack of the stroke in force at each open element. The empty string at the bottom keeps
  // back() valid for the root element.
  std::vector<std::string> strokes{""};
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      const std::string stroke = xml.attributes().value("stroke").toString().toStdString();
      // An element without a stroke of its own takes its parent's, as SVG does. A path inside a
      // group with the colour of CH1 is therefore counted for CH1. One entry is pushed for each
      // start and popped at each end.
      strokes.push_back(stroke.empty() ? strokes.back() : stroke);
      if (xml.name() == QLatin1String("path")) ++pathsByStroke[strokes.back()];
    } else if (xml.isEndElement()) {
      strokes.pop_back();
    }
  }
  // atEnd() is also true after a parse error, so the loop ends on malformed XML as well, and this
  // check tells the two apart.
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString() << " at line "
                               << xml.lineNumber();
  // Comparing whole maps also rules out paths of any other stroke, so a grid or frame drawn as a
  // path would fail here.
  EXPECT_EQ(pathsByStroke,
            (std::map<std::string, int>{{plot::kChannelColours[0].name().toStdString(), 1},
                                        {plot::kChannelColours[1].name().toStdString(), 1}}));
}

// A capture the simulator wrote (default settings, first read) in both forms, and its picture as
// drawn when it was kept.
std::string Fixture(const char* name) { return std::string(FIXTURES) + "/" + name; }

TEST(SimulatorCapture, BothFormsReadAlikeAndDrawTheKeptPicture) {
  plot::Series text, packed;
  std::string problem;
  ASSERT_TRUE(plot::ReadCapture(Fixture("simulator-capture.txt"), text, problem)) << problem;
  ASSERT_TRUE(plot::ReadCapture(Fixture("simulator-capture.dsz"), packed, problem)) << problem;
  ASSERT_EQ(text.timesUs.size(), 1024u);
  ASSERT_EQ(packed.timesUs.size(), 1024u);
  ASSERT_EQ(text.channels.size(), 2u);
  ASSERT_EQ(packed.channels.size(), 2u);
  for (size_t i = 0; i < 1024; ++i) {
    EXPECT_NEAR(text.timesUs[i], packed.timesUs[i], 1e-9) << i;
    // The text holds the volts to 3 decimals.
    for (size_t c = 0; c < 2; ++c)
      EXPECT_NEAR(text.channels[c].volts[i], packed.channels[c].volts[i], 0.0005) << c << " " << i;
  }

  QImage image(plot::kWidth, plot::kHeight, QImage::Format_RGB32);
  {
    QPainter painter(&image);
    plot::PaintPlot(painter, plot::kWidth, plot::kHeight, packed, "simulator-capture.dsz");
  }
  const QImage kept(QString::fromStdString(Fixture("simulator-capture.png")));
  ASSERT_EQ(kept.size(), image.size());
  // Inside the plot area there is no text, so every pixel is the same wherever it is drawn.
  const QRect area = plot::PlotArea(image.width(), image.height());
  // QImage counts images of different pixel formats as unequal, and the loaded PNG may not be
  // RGB32, so it is converted first.
  EXPECT_EQ(image.copy(area), kept.copy(area).convertToFormat(image.format()));
}

// The program itself: what it writes, what it refuses, and its exit status.
class Program : public TempDir {
 protected:
  // The arguments go through the shell as one string, so callers put quotes around paths. The
  // result is the exit status, or -1 if the shell did not exit normally. What the program writes
  // to standard output is dropped.
  int Run(const std::string& args, std::string* err = nullptr) const {
    const std::string errFile = m_dir + "/stderr";
    const int status =
        std::system(("'" CAPTURE_PLOT "' " + args + " >/dev/null 2>'" + errFile + "'").c_str());
    if (err != nullptr) {
      std::ifstream in(errFile);
      err->assign(std::istreambuf_iterator<char>(in), {});
    }
    // Removed before returning, so that Entries() lists what the test and the program left and not
    // this helper's file.
    std::remove(errFile.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool Exists(const std::string& name) const {
    struct stat st {};
    return stat((m_dir + "/" + name).c_str(), &st) == 0;
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to be compared with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Head(const std::string& name, size_t n) const {
    std::ifstream in(m_dir + "/" + name, std::ios::binary);
    std::string head(n, '\0');
    in.read(head.data(), static_cast<std::streamsize>(n));
    // Cut to what was really read: a short file gives a short string and a missing one an empty
    // string, not one padded with zero bytes.
    return head.substr(0, static_cast<size_t>(in.gcount()));
  }
};

TEST_F(Program, WritesPngByDefaultAndSvgWhenAsked) {
  Write("capture.txt",
        TwoChannelText(
            1024, [](int i) { return std::sin(i / 50.0); }, [](int) { return 0.5; }));
  // Without -o the picture's name is the capture's whole name with .png added, so capture.txt
  // gives capture.txt.png.
  EXPECT_EQ(Run("'" + m_dir + "/capture.txt'"), 0);
  QImage png(QString::fromStdString(m_dir + "/capture.txt.png"));
  EXPECT_EQ(png.size(), QSize(1000, 600));
  // The capitals check that the ending selects the format whatever its case.
  EXPECT_EQ(Run("'" + m_dir + "/capture.txt' -o '" + m_dir + "/plot.SVG'"), 0);
  EXPECT_EQ(Head("plot.SVG", 5), "<?xml");
  // Nothing is left beside the pictures but the pictures (no temporary).
  EXPECT_EQ(Entries(), (std::vector<std::string>{"capture.txt", "capture.txt.png", "plot.SVG"}));
}

TEST_F(Program, RefusesWithStatusTwoAndWritesNothing) {
  Write("bad.txt", "Time(us)\tCH1(V)\r\n0.000\t0.077\r\n0.010\tzero\r\n");
  Write("good.txt", "Time(us)\tCH1(V)\r\n0.000\t0.077\r\n");
  // Nobody ever writes to this FIFO. An ordinary open for reading would wait for a writer without
  // end and hang the test, so the program has to notice and refuse.
  ASSERT_EQ(mkfifo((m_dir + "/fifo").c_str(), 0600), 0);
  const std::vector<unsigned char> slow(2048, 128);
  // 5e-324 is the smallest double above 0, so it passes a test for a positive frequency, but its
  // sample time, 1 / 5e-324, is beyond the largest double. The message prints the same value with
  // more digits, as 4.94...e-324.
  const std::vector<unsigned char> dso =
      sim::EncodeCapture(sim::Form::Plain, slow.data(), 2048, 1, 5e-324);
  Write("slow.dso", std::string(dso.begin(), dso.end()));
  std::string err;
  EXPECT_EQ(Run("'" + m_dir + "/bad.txt' -o '" + m_dir + "/out.png'", &err), 2);
  EXPECT_NE(
      err.find("bad.txt: line 3: field 2 (CH1 volts): expected a finite number, found \"zero\""),
      std::string::npos)
      << err;
  EXPECT_FALSE(Exists("out.png"));
  EXPECT_FALSE(Exists("bad.txt.png"));

  const struct {
    std::string args;
    const char* message;
  } usage[] = {
      {"", "no capture file given"},
      {"'" + m_dir + "/good.txt' -o '" + m_dir + "/out.jpg'", "must end in .png or .svg"},
      {"'" + m_dir + "/good.txt' -o", "-o needs the name"},
      {"--size 3 '" + m_dir + "/good.txt'", "unknown option '--size'"},
      {"'" + m_dir + "/good.txt' '" + m_dir + "/bad.txt'", "one capture file at a time"},
      {"'" + m_dir + "/none.txt'", "none.txt: cannot read it: No such file or directory"},
      {"/dev/zero", "/dev/zero: cannot read it: larger than any file of its kind"},
      {"'" + m_dir + "/fifo'", "fifo: cannot read it: it is a FIFO with no writer"},
      {"'" + m_dir + "/slow.dso'",
       "slow.dso: the header's hardware frequency of 4.9406564584124654e-324 Hz"},
  };
  for (const auto& u : usage) {
    EXPECT_EQ(Run(u.args, &err), 2) << u.args;
    EXPECT_NE(err.find(u.message), std::string::npos) << err;
  }
  // The same four inputs as before the runs: no refusal left a picture, whole or partial, or a
  // temporary file.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"bad.txt", "fifo", "good.txt", "slow.dso"}));
  EXPECT_EQ(Run("--help", &err), 0);
}

// The command line as getopt_long reads it: "--" ends the options, so a file whose name starts
// with '-' can be drawn; -o may come after the file; --version prints the version.
TEST_F(Program, TakesTheCommandLineAsGetoptLongDoes) {
  Write("-dash.txt", "Time(us)\tCH1(V)\r\n0.000\t0.077\r\n1.000\t0.154\r\n");
  std::string err;
  EXPECT_EQ(Run("'" + m_dir + "/-dash.txt'", &err), 0) << err;
  EXPECT_TRUE(Exists("-dash.txt.png"));
  char* previous = getcwd(nullptr, 0);
  ASSERT_NE(previous, nullptr);
  // From inside the directory the bare name starts with '-', which the full path above did not.
  // The directory belongs to the whole process and is inherited by the program, so it must be put
  // back. Up to that point the checks are EXPECTs, so a failing one does not skip the restore.
  ASSERT_EQ(chdir(m_dir.c_str()), 0);
  EXPECT_EQ(Run("-- -dash.txt -o out.svg", &err), 2) << "after --, -o is a second file";
  EXPECT_EQ(Run("-o out.svg -- -dash.txt", &err), 0) << err;
  EXPECT_TRUE(Exists("out.svg"));
  EXPECT_EQ(Run("-dash.txt", &err), 2) << "without --, an option";
  EXPECT_NE(err.find("unknown option '-d'"), std::string::npos) << err;
  EXPECT_EQ(Run("--version", &err), 0);
  EXPECT_EQ(Run("--output long.svg -- -dash.txt", &err), 0) << err;
  EXPECT_TRUE(Exists("long.svg")) << "-o's long form";
  EXPECT_EQ(chdir(previous), 0);
  std::free(previous);
  // Its options are one table: the manual page describes the ones the help lists.
  const Ran help = RunShell("'" CAPTURE_PLOT "' --help");
  EXPECT_EQ(help.status, 0);
  // Both sides are read from their sources, the manual page and the help output, so an option
  // added to one and not to the other fails here.
  EXPECT_EQ(OptionsOfManual(PLOT_MANUAL), OptionsOfHelp(help.out)) << help.out;
}

TEST_F(Program, APictureThatCannotBeWrittenIsStatusOne) {
  Write("good.txt", "Time(us)\tCH1(V)\r\n0.000\t0.077\r\n");
  ASSERT_EQ(mkfifo((m_dir + "/fifo").c_str(), 0600), 0);
  const std::vector<unsigned char> slow(2048, 128);
  const std::vector<unsigned char> dso =
      sim::EncodeCapture(sim::Form::Plain, slow.data(), 2048, 1, 5e-324);
  Write("slow.dso", std::string(dso.begin(), dso.end()));
  std::string err;
  // The capture itself is good and the output's folder does not exist, so the failure lies in
  // writing. That is status 1, where bad input or usage is status 2.
  EXPECT_EQ(Run("'" + m_dir + "/good.txt' -o '" + m_dir + "/no-such-dir/out.png'", &err), 1);
  EXPECT_NE(err.find("cannot write " + m_dir + "/no-such-dir/out.png"), std::string::npos) << err;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Painting needs fonts but no screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The platform is chosen while this object is constructed, so the variable has to be set before
  // it. The object lives until the tests are done, as drawing text with QPainter needs a running
  // QGuiApplication.
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
