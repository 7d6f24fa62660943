// What the harness's hot paths cost, each against its baseline in the same run: the formatter per
// value class against the C library's snprintf, the whole "capture.txt" against the floor (a
// temporary, one write of the finished bytes, fsync, rename) and against fprintf exports, and how
// long a message box of a megabyte takes to appear. The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "capture/Capture.h"
#include "capture/Export.h"
#include "framework/Format.h"
#include "framework/QtBridge.h"

namespace {

// ---- The formatter, per class of value ----

struct ValueClass {
  const char* name;
  int decimals;
  std::vector<double> values;
};

std::vector<ValueClass> ValueClasses() {
  std::mt19937_64 random(10);
  std::vector<ValueClass> classes = {{"sample_times", 3, {}},
                                     {"volts", 3, {}},
                                     {"tiny", 3, {}},
                                     {"subnormal", 3, {}},
                                     {"huge", 1, {}},
                                     {"tie_at_17th_digit", 2, {}},
                                     {"tie_at_last_decimal", 0, {}},
                                     {"near_tie_18th_digit_5", 3, {}}};
  for (int i = 0; i < 1024; ++i) {
    classes[0].values.push_back(i * 0.02);
    classes[1].values.push_back((i % 256 - 128) * 0.0768);
    classes[2].values.push_back(1e-300 * (1 + i * 1e-3));
    classes[3].values.push_back(std::ldexp(static_cast<double>(i + 1), -1074));
    classes[4].values.push_back(1e300 * (1 + i * 1e-3));
    // 15 integer digits and .625-like fractions: 18 digits ending in 5, exactly; with 2 decimals
    // the two 17-digit candidates print differently, so every one asks the exact question.
    classes[5].values.push_back(123456789012345.625 + 0.125 * 8 * (i % 512));
    classes[6].values.push_back(static_cast<double>(i) + 0.5);
    char text[40];
    std::snprintf(
        text, sizeof text, "%llu5e-%d",
        static_cast<unsigned long long>(random() % 100000000000000000ull) | 10000000000000000ull,
        14);
    classes[7].values.push_back(std::strtod(text, nullptr));
  }
  return classes;
}

// Ours as the export uses it, into a buffer, as to_chars and snprintf write.
void FormatOurs(benchmark::State& state, const ValueClass* c) {
  char out[512];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(AfxFixedInto(out, sizeof out, c->values[i++ & 1023], c->decimals));
    benchmark::DoNotOptimize(out);
  }
}

void FormatSnprintf(benchmark::State& state, const ValueClass* c) {
  char out[512];
  size_t i = 0;
  for (auto _ : state) {
    std::snprintf(out, sizeof out, "%.*f", c->decimals, c->values[i++ & 1023]);
    benchmark::DoNotOptimize(out);
  }
}

// The exactly rounding state of the art: the same conversion through std::to_chars.
void FormatToChars(benchmark::State& state, const ValueClass* c) {
  char out[512];
  size_t i = 0;
  for (auto _ : state) {
    const auto result = std::to_chars(out, out + sizeof out, c->values[i++ & 1023],
                                      std::chars_format::fixed, c->decimals);
    benchmark::DoNotOptimize(result.ptr);
  }
}

void VoltsOfACount(benchmark::State& state) {
  unsigned char count = 0;
  for (auto _ : state) benchmark::DoNotOptimize(VoltsText(count++).data());
}
BENCHMARK(VoltsOfACount);

// ---- The whole export ----

int TwoChannels() { return 2; }
int OneChannel() { return 1; }
double SampleTime(int i) { return i * 0.02; }

class ExportDirectory {
 public:
  ExportDirectory() {
    char pattern[] = "/tmp/harness-bench-XXXXXX";
    if (mkdtemp(pattern) != nullptr) m_dir = pattern;
    for (int i = 0; i < kCaptureBytes; ++i) CaptureBuffer[i] = static_cast<unsigned char>(i * 7);
  }
  ~ExportDirectory() {
    if (!m_dir.empty()) std::system(("rm -rf " + m_dir).c_str());
  }
  std::string Path(const char* name) const { return m_dir + "/" + name; }
  bool Ok() const { return !m_dir.empty(); }

