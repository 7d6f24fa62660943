// The lines of a list a tester writes for the checker (waivers, accepted differences): blank
// lines and lines that begin with '#' are none; each other one trimmed of blanks, with its number.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

namespace check {

// `text` without the blanks (spaces, tabs, a carriage return) at its ends.
inline std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

struct ListLine {
  int number = 0;  // from 1
  std::string_view text;
};

inline std::vector<ListLine> ListLines(std::string_view text) {
  std::vector<ListLine> lines;
  int number = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = Trimmed(text.substr(start, end - start));
    start = end + 1;
    ++number;
    if (!line.empty() && line.front() != '#') lines.push_back({number, line});
  }
  return lines;
}

}  // namespace check
