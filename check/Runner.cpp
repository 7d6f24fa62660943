#include "check/Runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>

#include "check/Group.h"
#include "io/Descriptor.h"
#include "io/Process.h"
#include "io/Tools.h"
#include "report/JUnit.h"

namespace check {
namespace {

// A group that says nothing for this long, outside any call, has stopped.
constexpr int kSilentGroupMs = 60000;
// A tester's command may wait for a person (to pull a cable, to answer a prompt).
constexpr int kCommandMs = 600000;

constexpr char kNotReached[] = "not reached";

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  fields.push_back(line.substr(start));
  return fields;
}

Verdict VerdictOf(const std::string& name) {
  if (name == "pass") return Verdict::Pass;
  if (name == "warn") return Verdict::Warn;
  if (name == "fail") return Verdict::Fail;
  return Verdict::Skip;
}

std::string Signal(int number) {
  const char* name = sigabbrev_np(number);
  return std::string("SIG") + (name != nullptr ? name : std::to_string(number).c_str()) + " (" +
         strsignal(number) + ")";
}

}  // namespace

GroupWatch::GroupWatch(const std::string& group, int callTimeoutMs)
    : m_group(group), m_timeoutMs(callTimeoutMs) {
  for (const CheckInfo& info : AllChecks())
    if (group == info.group) {
      m_order.emplace_back(info.name);
      m_found[info.name] = {group, info.name, Verdict::Skip, "", kNotReached};
    }
}

void GroupWatch::Follow(int reader, pid_t child) {
  std::string pending;
  for (;;) {
    pollfd ready{reader, POLLIN, 0};
    if (io::Poll(&ready, 1, Wait()) == 0) {
      kill(child, SIGKILL);
      if (m_inCommand)
        m_ending = "the command " + m_call + " did not end within " +
                   std::to_string(kCommandMs / 1000) + " s";
      else if (m_inCall)
        m_ending = m_call + " did not return within " + std::to_string(m_timeoutMs) + " ms";
      else
        m_ending =
            "the group stopped answering for " + std::to_string(kSilentGroupMs / 1000) + " s";
      return;
    }
    char chunk[4096];
    const ssize_t n = io::ReadSome(reader, chunk, sizeof chunk);
    if (n <= 0) return;
    pending.append(chunk, static_cast<size_t>(n));
    for (size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
      Take(pending.substr(0, newline));
      pending.erase(0, newline + 1);
    }
  }
}

void GroupWatch::Ended(int status) {
  if (!m_ending.empty()) return;
  const std::string how = WIFSIGNALED(status) ? "ended the process: " + Signal(WTERMSIG(status))
                                              : "ended the process with exit(" +
                                                    std::to_string(WEXITSTATUS(status)) + ")";
  if (m_inCommand)
    m_ending = "while the command " + m_call + " ran, the group's process " + how.substr(6);
  else if (m_inCall)
    m_ending = m_call + " " + how;
  else if (WIFSIGNALED(status) || WEXITSTATUS(status) != 0)
    m_ending = "the group's process " + how.substr(6);
}

void GroupWatch::Outcomes(std::vector<Outcome>& outcomes) {
  if (!m_ending.empty() && !m_order.empty()) {
    const std::string at = m_check.empty() ? m_order.front() : m_check;
    // Within a check it fails; before the group's first one (connecting, say) the group skips.
    const bool inCheck = m_found.count(at) != 0;
    if (inCheck)
      m_found[at] = {m_group, at, Verdict::Fail, "", m_ending, SecondsSince(m_checkStart)};
    for (const std::string& name : m_order)
      if (m_found[name].reason == kNotReached)
        m_found[name].reason =
            inCheck ? "the group ended at " + at : "the group ended in " + at + ": " + m_ending;
  }
  for (const std::string& name : m_order) {
    Outcome& o = m_found[name];
    // The group ran to its end and said nothing of it.
    if (o.reason == kNotReached) {
      o.verdict = Verdict::Fail;
      o.reason = std::string(kCheckerFault) + "the group ran to its end without a verdict on it";
    }
    outcomes.push_back(o);
  }
  outcomes.insert(outcomes.end(), m_strays.begin(), m_strays.end());
}

int GroupWatch::Wait() const {
  if (!m_inCall) return kSilentGroupMs;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - m_callStart)
                         .count();
  return static_cast<int>(std::max<long long>(0, (m_inCommand ? kCommandMs : m_timeoutMs) - spent));
}

