/*
 * Parses waiver lines into records and stamps matching outcomes with them. ReadWaivers cuts each
 * line from both ends, checks its parts in turn and gives up at the first bad line, so a caller
 * gets the whole list or one error. Waive then matches by name alone and does not look at dates
 * again; expiry is settled at reading, against the date passed in.
 */
#include "check/Waivers.h"

#include <ctime>

#include "check/ListLines.h"

namespace check {
namespace {

bool Digits(std::string_view text) {
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return !text.empty();
}

// Whether `date` is a day of the calendar written YYYY-MM-DD.
bool IsDate(std::string_view date) {
  // Shape and digits are settled first, so the std::stoi calls below cannot throw.
  if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !Digits(date.substr(0, 4)) ||
      !Digits(date.substr(5, 2)) || !Digits(date.substr(8, 2)))
    return false;
  const int year = std::stoi(std::string(date.substr(0, 4)));
  const int month = std::stoi(std::string(date.substr(5, 2)));
  const int day = std::stoi(std::string(date.substr(8, 2)));
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be in range before it indexes kDays.
  if (month < 1 || month > 12 || day < 1) return false;
  // Thus 2000 and 2024 have a February 29, while 1900 and 2023 do not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

io::Result<std::vector<Waiver>> ReadWaivers(std::string_view text, const std::string& today) {
  std::vector<Waiver> waivers;
  for (const ListLine& each : ListLines(text)) {
    const int number = each.number;
    const std::string_view line = each.text;
    const auto wrong = [number](const std::string& why) {
      return io::Result<std::vector<Waiver>>::Failure("line " + std::to_string(number) + ": " +
                                                      why);
    };
    Waiver waiver;
    waiver.line = number;
    const size_t nameEnd = line.find_first_of(" \t");
    waiver.name = std::string(line.substr(0, nameEnd));
    // The date is the last word, "until" the one before it, the reason all between.
    const size_t dateStart = line.find_last_of(" \t") + 1;
    const std::string_view before = nameEnd == std::string_view::npos
                                        ? std::string_view()
                                        : Trimmed(line.substr(nameEnd, dateStart - nameEnd));
    constexpr std::string_view kUntil = "until";
    // The word must stand alone: "slow until" passes, "slowuntil" does not. A middle that is just
    // "until" passes here, to get the clearer message about a missing reason below.
    const bool untilWord =
        before == kUntil ||
        (before.size() > kUntil.size() && before.substr(before.size() - kUntil.size()) == kUntil &&
         (before[before.size() - kUntil.size() - 1] == ' ' ||
          before[before.size() - kUntil.size() - 1] == '\t'));
    if (nameEnd == std::string_view::npos || !untilWord)
      return wrong("not CHECK-OR-PROPERTY REASON until YYYY-MM-DD: " + std::string(line));
    waiver.reason = std::string(Trimmed(before.substr(0, before.size() - kUntil.size())));
    waiver.until = std::string(line.substr(dateStart));
    if (InfoNamed(waiver.name) == nullptr)
      return wrong("no check or property '" + waiver.name + "' (see --list)");
    if (waiver.reason.empty()) return wrong("waives " + waiver.name + " without a reason");
    if (!IsDate(waiver.until)) return wrong("not a date (YYYY-MM-DD): " + waiver.until);
    // Comparing as text orders dates correctly only because both are zero-padded YYYY-MM-DD, which
    // IsDate has just ensured for this one. A date equal to today still holds.
    if (waiver.until < today)
      return wrong("the waiver of " + waiver.name + " expired on " + waiver.until);
    for (const Waiver& earlier : waivers)
      if (earlier.name == waiver.name)
        return wrong(waiver.name + " is waived already on line " + std::to_string(earlier.line));
    waivers.push_back(std::move(waiver));
  }
  return waivers;
}

std::string Today() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char date[16];
  strftime(date, sizeof date, "%Y-%m-%d", &local);
  return date;
}

std::string WaiverText(const Waiver& waiver) { return waiver.reason + ", until " + waiver.until; }

void Waive(Outcome& outcome, const std::vector<Waiver>& waivers) {
  if (outcome.verdict != Verdict::Warn && outcome.verdict != Verdict::Fail) return;
  // ReadWaivers refuses duplicate names, so at most one waiver of its list matches.
  for (const Waiver& waiver : waivers)
    if (waiver.name == outcome.name) outcome.waived = WaiverText(waiver);
}

}  // namespace check
