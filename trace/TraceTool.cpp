#include "trace/TraceTool.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <vector>

#include "report/Text.h"

namespace trace {
namespace {

constexpr size_t kResultsShown = 4;

// Pointer values as "0x?": a value that is one ("0x55d0c3a2f2a0", a handle), and one inside a
// record ("handle=0x7417"); a CRC is no pointer and stays.
std::string MaskedValue(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size();) {
    const bool starts =
        value.compare(i, 2, "0x") == 0 &&
        (i == 0 || (value[i - 1] == '=' && (i < 6 || value.compare(i - 6, 6, "crc32=") != 0)));
    if (!starts) {
      out += value[i++];
      continue;
    }
    out += "0x?";
    i += 2;
    while (i < value.size() && std::isxdigit(static_cast<unsigned char>(value[i])) != 0) ++i;
  }
  return out;
}

std::string Ms(int64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ns) / 1e6);
  return text;
}

bool Compared(const Entry& entry) { return entry.kind != Entry::Kind::StillRunning; }

std::string Where(const std::string& name, const Entry* entry) {
  if (entry == nullptr) return name + ": no more calls";
  return report::ShownText(name) + " line " + std::to_string(entry->line) + ": " +
         report::ShownText(Comparable(*entry));
}

// Where two sequences of calls first part, or npos when they agree.
size_t FirstParting(const std::vector<const Entry*>& xs, const std::vector<const Entry*>& ys) {
  for (size_t i = 0; i < std::max(xs.size(), ys.size()); ++i)
    if (i >= xs.size() || i >= ys.size() || Comparable(*xs[i]) != Comparable(*ys[i])) return i;
  return std::string::npos;
}

// "1 x2040, 0 x8 and 3 more": the results seen, the most frequent first.
std::string ResultsText(const std::map<std::string, size_t>& results) {
  std::vector<std::pair<size_t, std::string>> byCount;
  byCount.reserve(results.size());
  for (const auto& [result, count] : results) byCount.emplace_back(count, result);
  std::sort(byCount.begin(), byCount.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? x.first > y.first : x.second < y.second;
  });
  std::string text;
  for (size_t i = 0; i < byCount.size() && i < kResultsShown; ++i)
    text.append(i > 0 ? ", " : "")
        .append(byCount[i].second)
        .append(" x")
        .append(std::to_string(byCount[i].first));
  if (byCount.size() > kResultsShown)
    text += " and " + std::to_string(byCount.size() - kResultsShown) + " more";
  return text;
}

}  // namespace

std::string MaskPointers(const std::string& text) { return MaskedValue(text); }

std::string Comparable(const Entry& entry) {
  std::string text = entry.function + "(";
  const std::vector<std::string> arguments = SplitArguments(entry.arguments);
  for (size_t i = 0; i < arguments.size(); ++i) {
    const size_t equals = arguments[i].find('=');
    text += (i > 0 ? ", " : "") + (equals == std::string::npos
                                       ? arguments[i]
                                       : arguments[i].substr(0, equals + 1) +
                                             MaskedValue(arguments[i].substr(equals + 1)));
  }
  text += ")";
  switch (entry.kind) {
    case Entry::Kind::Ended:
      return text + " " + entry.note.substr(0, entry.note.find(" after "));
    case Entry::Kind::StillRunning:
      return text + " still running";
    case Entry::Kind::Post:
      return text + " posting";
    default:
      return text + " = " + MaskedValue(entry.result);
  }
}

