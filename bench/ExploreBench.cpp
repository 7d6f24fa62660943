// The explorer's own cost per step on the simulator, against the library's time in the calls the
// step makes: sessions run in this process as the explore group's child runs them (the dialog
// offscreen, its calls forwarded and timed), the library's time taken out. Each session here also
// pays for its dialog's making, which the explorer pays once a child.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "check/Child.h"
#include "check/Explorer.h"
#include "check/Group.h"

namespace {

// The simulator's functions, bound as the checker's child binds them.
check::Library& Simulator() {
  static check::Library library = [] {
    check::Library bound;
    void* handle = dlopen(SIMULATOR, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return bound;
#define BENCH_RESOLVE(result, name, parameters, arguments) \
  bound.name = reinterpret_cast<decltype(bound.name)>(dlsym(handle, #name));
    INSTRUMENT_FUNCTIONS(BENCH_RESOLVE)
#undef BENCH_RESOLVE
    return bound;
  }();
  return library;
}

void ExplorerSessions(benchmark::State& state) {
  check::Library& library = Simulator();
  if (library.USB_Read == nullptr) {
    state.SkipWithError("the simulator did not load");
    return;
  }
  // The channel's lines go to a file, where the steps are counted.
  char path[] = "/tmp/varnik-explore-bench-XXXXXX";
  const int lines = mkstemp(path);
  const check::GroupChannel to{lines, -1, "bench", ""};
  check::Channel channel(to);
  double libraryMs = 0;
  check::g_afterCall = [&](const std::string&, double ms) { libraryMs += ms; };
  check::CheckOptions settings;
  check::Draw seeds(1);
  double ownSeconds = 0;
  for (auto _ : state) {
    settings.session.seed = seeds.Next();
    settings.session.steps = static_cast<int>(state.range(0));
    const double before = libraryMs;
    const auto start = std::chrono::steady_clock::now();
    check::ExploreThroughTheDialog(channel, library, settings,
                                   [] { return std::function<std::string()>([] { return ""; }); });
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ownSeconds += wall - (libraryMs - before) / 1000;
  }
  check::g_afterCall = nullptr;
  // The steps the sessions took, as their lines tell.
  long steps = 0;
  std::string text(static_cast<size_t>(lseek(lines, 0, SEEK_END)), '\0');
  pread(lines, text.data(), text.size(), 0);
  for (size_t at = text.find("\tstep\t"); at != std::string::npos;
       at = text.find("\tstep\t", at + 1))
    if (text.compare(at + 6, 1, "=") != 0) ++steps;
  close(lines);
  unlink(path);
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["own_ms_per_session"] =
      ownSeconds * 1000 / static_cast<double>(state.iterations());
  state.counters["library_ms"] = libraryMs;
  if (steps > 0) state.counters["own_steps_per_s"] = static_cast<double>(steps) / ownSeconds;
  if (steps > 0)
    state.counters["library_us_per_step"] = libraryMs * 1000 / static_cast<double>(steps);
}

// Sessions of no step (the dialog made and ended: what a child pays once) and of up to 30 and 300
// steps: the steps' own cost is the difference.
BENCHMARK(ExplorerSessions)
    ->Arg(0)
    ->Arg(30)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The dialog runs offscreen, as in the checker's children.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