 private:
  std::string m_dir;
};

void ExportWith(benchmark::State& state, io::TemporaryKind kind) {
  ExportDirectory dir;
  const std::string file = dir.Path("capture.txt");
  auto channels = state.range(0) == 2 ? &TwoChannels : &OneChannel;
  for (auto _ : state)
    if (!WriteCaptureText(file.c_str(), CaptureBuffer, channels, &SampleTime, kind))
      state.SkipWithError("write failed");
}

// The export as the dialog makes it: an unnamed temporary, named once complete.
void ExportOurs(benchmark::State& state) { ExportWith(state, io::TemporaryKind::Unnamed); }
// The same through a named temporary, as on a file system without unnamed ones: what the naming
// of a complete unnamed file (linkat) costs beside a plain create.
void ExportOursNamedTemporary(benchmark::State& state) {
  ExportWith(state, io::TemporaryKind::Named);
}

// The floor: the finished bytes, written once to a temporary, synced and renamed.
bool WriteFloor(const std::string& bytes, const std::string& temporary, const std::string& file) {
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  const bool written =
      fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  const bool synced = written && fsync(fd) == 0;
  return fd >= 0 && close(fd) == 0 && synced && std::rename(temporary.c_str(), file.c_str()) == 0;
}

std::string FinishedBytes(const std::string& file, int (*channels)()) {
  WriteCaptureText(file.c_str(), CaptureBuffer, channels, &SampleTime);
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void ExportFloor(benchmark::State& state) {
  ExportDirectory dir;
  const std::string file = dir.Path("capture.txt"), temporary = dir.Path("capture.txt.tmp");
  const std::string bytes = FinishedBytes(file, state.range(0) == 2 ? &TwoChannels : &OneChannel);
  for (auto _ : state)
    if (!WriteFloor(bytes, temporary, file)) state.SkipWithError("write failed");
}

// Wall and CPU time of one call.
struct Spent {
  double wall = 0, cpu = 0;  // microseconds
};
template <typename Call>
Spent Timed(Call call) {
  timespec wall0{}, cpu0{}, wall1{}, cpu1{};
  clock_gettime(CLOCK_MONOTONIC, &wall0);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
  call();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
  clock_gettime(CLOCK_MONOTONIC, &wall1);
  auto us = [](const timespec& a, const timespec& b) {
    return static_cast<double>(b.tv_sec - a.tv_sec) * 1e6 +
           static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e3;
  };
  return {us(wall0, wall1), us(cpu0, cpu1)};
}

// The export and the floor in turn, in the same directory, so that both meet the same disk: the
// ratio of their CPU times is the export's own cost, which fsync's latency does not decide.
void ExportAgainstFloor(benchmark::State& state) {
  ExportDirectory dir;
  const std::string ours = dir.Path("capture.txt"), floor = dir.Path("floor.txt");
  const std::string temporary = dir.Path("floor.txt.tmp");
  auto channels = state.range(0) == 2 ? &TwoChannels : &OneChannel;
  const std::string bytes = FinishedBytes(floor, channels);
  Spent export_, floor_;
  for (auto _ : state) {
    const Spent a = Timed([&] {
      if (!WriteCaptureText(ours.c_str(), CaptureBuffer, channels, &SampleTime))
        state.SkipWithError("write failed");
    });
    const Spent b = Timed([&] {
      if (!WriteFloor(bytes, temporary, floor)) state.SkipWithError("write failed");
    });
    export_.wall += a.wall;
    export_.cpu += a.cpu;
    floor_.wall += b.wall;
    floor_.cpu += b.cpu;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["export_cpu_us"] = export_.cpu / n;
  state.counters["floor_cpu_us"] = floor_.cpu / n;
  state.counters["export_wall_us"] = export_.wall / n;
  state.counters["floor_wall_us"] = floor_.wall / n;
  state.counters["cpu_ratio"] = floor_.cpu > 0 ? export_.cpu / floor_.cpu : 0;
  state.counters["wall_ratio"] = floor_.wall > 0 ? export_.wall / floor_.wall : 0;
}

void FprintfLines(std::FILE* stream, bool pairs) {
  const int lines = pairs ? kCaptureBytes / 2 : kCaptureBytes;
  std::fputs(pairs ? "Time(us)\tCH1(V)\tCH2(V)\r\n" : "Time(us)\tCH1(V)\r\n", stream);
  for (int i = 0; i < lines; ++i) {
    if (pairs) {
      std::fprintf(stream, "%.3f\t%.3f\t%.3f\r\n", SampleTime(i),
                   VoltsOfCount(CaptureBuffer[2 * i]), VoltsOfCount(CaptureBuffer[2 * i + 1]));
    } else {
      std::fprintf(stream, "%.3f\t%.3f\r\n", SampleTime(i), VoltsOfCount(CaptureBuffer[i]));
    }
  }
}

// An fprintf export as durable as ours: a temporary, synced, then renamed.
void ExportFprintfDurable(benchmark::State& state) {
  ExportDirectory dir;
  const std::string file = dir.Path("capture.txt"), temporary = dir.Path("capture.txt.tmp");
  for (auto _ : state) {
    std::FILE* stream = std::fopen(temporary.c_str(), "w");
    FprintfLines(stream, state.range(0) == 2);
    if (std::fflush(stream) != 0 || fsync(fileno(stream)) != 0 || std::fclose(stream) != 0 ||
        std::rename(temporary.c_str(), file.c_str()) != 0)
      state.SkipWithError("write failed");
  }
}

// A plain fprintf export: the file opened, written and closed, nothing synced.
void ExportFprintfPlain(benchmark::State& state) {
  ExportDirectory dir;
  const std::string file = dir.Path("capture.txt");
  for (auto _ : state) {
    std::FILE* stream = std::fopen(file.c_str(), "w");
    FprintfLines(stream, state.range(0) == 2);
    if (std::fclose(stream) != 0) state.SkipWithError("write failed");
  }
}

BENCHMARK(ExportOurs)->Arg(2)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(ExportOursNamedTemporary)->Arg(2)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(ExportFloor)->Arg(2)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(ExportAgainstFloor)->Arg(2)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(ExportFprintfDurable)->Arg(2)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(ExportFprintfPlain)->Arg(2)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---- Message boxes ----

// From the call to a message box until it has been shown and painted, for texts a hostile library
// could hand over: the box must appear within a second whatever the text, up to 8 MB, and the time
// must grow with the size without a step (64 KiB and one character more cost alike).
std::string BoxTextOf(int64_t kind, size_t size) {
  std::string text;
  switch (kind) {
    case 0:  // one line, no blanks
      text.assign(size, 'M');
      break;
    case 1:  // words
      while (text.size() < size) text += "word ";
      break;
    case 2:  // short lines
      while (text.size() < size) text += "line " + std::to_string(text.size()) + "\r\n";
      break;
    default:  // empty lines
      text.assign(size, '\n');
      break;
  }
  text.resize(size);
  return text;
}

void MessageBoxOfText(benchmark::State& state) {
  const std::string text = BoxTextOf(state.range(0), static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    QTimer::singleShot(0, [] {
      if (QWidget* box = QApplication::activeModalWidget()) {
        box->repaint();
        box->close();
      }
    });
    AfxMessageBox(text.c_str());
  }
  state.SetBytesProcessed(state.iterations() * state.range(1));
}
BENCHMARK(MessageBoxOfText)
    ->ArgNames({"kind", "bytes"})
    ->ArgsProduct({{0, 1, 2, 3}, {64 * 1024, 64 * 1024 + 1, 1 << 20, 4 << 20, 8 << 20}})
    ->Unit(benchmark::kMillisecond);

// ---- Ratios ----

// The console's report, and each run's time kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // One run's time, or with repetitions their median, which the noise of fsync needs.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        Keep(name, run);
        m_median.insert(name);
      } else if (run.run_type == Run::RT_Iteration && m_median.count(name) == 0) {
        Keep(name, run);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio(const std::string& what, const std::string& ours, const std::string& base,
                  double target) const {
    auto a = m_times.find(ours), b = m_times.find(base);
    if (a == m_times.end() || b == m_times.end() || b->second <= 0) return;
    Print(what, a->second / b->second, target);
  }
  // The slowest of the runs whose names start with `prefix`, against a bound in their unit.
  void PrintSlowest(const std::string& what, const std::string& prefix, double most) const {
    double slowest = -1;
    std::string which;
    for (const auto& [name, time] : m_times)
      if (name.rfind(prefix, 0) == 0 && time > slowest) {
        slowest = time;
        which = name;
      }
    if (slowest < 0) return;
    std::printf("  %-56s %6.0f ms (%s; target at most %.0f ms: %s)\n", what.c_str(), slowest,
                which.c_str(), most, slowest <= most ? "met" : "NOT met");
  }
  // A ratio a benchmark counted itself.
  void PrintCounted(const std::string& what, const std::string& run, double target) const {
    if (auto found = m_counted.find(run); found != m_counted.end())
      Print(what, found->second, target);
  }

 private:
  void Keep(const std::string& name, const Run& run) {
    m_times[name] = run.GetAdjustedRealTime();
    for (const auto& [counter, value] : run.counters)
      if (counter.find("ratio") != std::string::npos) m_counted[name + ":" + counter] = value;
  }
  static void Print(const std::string& what, double ratio, double target) {
    if (target <= 0) {
      std::printf("  %-56s %6.2fx\n", what.c_str(), ratio);
    } else {
      std::printf("  %-56s %6.2fx  (target at most %.1fx: %s)\n", what.c_str(), ratio, target,
                  ratio <= target ? "met" : "NOT met");
    }
  }

  std::map<std::string, double> m_times;
  std::map<std::string, double> m_counted;
  std::set<std::string> m_median;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  AfxRuntime runtime(argc, argv);
  static const std::vector<ValueClass> classes = ValueClasses();
  for (const ValueClass& c : classes) {
    benchmark::RegisterBenchmark((std::string("FormatOurs/") + c.name).c_str(), FormatOurs, &c);
    benchmark::RegisterBenchmark((std::string("FormatSnprintf/") + c.name).c_str(), FormatSnprintf,
                                 &c);
    benchmark::RegisterBenchmark((std::string("FormatToChars/") + c.name).c_str(), FormatToChars,
                                 &c);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (ours / baseline, real time, this run):\n");
  for (const ValueClass& c : classes) {
    const bool hot = std::string(c.name) == "sample_times" || std::string(c.name) == "volts";
    reporter.PrintRatio(std::string("formatter, ") + c.name + " / to_chars",
                        std::string("FormatOurs/") + c.name, std::string("FormatToChars/") + c.name,
                        hot ? 0.5 : 1.5);
    reporter.PrintRatio(std::string("formatter, ") + c.name + " / snprintf",
                        std::string("FormatOurs/") + c.name,
                        std::string("FormatSnprintf/") + c.name, 0);
  }
  for (const char* layout : {"2", "1"}) {
    const std::string suffix = std::string("/") + layout;
    const std::string name = std::string("export, ") + layout + " channel(s)";
    reporter.PrintCounted(name + " / floor, CPU time, paired",
                          "ExportAgainstFloor" + suffix + ":cpu_ratio", 1.5);
    reporter.PrintCounted(name + " / floor, wall time, paired",
                          "ExportAgainstFloor" + suffix + ":wall_ratio", 0);
    reporter.PrintRatio(name + " / floor, wall time", "ExportOurs" + suffix, "ExportFloor" + suffix,
                        0);
    reporter.PrintRatio(name + ", named temporary / floor", "ExportOursNamedTemporary" + suffix,
                        "ExportFloor" + suffix, 0);
    reporter.PrintRatio(name + " / fprintf durable", "ExportOurs" + suffix,
                        "ExportFprintfDurable" + suffix, 1.0);
    reporter.PrintRatio(name + " / fprintf plain", "ExportOurs" + suffix,
                        "ExportFprintfPlain" + suffix, 0);
  }
  reporter.PrintSlowest("message box, slowest text up to 8 MB", "MessageBoxOfText/", 1000);
  benchmark::Shutdown();
  return 0;
}
