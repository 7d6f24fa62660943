// What the text export costs: one time value per line through the exact formatter, the volts of
// a count from its table, and a whole "capture.txt".
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <string>

#include "capture/Capture.h"
#include "capture/Export.h"
#include "framework/Format.h"
#include "framework/QtBridge.h"
#include "instrument/InstrumentLibrary.h"

namespace {

void FixedTimeValues(benchmark::State& state) {
  std::string out;
  int i = 0;
  for (auto _ : state) {
    out.clear();
    AfxAppendFixed(out, (i++ & 2047) * 0.02, 3);  // the simulator's sample times
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(FixedTimeValues);

// Values whose 18th digit is 5 take the exact big-integer expansion.
void FixedExactPath(benchmark::State& state) {
  const double value = state.range(0) == 0 ? 1234567890123456.25 : 1e-300;
  std::string out;
  for (auto _ : state) {
    out.clear();
    AfxAppendFixed(out, value, 3);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(FixedExactPath)->Arg(0)->Arg(1);

void VoltsOfACount(benchmark::State& state) {
  unsigned char count = 0;
  for (auto _ : state) benchmark::DoNotOptimize(VoltsText(count++).data());
}
BENCHMARK(VoltsOfACount);

int TwoChannels() { return 2; }
int OneChannel() { return 1; }
double SampleTime(int i) { return i * 0.02; }

void WholeCaptureText(benchmark::State& state) {
  char dir[] = "/tmp/harness-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string file = std::string(dir) + "/capture.txt";
  for (int i = 0; i < kCaptureBytes; ++i) CaptureBuffer[i] = static_cast<unsigned char>(i);
  for (auto _ : state) {
    if (WriteCaptureText(file.c_str(), CaptureBuffer,
                         state.range(0) == 2 ? &TwoChannels : &OneChannel, &SampleTime) != 0)
      state.SkipWithError("write failed");
  }
  unlink(file.c_str());
  rmdir(dir);
}
BENCHMARK(WholeCaptureText)->Arg(2)->Arg(1)->Unit(benchmark::kMicrosecond);

// From the call to a message box until it has been shown and painted, for texts a hostile library
// could hand over: the box must appear within a second whatever the text.
void MessageBoxOfAMegabyte(benchmark::State& state) {
  std::string text;
  switch (state.range(0)) {
    case 0:  // one line, no blanks
      text.assign(1000000, 'M');
      break;
    case 1:  // words
      while (text.size() < 1000000) text += "word ";
      break;
    case 2:  // short lines
      while (text.size() < 1000000) text += "line " + std::to_string(text.size()) + "\r\n";
      break;
    default:  // empty lines
      text.assign(1000000, '\n');
      break;
  }
  for (auto _ : state) {
    QTimer::singleShot(0, [] {
      if (QWidget* box = QApplication::activeModalWidget()) {
        box->repaint();
        box->close();
      }
    });
    AfxMessageBox(text.c_str());
  }
}
BENCHMARK(MessageBoxOfAMegabyte)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  AfxRuntime runtime(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
