// Runs scenarios against the harness: starts it in a fresh folder, drives it step by step through
// the accessibility tree, and says what each step found.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "scenario/Driver.h"
#include "scenario/Scenario.h"

namespace scenario {

struct Options {
  std::string harness;     // the harness program
  std::string libraryDir;  // the folder of the libvarnik_t417.so to run on; empty: the simulator
  std::string tracerDir;   // the tracer's folder (its libvarnik_t417.so)
  std::string simulator;   // the package's simulated instrument
  bool trace = false;      // trace every scenario, not only those with `expect call`
  bool keep = false;       // keep every scenario's folder, not only a failed one's
  // The tester's shell commands for unplug and plug, {pid} standing for the harness's process;
  // empty: the simulator's own, or the step skips on another library.
  std::string unplugCommand, plugCommand;
};

// NotNeeded: an `if box` whose box was not open (no verdict on the harness either way).
enum class StepVerdict { Pass, Fail, Skip, NotNeeded };

struct StepResult {
  Step step;
  StepVerdict verdict = StepVerdict::Pass;
  std::string detail;  // why it failed or skipped, or what it read
  double seconds = 0;
};

struct ScenarioResult {
  std::string file;
  std::vector<std::string> problems;  // the file could not be read or parsed
  std::vector<StepResult> steps;
  std::string folder;  // where the harness ran, when it was kept
  double seconds = 0;
  bool judged = false;  // a step that acts on the dialog ran
  bool Failed() const;
};

// Runs one scenario file, printing each step's outcome to `out` as it goes.
ScenarioResult RunScenario(const std::string& file, const Options& options, Driver& driver,
                           FILE* out);

// The JUnit XML report: a testsuite per scenario, a testcase per step.
std::string JUnitReport(const std::vector<ScenarioResult>& results);

// Ends the harness of the scenario running now, with its process group, and removes that
// scenario's folder: for a signal that ends the runner (only async-signal-safe calls).
void EndRunNow();

}  // namespace scenario
