// The checker's side of each group's child (check/Supervisor.cpp): the guard a run holds while it
// lasts, and one group's child supervised from its start to its end.
#pragma once

#include <signal.h>

#include <iterator>
#include <string>
#include <vector>

#include "check/Checks.h"
#include "check/Runner.h"
#include "io/Descriptor.h"

namespace check {

// The signals that end a run.
inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// While the run lasts: the stop signals wake the runner, and whatever the children leave behind
// becomes the checker's child, to be ended.
class RunGuard {
 public:
  RunGuard();
  ~RunGuard();
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
  int Reader() const { return m_reader.Get(); }
  // The signal that ended the run, or 0.
  int Stopped() const;

 private:
  io::Fd m_reader, m_writer;
  struct sigaction m_previous[std::size(kStopSignals)]{};
  struct sigaction m_previousPipe {};
};

// What one group's child came to: its outcomes, the explorer's steps it told, and the call it
// was in when it ended (empty when none).
// Groups may be supervised at once from threads of their own, and a fork must find every other
// thread waiting, holding no lock: a thread holds a Working while it runs the checker's code
// (nested ones are one), and a Waiting where it only waits. A fork takes the lock whole.
class Working {
 public:
  Working();
  ~Working();
  Working(const Working&) = delete;
  Working& operator=(const Working&) = delete;

 private:
  bool m_took;
};
class Waiting {
 public:
  Waiting();
  ~Waiting();
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  bool m_had;
};

struct GroupResult {
  std::vector<Outcome> outcomes;
  std::vector<ExploreStep> steps;
  std::string endedInCall;
  Seen seen;
};

// Runs `group` in a child of its own in `folder` (its work/ made), and ends everything the child
// left behind before it returns.
GroupResult SuperviseGroup(const std::string& library, GroupId id, const std::string& group,
                           const CheckOptions& settings, const std::string& folder,
                           const RunGuard& guard, const Decided& decided,
                           const Amend& amend = nullptr);

}  // namespace check
