#include "check/Explorer.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "capture/Export.h"
#include "check/Forwarded.h"
#include "check/Runner.h"
#include "check/ScenarioSteps.h"
#include "check/Supervisor.h"
#include "dialog/Controls.h"
#include "report/JUnit.h"
#include "report/Text.h"
#include "scenario/Scenario.h"

namespace check {
namespace {

// The session's failure, if one of its properties failed.
// The session's failure, if one of its properties failed, else its warn, if one warned.
std::optional<ExploreFailure> FailureOf(const SessionRun& run) {
  for (const Verdict verdict : {Verdict::Fail, Verdict::Warn})
    for (const Outcome& o : run.outcomes) {
      if (o.verdict != verdict) continue;
      ExploreFailure failure;
      failure.property = o.name;
      failure.reason = o.reason;
      failure.warn = verdict == Verdict::Warn;
      // A property the child judged names its function; a call that crashed or hung is named by
      // what the checker saw running.
      failure.function = !o.figure.empty() ? o.figure : channel::FunctionOf(run.endedInCall);
      failure.steps = run.steps;
      return failure;
    }
  return std::nullopt;
}

// Why the session could not be made as drawn (a tester's command failed), or empty.
std::string SkipOf(const SessionRun& run) {
  for (const Outcome& o : run.outcomes)
    if (o.verdict == Verdict::Skip) return o.reason;
  return {};
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

SessionRun RunRestoring(SessionRunner& runner, const CheckOptions::Session& session, int slot) {
  SessionRun run = runner.Run(session, slot);
  const std::vector<ExploreStep>& steps = run.steps;
  const auto bench = std::find_if(steps.rbegin(), steps.rend(), [](const ExploreStep& step) {
    return step.kind == ExploreStep::Kind::Unplug || step.kind == ExploreStep::Kind::Plug;
  });
  if (bench != steps.rend() && bench->kind == ExploreStep::Kind::Unplug && runner.Stopped() == 0) {
    CheckOptions::Session restore;
    restore.replay = restore.unplugged = true;
    restore.given = {ExploreStep{ExploreStep::Kind::Plug}};
    runner.Run(restore, slot);
  }
  return run;
}

CheckOptions::Session DrawnSession(Draw& draws, int n, int steps) {
  CheckOptions::Session session;
  session.seed = draws.Next();
  session.longSession = n % kLongSessionEvery == 0;
  session.steps = session.longSession ? steps * kLongSessionTimes : steps;
  return session;
}

namespace {

// Leaves steps out while the same property still fails in the same function: runs of steps first
// (half the session's length, then half that, down to one step at a time, each run from the last
// back), each candidate replayed in a child of its own; until no single step can be left out.
void Shrink(SessionRunner& runner, ExploreResult& result, FILE* progress,
            const std::function<bool()>& inBudget) {
  const auto goOn = [&] { return runner.Stopped() == 0 && inBudget(); };
  ExploreFailure best = *result.found;
  std::vector<ExploreStep> steps = best.steps;
  const auto tryWithout = [&](size_t at, size_t count) {
    CheckOptions::Session session;
    session.replay = true;
    session.given = steps;
    session.given.erase(session.given.begin() + static_cast<long>(at),
                        session.given.begin() + static_cast<long>(at + count));
    const SessionRun run = RunRestoring(runner, session);
    ++result.shrinkRuns;
    const std::optional<ExploreFailure> failure = FailureOf(run);
    if (!failure || !SameFailure(*failure, best)) return false;
    best.steps = failure->steps;
    best.reason = failure->reason;
    steps = best.steps;
    return true;
  };
  // One pass over runs of `run` steps, from the last back: whether one could be left out.
  const auto pass = [&](size_t run) {
    bool shorter = false;
    for (size_t at = steps.size() >= run ? steps.size() - run + 1 : 0; at-- > 0 && goOn();)
      if (at + run <= steps.size() && tryWithout(at, run)) shorter = true;
    return shorter;
  };
  for (bool shorter = true; shorter && goOn();) {
    shorter = false;
    for (size_t run = std::max<size_t>(steps.size() / 2, 1); run >= 1; run /= 2) {
      shorter = pass(run) || shorter;
      if (run == 1) break;
    }
    std::fprintf(progress, "explore: shrunk to %zu steps (%d runs)\n", steps.size(),
                 result.shrinkRuns);
    std::fflush(progress);
  }
  result.shrunk = best;
  result.shrinkInterrupted = runner.Stopped() != 0;
  result.shrinkOverBudget = !result.shrinkInterrupted && !inBudget();
}

// Runs the shrunk session once more as its scenario will run in the dialog: on the dialog's own
// timer, with the scenario's waits, in a fresh child; says whether it failed alike.
void Replay(SessionRunner& runner, ExploreResult& result, FILE* progress) {
  std::fprintf(progress, "explore: replaying the %zu steps on the dialog's own timer\n",
               result.shrunk->steps.size());
  std::fflush(progress);
  CheckOptions::Session session;
  session.replay = session.ownTimer = true;
  session.given = result.shrunk->steps;
  const SessionRun run = RunRestoring(runner, session);
  if (runner.Stopped() != 0) {
    result.replay = "not tried: interrupted";
    return;
  }
  const std::optional<ExploreFailure> failure = FailureOf(run);
  result.reproduced = failure && SameFailure(*failure, *result.shrunk);
  if (result.reproduced)
    result.replay = "yes";
  else if (failure)
    result.replay = "no: " + failure->property + " failed in " + failure->function +
                    " instead: " + failure->reason;
  else if (const std::string why = SkipOf(run); !why.empty())
    result.replay = "no: the session could not be made: " + why;
  else
    result.replay = "no: no property failed in its " + std::to_string(run.steps.size()) + " steps";
}

// How far the shrinking came, for the report, the JUnit text and the scenario's comment.
std::string ShrinkText(const ExploreResult& result) {
  const std::string runs = std::to_string(result.shrinkRuns) + " runs";
  const std::string steps = std::to_string(result.shrunk->steps.size()) + " steps";
  if (result.shrinkInterrupted)
    return "shrinking was interrupted at " + steps + " after " + runs +
           " (a shorter session may show it: run the seed again to its end)";
  if (result.shrinkOverBudget)
    return "shrinking stopped at the budget's end at " + steps + " after " + runs +
           " (a shorter session may show it: a larger --budget, or --sessions)";
  return "shrunk to " + steps + " in " + runs + " (no step of them can be left out)";
}

}  // namespace

std::string Numbered(const std::vector<ExploreStep>& steps) {
  std::string text;
  for (size_t i = 0; i < steps.size(); ++i)
    text += "  " + std::to_string(i + 1) + ". " + StepText(steps[i]) + "\n";
  return text;
}

scenario::Step ScenarioStep(scenario::Action action, std::string name) {
  scenario::Step step;
  step.action = action;
  if (!name.empty()) step.names = {std::move(name)};
  if (action == scenario::Action::Unplug || action == scenario::Action::Plug)
    step.withinMs = scenario::kBenchCommandBoundMs;
  return step;
}
scenario::Step CloseBoxIfAny() {
  scenario::Step step = ScenarioStep(scenario::Action::CloseBox);
  step.conditional = step.ifPattern = true;
  step.ifText = "*";
  return step;
}

namespace {

// Until Disconnect is `state`, at most `ms`.
scenario::Step WaitDisconnect(scenario::State state, int ms) {
  scenario::Step step =
      ScenarioStep(scenario::Action::WaitState, DialogControlOf(IDC_DISCONNECT).caption);
  step.state = state;
  step.boundMs = ms;
  return step;
}
scenario::Step StepOfTheDialog(const ExploreStep& step) {
  switch (step.kind) {
    case ExploreStep::Kind::Click:
      return ScenarioStep(scenario::Action::Click, DialogControlOf(step.control).caption);
    case ExploreStep::Kind::Tick:
      return ScenarioStep(scenario::Action::Tick, DialogControlOf(step.control).caption);
    case ExploreStep::Kind::Untick:
      return ScenarioStep(scenario::Action::Untick, DialogControlOf(step.control).caption);
    case ExploreStep::Kind::Unplug:
      return ScenarioStep(scenario::Action::Unplug);
    case ExploreStep::Kind::Plug:
    case ExploreStep::Kind::Timer:
      break;
  }
  return ScenarioStep(scenario::Action::Plug);
}

// How the scenario shows a property's failure in the real dialog: the steps at its end, whether
// the harness runs watched (the tracer's watch ends it where the library did what the dialog
// cannot show), and a line for its comment.
struct Shown {
  std::vector<scenario::Step> last;
  bool watched = false;
  std::string how;
};
Shown Showing(const ExploreFailure& failure) {
  const std::string& property = failure.property;
  const ExploreStep* last = failure.steps.empty() ? nullptr : &failure.steps.back();
  if (property == Info(CheckId::ExploreRemoval).name)
    return {{WaitDisconnect(scenario::State::Disabled, kRemovalMs)}, false, {}};
  if (property == Info(CheckId::ExploreArrival).name)
    return {{WaitDisconnect(scenario::State::Enabled, kArrivalWaitMs)}, false, {}};
  if (property == Info(CheckId::ExploreSaves).name) {
    // Not empty: a file that is there but empty passes a bare expect file.
    scenario::Step saved = ScenarioStep(
        scenario::Action::ExpectFile,
        last != nullptr && last->control == IDC_SAVE_DSO ? kDsoFileName : kDszFileName);
    saved.measure = "bytes";
    saved.more = true;
    return {{saved}, false, {}};
  }
  if (property == Info(CheckId::ExploreConnected).name) {
    // The dialog asks USB_IsOpen as it ends: it must answer what the dialog showed.
    const bool shown = failure.reason.rfind("the dialog shows connected", 0) == 0;
    scenario::Step state =
        ScenarioStep(scenario::Action::ExpectState, DialogControlOf(IDC_DISCONNECT).caption);
    state.state = shown ? scenario::State::Enabled : scenario::State::Disabled;
    scenario::Step asked =
        ScenarioStep(scenario::Action::ExpectCall, FunctionName(Function::USB_IsOpen));
    asked.hasArguments = asked.hasResult = true;
    asked.result = shown ? "1" : "0";
    return {{state, ScenarioStep(scenario::Action::Click, DialogControlOf(IDOK).caption), asked},
            false,
            std::string("the dialog shows ") + (shown ? "connected" : "disconnected") +
                ": as it ends it asks USB_IsOpen, which must answer " + asked.result};
  }
  if (property != Info(CheckId::ExploreCalls).name &&
      property != Info(CheckId::ExploreCapture).name &&
      property != Info(CheckId::ExploreHygiene).name)
    return {{},
            false,
            "the dialog cannot show it: run it traced (--trace) and read the " +
                report::ShownText(failure.function) + " calls in calls.log"};
  // A crash or a hang ends the harness or silences it; a byte touched outside a buffer, one never
  // written, or a change of what the harness owns ends the watched harness where it was made.
  return {{},
          true,
          "the harness runs watched: what the library did ends it where it did it, and the failing "
          "step says what"};
}
}  // namespace

bool Soft(const ExploreFailure& failure) { return failure.warn || !failure.waived.empty(); }

bool NothingJudged(const ExploreResult& result) {
  return !result.found && result.stopped.empty() && result.sessions > 0 &&
         result.connectedSessions == 0;
}

bool SameFailure(const ExploreFailure& a, const ExploreFailure& b) {
  return a.property == b.property && a.function == b.function;
}

namespace {

// The session's find as the run takes it: named by its waiver when one waives it.
std::optional<ExploreFailure> FindOf(const SessionRun& run, const ExploreOptions& options,
                                     uint64_t sessionSeed, int n) {
  std::optional<ExploreFailure> failure = FailureOf(run);
  if (!failure) return failure;
  failure->sessionSeed = sessionSeed;
  failure->session = n;
  if (const auto waiver = options.waived.find(failure->property); waiver != options.waived.end())
    failure->waived = waiver->second;
  return failure;
}

// Whether session `n` is past what the run makes: the count, or the budget; or the cap, which
// cuts the run short.
bool PastTheEnd(const ExploreOptions& options, std::chrono::steady_clock::time_point start, int n,
                ExploreResult& result) {
  if (options.sessions > 0 ? n > options.sessions : Since(start) >= options.budgetS) return true;
  result.cutShort =
      options.sessions > 0 && options.cap && std::chrono::steady_clock::now() >= *options.cap;
  return result.cutShort;
}

// The sessions drawn in order and run up to `jobs` at once by as many threads, each handed on in
// its order: while the lowest-numbered runs, those after it go on, and new ones start as they end
// (a long session holds no job but its own), up to a few rounds of jobs ahead of it. The threads
// live as long as this: a thread's start and end allocate, and a fork must not find one doing so.
class SessionsAhead {
 public:
  SessionsAhead(SessionRunner& runner, const ExploreOptions& options,
                std::chrono::steady_clock::time_point start)
      : m_runner(runner),
        m_options(options),
        m_start(start),
        m_draws(options.seed),
        m_jobs(std::max(options.jobs, 1)),
        m_next(options.shard) {
    for (int i = 0; i < m_jobs; ++i) m_threads.emplace_back([this] { Work(); });
    // Not one fork until every thread has started (a thread's start allocates) and holds its
    // share.
    std::unique_lock<std::mutex> lock(m_lock);
    m_done.wait(lock, [this] { return m_started == m_jobs; });
  }
  SessionsAhead(const SessionsAhead&) = delete;
  SessionsAhead& operator=(const SessionsAhead&) = delete;
  // What still runs is waited for, then the threads end together, with no fork left to come.
  ~SessionsAhead() {
    {
      const std::lock_guard<std::mutex> lock(m_lock);
      m_running -= static_cast<int>(m_tasks.size());  // those not begun are not made
      m_tasks.clear();
    }
    const Waiting waiting;
    std::unique_lock<std::mutex> lock(m_lock);
    m_done.wait(lock, [this] { return m_running == 0; });
    m_quit = true;
    lock.unlock();
    m_wake.notify_all();
    for (std::thread& thread : m_threads) thread.join();
  }

  // The next session's number, session and run; false past the end (`cut` then says whether
  // the cap cut the run short).
  bool Next(int& n, CheckOptions::Session& session, SessionRun& run, bool& cut) {
    for (;;) {
      Fill();
      {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (const auto done = m_results.find(m_next); done != m_results.end()) {
          n = m_next;
          m_next += m_options.shards;
          session = std::move(done->second.first);
          run = std::move(done->second.second);
          m_results.erase(done);
          return true;
        }
        if (m_ended && m_drawn < m_next) {
          cut = m_cut;
          return false;
        }
      }
      const Waiting waiting;
      std::unique_lock<std::mutex> lock(m_lock);
      m_done.wait_for(lock, std::chrono::milliseconds(2),
                      [this] { return m_results.count(m_next) != 0; });
    }
  }

 private:
  struct Task {
    int n, slot;
    CheckOptions::Session session;
  };

  // Draws and hands out sessions while a job is free and the lowest-numbered is near.
  void Fill() {
    constexpr int kRoundsAhead = 4;  // what a find makes needless is bounded by it
    for (;;) {
      std::unique_lock<std::mutex> lock(m_lock);
      if (m_ended || m_running >= m_jobs ||
          m_drawn - m_next + 1 >= kRoundsAhead * m_jobs * m_options.shards)
        return;
      ExploreResult ends;
      if (PastTheEnd(m_options, m_start, m_drawn + 1, ends)) {
        m_ended = true;
        m_cut = ends.cutShort;
        return;
      }
      const int n = ++m_drawn;
      CheckOptions::Session session = DrawnSession(m_draws, n, m_options.steps);
      if (!Ours(n)) continue;  // another shard's: drawn all the same, so that ours are as drawn
      session.alongside = m_jobs > 1;
      session.swarm = m_options.swarm;
      // The sessions ahead at once are of different places in the shard's share, and so are
      // their folders.
      const int place = (n - m_options.shard) / m_options.shards;
      m_tasks.push_back({n, m_jobs > 1 ? place % (kRoundsAhead * m_jobs) + 1 : 0, session});
      ++m_running;
      lock.unlock();
      m_wake.notify_one();
    }
  }

  bool Ours(int n) const { return (n - m_options.shard) % m_options.shards == 0; }

  // A thread's life: it holds its share of the working lock but while it waits for a session.
  void Work() {
    const Working working;
    {
      const std::lock_guard<std::mutex> lock(m_lock);
      ++m_started;
    }
    m_done.notify_all();
    for (;;) {
      {
        const Waiting waiting;
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait(lock, [this] { return m_quit || !m_tasks.empty(); });
        if (m_quit) return;
      }
      std::unique_lock<std::mutex> lock(m_lock);
      if (m_tasks.empty()) continue;
      Task task = std::move(m_tasks.front());
      m_tasks.pop_front();
      lock.unlock();
      SessionRun run = RunRestoring(m_runner, task.session, task.slot);
      lock.lock();
      m_results.emplace(task.n, std::make_pair(std::move(task.session), std::move(run)));
      --m_running;
      lock.unlock();
      m_done.notify_all();
    }
  }

  SessionRunner& m_runner;
  const ExploreOptions& m_options;
  std::chrono::steady_clock::time_point m_start;
  Draw m_draws;
  const int m_jobs;
  std::mutex m_lock;
  std::condition_variable m_wake, m_done;
  std::deque<Task> m_tasks;
  std::map<int, std::pair<CheckOptions::Session, SessionRun>> m_results;
  int m_drawn = 0;
  int m_next;  // the lowest-numbered of the shard's sessions not yet taken
  int m_running = 0, m_started = 0;
  bool m_ended = false, m_cut = false, m_quit = false;
  std::vector<std::thread> m_threads;
};

// Runs the sessions until the first find that is not soft, the count or the budget, the cap, a
// stop signal or a tester's command that failed; a soft find is kept while no session fails.
// Taken in their order, whatever order they end in.
void RunSessions(SessionRunner& runner, const ExploreOptions& options,
                 std::chrono::steady_clock::time_point start, ExploreResult& result) {
  const Working working;  // this thread too: the sessions' forks wait for it to wait
  SessionsAhead ahead(runner, options, start);
  std::optional<ExploreFailure> soft;
  int n = 0;
  CheckOptions::Session session;
  SessionRun run;
  while (ahead.Next(n, session, run, result.cutShort)) {
    if (run.interruptedBy != 0) {
      result.interruptedBy = run.interruptedBy;
      break;
    }
    ++result.sessions;
    result.steps += static_cast<long>(run.steps.size());
    if (std::any_of(run.steps.begin(), run.steps.end(),
                    [](const ExploreStep& step) { return step.connected; }))
      ++result.connectedSessions;
    if (std::optional<ExploreFailure> failure = FindOf(run, options, session.seed, n)) {
      if (!Soft(*failure)) {
        result.found = failure;
        break;
      }
      if (!soft) soft = failure;
    }
    if (std::string why = SkipOf(run); !why.empty()) {
      result.stopped = std::move(why);
      break;
    }
  }
  if (!result.found && soft && result.interruptedBy == 0 && result.stopped.empty())
    result.found = soft;
}

}  // namespace

ExploreResult Explore(const std::string& library, const CheckOptions& settings,
                      const ExploreOptions& options, FILE* progress) {
  ExploreResult result;
  result.seed = options.seed;
  result.shard = options.shard;
  result.shards = options.shards;
  const auto start = std::chrono::steady_clock::now();
  SessionRunner runner(library, settings);
  std::fprintf(progress, "explore: seed %" PRIu64 "\n", options.seed);
  std::fflush(progress);
  RunSessions(runner, options, start, result);
  if (result.found && options.shrink) {
    const ExploreFailure& found = *result.found;
    std::fprintf(progress, "explore: session %d: %s %s in %s after %zu steps; shrinking\n",
                 found.session, report::ShownText(found.property).c_str(),
                 !found.waived.empty() ? "failed (waived)"
                 : found.warn          ? "warned"
                                       : "failed",
                 report::ShownText(found.function).c_str(), found.steps.size());
    std::fflush(progress);
    // The budget bounds the whole run, the shrink's replays included (one that has begun runs
    // to its end); with --sessions the shrink runs to its end.
    const auto inBudget = [&] {
      if (options.sessions > 0)
        return !options.cap || std::chrono::steady_clock::now() < *options.cap;
      return Since(start) < options.budgetS;
    };
    Shrink(runner, result, progress, inBudget);
    if (runner.Stopped() != 0)
      result.replay = "not tried: interrupted";
    else if (!inBudget())
      result.replay = "not tried: the budget has ended (a larger --budget, or --sessions)";
    else
      Replay(runner, result, progress);
    result.interruptedBy = runner.Stopped();
  }
  result.seconds = Since(start);
  return result;
}

namespace {

// "seed 1, 40 sessions, 1564 steps"; a shard's "seed 1, shard 2 of 4, 10 sessions, 390 steps".
std::string Figures(const ExploreResult& result) {
  char figures[200];
  if (result.shards > 1)
    std::snprintf(figures, sizeof figures,
                  "seed %" PRIu64 ", shard %d of %d, %d sessions, %ld steps", result.seed,
                  result.shard, result.shards, result.sessions, result.steps);
  else
    std::snprintf(figures, sizeof figures, "seed %" PRIu64 ", %d sessions, %ld steps", result.seed,
                  result.sessions, result.steps);
  return figures;
}

}  // namespace

std::string ExploreReport(const ExploreResult& result) {
  char summary[200];
  std::snprintf(summary, sizeof summary, "explore: %s, %.1f s", Figures(result).c_str(),
                result.seconds);
  std::string text;
  if (result.shrunk) {
    const ExploreFailure& f = *result.shrunk;
    // A find its replay did not reproduce is one to doubt, and says so first.
    const bool doubted = !result.reproduced && result.replay.rfind("no: ", 0) == 0;
    text += std::string(!f.waived.empty() ? "WAIVED "
                        : f.warn          ? "WARN "
                                          : "FAIL ") +
            report::ShownText(f.property) + " in " + report::ShownText(f.function) +
            (doubted ? " (not reproduced with the dialog's own timer)" : "") + ": " +
            report::ShownText(f.reason) + "\n";
    text += "  found in session " + std::to_string(result.found->session) + " after " +
            std::to_string(result.found->steps.size()) + " steps; " + ShrinkText(result) + ":\n";
    text += report::ShownLines(Numbered(f.steps));
    text += "  reproduced with the dialog's own timer: " + report::ShownText(result.replay) + "\n";
    if (!f.waived.empty()) text += "  waived: " + report::ShownText(f.waived) + "\n";
  } else if (!result.stopped.empty()) {
    text += "STOPPED: " + report::ShownText(result.stopped) + "\n";
  } else if (result.interruptedBy == 0 && NothingJudged(result)) {
    text += "NOTHING JUDGED: the dialog never connected in " + std::to_string(result.sessions) +
            " sessions (no instrument, an open refused or a detection never ready)\n";
  } else if (result.cutShort) {
    text += "CUT SHORT: the cap (--budget) came after " + std::to_string(result.sessions) +
            " sessions, before the run had made those asked for\n";
  } else if (result.interruptedBy == 0) {
    text += "pass: no property failed in " + std::to_string(result.sessions) + " sessions\n" +
            MissOdds(result.sessions);
  }
  if (result.interruptedBy != 0)
    text += "interrupted by signal " + std::to_string(result.interruptedBy) + "\n";
  return text + summary + "\n";
}

std::string SessionSteps(const std::vector<ExploreStep>& steps, bool keepLastBox) {
  std::string text;
  const auto put = [&text](const scenario::Step& step) { text += scenario::StepLine(step) + "\n"; };
  for (size_t i = 0; i < steps.size(); ++i) {
    const ExploreStep& step = steps[i];
    // The dialog's timer ticks by itself: a tick is what the scenario waits for.
    if (step.kind == ExploreStep::Kind::Timer && !step.connected)
      text += "# a tick of the detection timer\n";
    else if (step.kind != ExploreStep::Kind::Timer)
      put(StepOfTheDialog(step));
    // A step that connected the explorer's dialog is followed by the wait that connects the
    // real one (its detection polls, a second apart).
    if (step.connected) put(WaitDisconnect(scenario::State::Enabled, ConnectWaitMs(step)));
    if (step.kind != ExploreStep::Kind::Unplug && !EndsTheSession(step) &&
        (step.kind != ExploreStep::Kind::Timer || step.connected) &&
        !(keepLastBox && i + 1 == steps.size()))
      put(CloseBoxIfAny());
  }
  return text;
}

std::string ExploreScenario(const ExploreResult& result, const std::string& library) {
  if (!result.shrunk) return {};
  const ExploreFailure& f = *result.shrunk;
  const std::vector<ExploreStep>& steps = f.steps;
  const Shown showing = Showing(f);
  std::string text =
      "# Found by varnik-check --explore --seed " + std::to_string(result.seed) + " on " + library +
      " (session " + std::to_string(result.found->session) + "); " + ShrinkText(result) + ":\n# " +
      f.property + " failed in " + report::ShownText(f.function) + ": " +
      report::ShownText(f.reason) +
      "\n# reproduced with the dialog's own timer: " + report::ShownText(result.replay) + "\n";
  if (!showing.how.empty()) text += "# " + showing.how + ".\n";
  text +=
      "# In the dialog: scripts/run.sh --scenario FILE --lib DIR (unplug and plug take the\n"
      "# bench's --unplug-command and --plug-command; on the simulator they are its own).\n";
  const auto put = [&text](const scenario::Step& step) { text += scenario::StepLine(step) + "\n"; };
  if (showing.watched) put(ScenarioStep(scenario::Action::WatchLibrary));
  put(ScenarioStep(scenario::Action::Start));
  text += SessionSteps(steps, false);
  const bool ended = std::any_of(steps.begin(), steps.end(), EndsTheSession);
  for (const scenario::Step& each : showing.last) put(each);
  // The scenario ends the dialog with OK, unless the session or what shows its failure did.
  const bool closes =
      std::any_of(showing.last.begin(), showing.last.end(),
                  [](const scenario::Step& s) { return s.action == scenario::Action::Click; });
  if (!ended && !closes) put(ScenarioStep(scenario::Action::Click, DialogControlOf(IDOK).caption));
  put(ScenarioStep(scenario::Action::ExpectExit));
  return text;
}

std::string MissOdds(long sessions) {
  const auto odds = [sessions](double p) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%",
                  100 * std::exp(static_cast<double>(sessions) * std::log1p(-p)));
    return std::string(text);
  };
  return "what " + std::to_string(sessions) +
         " sessions may claim: a fault that 1 session in 100 finds is missed with odds " +
         odds(0.01) + ", one that 1 in 1000 finds with odds " + odds(0.001) + "\n";
}

namespace {

// What a soft find says where a passed case holds it: a waiver's words, or a warning.
std::string SoftText(const ExploreFailure& f, const std::string& said) {
  return !f.waived.empty() ? "waived (" + f.waived + "): " + said : "warning: " + said;
}

}  // namespace

std::string ExploreJUnit(const ExploreResult& result, const std::string& library,
                         const report::Properties& properties) {
  report::TestSuite suite{"explore", {}, result.seconds};
  const std::string figures = Figures(result);
  if (result.shrunk) {
    const ExploreFailure& f = *result.shrunk;
    const std::string session = figures + "; " + ShrinkText(result) + ":\n" + Numbered(f.steps);
    // A soft find passes with what it says, as a warn of the fixed run's does.
    if (Soft(f))
      suite.cases.push_back({"explore",
                             f.property + " in " + f.function,
                             report::TestCase::Outcome::Passed,
                             {},
                             {},
                             SoftText(f, f.reason + "\n" + session),
                             result.seconds});
    else
      suite.cases.push_back({"explore",
                             f.property + " in " + f.function,
                             report::TestCase::Outcome::Failed,
                             f.reason,
                             session,
                             {},
                             result.seconds});
    // Whether the find fails alike as its scenario runs: a "no" is a find to doubt.
    report::TestCase replay{
        "explore", "explore.replay", report::TestCase::Outcome::Passed, {}, {}, {}, 0};
    const std::string said = "reproduced with the dialog's own timer: " + result.replay;
    if (result.reproduced) {
      replay.output = said;
    } else if (result.replay.rfind("not tried", 0) == 0) {
      replay.outcome = report::TestCase::Outcome::Skipped;
      replay.message = said;
    } else if (Soft(f)) {
      replay.output = SoftText(f, said);
    } else {
      replay.outcome = report::TestCase::Outcome::Failed;
      replay.message = replay.text = said;
    }
    suite.cases.push_back(std::move(replay));
  } else if (result.cutShort) {
    suite.cases.push_back(
        {"explore",
         "exploration",
         report::TestCase::Outcome::Failed,
         "cut short by the cap after " + std::to_string(result.sessions) + " sessions",
         figures,
         {},
         result.seconds});
  } else if (!result.stopped.empty() || NothingJudged(result)) {
    suite.cases.push_back(
        {"explore",
         "exploration",
         report::TestCase::Outcome::Skipped,
         !result.stopped.empty()
             ? result.stopped
             : "the dialog never connected in " + std::to_string(result.sessions) + " sessions",
         {},
         {},
         result.seconds});
  } else {
    suite.cases.push_back({"explore",
                           "exploration",
                           report::TestCase::Outcome::Passed,
                           {},
                           {},
                           figures,
                           result.seconds});
  }
  return report::JUnitXml("varnik-check --explore " + library, {suite}, properties);
}

report::TestCase SeedCase(const ExploreResult& result, const std::string& scenarioFile,
                          const std::string& scenarioText) {
  report::TestCase c{"explore",
                     "seed " + std::to_string(result.seed),
                     report::TestCase::Outcome::Passed,
                     {},
                     {},
                     {},
                     result.seconds};
  // What a merge of shards reads again: the figures, and where the find came.
  // (Named apart from the run's own properties, which every testsuite carries.)
  c.properties = {{"seed.sessions", std::to_string(result.sessions)},
                  {"seed.steps", std::to_string(result.steps)}};
  if (result.found) {
    c.properties.emplace_back("seed.found.session", std::to_string(result.found->session));
    c.properties.emplace_back("seed.found.soft", Soft(*result.found) ? "yes" : "no");
  }
  const std::string figures = Figures(result);
  if (result.shrunk) {
    const ExploreFailure& f = *result.shrunk;
    const std::string said = f.property + " in " + f.function + ": " + f.reason;
    const std::string text = said + "\n" + figures + "; found in session " +
                             std::to_string(result.found->session) + "; " + ShrinkText(result) +
                             ":\n" + Numbered(f.steps) + "reproduced: " + result.replay + "\n" +
                             "the scenario (" + scenarioFile + "):\n" + scenarioText;
    if (Soft(f)) {
      c.output = SoftText(f, text);
    } else {
      c.outcome = report::TestCase::Outcome::Failed;
      c.message = said;
      c.text = text;
    }
  } else if (result.cutShort) {
    c.outcome = report::TestCase::Outcome::Failed;
    c.message =
        "cut short by the cap (--budget) after " + std::to_string(result.sessions) + " sessions";
    c.text = figures;
  } else if (!result.stopped.empty() || NothingJudged(result)) {
    c.outcome = report::TestCase::Outcome::Skipped;
    c.message = !result.stopped.empty() ? result.stopped
                                        : "the dialog never connected in " +
                                              std::to_string(result.sessions) + " sessions";
  } else {
    c.output = figures + ": no property failed";
  }
  return c;
}

}  // namespace check
