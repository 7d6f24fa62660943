// One session of the explorer's, in the explore group's child: steps an operator can make, drawn
// at random from what the dialog allows at each (or given, for a replay), each run through the
// dialog's own handlers against the library under test and judged once it has been handled.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "capture/Capture.h"
#include "capture/Export.h"
#include "check/Child.h"
#include "check/Explorer.h"
#include "check/Forwarded.h"
#include "check/Observe.h"
#include "dialog/Controls.h"
#include "io/ReadFile.h"
#include "report/Text.h"

namespace check {
namespace {

// How long the explorer waits for the library's posts after an unplug or a plug: until they have
// been quiet this long, at most the bound; and for the dialog to close an open device.
constexpr int kQuietMs = 50;
constexpr int kPostsMs = 2000;

// The dialog's controls an operator clicks, in the order the draws take them; OK ends the
// session. Their names and kinds are the controls' table's.
constexpr int kClickable[] = {IDC_CONNECT,      IDC_DISCONNECT, IDC_READ_USB, IDC_DEVICE_INFO,
                              IDC_FREE_MEM,     IDC_SAVE_DSO,   IDC_SAVE_DSZ, IDC_SAVE_TXT,
                              IDC_AUTO_CONNECT, IDC_CH2_ENABLE, IDOK};
using ControlStep = DialogControl;

// What a step broke: the property, the function it names, and why; a warn-level break of a
// property is noted and the session goes on.
struct Broken {
  CheckId property;
  std::string function, reason;
  Verdict verdict = Verdict::Fail;
};

class Session {
 public:
  Session(Channel& channel, Library& library, const CheckOptions& settings,
          driver::Operator& dialog, std::function<std::string()> owned)
      : m_channel(channel),
        m(library),
        m_settings(settings),
        m_dialog(dialog),
        m_owned(std::move(owned)),
        m_draw(settings.session.seed),
        m_plugged(!settings.session.unplugged),
        m_written(kCaptureBytes) {
    // Each kind of step (a control's, the timer, an unplug, a plug) kept or left out for the
    // whole session, as even odds: a session without some kinds goes further with the others.
    if (settings.session.swarm && !settings.session.replay)
      for (size_t i = 0; i < m_leftOut.size(); ++i) m_leftOut[i] = m_draw.Below(2) == 0;
  }

  void Run() {
    m_channel.Begin(CheckId::ExploreCalls);
    // Hygiene is judged after every call, so that a change is named by the call that made it;
    // no longer once the session is over (the dialog's end still calls the library).
    const double slow = m_settings.session.alongside ? kSlowAlongsideMs : kSlowMs;
    g_afterCall = [this, slow](const std::string& text, double ms) {
      if (ms > slow && !m_slow)
        m_slow =
            Broken{CheckId::ExploreTiming, channel::FunctionOf(text),
                   channel::FunctionOf(text) + " took " + std::to_string(static_cast<long>(ms)) +
                       " ms: the dialog freezes while it runs",
                   Verdict::Warn};
      if (m_changedBy) return;
      if (std::string changed = m_owned(); !changed.empty())
        m_changedBy =
            Broken{CheckId::ExploreHygiene, channel::FunctionOf(text), std::move(changed)};
    };
    RunSteps();
    g_afterCall = nullptr;
  }

 private:
  void RunSteps() {
    const CheckOptions::Session& session = m_settings.session;
    if (!session.ownTimer) m_dialog.HoldTimers();
    const size_t steps =
        session.replay ? session.given.size() : static_cast<size_t>(std::max(session.steps, 0));
    int taken = 0;
    for (size_t i = 0; i < steps && !m_ended; ++i) {
      bool over = false;
      const std::optional<ExploreStep> next = NextStep(i, over);
      if (over) break;      // nothing this session offers can be made now
      if (!next) continue;  // the dialog does not allow it here: the replay goes on without it
      const ExploreStep& step = *next;
      m_channel.Step(step);
      ++taken;
      const bool wasConnected = m_dialog.Enabled(IDC_DISCONNECT);
      const size_t callsBefore = CallsAnswered(), boxesBefore = m_dialog.boxes.size();
      const std::optional<Broken> broken = Take(step);
      if (session.observe) Observe(step, callsBefore, boxesBefore);
      // A step after which the dialog is connected, and was not, is told with the detection
      // polls it took since it was last connected: the real dialog takes as many seconds, and a
      // scenario waits for it.
      if (!m_ended && m_dialog.Enabled(IDC_DISCONNECT)) {
        if (!wasConnected) {
          m_channel.Connected(AnswersSince(m_pollsFrom, Function::USB_Detect).size());
          ++m_connections;
        }
        m_pollsFrom = CallsAnswered();
      }
      if (broken) return Report(*broken, taken);
      if (m_skipped) return;
    }
    if (const std::optional<Broken> broken = AtTheEnd()) return Report(*broken, taken);
    Report(std::nullopt, taken);
  }

