// A gate's shards joined again: the JUnit file each shard wrote, read back, and one report made of
// them, as one gate on one machine would have made it: each seed's find the lowest-numbered
// failing session's, a clean seed's figures the sum of its shards'.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/ExitStatus.h"
#include "report/JUnit.h"

namespace check {

// One shard's JUnit file as read back: the run's properties (every testsuite carries them) and
// its testsuites.
struct ShardReport {
  std::string file;
  report::Properties properties;
  std::vector<report::TestSuite> suites;
};

// Reads a JUnit file as varnik-check writes it; false, with what is wrong, for any other.
bool ReadJUnit(std::string_view xml, ShardReport& report, std::string& problem);

struct Merged {
  report::Properties properties;  // the first shard's, "shard" K/N as "shards" N
  std::vector<report::TestSuite> suites;
  std::string lines;  // a line a seed, then the summary
  report::ExitStatus status = report::kExitPassed;
  long sessions = 0, steps = 0;
};

// The shards of one gate joined; empty, or why they are refused: a file that is no shard, shards
// of different seeds, session counts, steps, strictness, libraries (by SHA-256) or versions, and
// a shard missing or given twice.
std::string MergeShards(const std::vector<ShardReport>& shards, Merged& merged);

}  // namespace check
