// What reading a trace costs: the time, and the memory at its height against the file's size.
// Each reading runs in a process of its own (this program started again, or varnik-trace), so that
// its peak resident size is its own; the floor is the file read whole into memory, once.
//
// The traces are made here, in a folder of the run's own: a long run of short lines, a session
// with buffers recorded three times into one file (a replay answers from the last run alone), and
// two long runs that differ in their last call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "io/ReadFile.h"
#include "simulator/Replay.h"
#include "trace/TraceFormat.h"
#include "trace/TraceRead.h"

extern char** environ;

namespace {

constexpr size_t kShortLinesBytes = size_t{100} << 20;
// A session of this many calls for the timeline.
constexpr int kTimelineCalls = 100000;
constexpr int kReadsPerRun = 10000;
constexpr int kRunsAppended = 3;

struct Traces {
  std::string folder, shortLines, otherShortLines, appended, calls;
  Traces() {
    char pattern[] = "/tmp/trace-read-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder = pattern;
    shortLines = folder + "/short-lines.log";
    otherShortLines = folder + "/other-short-lines.log";
    appended = folder + "/appended.log";
    WriteShortLines(shortLines, "1");
    WriteShortLines(otherShortLines, "0");
    WriteAppended(appended);
    calls = folder + "/calls.log";
    WriteCalls(calls, kTimelineCalls);
  }
  ~Traces() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
  Traces(const Traces&) = delete;
  Traces& operator=(const Traces&) = delete;

  static Traces& Get() {
    static Traces traces;
    return traces;
  }

  // A session's calls, `count` of them: reads, sample times and polls, a post now and then.
  static void WriteCalls(const std::string& path, int count) {
    std::ofstream out(path, std::ios::binary);
    out << "# trace of /opt/vendor/lib/libvarnik_t417.so in process 4242\n";
    int64_t ns = 1765900000000000000;
    for (int i = 0; i < count; ++i, ns += 1000000)
      out << (i % 4 == 0
                  ? trace::TraceLine(ns, 4242, "USB_Read(buffer=0x7f10, length=2048)", "1", 150000)
              : i % 4 == 1
                  ? trace::TraceLine(ns, 4242, "USB_IsOpen()", "1", 412)
                  : trace::TraceLine(ns, 4242,
                                     "UTIL_GetSampleTime(index=" + std::to_string(i % 2048) + ")",
                                     trace::DoubleText((i % 2048) * 0.01), 700));
  }

  // The timer's polls of a long session: the shortest lines a trace has, about 60 bytes each;
  // the last answer is `last`.
  static void WriteShortLines(const std::string& path, const std::string& last) {
    std::ofstream out(path, std::ios::binary);
    out << "# trace of /opt/vendor/lib/libvarnik_t417.so in process 4242\n";
    size_t written = 0;
    int64_t ns = 1765900000000000000;
    for (int i = 0; written < kShortLinesBytes; ++i, ns += 50000000) {
      const std::string line =
          i % 3 == 2 ? trace::TraceLine(
                           ns, 4242, "UTIL_GetSampleTime(index=" + std::to_string(i % 2048) + ")",
                           trace::DoubleText((i % 2048) * 0.01), 700)
                     : trace::TraceLine(ns, 4242, "USB_IsOpen()", "1", 412);
      out << line;
      written += line.size();
    }
    out << trace::TraceLine(ns, 4242, "USB_IsOpen()", last, 412);
  }