  // The `i`-th step: drawn from what the dialog allows, or the replay's when the dialog allows
  // it (else none); `over` when a drawn session has nothing left to make.
  std::optional<ExploreStep> NextStep(size_t i, bool& over) {
    const CheckOptions::Session& session = m_settings.session;
    const std::vector<ExploreStep> options = Options();
    if (session.replay) {
      if (std::find(options.begin(), options.end(), session.given[i]) == options.end())
        return std::nullopt;
      return session.given[i];
    }
    std::vector<ExploreStep> drawn = options;
    if (session.longSession)
      std::erase_if(drawn, [](const ExploreStep& each) { return EndsTheSession(each); });
    std::erase_if(drawn, [this](const ExploreStep& each) { return m_leftOut[FeatureOf(each)]; });
    over = drawn.empty();
    if (over) return std::nullopt;
    m_last = Pick(drawn);
    return m_last;
  }

  // The step's facts, told after it: its calls from the `calls`-th, the boxes from the
  // `boxes`-th, the controls and the capture files as it left them.
  void Observe(const ExploreStep& step, size_t calls, size_t boxes) {
    StepSeen seen;
    seen.control = step.control;
    seen.calls = AnswersFrom(calls);
    for (const int id : kClickable) {
      const ControlStep& control = DialogControlOf(id);
      seen.controls += std::string(seen.controls.empty() ? "" : "; ") + control.caption + " " +
                       (m_dialog.Enabled(id) ? "enabled" : "disabled") +
                       (!control.checkBox      ? ""
                        : m_dialog.Checked(id) ? ", ticked"
                                               : ", unticked");
    }
    for (size_t i = boxes; i < m_dialog.boxes.size(); ++i)
      seen.boxes.push_back(m_dialog.boxes[i].caption + ": " + m_dialog.boxes[i].text);
    for (const char* name : {kTextFileName, kDsoFileName, kDszFileName}) {
      FileSeen file{name};
      struct stat st {};
      file.present = stat(name, &st) == 0;
      file.size = file.present ? static_cast<uint64_t>(st.st_size) : 0;
      if (file.present && name == std::string_view(kTextFileName)) file.lines = LinesOf(name);
      seen.files.push_back(std::move(file));
    }
    for (const Fact& fact : m_observer.Facts(seen)) m_channel.Seen(fact);
  }

  // The lines of a file the dialog wrote (at most a capture's text can hold, with room).
  static long LinesOf(const char* name) {
    const auto read = io::ReadWholeFile(name, size_t{4} << 20U);
    return read ? static_cast<long>(std::count(read->begin(), read->end(), '\n')) : -1;
  }

  // What a step did, for the judges: where its calls begin and what it saw.
  struct Evidence {
    ExploreStep step;
    size_t from = 0;              // its first call's place in the call log
    bool wasConnected = false;    // the dialog was connected before it
    const char* saved = nullptr;  // a save's file, which it removed before
    int fill = -1;                // a read's buffer fill
    bool wasOpen = false;         // an unplug's: the dialog was connected before it
    size_t changes = 0;           // the device changes the dialog had before it
    bool arrivalWaited = false;   // a plug's: the detection wait its arrival asked for ran
  };

