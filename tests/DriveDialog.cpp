// Drives a running harness's dialog through the accessibility tree, as an operator at it would:
// the clicks, ticks, unticks, box closings and waits of a scenario file, for the recorder to
// watch. Usage: DriveDialog PID FILE
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "scenario/Driver.h"
#include "scenario/Scenario.h"

namespace {

using scenario::Action;

bool Holds(const scenario::View& view, const scenario::Step& step) {
  const scenario::Control* control = view.Find(step.names.front());
  if (control == nullptr) return false;
  switch (step.state) {
    case scenario::State::Enabled:
      return control->enabled;
    case scenario::State::Disabled:
      return !control->enabled;
    case scenario::State::Ticked:
      return control->checked;
    case scenario::State::Unticked:
      break;
  }
  return !control->checked;
}

// One step; false, said on standard error, when it could not be made.
bool Drive(scenario::Driver& driver, const scenario::Step& step, pid_t pid) {
  std::string problem;
  switch (step.action) {
    case Action::Click:
    case Action::Tick:
    case Action::Untick:
      if (driver.Click(step.names.front(), 60000, problem)) return true;
      // A click that ends the dialog (OK) may end the harness before the tree answers; the
      // recorder's test judges how it ended.
      if (kill(pid, 0) != 0) return true;
      break;
    case Action::CloseBox: {
      const size_t open = driver.Look().boxes.size();
      if (open > 0 && driver.Click("", 60000, problem) &&
          driver.WaitUntil([&] { return driver.Look().boxes.size() < open; }, 5000))
        return true;
      problem = "no box closed";
      break;
    }
    case Action::WaitState:
      if (driver.WaitUntil([&] { return Holds(driver.Look(), step); }, step.boundMs)) return true;
      problem = "not so within the bound";
      break;
    default:
      problem = "not a step an operator makes";
      break;
  }
  std::fprintf(stderr, "DriveDialog: line %d: %s: %s\n", step.line, step.text.c_str(),
               problem.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: DriveDialog PID FILE\n", stderr);
    return 2;
  }
  const pid_t pid = std::atoi(argv[1]);
  std::ifstream in(argv[2]);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const scenario::Parsed parsed = scenario::Parse(text);
  if (!parsed.problems.empty()) {
    std::fprintf(stderr, "DriveDialog: %s\n", parsed.problems.front().c_str());
    return 2;
  }
  std::string problem;
  const auto driver = scenario::Driver::Connect(problem);
  if (!driver || !driver->Attach(
                     pid, 30000, [pid] { return kill(pid, 0) != 0; }, problem)) {
    std::fprintf(stderr, "DriveDialog: %s\n", problem.c_str());
    return 1;
  }
  for (const scenario::Step& step : parsed.steps) {
    if (!Drive(*driver, step, pid)) return 1;
    // At an operator's pace, whom the recorder keeps up with.
    driver->WaitUntil([] { return false; }, 200);
  }
  driver->Detach();
  return 0;
}
