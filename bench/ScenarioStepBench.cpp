// A scenario step's cost against a bare client of the accessibility tree doing the same to the same
// dialog: a click to its box's text read, and a box closed. The runner's times are its own, per
// step, from its report; the bare client asks only what it must. Each repetition is a run of its
// own (a harness started, or a scenario run, for it alone) in a folder of its own, removed with
// what the run wrote in it. Runs on a desktop of its own:
//   scripts/desktop.sh build/default/bin/scenario_step_bench --benchmark_repetitions=5
#include <atspi/atspi.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bench/Scratch.h"
#include "scenario/Driver.h"
#include "scenario/Harness.h"
#include "scenario/Runner.h"

namespace {

constexpr int kSteps = 40;

// A harness on the simulator for one repetition, connected, with the runner's driver attached and
// a bare client's handles on the same dialog; ended, and its folder removed, with the repetition.
struct Session {
  Scratch scratch{"varnik-step-bench"};
  scenario::Options options;
  std::unique_ptr<scenario::Harness> harness;
  std::unique_ptr<scenario::Driver> driver;
  AtspiAccessible* app = nullptr;
  AtspiAccessible* info = nullptr;  // Device Info.
  std::string problem;

  Session() {
    options.harness = HARNESS;
    options.simulator = SIMULATOR;
    if (scratch.path.empty()) {
      problem = "no scratch folder";
      return;
    }
    harness = std::make_unique<scenario::Harness>(options, scratch.path);
    driver = scenario::Driver::Connect(problem);
    if (!driver || !harness->Start("", scenario::Tracing::Off, problem) ||
        !driver->Attach(
            harness->Pid(), 30000, [this] { return harness->Gone(); }, problem) ||
        !driver->Click("Connect", 30000, problem))
      return;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    for (gint i = 0; i < atspi_accessible_get_child_count(desktop, nullptr) && app == nullptr;
         ++i) {
      AtspiAccessible* each = atspi_accessible_get_child_at_index(desktop, i, nullptr);
      if (static_cast<pid_t>(atspi_accessible_get_process_id(each, nullptr)) == harness->Pid())
        app = each;
      else
        g_object_unref(each);
    }
    g_object_unref(desktop);
    if (app == nullptr) return;
    atspi_accessible_set_cache_mask(app, ATSPI_CACHE_NONE);
    AtspiAccessible* dialog = atspi_accessible_get_child_at_index(app, 0, nullptr);
    for (gint i = 0; i < atspi_accessible_get_child_count(dialog, nullptr) && info == nullptr;
         ++i) {
      AtspiAccessible* each = atspi_accessible_get_child_at_index(dialog, i, nullptr);
      gchar* name = atspi_accessible_get_name(each, nullptr);
      if (std::string(name != nullptr ? name : "") == "Device Info.")
        info = each;
      else
        g_object_unref(each);
      g_free(name);
    }
    g_object_unref(dialog);
  }
  ~Session() {
    if (info != nullptr) g_object_unref(info);
    if (app != nullptr) g_object_unref(app);
    if (harness) harness->End(driver.get());
    if (driver) driver->Detach();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool Ready() const { return info != nullptr; }

  // The bare client: the action, one question answered once the click is handled.
  void BareClick(AtspiAccessible* target) const {
    AtspiAction* action = atspi_accessible_get_action_iface(target);
    atspi_action_do_action(action, 0, nullptr);
    g_object_unref(action);
    atspi_accessible_get_child_count(app, nullptr);
  }
  // The bare client's read of the newest window's text (the box, when one is open).
  std::string NewestText() const {
    const gint count = atspi_accessible_get_child_count(app, nullptr);
    AtspiAccessible* box = atspi_accessible_get_child_at_index(app, count - 1, nullptr);
    gchar* text = atspi_accessible_get_description(box, nullptr);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    g_object_unref(box);
    return out;
  }
  size_t Boxes() { return driver->Look().boxes.size(); }
  void CloseBox() {
    driver->Click("", 30000, problem);
    driver->WaitUntil([this] { return Boxes() == 0; }, 5000);
  }
};

bool Skipped(benchmark::State& state, Session& s) {
  if (s.Ready()) return false;
  state.SkipWithError(("no dialog: " + s.problem).c_str());
  return true;
}

void BareClickToBoxText(benchmark::State& state) {
  Session s;
  if (Skipped(state, s)) return;
  for (auto _ : state) {
    s.BareClick(s.info);
    if (s.NewestText().empty()) state.SkipWithError("no box");
    state.PauseTiming();
    s.CloseBox();
    state.ResumeTiming();
  }
}

// The bare client: the box's button found and pressed, its window count asked until it drops.
void BareCloseBox(benchmark::State& state) {
  Session s;
  if (Skipped(state, s)) return;
  for (auto _ : state) {
    state.PauseTiming();
    s.BareClick(s.info);
    state.ResumeTiming();
    const gint count = atspi_accessible_get_child_count(s.app, nullptr);
    AtspiAccessible* box = atspi_accessible_get_child_at_index(s.app, count - 1, nullptr);
    // The box holds its text, then its buttons' row, whose one button is OK.
    AtspiAccessible* row = atspi_accessible_get_child_at_index(
        box, atspi_accessible_get_child_count(box, nullptr) - 1, nullptr);
    AtspiAccessible* ok = atspi_accessible_get_child_at_index(row, 0, nullptr);
    s.BareClick(ok);
    while (atspi_accessible_get_child_count(s.app, nullptr) >= count) {
    }
    g_object_unref(ok);
    g_object_unref(row);
    g_object_unref(box);
  }
}

// The runner itself on a scenario of the same steps, run for the repetition alone (its folders in
// the repetition's own, as TMPDIR): its JUnit report, or empty when the run failed.
std::string RunnerReport() {
  const Scratch scratch("varnik-step-bench");
  if (scratch.path.empty()) return {};
  const std::string file = scratch.path + "/step-bench.scn", xml = scratch.path + "/step-bench.xml";
  std::ofstream scenario(file);
  scenario << "start\nclick Connect\n";
  for (int i = 0; i < kSteps; ++i)
    scenario << "click Device Info.\nexpect box like \"Model: *\"\nclose box\n";
  scenario << "click OK\nexpect exit 0\n";
  scenario.close();
  const std::string command = "TMPDIR='" + scratch.path + "' '" VARNIK_SCENARIO "' --junit '" +
                              xml + "' '" + file + "' >/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(xml);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each step's time of a kind in the report (from the step's start to its verdict).
std::vector<double> StepSeconds(const std::string& report, const std::string& kind) {
  std::vector<double> seconds;
  const std::regex testcase("<testcase[^>]*name=\"line [0-9]+: ([^\"]*)\"[^>]*time=\"([0-9.]+)\"");
  for (auto it = std::sregex_iterator(report.begin(), report.end(), testcase);
       it != std::sregex_iterator(); ++it)
    if ((*it)[1].str().rfind(kind, 0) == 0) seconds.push_back(std::stod((*it)[2].str()));
  return seconds;
}

// The runner's step times of a kind (or of two kinds in turn, summed), one iteration each, as
// manual time.
void RunnerSteps(benchmark::State& state, const std::string& kind, const std::string& then) {
  const std::string report = RunnerReport();
  std::vector<double> first = StepSeconds(report, kind), second;
  if (!then.empty()) second = StepSeconds(report, then);
  if (first.size() < kSteps || (!then.empty() && second.size() < kSteps)) {
    state.SkipWithError("the runner's report has not every step");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    state.SetIterationTime(first[i] + (then.empty() ? 0 : second[i]));
    ++i;
  }
}

void RunnerClickToBoxText(benchmark::State& state) {
  RunnerSteps(state, "click Device Info.", "expect box");
}
void RunnerCloseBox(benchmark::State& state) { RunnerSteps(state, "close box", ""); }

BENCHMARK(RunnerClickToBoxText)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kSteps);
BENCHMARK(BareClickToBoxText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kSteps);
BENCHMARK(RunnerCloseBox)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kSteps);
BENCHMARK(BareCloseBox)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kSteps);

}  // namespace

BENCHMARK_MAIN();