  // One row per kind of step: when the dialog allows it, and what it does. A control's kinds
  // (click, tick, untick) are one row, taken for each control in the draws' order.
  struct StepKind {
    bool (Session::*allowed)() const;
    void (Session::*take)(Evidence&);
  };
  bool Always() const { return true; }
  bool TimerArmed() const { return m_dialog.TimerArmed(); }
  bool CanUnplug() const { return !m_settings.unplugCommand.empty() && m_plugged; }
  bool CanPlug() const { return !m_settings.plugCommand.empty() && !m_plugged; }

  const StepKind& KindOf(ExploreStep::Kind kind) const {
    static const StepKind kControl{&Session::Always, &Session::TakeControl},
        kTimer{&Session::TimerArmed, &Session::TakeTimer},
        kUnplug{&Session::CanUnplug, &Session::TakeUnplug},
        kPlug{&Session::CanPlug, &Session::TakePlug};
    switch (kind) {
      case ExploreStep::Kind::Timer:
        return kTimer;
      case ExploreStep::Kind::Unplug:
        return kUnplug;
      case ExploreStep::Kind::Plug:
        return kPlug;
      default:
        return kControl;
    }
  }

  // The steps the dialog allows now, in the draws' order: each enabled control (a check box
  // ticked or unticked as it stands), the timer, an unplug or a plug.
  std::vector<ExploreStep> Options() const {
    using Kind = ExploreStep::Kind;
    std::vector<ExploreStep> options;
    for (const int id : kClickable) {
      const ControlStep& control = DialogControlOf(id);
      if (!m_dialog.Enabled(control.id)) continue;
      const Kind kind = !control.checkBox              ? Kind::Click
                        : m_dialog.Checked(control.id) ? Kind::Untick
                                                       : Kind::Tick;
      options.push_back({kind, control.id});
    }
    for (const Kind kind : {Kind::Timer, Kind::Unplug, Kind::Plug})
      if ((this->*KindOf(kind).allowed)()) options.push_back({kind});
    return options;
  }

  // One of them at random, half the time the step before again when it can be made (an operator
  // reads, or saves, several times over); OK, which ends the session, seldom.
  ExploreStep Pick(const std::vector<ExploreStep>& options) {
    if (m_draw.Below(2) == 0 && m_last &&
        std::find(options.begin(), options.end(), *m_last) != options.end() &&
        !EndsTheSession(*m_last))
      return *m_last;
    constexpr uint64_t kWeight = 4;
    uint64_t total = 0;
    for (const ExploreStep& option : options) total += EndsTheSession(option) ? 1 : kWeight;
    uint64_t at = m_draw.Below(total);
    for (const ExploreStep& option : options) {
      const uint64_t weight = EndsTheSession(option) ? 1 : kWeight;
      if (at < weight) return option;
      at -= weight;
    }
    return options.back();
  }

  // Makes the step, then has every judge that applies look at what it did, in the judges'
  // order; what it broke, if anything.
  std::optional<Broken> Take(const ExploreStep& step) {
    Evidence evidence{step, CallsAnswered(), m_dialog.Enabled(IDC_DISCONNECT)};
    (this->*KindOf(step.kind).take)(evidence);
    if (m_skipped) return std::nullopt;  // a command failed: the session was not made as drawn
    // On the dialog's own timer, a step that connected is waited for as the scenario waits.
    if (m_settings.session.ownTimer && step.connected)
      m_dialog.RunUntil(ConnectWaitMs(step), [&] { return m_dialog.Enabled(IDC_DISCONNECT); });
    // A step's own judges look at the dialog as the step left it; those of every step once what
    // is waiting has been handled, while the dialog runs.
    for (const bool everyStep : {false, true}) {
      if (everyStep) {
        m_dialog.RunUntil(0, nullptr);
        if (m_ended) return std::nullopt;
      }
      for (const Judge& judge : Judges())
        if (judge.everyStep == everyStep && judge.afterStep != nullptr)
          if (std::optional<Broken> broken = Noted((this->*judge.afterStep)(evidence)))
            return broken;
    }
    return std::nullopt;
  }