std::string Summary(const Run& run, double gapSeconds) {
  struct Function {
    std::vector<int64_t> durations;
    std::map<std::string, size_t> results;
  };
  std::map<std::string, Function> functions;
  std::string stuck, posts, gaps;
  const Entry* previous = nullptr;
  for (const Entry& entry : run.entries) {
    if (entry.kind == Entry::Kind::StillRunning || entry.kind == Entry::Kind::Ended) {
      stuck += "  line " + std::to_string(entry.line) + ": " +
               report::ShownText(entry.function + "(" + entry.arguments + ") " + entry.note) + "\n";
      continue;
    }
    if (entry.kind == Entry::Kind::Post) {
      posts += "  line " + std::to_string(entry.line) + ": " +
               report::ShownText(Comparable(entry)) + "\n";
      continue;
    }
    // In floating point: stamps and durations of any size (each read in range) cannot overflow.
    const double idleNs = previous == nullptr ? 0
                                              : static_cast<double>(entry.stampNs) -
                                                    static_cast<double>(previous->stampNs) -
                                                    static_cast<double>(previous->durationNs);
    if (previous != nullptr && idleNs >= gapSeconds * 1e9) {
      char gap[160];
      std::snprintf(gap, sizeof gap, "  %.1f s without a call, after line %d (%s)\n", idleNs / 1e9,
                    previous->line, report::ShownText(previous->function).c_str());
      gaps += gap;
    }
    previous = &entry;
    Function& f = functions[entry.function];
    f.durations.push_back(entry.durationNs);
    ++f.results[MaskedValue(entry.result)];
  }
  std::string text = "run of " + report::ShownText(run.library) + " in process " +
                     std::to_string(run.pid) + " (line " + std::to_string(run.line) +
                     (run.buffers ? ", with buffers" : "") + ")\n";
  for (auto& [name, f] : functions) {
    std::sort(f.durations.begin(), f.durations.end());
    text += "  " + report::ShownText(name) + ": " + std::to_string(f.durations.size()) +
            (f.durations.size() == 1 ? " call, median " : " calls, median ") +
            Ms(f.durations[f.durations.size() / 2]) + ", longest " + Ms(f.durations.back()) +
            "; results " + report::ShownText(ResultsText(f.results)) + "\n";
  }
  text += stuck.empty() ? "slow or crashed calls: none\n" : "slow or crashed calls:\n" + stuck;
  text += posts.empty() ? "device changes posted: none\n" : "device changes posted:\n" + posts;
  char limit[64];
  std::snprintf(limit, sizeof limit, "gaps of %.1f s or more:", gapSeconds);
  text += limit + std::string(gaps.empty() ? " none\n" : "\n" + gaps);
  if (run.cutAt != 0)
    text += "cut short at line " + std::to_string(run.cutAt) +
            ": its last line is incomplete (a full disk, or a writer that was killed), and is not "
            "read\n";
  return text;
}

std::string Difference(const Run& a, const Run& b, const std::string& nameA,
                       const std::string& nameB) {
  // The dialog's calls in their order; the library's posts come from threads of its own, whose
  // place among the calls is a matter of timing: they are compared as a sequence of their own.
  std::vector<const Entry*> left, right;
  std::map<std::string, std::pair<std::vector<const Entry*>, std::vector<const Entry*>>> functions;
  for (const Entry& e : a.entries) {
    if (!Compared(e)) continue;
    if (e.kind != Entry::Kind::Post) left.push_back(&e);
    functions[e.function].first.push_back(&e);
  }
  for (const Entry& e : b.entries) {
    if (!Compared(e)) continue;
    if (e.kind != Entry::Kind::Post) right.push_back(&e);
    functions[e.function].second.push_back(&e);
  }
  const auto at = [](const std::vector<const Entry*>& entries, size_t i) {
    return i < entries.size() ? entries[i] : nullptr;
  };
  std::string differing;
  for (const auto& [name, sides] : functions) {
    const auto& [xs, ys] = sides;
    const size_t i = FirstParting(xs, ys);
    if (i == std::string::npos) continue;
    differing.append("  ")
        .append(report::ShownText(name))
        .append(" (")
        .append(std::to_string(xs.size()));
    differing.append(" in ").append(nameA).append(", ").append(std::to_string(ys.size()));
    differing.append(" in ").append(nameB).append("), first at its ");
    differing.append(std::to_string(i + 1)).append(":\n    ").append(Where(nameA, at(xs, i)));
    differing.append("\n    ").append(Where(nameB, at(ys, i))).append("\n");
  }
  const size_t parting = FirstParting(left, right);
  if (parting == std::string::npos && differing.empty()) return {};
  std::string text;
  if (parting != std::string::npos)
    text = "first difference, call " + std::to_string(parting + 1) + ":\n  " +
           Where(nameA, at(left, parting)) + "\n  " + Where(nameB, at(right, parting)) + "\n";
  return text + "functions whose calls differ:\n" + differing;
}

}  // namespace trace
