// A program's options as one table: each row its name, its value, its default, what it goes with
// and its help line, from which the program's getopt table, the options part of its help and its
// refusal of an option given without the one it goes with are made (a test holds the manual page
// and the README to the same rows).
#pragma once

#include <getopt.h>

#include <span>
#include <string>
#include <vector>

namespace report {

struct OptionRow {
  const char* name;       // the long name, without its dashes
  const char* value;      // the name of its value in the help ("FILE"), or null for a flag
  int key;                // what getopt_long answers for it
  const char* byDefault;  // its default as the help says it, or null
  const char* goesWith;   // the option it means nothing without, or null
  const char* help;       // what it does, in a line (continued on the next where it is long)
};

// The rows every program has.
inline constexpr OptionRow kHelpOption = {"help", nullptr, 'h', nullptr, nullptr, "this help"};
inline constexpr OptionRow kVersionOption = {"version", nullptr, 'V',
                                             nullptr,   nullptr, "the version"};

// getopt_long's table of the rows, ended as it wants.
std::vector<option> LongOptions(std::span<const OptionRow> rows);

// The help's lines of the rows, in their order: "  --NAME VALUE" and its help from the 22nd column
// (on the next line where the name is longer), with " (default X)" where it has one.
std::string OptionsHelp(std::span<const OptionRow> rows);

// Of the options `given` (their keys), whether one was given without what it goes with: then
// "--a, --b and --c go with --x", naming every option that goes with that one; else empty.
std::string WithoutItsPartner(std::span<const OptionRow> rows, const std::vector<int>& given);

// What getopt_long's ':' (a value missing) or '?' (an option unknown) stands for, as the programs
// say it; `argv` and getopt's state tell which option it was.
std::string GetoptProblem(int key, char** argv);

}  // namespace report