  // A fail, which ends the session; a warn is noted (the first) and the session goes on.
  std::optional<Broken> Noted(std::optional<Broken> broken) {
    if (!broken || broken->verdict == Verdict::Fail) return broken;
    if (!m_warned) m_warned = std::move(broken);
    return std::nullopt;
  }

  // On the dialog's own timer, a tick is the clock's: the step is what was waited for meanwhile.
  void TakeTimer(Evidence& /*evidence*/) {
    if (!m_settings.session.ownTimer) m_dialog.Tick();
  }

  void TakeControl(Evidence& evidence) {
    const int id = evidence.step.control;
    evidence.saved = id == IDC_SAVE_DSO   ? kDsoFileName
                     : id == IDC_SAVE_DSZ ? kDszFileName
                                          : nullptr;
    if (evidence.saved != nullptr) std::remove(evidence.saved);
    if (id == IDC_READ_USB) {
      evidence.fill = m_written.NextFill();
      FillReads(evidence.fill);
    }
    m_dialog.Click(id);
    FillReads(-1);
    if (id == IDOK) m_ended = true;
  }

  // The tester's command, run by the checker; false when it failed (the exploration cannot go
  // on as drawn: every property skips).
  bool Command(const char* which) {
    const std::string failed = m_channel.Command(which);
    if (failed.empty()) return true;
    for (const CheckInfo& info : AllChecks())
      if (info.groupId == GroupId::Explore) m_channel.Check(info.id, Verdict::Skip, "", failed);
    m_skipped = true;
    return false;
  }

  // Runs the dialog until the library's posts have been quiet a while: at fixed points, so that
  // their timing does not change what the session does next.
  void AwaitPosts() {
    size_t seen = m_dialog.changes.size();
    if (m_settings.postedByCommandEnd) {
      // What was posted is queued already: taken, with what it posts in turn, until none comes.
      do {
        seen = m_dialog.changes.size();
        m_dialog.RunUntil(0, nullptr);
      } while (m_dialog.changes.size() != seen);
      return;
    }
    for (int round = 0; round < kPostsMs / kQuietMs; ++round) {
      if (!m_dialog.RunUntil(kQuietMs, [&] { return m_dialog.changes.size() != seen; })) return;
      seen = m_dialog.changes.size();
    }
  }

  void TakeUnplug(Evidence& evidence) {
    evidence.wasOpen = m_dialog.Enabled(IDC_DISCONNECT);
    evidence.changes = m_dialog.changes.size();
    if (!Command("unplug")) return;
    m_plugged = false;
    AwaitPosts();
    // Until the dialog is disconnected, or has had the removal and kept the device (no more
    // than that is waited for: the time is the library's).
    if (evidence.wasOpen)
      m_dialog.RunUntil(kRemovalMs, [&] {
        if (!m_dialog.Enabled(IDC_DISCONNECT)) return true;
        for (size_t i = evidence.changes; i < m_dialog.changes.size(); ++i)
          if (!m_dialog.changes[i].ours && m_dialog.changes[i].event == DBT_DEVICEREMOVECOMPLETE)
            return true;
        return false;
      });
  }

  void TakePlug(Evidence& evidence) {
    if (!Command("plug")) return;
    m_plugged = true;
    // The system tells the dialog the devices changed (on Linux the harness hears it from udev).
    m_dialog.SendDeviceChange(DBT_DEVNODES_CHANGED, nullptr);
    AwaitPosts();
    if (!m_dialog.Checked(IDC_AUTO_CONNECT) || !m_dialog.TimerArmed()) return;
    // The wait the arrival asked for: its timer ticking at once, as a second apart it would; on
    // the dialog's own timer, as long as the scenario waits for it.
    if (m_settings.session.ownTimer)
      m_dialog.RunUntil(kArrivalWaitMs, [&] { return m_dialog.Enabled(IDC_DISCONNECT); });
    else
      for (int poll = 0; poll < kDetectPolls && m_dialog.TimerArmed(); ++poll) m_dialog.Tick();
    evidence.arrivalWaited = true;
  }

