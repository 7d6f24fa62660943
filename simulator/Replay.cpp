#include "simulator/Replay.h"

#include <cstdio>

#include "io/ReadFile.h"
#include "trace/TraceTool.h"

namespace sim {
namespace {

// A long session with whole buffers is large: 4 KiB a capture.
constexpr size_t kLargestTrace = size_t{1} << 30;

}  // namespace

std::string ComparedArguments(const std::string& function, const std::string& arguments) {
  std::string text = trace::MaskPointers(arguments);
  if (function != "USB_Read") return text;
  // USB_Read's buffer is summarised as the call left it: what it held before is not asked.
  for (size_t open; (open = text.find(" {")) != std::string::npos;) {
    const size_t close = text.find('}', open);
    text.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
  }
  return text;
}

std::unique_ptr<Replay> Replay::Load(const std::string& path, std::string& problem) {
  const auto bytes = io::ReadWholeFile(path.c_str(), kLargestTrace);
  if (!bytes) {
    problem = "cannot read the trace " + path + ": " + bytes.Problem();
    return nullptr;
  }
  std::vector<trace::Run> runs;
  if (!trace::ReadTrace(std::string(bytes->begin(), bytes->end()), runs, problem)) {
    problem = "the trace " + path + " is not one: " + problem;
    return nullptr;
  }
  if (runs.back().cutAt != 0) {
    problem = "the trace " + path + " is cut short at line " + std::to_string(runs.back().cutAt) +
              " (its last line is incomplete): it cannot be replayed exactly";
    return nullptr;
  }
  auto replay = std::make_unique<Replay>();
  replay->m_path = path;
  replay->m_run = std::move(runs.back());
  if (!replay->m_run.buffers) {
    problem = "the trace " + path + " (its run from line " + std::to_string(replay->m_run.line) +
              ") was written without buffers: record it with VARNIK_TRACE_BUFFERS=1 " +
              "(scripts/run.sh --trace-buffers)";
    return nullptr;
  }
  size_t lastCall = std::string::npos;
  for (size_t i = 0; i < replay->m_run.entries.size(); ++i) {
    const trace::Entry& entry = replay->m_run.entries[i];
    if (entry.kind == trace::Entry::Kind::Call) {
      replay->m_calls[entry.function].push_back(i);
      lastCall = i;
    } else if (entry.kind == trace::Entry::Kind::Post && lastCall != std::string::npos) {
      replay->m_postsAfter[lastCall].push_back(i);
    }
  }
  return replay;
}

bool Replay::Off(const std::string& function) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_off.count(function) != 0;
}

const trace::Entry* Replay::Next(const std::string& function, const std::string& given,
                                 std::vector<const trace::Entry*>& posts) {
  std::lock_guard<std::mutex> lock(m_mutex);
  posts.clear();
  if (m_off.count(function) != 0) return nullptr;
  std::deque<size_t>& calls = m_calls[function];
  std::string why;
  if (calls.empty()) {
    why = "is a call beyond the ones the trace " + m_path + " recorded of " + function;
  } else {
    const trace::Entry& recorded = m_run.entries[calls.front()];
    if (ComparedArguments(function, recorded.arguments) != ComparedArguments(function, given))
      why = "is not the call that line " + std::to_string(recorded.line) + " of " + m_path +
            " recorded: " + function + "(" + recorded.arguments + ")";
  }
  if (!why.empty()) {
    m_off.insert(function);
    std::fprintf(stderr, "%s%s(%s) %s; %s answers as the simulator from now on\n", kOffRecordMark,
                 function.c_str(), given.c_str(), why.c_str(), function.c_str());
    return nullptr;
  }
  const size_t index = calls.front();
  calls.pop_front();
  if (auto found = m_postsAfter.find(index); found != m_postsAfter.end())
    for (const size_t post : found->second) posts.push_back(&m_run.entries[post]);
  return &m_run.entries[index];
}

}  // namespace sim