  // A session of captures with their buffers, recorded again and again into one file.
  static void WriteAppended(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    std::vector<unsigned char> capture(2048);
    for (int run = 0; run < kRunsAppended; ++run) {
      out << "# trace of /opt/vendor/lib/libvarnik_t417.so in process " << 100 + run
          << " with buffers\n";
      int64_t ns = 1000000000;
      out << trace::TraceLine(ns, 100 + run, "USB_Open(window=0x100, reserved=0)", "1", 40000);
      for (int i = 0; i < kReadsPerRun; ++i, ns += 100000000) {
        for (size_t b = 0; b < capture.size(); ++b)
          capture[b] = static_cast<unsigned char>(b * 3 + static_cast<size_t>(i));
        out << trace::TraceLine(ns, 100 + run,
                                "USB_Read(buffer=0x55d0c3a2f2a0 " +
                                    trace::BufferSummary(capture.data(), 2048) + ", length=2048)",
                                "1", 35000)
            << "+ bytes=" << trace::BufferBytes(capture.data(), 2048) << "\n";
      }
    }
  }
};

size_t FileBytes(const std::string& path) {
  std::error_code ignored;
  return static_cast<size_t>(std::filesystem::file_size(path, ignored));
}

// Runs `arguments` (this program again when the first is "--child") to its end: its peak resident
// size in bytes, or 0 when it could not run; its CPU time (user and system) in `cpuSeconds`.
size_t PeakOf(std::vector<std::string> arguments, int* status = nullptr,
              double* cpuSeconds = nullptr) {
  if (arguments[0] == "--child") arguments.insert(arguments.begin(), "/proc/self/exe");
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 0;
  int waited = 0;
  rusage usage{};
  if (wait4(pid, &waited, 0, &usage) != pid) return 0;
  if (status != nullptr) *status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
  if (cpuSeconds != nullptr)
    *cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

// The resident size of this program started and doing nothing: taken off each peak.
size_t BasePeak() {
  static const size_t base = PeakOf({"--child", "none"});
  return base;
}

// Times `arguments` and reports its CPU time and its peak above the base against the file's size.
void Measure(benchmark::State& state, const std::vector<std::string>& arguments, size_t fileBytes,
             int expectedStatus) {
  if (Traces::Get().folder.empty()) {
    state.SkipWithError("the traces could not be made");
    return;
  }
  size_t peak = 0;
  double cpu = 0;
  for (auto _ : state) {
    int status = -2;
    double seconds = 0;
    peak = std::max(peak, PeakOf(arguments, &status, &seconds));
    cpu += seconds;
    if (status != expectedStatus) {
      state.SkipWithError(("status " + std::to_string(status)).c_str());
      return;
    }
  }
  const size_t above = peak > BasePeak() ? peak - BasePeak() : 0;
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["file_MB"] = static_cast<double>(fileBytes) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(above) / 1e6;
  state.counters["peak_per_file"] =
      fileBytes > 0 ? static_cast<double>(above) / static_cast<double>(fileBytes) : 0;
}

void Summary(benchmark::State& state) {
  const Traces& t = Traces::Get();
  Measure(state, {VARNIK_TRACE, "summary", t.shortLines}, FileBytes(t.shortLines), 0);
}
// What the summary is held to: a count of the same file's lines by wc, its CPU time the disk's
// pace of reading it.
void LineCount(benchmark::State& state) {
  const Traces& t = Traces::Get();
  Measure(state, {"/usr/bin/wc", "-l", t.shortLines}, FileBytes(t.shortLines), 0);
}
void Diff(benchmark::State& state) {
  const Traces& t = Traces::Get();
  Measure(state, {VARNIK_TRACE, "diff", t.shortLines, t.otherShortLines},
          FileBytes(t.shortLines) + FileBytes(t.otherShortLines), 1);
}
void ReplayLoad(benchmark::State& state) {
  const Traces& t = Traces::Get();
  Measure(state, {"--child", "replay", t.appended}, FileBytes(t.appended), 0);
}
void WholeFileFloor(benchmark::State& state) {
  const Traces& t = Traces::Get();
  Measure(state, {"--child", "whole", t.shortLines}, FileBytes(t.shortLines), 0);
}
// A timeline of 100,000 calls, written to standard output (here /dev/null).
void Timeline(benchmark::State& state) {
  const Traces& t = Traces::Get();
  Measure(state, {VARNIK_TRACE, "timeline", t.calls, "-o", "-"}, FileBytes(t.calls), 0);
}
// The timeline of the 100 MB trace of polls, written to a file: its peak against summary's.
void TimelineOfPolls(benchmark::State& state) {
  const Traces& t = Traces::Get();
  Measure(state, {VARNIK_TRACE, "timeline", t.shortLines, "-o", t.folder + "/polls.json"},
          FileBytes(t.shortLines), 0);
}
void NotATrace(benchmark::State& state) {
  Measure(state, {VARNIK_TRACE, "summary", "/dev/zero"}, 0, 2);
}
BENCHMARK(Summary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(LineCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Diff)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(ReplayLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(WholeFileFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Timeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(TimelineOfPolls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(NotATrace)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A reading done in this process, which then ends: its status.
int Child(const std::string& kind, const char* path) {
  if (kind == "none") return 0;
  if (kind == "whole") return io::ReadWholeFile(path, trace::kLargestTrace) ? 0 : 1;
  if (kind == "replay") {
    std::string problem;
    const auto replay = sim::Replay::Load(path, problem);
    if (!replay) std::fprintf(stderr, "%s\n", problem.c_str());
    return replay ? 0 : 1;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
    return Child(argv[2], argc > 3 ? argv[3] : "");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