  // One judge a property: after which steps it looks and what it finds (each says itself whether
  // a step is one it judges); some judge the session's end too. Every-step judges look only while
  // the dialog runs.
  struct Judge {
    CheckId property;
    bool everyStep;
    std::optional<Broken> (Session::*afterStep)(const Evidence&);
    std::optional<Broken> (Session::*atEnd)() const;
  };
  // In the order they look: a step's own first, then those of every step (hygiene before the
  // checker's own call).
  static std::span<const Judge> Judges() {
    static const Judge kJudges[] = {
        {CheckId::ExploreSaves, false, &Session::JudgeSave, nullptr},
        {CheckId::ExploreCapture, false, &Session::NoteRead, &Session::WholeCaptures},
        {CheckId::ExploreRemoval, false, &Session::JudgeRemoval, nullptr},
        {CheckId::ExploreArrival, false, &Session::JudgeArrival, nullptr},
        {CheckId::ExploreTiming, false, &Session::JudgeTiming, nullptr},
        {CheckId::ExploreChannels, false, &Session::JudgeChannels, nullptr},
        {CheckId::ExploreModel, false, &Session::JudgeModel, nullptr},
        {CheckId::ExploreRanges, false, &Session::JudgeRanges, nullptr},
        {CheckId::ExploreStale, false, nullptr, &Session::StaleCapture},
        {CheckId::ExploreHygiene, true, &Session::JudgeHygiene, nullptr},
        {CheckId::ExploreConnected, true, &Session::JudgeConnected, nullptr},
        {CheckId::ExploreGrowth, true, &Session::JudgeGrowth, nullptr},
    };
    return kJudges;
  }

  // explore.timing: a call over the slow-call bound, the first of the session.
  std::optional<Broken> JudgeTiming(const Evidence& /*evidence*/) {
    return std::exchange(m_slow, {});
  }

  // explore.channels: a switch the library answered as made shows in the active channels (the
  // checker's own call).
  std::optional<Broken> JudgeChannels(const Evidence& evidence) {
    if (evidence.step.control != IDC_CH2_ENABLE || evidence.step.kind == ExploreStep::Kind::Timer)
      return std::nullopt;
    const auto switched = AnswersSince(evidence.from, Function::USB_ADChannel2_Enable);
    if (switched.empty() || switched.back().value == 0) return std::nullopt;
    const bool on = m_dialog.Checked(IDC_CH2_ENABLE);
    const int active = Called(m_channel, "USB_Active_AnalogChannels()",
                              [&] { return m.USB_Active_AnalogChannels(); });
    if (active == ActiveChannelsAfter(on)) return std::nullopt;
    return Broken{CheckId::ExploreChannels, FunctionName(Function::USB_Active_AnalogChannels),
                  std::string("CH2 Enable ") + (on ? "on" : "off") +
                      ", which USB_ADChannel2_Enable answered " + switched.back().text + ", yet " +
                      std::to_string(active) + " active channels",
                  Verdict::Warn};
  }

  // explore.model: the text every Device Info. reads, against the session's first.
  std::optional<Broken> JudgeModel(const Evidence& evidence) {
    const auto models = AnswersSince(evidence.from, Function::USB_ModelName);
    if (models.empty()) return std::nullopt;
    const auto name = static_cast<const char*>(models.back().pointer);
    const auto broken = [](std::string why, Verdict verdict = Verdict::Fail) {
      return Broken{CheckId::ExploreModel, FunctionName(Function::USB_ModelName), std::move(why),
                    verdict};
    };
    if (name == nullptr) return broken("null: the dialog shows \"(null)\"", Verdict::Warn);
    std::string text, problem;
    if (!ReadLibraryText(name, kLongestModel, text, problem)) return broken(problem);
    if (!m_model) m_model = text;
    if (text != *m_model)
      return broken(report::QuotedText(text) + ", where the session's first Device Info. read " +
                    report::QuotedText(*m_model));
    if (text.empty()) return broken("empty", Verdict::Warn);
    return std::nullopt;
  }

