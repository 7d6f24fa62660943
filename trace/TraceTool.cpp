#include "trace/TraceTool.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "report/Text.h"

namespace trace {
namespace {

constexpr size_t kResultsShown = 4;

// Pointer values as "0x?": a value that is one ("0x55d0c3a2f2a0", a handle), and one inside a
// record ("handle=0x7417"); a CRC is no pointer and stays.
std::string MaskedValue(std::string_view value) {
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

// "1 x2040, 0 x8 and 3 more": the results seen, the most frequent first.
std::string ResultsText(const RunSummary::Results& results) {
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
std::string RemovalOfAnotherHandle(const Entry& post,
                                   const std::optional<RunSummary::Answer>& lastHandle) {
  const size_t named = post.arguments.find("handle=");
  if (post.arguments.find("event=DBT_DEVICEREMOVECOMPLETE") == std::string_view::npos ||
      named == std::string_view::npos || !lastHandle)
    return {};
  const size_t end = post.arguments.find_first_of("} ,", named);
  const std::string handle(post.arguments.substr(named + 7, end - named - 7));
  if (handle == lastHandle->result) return {};
  return "  line " + std::to_string(post.line) + ": the removal names " +
         report::ShownText(handle) + ", USB_GetHandle answered " +
         report::ShownText(lastHandle->result) + " (line " + std::to_string(lastHandle->line) +
         "): the dialog ignores it\n";
}

}  // namespace

std::string MaskPointers(std::string_view text) { return MaskedValue(text); }

std::string Handles::Name(std::string_view value, char kind) {
  if (value == "NULL") return std::string(value);
  std::map<std::string, std::string, std::less<>>& names = kind == 'W' ? m_windows : m_devices;
  if (const auto found = names.find(value); found != names.end()) return found->second;
  std::string name = std::string(1, kind) + std::to_string(names.size() + 1);
  names.emplace(value, name);
  return name;
}

namespace {

// A value as compared: a handle (a window's, a device's, USB_GetHandle's answer) by its identity
// within the run when `handles` is given, every other pointer as "0x?"; a buffer's summary left
// out unless `buffers`.
std::string ComparedValue(std::string_view key, std::string_view value, Handles* handles,
                          bool buffers) {
  if (handles != nullptr && key == "window") return handles->Name(value, 'W');
  if (handles != nullptr && key == "handle") return handles->Name(value, 'H');
  std::string text(value);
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
  std::string text(entry.function);
  text += '(';
  const std::vector<std::string_view> arguments = SplitArguments(entry.arguments);
  for (size_t i = 0; i < arguments.size(); ++i) {
    const size_t equals = arguments[i].find('=');
    if (i > 0) text += ", ";
    if (equals == std::string_view::npos) {
      text += arguments[i];
      continue;
    }
    text += arguments[i].substr(0, equals + 1);
    text += ComparedValue(arguments[i].substr(0, equals), arguments[i].substr(equals + 1), handles,
                          buffers);
  }
  text += ")";
  switch (entry.kind) {
    case Entry::Kind::Ended:
      return text + " " + std::string(entry.note.substr(0, entry.note.find(" after ")));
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

RunSummary::RunSummary(const Run& header, double gapSeconds)
    : m_library(header.library),
      m_pid(header.pid),
      m_line(header.line),
      m_buffers(header.buffers),
      m_gapSeconds(gapSeconds) {}

RunSummary::Function& RunSummary::Named(std::string_view name) {
  // A run's lines cycle through a few functions: those last seen are looked at first.
  for (size_t i = 0; i < m_recent.size(); ++i)
    if (m_recent[i] != nullptr && m_recent[i]->name == name) {
      Function* found = m_recent[i];
      std::copy_backward(m_recent.begin(), m_recent.begin() + static_cast<std::ptrdiff_t>(i),
                         m_recent.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return *(m_recent[0] = found);
    }
  auto f = m_functions.find(name);
  if (f == m_functions.end()) {
    f = m_functions.emplace(std::string(name), Function()).first;
    f->second.name = f->first;
  }
  std::copy_backward(m_recent.begin(), m_recent.end() - 1, m_recent.end());
  return *(m_recent[0] = &f->second);
}

// The entry's result counted as the summary shows it (addresses masked, but USB_GetHandle's,
// which is an identity); one without an address is its own masked text, counted without a copy.
void RunSummary::Count(Function& f, const Entry& entry) {
  const bool asIs =
      entry.function == "USB_GetHandle" || entry.result.find("0x") == std::string_view::npos;
  if (asIs && f.lastCount != nullptr && f.lastResult == entry.result) {
    ++*f.lastCount;
    return;
  }
  auto counted = asIs ? f.results.find(entry.result) : f.results.end();
  if (counted == f.results.end())
    counted = f.results.try_emplace(asIs ? std::string(entry.result) : MaskedValue(entry.result), 0)
                  .first;
  ++counted->second;
  if (asIs) {
    f.lastResult = counted->first;
    f.lastCount = &counted->second;
  }
}

void RunSummary::Add(const Entry& entry) {
  // Made only for the lines that name their call: most lines are only counted.
  const auto call = [&entry] {
    return std::string(entry.function) + "(" + std::string(entry.arguments) + ")";
  };
  if (entry.kind == Entry::Kind::StillRunning || entry.kind == Entry::Kind::Ended) {
    m_stuck += "  line " + std::to_string(entry.line) + ": " +
               report::ShownText(call() + " " + std::string(entry.note)) + "\n";
    return;
  }
  if (entry.kind == Entry::Kind::Post) {
    // Within a run a handle is an identity, which decides whether the dialog takes a removal.
    m_posts += "  line " + std::to_string(entry.line) + ": " + report::ShownText(call()) + "\n";
    m_otherHandles += RemovalOfAnotherHandle(entry, m_lastHandle);
    return;
  }
  if (entry.function == "USB_GetHandle")
    m_lastHandle = Answer{std::string(entry.result), entry.line};
  Function& f = Named(entry.function);
  if (m_previous != nullptr) {
    // In floating point: stamps and durations of any size (each read in range) cannot overflow.
    const double idleNs = static_cast<double>(entry.stampNs) -
                          static_cast<double>(m_previousStamp) -
                          static_cast<double>(m_previousDuration);
    if (idleNs >= m_gapSeconds * 1e9) {
      // The function's name is the trace's and may be of any length: the line is built whole.
      char seconds[48];
      std::snprintf(seconds, sizeof seconds, "%.1f", idleNs / 1e9);
      m_gaps += std::string("  ") + seconds + " s without a call, after line " +
                std::to_string(m_previousLine) + " (" + report::ShownText(m_previous->name) + ")\n";
    }
  }
  m_previous = &f;
  m_previousStamp = entry.stampNs;
  m_previousDuration = entry.durationNs;
  m_previousLine = entry.line;
  f.durations.push_back(entry.durationNs);
  Count(f, entry);
}

std::string RunSummary::Text(int cutAt) {
  std::string text = "run of " + report::ShownText(m_library) + " in process " +
                     std::to_string(m_pid) + " (line " + std::to_string(m_line) +
                     (m_buffers ? ", with buffers" : "") + ")\n";
  for (auto& [name, f] : m_functions) {
    std::vector<int64_t>& d = f.durations;
    const auto median = d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2);
    std::nth_element(d.begin(), median, d.end());
    const int64_t middle = *median, longest = *std::max_element(d.begin(), d.end());
    text += "  " + report::ShownText(name) + ": " + std::to_string(d.size()) +
            (d.size() == 1 ? " call, median " : " calls, median ") + Ms(middle) + ", longest " +
            Ms(longest) + "; results " + report::ShownText(ResultsText(f.results)) + "\n";
  }
  text += m_stuck.empty() ? "slow or crashed calls: none\n" : "slow or crashed calls:\n" + m_stuck;
  text += m_posts.empty() ? "device changes posted: none\n" : "device changes posted:\n" + m_posts;
  if (!m_otherHandles.empty())
    text += "removals of another handle than USB_GetHandle's:\n" + m_otherHandles;
  char limit[64];
  std::snprintf(limit, sizeof limit, "gaps of %.1f s or more:", m_gapSeconds);
  text += limit + std::string(m_gaps.empty() ? " none\n" : "\n" + m_gaps);
  if (cutAt != 0)
    text += "cut short at line " + std::to_string(cutAt) +
            ": its last line is incomplete (a full disk, or a writer that was killed), and is not "
            "read\n";
  return text;
}

std::string Summary(const Run& run, double gapSeconds) {
  RunSummary summary(run, gapSeconds);
  for (const Entry& entry : run) summary.Add(entry);
  return summary.Text(run.cutAt);
}

namespace {

// Whether a returned call's text as written, from its function to its result, is already its
// text as compared: nothing in it that comparing renames or masks (a pointer, a handle, a
// window) or leaves out (a buffer's summary, without `buffers`).
bool ComparedAsWritten(const Entry& entry, bool buffers) {
  if (entry.kind != Entry::Kind::Call || entry.function == "USB_GetHandle") return false;
  const std::string_view written(
      entry.function.data(),
      static_cast<size_t>(entry.result.data() + entry.result.size() - entry.function.data()));
  return written.find("0x") == std::string_view::npos &&
         entry.arguments.find("window=") == std::string_view::npos &&
         entry.arguments.find("handle=") == std::string_view::npos &&
         (buffers || entry.arguments.find(" {") == std::string_view::npos);
}

// One side of a comparison: a run, the handles it names in the order they first appear in it
// (all named before anything is compared, so that a call's text is the same whenever it is made
// again), and sequences of its entries by index. Nothing compared is copied: a call whose text as
// written is its compared text is compared where it lies in the run; another's text is made
// again each time it is compared.
class Side {
 public:
  Side(const Run& run, std::string name, bool buffers)
      : m_run(run), m_name(std::move(name)), m_buffers(buffers) {
    const std::string_view text = run.Text();
    m_written.resize(run.size());
    for (size_t i = 0; i < run.size(); ++i) {
      const Entry entry = run.Parts(i);
      if (!IsCompared(entry)) continue;
      const auto at = static_cast<size_t>(entry.function.data() - text.data());
      const auto size =
          static_cast<size_t>(entry.result.data() + entry.result.size() - entry.function.data());
      if (ComparedAsWritten(entry, buffers) && at <= UINT32_MAX && size < kMade)
        m_written[i] = {static_cast<uint32_t>(at), static_cast<uint32_t>(size)};
      else
        Comparable(entry, &m_handles, buffers);  // its handles named in their order
      // The dialog's calls in their order; the library's posts come from threads of its own,
      // whose place among the calls is a matter of timing: they are compared as a sequence of
      // their own.
      if (entry.kind != Entry::Kind::Post) calls.push_back(static_cast<uint32_t>(i));
      auto f = functions.find(entry.function);
      if (f == functions.end())
        f = functions.emplace(std::string(entry.function), std::vector<uint32_t>()).first;
      f->second.push_back(static_cast<uint32_t>(i));
    }
  }

  std::string Text(size_t index) { return Comparable(m_run.Parts(index), &m_handles, m_buffers); }

  // Whether this side's entry `x` and the other's `y` compare alike.
  bool Alike(uint32_t x, Side& other, uint32_t y) {
    const Written& mine = m_written[x];
    const Written& theirs = other.m_written[y];
    if (mine.size != kMade && theirs.size != kMade)
      return m_run.Text().substr(mine.at, mine.size) ==
             other.m_run.Text().substr(theirs.at, theirs.size);
    return Text(x) == other.Text(y);
  }

  // "NAME line N: TEXT" for the entry at `index` of `sequence`, or that there are no more.
  std::string Where(const std::vector<uint32_t>& sequence, size_t index) {
    if (index >= sequence.size()) return m_name + ": no more calls";
    return report::ShownText(m_name) + " line " + std::to_string(m_run[sequence[index]].line) +
           ": " + report::ShownText(Text(sequence[index]));
  }

  const std::string& Name() const { return m_name; }

  std::vector<uint32_t> calls;  // a run's entries are fewer than a trace's largest size's bytes
  std::map<std::string, std::vector<uint32_t>, std::less<>> functions;

 private:
  // Where an entry's compared text lies in the run, as written; kMade when it is made instead.
  static constexpr uint32_t kMade = UINT32_MAX;
  struct Written {
    uint32_t at = 0;
    uint32_t size = kMade;
  };

  const Run& m_run;
  std::string m_name;
  bool m_buffers;
  Handles m_handles;
  std::vector<Written> m_written;  // by entry
};

// Where two sequences of entries first part, or npos when they agree.
size_t FirstParting(Side& a, const std::vector<uint32_t>& xs, Side& b,
                    const std::vector<uint32_t>& ys) {
  for (size_t i = 0; i < std::max(xs.size(), ys.size()); ++i)
    if (i >= xs.size() || i >= ys.size() || !a.Alike(xs[i], b, ys[i])) return i;
  return std::string::npos;
}

}  // namespace

std::string Difference(const Run& a, const Run& b, const std::string& nameA,
                       const std::string& nameB, bool buffers) {
  Side left(a, nameA, buffers), right(b, nameB, buffers);
  std::map<std::string, std::pair<const std::vector<uint32_t>*, const std::vector<uint32_t>*>>
      functions;
  const std::vector<uint32_t> none;
  for (const auto& [name, entries] : left.functions) functions[name] = {&entries, &none};
  for (const auto& [name, entries] : right.functions) {
    auto& sides = functions[name];
    if (sides.first == nullptr) sides.first = &none;
    sides.second = &entries;
  }
  std::string differing;
  for (const auto& [name, sides] : functions) {
    const std::vector<uint32_t>& xs = *sides.first;
    const std::vector<uint32_t>& ys = *sides.second;
    const size_t i = FirstParting(left, xs, right, ys);
    if (i == std::string::npos) continue;
    differing.append("  ")
        .append(report::ShownText(name))
        .append(" (")
        .append(std::to_string(xs.size()));
    differing.append(" in ").append(nameA).append(", ").append(std::to_string(ys.size()));
    differing.append(" in ").append(nameB).append("), first at its ");
    differing.append(std::to_string(i + 1)).append(":\n    ").append(left.Where(xs, i));
    differing.append("\n    ").append(right.Where(ys, i)).append("\n");
  }
  const size_t parting = FirstParting(left, left.calls, right, right.calls);
  if (parting == std::string::npos && differing.empty()) return {};
  std::string text;
  if (parting != std::string::npos)
    text = "first difference, call " + std::to_string(parting + 1) + ":\n  " +
           left.Where(left.calls, parting) + "\n  " + right.Where(right.calls, parting) + "\n";
  return text + "functions whose calls differ:\n" + differing;
}

}  // namespace trace

namespace trace {
namespace {

// A JSON string of a trace's text: what a terminal would be shown of it (every byte that is not
// part of a printable character as \xNN), with quotes and backslashes escaped.
void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : report::ShownText(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// Nanoseconds as microseconds, every digit kept.
void AppendMicroseconds(std::string& out, int64_t ns) {
  char text[40];
  const int64_t whole = ns / 1000, part = ns % 1000;
  std::snprintf(text, sizeof text, "%s%lld.%03lld", ns < 0 && whole == 0 ? "-" : "",
                static_cast<long long>(whole), static_cast<long long>(part < 0 ? -part : part));
  out += text;
}

void AppendEvent(std::string& out, const Entry& entry, long pid) {
  out += ",\n{\"name\":";
  AppendJsonString(out, entry.function);
  switch (entry.kind) {
    case Entry::Kind::Call:
      out += ",\"cat\":\"call\",\"ph\":\"X\",\"dur\":";
      AppendMicroseconds(out, entry.durationNs);
      break;
    case Entry::Kind::StillRunning:
      out += ",\"cat\":\"still running\",\"ph\":\"i\",\"s\":\"t\"";
      break;
    case Entry::Kind::Ended:
      out += ",\"cat\":\"ended by a signal\",\"ph\":\"i\",\"s\":\"t\"";
      break;
    case Entry::Kind::Post:
      out += ",\"cat\":\"post\",\"ph\":\"i\",\"s\":\"t\"";
      break;
  }
  out += ",\"ts\":";
  AppendMicroseconds(out, entry.stampNs);
  out += ",\"pid\":" + std::to_string(pid) + ",\"tid\":" + std::to_string(entry.tid);
  out += ",\"args\":{\"arguments\":";
  AppendJsonString(out, entry.arguments);
  if (entry.kind == Entry::Kind::Call) {
    out += ",\"result\":";
    AppendJsonString(out, entry.result);
  }
  if (!entry.note.empty()) {
    out += ",\"note\":";
    AppendJsonString(out, entry.note);
  }
  out += ",\"line\":" + std::to_string(entry.line) + "}}";
}

}  // namespace

bool Timeline(const std::vector<Run>& runs, const std::function<bool(std::string_view)>& put) {
  // Given out a piece at a time: the events of a large trace are several times its size.
  constexpr size_t kPiece = size_t{1} << 20;
  std::string out = "{\"displayTimeUnit\":\"ns\",\"traceEvents\":[";
  for (size_t r = 0; r < runs.size(); ++r) {
    const Run& run = runs[r];
    // Each run opens with its process's name, so every later event follows a comma.
    out += r == 0 ? "\n" : ",\n";
    out += "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" + std::to_string(run.pid) +
           ",\"args\":{\"name\":";
    AppendJsonString(out, run.library + " (run " + std::to_string(r + 1) + ", line " +
                              std::to_string(run.line) + ")");
    out += "}}";
    for (const Entry& entry : run) {
      AppendEvent(out, entry, run.pid);
      if (out.size() >= kPiece) {
        if (!put(out)) return false;
        out.clear();
      }
    }
  }
  out += "\n]}\n";
  return put(out);
}

std::string Timeline(const std::vector<Run>& runs) {
  std::string whole;
  Timeline(runs, [&whole](std::string_view piece) {
    whole += piece;
    return true;
  });
  return whole;
}

}  // namespace trace
