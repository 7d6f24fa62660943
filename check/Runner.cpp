// The run of the groups in turn, each supervised in a child of its own (check/Supervisor.cpp),
// and the explorer's sessions run the same way.
#include "check/Runner.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <utility>

#include "check/Supervisor.h"

namespace check {
namespace {

void RunGroup(const std::string& library, const std::string& group, const CheckOptions& settings,
              const std::string& runFolder, const RunGuard& guard, const Decided& decided,
              std::vector<Outcome>& outcomes, Seen& seen) {
  GroupId id = GroupId::Load;
  if (!GroupNamed(group, id)) return;  // the options name known groups alone
  const std::string folder = runFolder.empty() ? "" : runFolder + "/" + group;
  std::error_code error;
  if (!folder.empty()) std::filesystem::create_directories(folder + "/work", error);
  const GroupResult result = SuperviseGroup(library, id, group, settings, folder, guard, decided,
                                            [&seen](Outcome& o) { WithWhatOthersSaw(o, seen); });
  outcomes.insert(outcomes.end(), result.outcomes.begin(), result.outcomes.end());
  seen.slow.insert(seen.slow.end(), result.seen.slow.begin(), result.seen.slow.end());
  seen.changed.insert(seen.changed.end(), result.seen.changed.begin(), result.seen.changed.end());
  if (!folder.empty()) std::filesystem::remove_all(folder, error);
}

// Why the device groups cannot run after the connect group's outcomes, or empty when it opened
// the device: a failure of the sequence is the connect group's verdict (the others skip for it),
// an answer that did not open the device means nothing of it is judged.
std::string WhyNotOpened(const std::vector<Outcome>& connect) {
  const auto open = std::find_if(connect.begin(), connect.end(), [](const Outcome& o) {
    return o.name == Info(CheckId::OpenResult).name;
  });
  if (open != connect.end() && open->reason.rfind(kDeviceNotOpened, 0) == 0) return open->reason;
  for (const Outcome& o : connect)
    if (o.verdict == Verdict::Fail) return "the connect sequence failed (" + o.name + ")";
  if (open == connect.end() || (open->verdict == Verdict::Pass && open->figure == "1")) return {};
  // An answer of the open's own; else the reason it was not reached (a library that did not load).
  return open->verdict == Verdict::Pass ? kDeviceNotOpened + open->reason : open->reason;
}

}  // namespace

void WithWhatOthersSaw(Outcome& outcome, const Seen& seen) {
  if (outcome.verdict != Verdict::Pass && outcome.verdict != Verdict::Warn) return;
  if (outcome.name == Info(CheckId::CallsTiming).name && !seen.slow.empty()) {
    std::map<std::string, std::pair<int, const SeenCall*>> byGroup;  // slow calls, the longest
    for (const SeenCall& call : seen.slow) {
      auto& [count, longest] = byGroup[call.group];
      ++count;
      if (longest == nullptr || call.ms > longest->ms) longest = &call;
    }
    for (const auto& [group, slow] : byGroup)
      outcome.details.push_back("in the " + group + " group: " + std::to_string(slow.first) +
                                " calls over " + Text(kSlowMs) + " ms, the longest " +
                                slow.second->call + " " +
                                std::to_string(static_cast<long>(slow.second->ms)) + " ms");
    if (outcome.verdict == Verdict::Pass) {
      const SeenCall& first = seen.slow.front();
      outcome.verdict = Verdict::Warn;
      outcome.reason = first.call + " took " + std::to_string(static_cast<long>(first.ms)) +
                       " ms in the " + first.group + " group: the dialog freezes while it runs";
    }
  }
  if (outcome.name == Info(CheckId::CallsHygiene).name && !seen.changed.empty()) {
    const SeenCall& first = seen.changed.front();
    outcome.verdict = Verdict::Fail;
    outcome.reason =
        "in the " + first.group + " group, " + first.call + " changed: " + first.changed;
  }
}

CheckRun RunChecks(const std::string& library, const std::vector<std::string>& groups,
                   const CheckOptions& settings, const Decided& decided) {
  CheckRun run;
  const RunGuard guard;
  // The groups run in folders of their own: a relative path would name nothing there.
  std::error_code absent;
  const std::filesystem::path absolute = std::filesystem::absolute(library, absent);
  const std::string path = absent ? library : absolute.lexically_normal().string();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnik-check-XXXXXX";
  // Without a scratch folder of its own the groups' checks of files say why they cannot run.
  const std::string runFolder = mkdtemp(pattern.data()) != nullptr ? pattern : "";
  std::string notOpened;  // why the device groups skip at once, once the connect group told
  Seen seen;              // what the groups' calls showed beside their checks
  for (const std::string& group : groups) {
    GroupId id = GroupId::Load;
    if (!GroupNamed(group, id)) continue;  // the options name known groups alone
    if (guard.Stopped() != 0 || (IsDeviceGroup(id) && !notOpened.empty())) {
      GroupWatch skipped(group, settings.callTimeoutMs, settings.strict, decided);
      if (guard.Stopped() != 0)
        skipped.Interrupted(guard.Stopped());
      else
        skipped.Skipped(notOpened);
      skipped.Outcomes(run.outcomes);
      continue;
    }
    const size_t first = run.outcomes.size();
    RunGroup(path, group, settings, runFolder, guard, decided, run.outcomes, seen);
    if (id == GroupId::Connect)
      notOpened =
          WhyNotOpened({run.outcomes.begin() + static_cast<long>(first), run.outcomes.end()});
  }
  if (!runFolder.empty()) {
    std::error_code error;
    std::filesystem::remove_all(runFolder, error);
  }
  run.interruptedBy = guard.Stopped();
  return run;
}

struct SessionRunner::Parts {
  std::string library;
  CheckOptions settings;
  RunGuard guard;
  std::string folder;
};

SessionRunner::SessionRunner(const std::string& library, const CheckOptions& settings)
    : m(std::make_unique<Parts>()) {
  std::error_code absent;
  const std::filesystem::path absolute = std::filesystem::absolute(library, absent);
  m->library = absent ? library : absolute.lexically_normal().string();
  m->settings = settings;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnik-explore-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) m->folder = pattern;
}

SessionRunner::~SessionRunner() {
  std::error_code error;
  if (!m->folder.empty()) std::filesystem::remove_all(m->folder, error);
}

int SessionRunner::Stopped() const { return m->guard.Stopped(); }

SessionRun SessionRunner::Run(const CheckOptions::Session& session, int slot) {
  const Working working;
  SessionRun run;
  CheckOptions settings = m->settings;  // sessions may run at once, each with its own
  settings.session = session;
  const std::string group = GroupName(GroupId::Explore);
  const std::string folder =
      m->folder.empty() ? "" : m->folder + "/" + group + (slot > 0 ? std::to_string(slot) : "");
  std::error_code error;
  if (!folder.empty()) std::filesystem::create_directories(folder + "/work", error);
  {
    GroupResult result =
        SuperviseGroup(m->library, GroupId::Explore, group, settings, folder, m->guard, nullptr);
    run.outcomes = std::move(result.outcomes);
    run.steps = std::move(result.steps);
    run.endedInCall = std::move(result.endedInCall);
  }
  if (!folder.empty()) std::filesystem::remove_all(folder, error);
  run.interruptedBy = m->guard.Stopped();
  return run;
}

}  // namespace check
