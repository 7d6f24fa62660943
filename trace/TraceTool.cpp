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

bool IsCompared(const Entry& entry) { return entry.kind != Entry::Kind::StillRunning; }

// An entry of a run with what is compared of it.
struct Compared {
  const Entry* entry;
  std::string text;
};

std::string Where(const std::string& name, const Compared* c) {
  if (c == nullptr) return name + ": no more calls";
  return report::ShownText(name) + " line " + std::to_string(c->entry->line) + ": " +
         report::ShownText(c->text);
}

// Where two sequences of calls first part, or npos when they agree.
size_t FirstParting(const std::vector<const Compared*>& xs,
                    const std::vector<const Compared*>& ys) {
  for (size_t i = 0; i < std::max(xs.size(), ys.size()); ++i)
    if (i >= xs.size() || i >= ys.size() || xs[i]->text != ys[i]->text) return i;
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

// A line for a removal whose record names another handle than USB_GetHandle's last answer (which
// the dialog then ignores), or empty.
std::string RemovalOfAnotherHandle(const Entry& post, const Entry* lastHandle) {
  const size_t named = post.arguments.find("handle=");
  if (post.arguments.find("event=DBT_DEVICEREMOVECOMPLETE") == std::string::npos ||
      named == std::string::npos || lastHandle == nullptr)
    return {};
  const size_t end = post.arguments.find_first_of("} ,", named);
  const std::string handle = post.arguments.substr(named + 7, end - named - 7);
  if (handle == lastHandle->result) return {};
  return "  line " + std::to_string(post.line) + ": the removal names " +
         report::ShownText(handle) + ", USB_GetHandle answered " +
         report::ShownText(lastHandle->result) + " (line " + std::to_string(lastHandle->line) +
         "): the dialog ignores it\n";
}

// A line for a time of at least `gapSeconds` without a call between two calls, or empty.
std::string Gap(const Entry& previous, const Entry& entry, double gapSeconds) {
  // In floating point: stamps and durations of any size (each read in range) cannot overflow.
  const double idleNs = static_cast<double>(entry.stampNs) - static_cast<double>(previous.stampNs) -
                        static_cast<double>(previous.durationNs);
  if (idleNs < gapSeconds * 1e9) return {};
  char gap[160];
  std::snprintf(gap, sizeof gap, "  %.1f s without a call, after line %d (%s)\n", idleNs / 1e9,
                previous.line, report::ShownText(previous.function).c_str());
  return gap;
}

}  // namespace

std::string MaskPointers(const std::string& text) { return MaskedValue(text); }

std::string Handles::Name(const std::string& value, char kind) {
  if (value == "NULL") return value;
  std::map<std::string, std::string>& names = kind == 'W' ? m_windows : m_devices;
  const auto [at, added] =
      names.try_emplace(value, std::string(1, kind) + std::to_string(names.size() + 1));
  return at->second;
}

namespace {

// A value as compared: a handle (a window's, a device's, USB_GetHandle's answer) by its identity
// within the run when `handles` is given, every other pointer as "0x?"; a buffer's summary left
// out unless `buffers`.
std::string ComparedValue(const std::string& key, const std::string& value, Handles* handles,
                          bool buffers) {
  if (handles != nullptr && key == "window") return handles->Name(value, 'W');
  if (handles != nullptr && key == "handle") return handles->Name(value, 'H');
  std::string text = value;
  if (!buffers)
    for (size_t open; (open = text.find(" {")) != std::string::npos;) {
      const size_t close = text.find('}', open);
      text.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
    }
  if (handles != nullptr)
    for (size_t at; (at = text.find("handle=0x")) != std::string::npos;) {
      size_t end = at + 9;
      while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
      text.replace(at, end - at, "handle=" + handles->Name(text.substr(at + 7, end - at - 7), 'H'));
    }
  return MaskedValue(text);
}

}  // namespace

std::string Comparable(const Entry& entry, Handles* handles, bool buffers) {
  std::string text = entry.function + "(";
  const std::vector<std::string> arguments = SplitArguments(entry.arguments);
  for (size_t i = 0; i < arguments.size(); ++i) {
    const size_t equals = arguments[i].find('=');
    text += (i > 0 ? ", " : "") +
            (equals == std::string::npos
                 ? arguments[i]
                 : arguments[i].substr(0, equals + 1) +
                       ComparedValue(arguments[i].substr(0, equals),
                                     arguments[i].substr(equals + 1), handles, buffers));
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
      if (handles != nullptr && entry.function == "USB_GetHandle")
        return text + " = " + handles->Name(entry.result, 'H');
      return text + " = " + MaskedValue(entry.result);
  }
}

std::string Summary(const Run& run, double gapSeconds) {
  struct Function {
    std::vector<int64_t> durations;
    std::map<std::string, size_t> results;
  };
  std::map<std::string, Function> functions;
  std::string stuck, posts, gaps, otherHandles;
  const Entry* previous = nullptr;
  const Entry* lastHandle = nullptr;  // USB_GetHandle's last answer: what a removal must name
  for (const Entry& entry : run.entries) {
    if (entry.kind == Entry::Kind::StillRunning || entry.kind == Entry::Kind::Ended) {
      stuck += "  line " + std::to_string(entry.line) + ": " +
               report::ShownText(entry.function + "(" + entry.arguments + ") " + entry.note) + "\n";
      continue;
    }
    if (entry.kind == Entry::Kind::Post) {
      // Within a run a handle is an identity, which decides whether the dialog takes a removal.
      posts += "  line " + std::to_string(entry.line) + ": " +
               report::ShownText(entry.function + "(" + entry.arguments + ")") + "\n";
      otherHandles += RemovalOfAnotherHandle(entry, lastHandle);
      continue;
    }
    if (entry.function == "USB_GetHandle") lastHandle = &entry;
    if (previous != nullptr) gaps += Gap(*previous, entry, gapSeconds);
    previous = &entry;
    Function& f = functions[entry.function];
    f.durations.push_back(entry.durationNs);
    ++f.results[entry.function == "USB_GetHandle" ? entry.result : MaskedValue(entry.result)];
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
  if (!otherHandles.empty())
    text += "removals of another handle than USB_GetHandle's:\n" + otherHandles;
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
                       const std::string& nameB, bool buffers) {
  // Each run's entries as compared, in their order: a handle is named by when it first appears in
  // its own run.
  std::vector<Compared> comparedA, comparedB;
  for (const auto& [run, compared] : {std::pair{&a, &comparedA}, std::pair{&b, &comparedB}}) {
    Handles handles;
    for (const Entry& e : run->entries)
      if (IsCompared(e)) compared->push_back({&e, Comparable(e, &handles, buffers)});
  }
  // The dialog's calls in their order; the library's posts come from threads of its own, whose
  // place among the calls is a matter of timing: they are compared as a sequence of their own.
  std::vector<const Compared*> left, right;
  std::map<std::string, std::pair<std::vector<const Compared*>, std::vector<const Compared*>>>
      functions;
  for (const Compared& c : comparedA) {
    if (c.entry->kind != Entry::Kind::Post) left.push_back(&c);
    functions[c.entry->function].first.push_back(&c);
  }
  for (const Compared& c : comparedB) {
    if (c.entry->kind != Entry::Kind::Post) right.push_back(&c);
    functions[c.entry->function].second.push_back(&c);
  }
  const auto at = [](const std::vector<const Compared*>& entries, size_t i) {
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
