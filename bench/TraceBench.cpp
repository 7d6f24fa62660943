// What a traced call costs against its floor, in the same run: the same call made directly to the
// library under test, plus one write of a line of the length the tracer wrote, to the same kind of
// file. The tracer is loaded as a tester loads it, ahead of the simulator; this program links no
// instrument library of its own, so that the tracer's functions are the ones it calls.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "instrument/InstrumentLibrary.h"

namespace {

constexpr int kBatch = 200;

struct Libraries {
  void* tracer = nullptr;
  void* simulator = nullptr;
  int floorFd = -1;
  std::string trace;
  Libraries() {
    char folder[] = "/tmp/trace-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    trace = std::string(folder) + "/calls.log";
    setenv("VARNIK_TRACE_LIB", SIMULATOR_PATH, 1);
    setenv("VARNIK_TRACE_FILE", trace.c_str(), 1);
    setenv("VARNIK_SIM", "control=off", 1);
    tracer = dlopen(TRACER_PATH, RTLD_NOW | RTLD_LOCAL);
    simulator = dlopen(SIMULATOR_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    floorFd = open((std::string(folder) + "/floor.log").c_str(),
                   O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // Open, so that a read takes a capture as in a session.
    if (simulator != nullptr)
      if (auto open = reinterpret_cast<decltype(&USB_Open)>(dlsym(simulator, "USB_Open")))
        open(nullptr, 0);
  }
  static Libraries& Get() {
    static Libraries libraries;
    return libraries;
  }
  off_t TraceSize() const {
    struct stat st {};
    return stat(trace.c_str(), &st) == 0 ? st.st_size : 0;
  }
};

template <typename Call>
double BatchNs(Call call) {
  timespec a{}, b{};
  clock_gettime(CLOCK_MONOTONIC, &a);
  for (int i = 0; i < kBatch; ++i) call(i);
  clock_gettime(CLOCK_MONOTONIC, &b);
  return static_cast<double>(b.tv_sec - a.tv_sec) * 1e9 +
         static_cast<double>(b.tv_nsec - a.tv_nsec);
}

// Batches of traced calls and of their floor in turn; the ratio of their times.
template <typename Function, typename Invoke>
void AgainstFloor(benchmark::State& state, const char* name, Invoke invoke) {
  Libraries& l = Libraries::Get();
  auto traced = l.tracer != nullptr ? reinterpret_cast<Function>(dlsym(l.tracer, name)) : nullptr;
  auto direct =
      l.simulator != nullptr ? reinterpret_cast<Function>(dlsym(l.simulator, name)) : nullptr;
  if (traced == nullptr || direct == nullptr || traced == direct || l.floorFd < 0) {
    state.SkipWithError("the tracer or the simulator did not load");
    return;
  }
  const off_t before = l.TraceSize();
  invoke(traced, 1);
  const std::string line(static_cast<size_t>(l.TraceSize() - before), 'x');
  double tracedNs = 0, floorNs = 0;
  for (auto _ : state) {
    tracedNs += BatchNs([&](int i) { invoke(traced, i); });
    floorNs += BatchNs([&](int i) {
      invoke(direct, i);
      if (write(l.floorFd, line.data(), line.size()) < 0) state.SkipWithError("write failed");
    });
  }
  const double calls = static_cast<double>(state.iterations()) * kBatch;
  state.counters["traced_ns"] = tracedNs / calls;
  state.counters["floor_ns"] = floorNs / calls;
  state.counters["line_bytes"] = static_cast<double>(line.size());
  state.counters["ratio"] = floorNs > 0 ? tracedNs / floorNs : 0;
}

std::vector<unsigned char>& Capture() {
  static std::vector<unsigned char> capture(2048, 128);
  return capture;
}

void IsOpen(benchmark::State& state) {
  AgainstFloor<decltype(&USB_IsOpen)>(state, "USB_IsOpen",
                                      [](auto f, int) { benchmark::DoNotOptimize(f()); });
}
void SampleTime(benchmark::State& state) {
  AgainstFloor<decltype(&UTIL_GetSampleTime)>(
      state, "UTIL_GetSampleTime", [](auto f, int i) { benchmark::DoNotOptimize(f(i % 2048)); });
}
void ModelName(benchmark::State& state) {
  AgainstFloor<decltype(&USB_ModelName)>(state, "USB_ModelName",
                                         [](auto f, int) { benchmark::DoNotOptimize(f()); });
}
void Read(benchmark::State& state) {
  AgainstFloor<decltype(&USB_Read)>(
      state, "USB_Read", [](auto f, int) { benchmark::DoNotOptimize(f(Capture().data(), 2048)); });
}
BENCHMARK(IsOpen);
BENCHMARK(SampleTime);
BENCHMARK(ModelName);
BENCHMARK(Read)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      if (auto found = run.counters.find("ratio"); found != run.counters.end())
        m_ratios[run.run_name.function_name] = found->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Print() const {
    std::printf("\nRatios (traced call / floor: the call, and one line written):\n");
    for (const auto& [name, ratio] : m_ratios)
      std::printf("  %-24s %6.2fx  (target at most 1.5x: %s)\n", name.c_str(), ratio,
                  ratio <= 1.5 ? "met" : "NOT met");
  }

 private:
  std::map<std::string, double> m_ratios;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Print();
  benchmark::Shutdown();
  return 0;
}
