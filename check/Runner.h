// Runs the groups of checks, each in a child process of its own, and gathers what they found:
// a call that does not return within the bound, or that ends the child, fails the check it was
// in, and the next group still runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "check/Checks.h"

namespace check {

// One group's child as the checker watches it: what its lines said so far, and what was running
// when it ended; its outcomes, one for each of the group's checks in their order.
class GroupWatch {
 public:
  GroupWatch(const std::string& group, int callTimeoutMs);

  // Reads the child's lines until it ends, or until a call outlives its bound (then the child
  // is killed).
  void Follow(int reader, pid_t child);
  // One line of the child's (without its line end).
  void Take(const std::string& line);
  // How the child ended, from its status, unless it was killed for a call that did not return.
  void Ended(int status);
  // A check the group reported that is none of its own, or one of its own that a group which
  // ran to its end never reported, is the checker's own fault: it fails, and says so.
  void Outcomes(std::vector<Outcome>& outcomes);

 private:
  int Wait() const;

  std::string m_group;
  int m_timeoutMs;
  std::vector<std::string> m_order;
  std::map<std::string, Outcome> m_found;
  std::vector<Outcome> m_strays;  // reported, but no check of the group
  std::string m_check, m_call, m_ending;
  bool m_inCall = false, m_inCommand = false;
  std::chrono::steady_clock::time_point m_callStart;
  std::chrono::steady_clock::time_point m_checkStart = std::chrono::steady_clock::now();
};

// How the reason of a verdict that is the checker's own fault begins.
inline constexpr char kCheckerFault[] = "the checker's own fault: ";

std::vector<Outcome> RunChecks(const std::string& library, const std::vector<std::string>& groups,
                               const CheckOptions& settings);

// The report: one line per check and a summary; and the JUnit XML that CI systems read.
std::string TextReport(const std::vector<Outcome>& outcomes);
std::string JUnitReport(const std::vector<Outcome>& outcomes, const std::string& library);

}  // namespace check
