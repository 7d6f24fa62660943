// A program's options as its help, its manual page and its README give them, for the tests that
// hold the three to the program's one table of options.
#pragma once

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>

// The options a help lists, "  --NAME VALUE" at the start of a line: each name with its value's
// name (empty for a flag).
inline std::map<std::string, std::string> OptionsOfHelp(const std::string& help) {
  std::map<std::string, std::string> options;
  const std::regex row("^  --([a-z][a-z-]*)(?: ([A-Z][A-Za-z./]*))?(?:  |$)");
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);)
    if (std::smatch m; std::regex_search(line, m, row)) options[m[1]] = m[2];
  return options;
}

// The options a manual page's OPTIONS section describes (.B \-\-NAME, .BI \-\-NAME " VALUE").
inline std::map<std::string, std::string> OptionsOfManual(const std::string& path) {
  std::ifstream in(path);
  const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const size_t from = page.find(".SH OPTIONS"), to = page.find(".SH ", from + 1);
  std::map<std::string, std::string> options;
  if (from == std::string::npos) return options;
  const std::string section = page.substr(from, to - from);
  // A value's closing quote may be left open at the end of the line.
  const std::regex row(R"(\\-\\-((?:[a-z]|\\-)+)(?: \"\s*([A-Z][A-Za-z./]*)\"?)?)");
  std::istringstream lines(section);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".B ", 0) != 0 && line.rfind(".BI ", 0) != 0) continue;
    for (std::sregex_iterator m(line.begin(), line.end(), row), end; m != end; ++m) {
      std::string name = (*m)[1];
      for (size_t at; (at = name.find("\\-")) != std::string::npos;) name.replace(at, 2, "-");
      // A second spelling of the same option on the line (--pid=PID) keeps the first's value.
      if (options.count(name) == 0 || options[name].empty()) options[name] = (*m)[2];
    }
  }
  return options;
}

// The words of a help's usage (from "usage:" to the first empty line), without "usage:".
inline std::string UsageWords(const std::string& help) {
  const size_t end = help.find("\n\n");
  std::istringstream words(help.substr(0, end));
  std::string all;
  for (std::string word; words >> word;)
    if (word != "usage:") all += (all.empty() ? "" : " ") + word;
  return all;
}

// The words of a README's indented synopsis block that begins with `program`.
inline std::string SynopsisWords(const std::string& path, const std::string& program) {
  std::ifstream in(path);
  std::string all, line;
  bool inBlock = false;
  while (std::getline(in, line)) {
    if (!inBlock && line.rfind("    " + program + " ", 0) == 0) inBlock = true;
    if (inBlock && line.rfind("    ", 0) != 0) break;
    if (!inBlock) continue;
    std::istringstream words(line);
    for (std::string word; words >> word;) all += (all.empty() ? "" : " ") + word;
  }
  return all;
}