void GroupWatch::Take(const std::string& line) {
  const std::vector<std::string> fields = Fields(line);
  if (fields[0] == "begin" && fields.size() > 1) {
    m_check = fields[1];
    m_checkStart = std::chrono::steady_clock::now();
  } else if ((fields[0] == "call" || fields[0] == "command") && fields.size() > 1) {
    m_call = fields[1];
    m_inCall = true;
    m_inCommand = fields[0] == "command";
    m_callStart = std::chrono::steady_clock::now();
  } else if (fields[0] == "returned") {
    m_inCall = m_inCommand = false;
  } else if (fields[0] == "check" && fields.size() >= 5) {
    const double seconds = fields[1] == m_check ? SecondsSince(m_checkStart) : 0;
    if (m_found.count(fields[1]) != 0)
      m_found[fields[1]] = {m_group,   fields[1], VerdictOf(fields[2]),
                            fields[3], fields[4], seconds};
    else
      m_strays.push_back({m_group, fields[1], Verdict::Fail, fields[3],
                          std::string(kCheckerFault) + "the group reported it, but it is none of "
                                                       "the group's checks",
                          seconds});
  }
}

namespace {

void RunGroup(const std::string& library, const std::string& group, const CheckOptions& settings,
              std::vector<Outcome>& outcomes) {
  GroupId id = GroupId::Load;
  if (!GroupNamed(group, id)) return;  // the options name known groups alone
  GroupWatch watch(group, settings.callTimeoutMs);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  io::Fd reader(ends[0]), writer(ends[1]);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    reader.Reset();
    _exit(RunGroupHere(library, id, settings, writer.Release()));
  }
  writer.Reset();
  if (child > 0) {
    watch.Follow(reader.Get(), child);
    int status = 0;
    io::WaitFor(child, &status);
    watch.Ended(status);
  }
  watch.Outcomes(outcomes);
}

}  // namespace

std::vector<Outcome> RunChecks(const std::string& library, const std::vector<std::string>& groups,
                               const CheckOptions& settings) {
  std::vector<Outcome> outcomes;
  for (const std::string& group : groups) RunGroup(library, group, settings, outcomes);
  return outcomes;
}

std::string TextReport(const std::vector<Outcome>& outcomes) {
  std::string text;
  int counts[4] = {0, 0, 0, 0};
  for (const Outcome& o : outcomes) {
    ++counts[static_cast<int>(o.verdict)];
    const CheckInfo* info = InfoNamed(o.name);
    char line[160];
    std::snprintf(line, sizeof line, "%-13s %-31s %-5s ", o.group.c_str(), o.name.c_str(),
                  VerdictName(o.verdict));
    text += line + o.figure;
    if (!o.reason.empty())
      text += (o.figure.empty() ? "" : "  ") + std::string("(") + o.reason + ")";
    else if (info != nullptr)
      text += (o.figure.empty() ? "" : "  ") + std::string("[") + info->rule + "]";
    text += "\n";
  }
  text += std::to_string(outcomes.size()) + " checks: " + std::to_string(counts[0]) + " passed, " +
          std::to_string(counts[1]) + " warned, " + std::to_string(counts[2]) + " failed, " +
          std::to_string(counts[3]) + " skipped\n";
  return text;
}

std::string JUnitReport(const std::vector<Outcome>& outcomes, const std::string& library) {
  std::vector<report::TestSuite> suites;
  for (const std::string& group : Groups()) {
    report::TestSuite suite{group, {}, 0};
    for (const Outcome& o : outcomes) {
      if (o.group != group) continue;
      report::TestCase c{group, o.name, report::TestCase::Outcome::Passed, {}, {}, {}, o.seconds};
      const CheckInfo* info = InfoNamed(o.name);
      const std::string said = o.figure + (o.reason.empty() ? "" : " (" + o.reason + ")");
      if (o.verdict == Verdict::Fail) {
        c.outcome = report::TestCase::Outcome::Failed;
        c.message = o.reason;
        c.text = (info != nullptr ? std::string(info->rule) + ": " : "") + said;
      } else if (o.verdict == Verdict::Skip) {
        c.outcome = report::TestCase::Outcome::Skipped;
        c.message = o.reason;
      } else {
        c.output = o.verdict == Verdict::Warn ? "warning: " + said : o.figure;
      }
      suite.seconds += o.seconds;
      suite.cases.push_back(std::move(c));
    }
    if (!suite.cases.empty()) suites.push_back(std::move(suite));
  }
  return report::JUnitXml("varnik-check " + library, suites);
}

}  // namespace check
