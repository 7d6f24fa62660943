// How many sessions the explorer takes to find each of the tests' sequence faults, over 20 seeds
// each, plain and with swarm (each session leaving out a random half of the kinds of step): each
// seed's run ends at its first find, unshrunk, and the session it came in is counted. The median
// and the worst are the benchmark's counters; a table follows the run. The sessions run as
// varnik-check runs them (a child each; on one job where a bench's plug is a file).
//   build/default/bin/find_rate_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/Scratch.h"
#include "check/Explorer.h"

namespace {

struct Fault {
  const char* variant;
  bool bench;  // its sequence needs an unplug or a plug
};
constexpr Fault kFaults[] = {
    {"seq_past_after_switch", false},      {"seq_close_after_failed_read", false},
    {"seq_handle_after_third_read", true}, {"seq_never_ready_after_removal", true},
    {"seq_empty_fourth_save", false},      {"half_read", false},
};
constexpr int kSeeds = 20;
constexpr int kMostSessions = 1000;  // a seed that finds nothing by then counts as this many

std::vector<std::string>& Rows() {
  static std::vector<std::string> rows;
  return rows;
}

void FindRate(benchmark::State& state) {
  const Fault& fault = kFaults[state.range(0)];
  const bool swarm = state.range(1) != 0;
  const Scratch folder("find-rate-bench");
  if (folder.path.empty()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string plug = folder.path + "/unplugged";
  setenv("BROKEN_PLUG_FILE", plug.c_str(), 1);
  check::CheckOptions settings;
  settings.strict = true;  // a warn-level property's find ends the run too
  if (fault.bench) {
    settings.unplugCommand = "touch '" + plug + "'";
    settings.plugCommand = "rm -f '" + plug + "'";
  }
  FILE* quiet = std::fopen("/dev/null", "w");
  std::vector<int> found;
  for (auto _ : state) {
    for (int seed = 1; seed <= kSeeds; ++seed) {
      check::ExploreOptions options;
      options.seed = static_cast<uint64_t>(seed);
      options.sessions = kMostSessions;
      options.jobs = fault.bench ? 1 : static_cast<int>(std::thread::hardware_concurrency());
      options.swarm = swarm;
      options.shrink = false;
      const check::ExploreResult result =
          check::Explore(std::string(BROKEN_DIR "/") + fault.variant + "/libvarnik_t417.so",
                         settings, options, quiet);
      found.push_back(result.found ? result.found->session : kMostSessions);
    }
  }
  std::fclose(quiet);
  std::string list;
  for (const int n : found) list += (list.empty() ? "" : " ") + std::to_string(n);
  std::vector<int> sorted = found;
  std::sort(sorted.begin(), sorted.end());
  const int median = sorted[sorted.size() / 2], worst = sorted.back();
  state.counters["median"] = median;
  state.counters["worst"] = worst;
  Rows().push_back(std::string(fault.variant) + (swarm ? " swarm" : " plain") + ": median " +
                   std::to_string(median) + ", worst " + std::to_string(worst) + ": " + list);
}
BENCHMARK(FindRate)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const std::string& row : Rows()) std::printf("%s\n", row.c_str());
  return 0;
}
