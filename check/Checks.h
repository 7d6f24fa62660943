// The checks varnik-check makes, their groups and rules, and what a run of them found.
#pragma once

#include <string>
#include <vector>

namespace check {

enum class Verdict { Pass, Warn, Fail, Skip };
const char* VerdictName(Verdict verdict);

struct CheckInfo {
  const char* group;
  const char* name;  // after the function and the rule it checks
  const char* rule;  // the rule in a few words
};

// Every check, in the order they run, group by group.
const std::vector<CheckInfo>& AllChecks();
// The groups, in the order they run.
std::vector<std::string> Groups();

// How a run of the checks goes.
struct Settings {
  int callTimeoutMs = 5000;  // a call that takes longer fails its check
  int cycles = 100;          // how often the cycles group opens, reads, saves and closes
  // The tester's commands that pull the instrument out and plug it in again, run by the shell
  // with {pid} replaced by the process that holds the library; empty: the removal group skips.
  std::string unplugCommand, plugCommand;
};

struct Outcome {
  std::string group, name;
  Verdict verdict = Verdict::Skip;
  std::string figure;  // what was measured or answered
  std::string reason;  // why, for anything but a plain pass
  double seconds = 0;  // from the check's start to its verdict
};

// How the skip of a check begins when the device never opened for its group.
inline constexpr char kDeviceNotOpened[] = "the device did not open: ";

// Whether the device never opened in the run, so that nothing of it was judged: the connect
// group's open did not answer 1, or a group skipped for that.
bool DeviceNeverOpened(const std::vector<Outcome>& outcomes);

}  // namespace check
