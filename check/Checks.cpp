/*
 * Expands the check and group tables of the header into lookups by id and by name, and tells from
 * a run's outcomes whether the device never opened. The ids and the rows come from the same
 * macros, so an id cast to a number is its row's index, with no bounds check.
 */
#include "check/Checks.h"

#include <algorithm>
#include <iterator>

namespace check {

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass:
      return "pass";
    case Verdict::Warn:
      return "warn";
    case Verdict::Fail:
      return "fail";
    case Verdict::Skip:
      break;
  }
  return "skip";
}

const std::vector<CheckInfo>& AllChecks() {
  // Built on the first call and kept until exit, so the references and pointers that Info and
  // InfoNamed hand out stay valid.
  static const std::vector<CheckInfo> checks = {
#define VARNIK_CHECK_ROW(id, group, name, rule) \
  {CheckId::id, GroupId::group, GroupName(GroupId::group), name, rule},
      VARNIK_CHECKS(VARNIK_CHECK_ROW)
#undef VARNIK_CHECK_ROW
  };
  return checks;
}

const CheckInfo& Info(CheckId id) { return AllChecks()[static_cast<size_t>(id)]; }

const CheckInfo* InfoNamed(const std::string& name) {
  for (const CheckInfo& info : AllChecks())
    if (name == info.name) return &info;
  return nullptr;
}

namespace {

constexpr const char* kGroupNames[] = {
#define VARNIK_GROUP_NAME(id, name, needs) name,
    VARNIK_CHECK_GROUPS(VARNIK_GROUP_NAME)
#undef VARNIK_GROUP_NAME
};

constexpr unsigned kGroupNeeds[] = {
#define VARNIK_GROUP_NEEDS(id, name, needs) needs,
    VARNIK_CHECK_GROUPS(VARNIK_GROUP_NEEDS)
#undef VARNIK_GROUP_NEEDS
};

}  // namespace

const char* GroupName(GroupId id) { return kGroupNames[static_cast<size_t>(id)]; }

unsigned NeedsOf(GroupId id) { return kGroupNeeds[static_cast<size_t>(id)]; }

bool GroupNamed(const std::string& name, GroupId& id) {
  for (size_t i = 0; i < std::size(kGroupNames); ++i)
    if (name == kGroupNames[i]) {
      id = static_cast<GroupId>(i);
      return true;
    }
  // `id` is left as it was when no name matches.
  return false;
}

std::vector<std::string> Groups() {
  std::vector<std::string> groups;
  for (size_t i = 0; i < std::size(kGroupNames); ++i)
    if (static_cast<GroupId>(i) != GroupId::Explore) groups.emplace_back(kGroupNames[i]);
  return groups;
}

bool DeviceNeverOpened(const std::vector<Outcome>& outcomes) {
  return std::any_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) {
    // A pass alone does not mean opened: a pass with figure "0" counts as never opened, one with
    // "1" does not. A fail here does not count by itself; a later group's skip whose reason begins
    // with kDeviceNotOpened does.
    return (o.name == Info(CheckId::OpenResult).name && o.verdict == Verdict::Pass &&
            o.figure != "1") ||
           (o.verdict == Verdict::Skip && o.reason.rfind(kDeviceNotOpened, 0) == 0);
  });
}

}  // namespace check