  // explore.ranges: each answer the dialog was given, against the fixed run's ranges.
  std::optional<Broken> JudgeRanges(const Evidence& evidence) {
    for (const auto& [function, problemOf] :
         {std::pair{Function::USB_HW_AnalogChannels, &AnalogChannelsProblem},
          std::pair{Function::USB_HW_DigitalChannels, &DigitalChannelsProblem},
          std::pair{Function::USB_HW_Frequency, &FrequencyProblem}})
      for (const Answer& answer : AnswersSince(evidence.from, function))
        if (const std::string problem = problemOf(answer.value); !problem.empty())
          return Broken{CheckId::ExploreRanges, FunctionName(function),
                        answer.text + ": " + problem, Verdict::Warn};
    return std::nullopt;
  }

  // explore.stale: what the first read after a reconnect left, against the last capture before
  // it, where the two reads before the reconnect (one connection, the same channels) differed: a
  // source whose captures change from read to read. A steady one never is (its reads are alike);
  // one whose capture starts again at an open gives the first capture again, not the last. A
  // periodic source may meet its last capture again by chance once: it takes two reconnects.
  // The channels are the library's own answer (the checker's call): an open may give the
  // library other channels than the dialog's CH2 Enable shows, and the layout is the library's.
  struct Taken {
    std::vector<unsigned char> capture;
    int connection = 0;
    int channels = 0;
  };
  void NoteCapture() {
    Taken now{{CaptureBuffer, CaptureBuffer + kCaptureBytes},
              m_connections,
              Called(m_channel, "USB_Active_AnalogChannels()",
                     [&] { return m.USB_Active_AnalogChannels(); })};
    const auto alike = [](const Taken& a, const Taken& b) {
      return a.connection == b.connection && a.channels == b.channels;
    };
    const bool stale = m_lastRead && m_readBefore && now.connection != m_lastRead->connection &&
                       now.channels == m_lastRead->channels && alike(*m_readBefore, *m_lastRead) &&
                       m_readBefore->capture != m_lastRead->capture &&
                       now.capture == m_lastRead->capture;
    // Any other capture met again: the source repeats itself (a periodic signal), and a repeat
    // across a reconnect says nothing.
    const std::string key =
        std::to_string(now.channels) + ":" + std::string(now.capture.begin(), now.capture.end());
    if (stale)
      m_staleAt.push_back(now.connection);
    else if (!m_seenCaptures.insert(key).second)
      m_repeats = true;
    m_readBefore = std::move(m_lastRead);
    m_lastRead = std::move(now);
  }
  std::optional<Broken> StaleCapture() const {
    if (m_staleAt.size() < 2 || m_repeats) return std::nullopt;
    return Broken{CheckId::ExploreStale, FunctionName(Function::USB_Read),
                  "the first read of connections " + std::to_string(m_staleAt[0]) + " and " +
                      std::to_string(m_staleAt[1]) +
                      " left the capture of the last read before each, byte for byte, where the "
                      "two reads before it differed",
                  Verdict::Warn};
  }

  // explore.growth: what the process holds after each open, against after the first.
  std::optional<Broken> JudgeGrowth(const Evidence& evidence) {
    if (evidence.wasConnected || !m_dialog.Enabled(IDC_DISCONNECT)) return std::nullopt;
    const Held now = Held::Now();
    const int open = m_connections + 1;  // this step's connection is counted once it is judged
    if (open == 1) m_firstOpen = now;
    // Not resident memory: the dialog's own allocations over a session (and a sanitizer's
    // quarantine) grow it whatever the library does; the fixed cycles, on direct calls, judge it.
    const std::string grown = now.GrownPast(m_firstOpen, false);
    if (grown.empty()) return std::nullopt;
    return Broken{CheckId::ExploreGrowth, FunctionName(Function::USB_Open),
                  "after open " + std::to_string(open) + " of the session, " + grown +
                      " than after the first"};
  }

  // explore.saves: a save that FILE_SaveScope says it made left its file, not empty.
  std::optional<Broken> JudgeSave(const Evidence& evidence) {
    if (evidence.saved == nullptr) return std::nullopt;
    const auto saves = AnswersSince(evidence.from, Function::FILE_SaveScope);
    struct stat st {};
    if (saves.empty() || saves.back().value == 0 ||
        (stat(evidence.saved, &st) == 0 && st.st_size != 0))
      return std::nullopt;
    return Broken{CheckId::ExploreSaves, FunctionName(Function::FILE_SaveScope),
                  std::string("FILE_SaveScope answered ") + saves.back().text + ", yet " +
                      evidence.saved +
                      (stat(evidence.saved, &st) != 0 ? " is not there" : " is empty")};
  }

