/*
 * Derives getopt_long's table, the help text and the complaint about a missing partner from the
 * same rows. Rows refer to each other by name while the given options are known by key, so the
 * partner check goes from name to row to key. GetoptProblem uses no rows; it reads getopt's own
 * state.
 */
#include "report/Options.h"

#include <algorithm>

namespace report {
namespace {

constexpr size_t kHelpColumn = 21;

bool Given(const std::vector<int>& given, int key) {
  return std::find(given.begin(), given.end(), key) != given.end();
}

const OptionRow* Named(std::span<const OptionRow> rows, const char* name) {
  for (const OptionRow& row : rows)
    if (std::string(row.name) == name) return &row;
  return nullptr;
}

}  // namespace

std::vector<option> LongOptions(std::span<const OptionRow> rows) {
  std::vector<option> table;
  table.reserve(rows.size() + 1);
  // The name's pointer is stored, not its text, so the rows' strings must outlive the table. The
  // null flag pointer makes getopt_long return the key.
  for (const OptionRow& row : rows)
    table.push_back(
        {row.name, row.value != nullptr ? required_argument : no_argument, nullptr, row.key});
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

std::string OptionsHelp(std::span<const OptionRow> rows) {
  std::string text;
  for (const OptionRow& row : rows) {
    std::string head = std::string("  --") + row.name;
    if (row.value != nullptr) head += std::string(" ") + row.value;
    text += head;
    // Two blanks at least part name and help: a head of 19 characters still fits, one of 20 sends
    // the help to the next line.
    if (head.size() + 2 > kHelpColumn)
      text += "\n" + std::string(kHelpColumn, ' ');
    else
      text += std::string(kHelpColumn - head.size(), ' ');
    text += row.help;
    if (row.byDefault != nullptr) text += std::string(" (default ") + row.byDefault + ")";
    text += "\n";
  }
  return text;
}

std::string WithoutItsPartner(std::span<const OptionRow> rows, const std::vector<int>& given) {
  for (const OptionRow& row : rows) {
    if (row.goesWith == nullptr || !Given(given, row.key)) continue;
    const OptionRow* partner = Named(rows, row.goesWith);
    // A partner that has no row counts as not given.
    if (partner != nullptr && Given(given, partner->key)) continue;
    std::vector<std::string> all;
    for (const OptionRow& each : rows)
      if (each.goesWith != nullptr && std::string(each.goesWith) == row.goesWith)
        all.push_back(std::string("--") + each.name);
    std::string names;
    for (size_t i = 0; i < all.size(); ++i)
      names += (i == 0 ? "" : i + 1 == all.size() ? " and " : ", ") + all[i];
    return names + (all.size() == 1 ? " goes" : " go") + " with --" + row.goesWith;
  }
  return {};
}

std::string GetoptProblem(int key, char** argv) {
  if (key == ':') return std::string(argv[optind - 1]) + " needs a value";
  // For an unknown short option optopt holds the letter; where it is 0, the word getopt has just
  // passed is shown.
  return "unknown option " + (optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                          : std::string(argv[optind - 1]));
}

}  // namespace report