  // explore.capture: what each read that answered nonzero wrote of the buffer, filled before it;
  // at the session's end, every byte written over both fills.
  std::optional<Broken> NoteRead(const Evidence& evidence) {
    if (evidence.fill < 0) return std::nullopt;
    const auto reads = AnswersSince(evidence.from, Function::USB_Read);
    if (reads.empty() || reads.back().value == 0) return std::nullopt;
    m_written.Read(CaptureBuffer, kCaptureBytes, static_cast<unsigned char>(evidence.fill));
    NoteCapture();
    return std::nullopt;
  }
  std::optional<Broken> WholeCaptures() const {
    // Judged only on evidence a correct build's noise gives by chance with odds below 1e-9.
    std::string unwritten = m_written.Unwritten();
    if (unwritten.empty()) return std::nullopt;
    return Broken{CheckId::ExploreCapture, FunctionName(Function::USB_Read), std::move(unwritten)};
  }

  // explore.removal: after an unplug, the removal names the handle USB_GetHandle answered the
  // dialog, and an open device is closed within the bound.
  std::optional<Broken> JudgeRemoval(const Evidence& evidence) {
    if (evidence.step.kind != ExploreStep::Kind::Unplug) return std::nullopt;
    const auto handles = AnswersSince(evidence.from, Function::USB_GetHandle);
    for (size_t i = evidence.changes; i < m_dialog.changes.size(); ++i) {
      const driver::DeviceChange& change = m_dialog.changes[i];
      if (change.ours || change.event != DBT_DEVICEREMOVECOMPLETE || !change.hasRecord ||
          change.record.dbch_devicetype != DBT_DEVTYP_HANDLE || handles.empty())
        continue;
      if (change.record.dbch_handle != handles.back().pointer)
        return Broken{CheckId::ExploreRemoval, FunctionName(Function::USB_GetHandle),
                      "the removal names dbch_handle " + Pointer(change.record.dbch_handle) +
                          ", while USB_GetHandle answered the dialog " + handles.back().text +
                          ": the dialog ignores it"};
    }
    if (evidence.wasOpen && m_dialog.Enabled(IDC_DISCONNECT))
      return Broken{CheckId::ExploreRemoval, "DevNotifyPost",
                    "the dialog is still connected " + std::to_string(kRemovalMs) +
                        " ms after the unplug of the open device (no DBT_DEVICEREMOVECOMPLETE of "
                        "its handle reached it)"};
    return std::nullopt;
  }

  // explore.arrival: a plug whose arrival asked for a detection wait connects again within it.
  std::optional<Broken> JudgeArrival(const Evidence& evidence) {
    if (!evidence.arrivalWaited || m_dialog.Enabled(IDC_DISCONNECT)) return std::nullopt;
    const auto detects = AnswersSince(evidence.from, Function::USB_Detect);
    const auto opens = AnswersSince(evidence.from, Function::USB_Open);
    if (!opens.empty())
      return Broken{
          CheckId::ExploreArrival, FunctionName(Function::USB_Open),
          "the arrival's detection was ready, and USB_Open answered " + opens.back().text};
    return Broken{CheckId::ExploreArrival, FunctionName(Function::USB_Detect),
                  "not connected after " + std::to_string(detects.size()) +
                      " polls of the arrival's detection wait (USB_Detect answered " +
                      (detects.empty() ? std::string("nothing") : detects.back().text) + ")"};
  }

  // explore.hygiene: after every call, and after every step (a thread of the library's may change
  // it between calls), what the harness owns is as before the session.
  std::optional<Broken> JudgeHygiene(const Evidence& evidence) {
    if (m_changedBy) return m_changedBy;
    if (const std::string changed = m_owned(); !changed.empty())
      return Broken{CheckId::ExploreHygiene, LastFunctionSince(evidence.from), changed};
    return std::nullopt;
  }

  // explore.connected: after every step the dialog shows what the library says (the checker's
  // own USB_IsOpen, the one call it adds).
  std::optional<Broken> JudgeConnected(const Evidence& /*evidence*/) {
    const int open = Called(m_channel, "USB_IsOpen()", [&] { return m.USB_IsOpen(); });
    const bool shown = m_dialog.Enabled(IDC_DISCONNECT);
    if ((open != 0) == shown) return std::nullopt;
    return Broken{CheckId::ExploreConnected, FunctionName(Function::USB_IsOpen),
                  std::string("the dialog shows ") + (shown ? "connected" : "disconnected") +
                      " while USB_IsOpen answers " + std::to_string(open)};
  }

  // The judges of the session's end.
  std::optional<Broken> AtTheEnd() {
    for (const Judge& judge : Judges())
      if (judge.atEnd != nullptr)
        if (std::optional<Broken> broken = Noted((this->*judge.atEnd)())) return broken;
    return std::nullopt;
  }

  // Every property's verdict: the one broken fails, naming its function in the figure; the others
  // held for as long as the session ran.
  void Report(const std::optional<Broken>& broken, int taken) {
    const std::string held = std::to_string(taken) + (taken == 1 ? " step" : " steps");
    for (const CheckInfo& info : AllChecks()) {
      if (info.groupId != GroupId::Explore) continue;
      if (broken && broken->property == info.id)
        m_channel.Check(info.id, Verdict::Fail, broken->function, broken->reason);
      else if (m_warned && m_warned->property == info.id)
        m_channel.Check(info.id, Verdict::Warn, m_warned->function, m_warned->reason);
      else
        m_channel.Check(info.id, Verdict::Pass, held);
    }
  }

  Observer m_observer;
  Channel& m_channel;
  Library& m;
  const CheckOptions& m_settings;
  driver::Operator& m_dialog;
  std::function<std::string()> m_owned;
  // A step's kind as swarm keeps or leaves it out: its control's place, or the timer's, an
  // unplug's, a plug's after the controls.
  static size_t FeatureOf(const ExploreStep& step) {
    constexpr size_t kControls = std::size(kClickable);
    switch (step.kind) {
      case ExploreStep::Kind::Timer:
        return kControls;
      case ExploreStep::Kind::Unplug:
        return kControls + 1;
      case ExploreStep::Kind::Plug:
        return kControls + 2;
      default:
        return static_cast<size_t>(
            std::find(std::begin(kClickable), std::end(kClickable), step.control) -
            std::begin(kClickable));
    }
  }

  Draw m_draw;
  std::array<bool, std::size(kClickable) + 3> m_leftOut{};  // by FeatureOf
  std::optional<ExploreStep> m_last;                        // the step before
  size_t m_pollsFrom = 0;              // the call after which the dialog was last connected
  std::optional<Broken> m_changedBy;   // the first call after which hygiene was not kept
  std::optional<Broken> m_slow;        // the first call over the slow-call bound, not yet judged
  std::optional<Broken> m_warned;      // the first warn-level break of the session
  std::optional<std::string> m_model;  // the first Device Info.'s model text
  int m_connections = 0;               // how often the dialog became connected
  std::optional<Taken> m_lastRead, m_readBefore;  // the last two reads that answered nonzero
  std::vector<int> m_staleAt;  // the connections whose first read handed back the last capture
  std::set<std::string> m_seenCaptures;  // every other capture of the session, by its channels
  bool m_repeats = false;                // one of them came again
  Held m_firstOpen;                      // what the process held after the first open
  bool m_plugged = true, m_ended = false, m_skipped = false;
  trace::WrittenBytes m_written;  // what the reads wrote of the capture
};

}  // namespace

void ExploreThroughTheDialog(Channel& channel, Library& library, const CheckOptions& settings,
                             const std::function<std::function<std::string()>()>& baseline) {
  WithTheDialog(channel, library, [&](driver::Operator& dialog) {
    // What the harness owns as it is once the dialog is made: each step is held to it.
    Session(channel, library, settings, dialog, baseline()).Run();
  });
}

}  // namespace check
