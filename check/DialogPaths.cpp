// The groups on the dialog's own paths but the removal's: the harness's dialog, on the offscreen
// platform (check/Forwarders.cpp), is clicked as an operator clicks it (Connect, Read USB, CH2
// Enable, the saves, Device Info., Get Free Mem, Disconnect); its handlers decide what is called,
// and the checks judge what the library answered the dialog and what the dialog made of it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "capture/Capture.h"
#include "check/Child.h"
#include "check/Forwarded.h"
#include "dialog/ControlIds.h"
#include "driver/DialogDriver.h"
#include "io/SafeText.h"
#include "io/Tools.h"
#include "report/Text.h"

namespace check {

// Connect clicked, and the detection wait on the dialog's timer let run: empty once the dialog is
// connected, else why not.
std::string ConnectTheDialog(driver::Operator& dialog) {
  const size_t from = CallsAnswered();
  dialog.Click(IDC_CONNECT);
  // Connected, or the attempt over (Connect enabled again).
  const bool over = dialog.RunUntil((kDetectPolls + 1) * 1000, [&] {
    return dialog.Enabled(IDC_DISCONNECT) || dialog.Enabled(IDC_CONNECT);
  });
  if (dialog.Enabled(IDC_DISCONNECT)) return {};
  const auto opens = AnswersSince(from, Function::USB_Open);
  return "the dialog did not connect (" +
         (!over ? "its detection wait did not end within " + std::to_string(kDetectPolls) + " polls"
          : opens.empty() ? std::string("USB_Open was not called")
                          : "USB_Open answered " + opens.back().text) +
         ")";
}

// For a group that needs the device open: the dialog connected first (the connect group judges
// how), and when it did not, every check of `group` skipped with the reason. Whether it did.
bool ConnectedOrSkipped(Channel& channel, driver::Operator& dialog, GroupId group) {
  channel.Begin(GroupName(GroupId::Connect));
  const std::string why =
      !dialog.Created() ? "the dialog could not be made" : ConnectTheDialog(dialog);
  if (!why.empty()) SkipRest(channel, group, kDeviceNotOpened + why);
  return why.empty();
}

namespace {

// While the capture group reads through the buffer against an inaccessible page, a touch of that
// page is told as USB_Read.end's failure, naming the read and the byte, before the fault ends
// the process as it would have: the rule broken is named whichever check was running. The
// handler is the child's from its start, so that what the library owns to stays as it was.
struct TouchPast {
  volatile uintptr_t guard = 0, guardEnd = 0, buffer = 0;
  int out = -1;
  char start[512] = {};
  size_t startLength = 0;
  volatile int read = 0;  // the group's reads so far, this one included
  struct sigaction before {};
} g_touchPast;

// Stores and write(2) alone, as a signal handler may.
void OnTouchPast(int signal, siginfo_t* info, void* /*context*/) {
  const TouchPast& t = g_touchPast;
  const auto at = reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr);
  if (at >= t.guard && at < t.guardEnd) {
    io::SafeText line;
    for (size_t i = 0; i < t.startLength; ++i) line.Put(t.start[i]);
    line.Add("read ");
    line.Decimal(static_cast<uint64_t>(t.read));
    line.Add(" of the group touched byte ");
    line.Decimal(at - t.buffer);
    line.Add(" of its ");
    line.Decimal(kCaptureBytes);
    line.Add("-byte buffer, past its end");
    size_t length = 0;
    const char* text = line.Line(length);
    (void)!write(t.out, text, length);
  }
  // The fault happens again and ends the process; one that was sent is sent again.
  sigaction(signal, &t.before, nullptr);
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

}  // namespace

void WatchTouchesPast() {
  struct sigaction action {};
  action.sa_sigaction = &OnTouchPast;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  g_touchPast.before.sa_handler = SIG_DFL;
  sigaction(SIGSEGV, &action, nullptr);
}

void ArmTouchPast(const Channel& channel, const GuardedBuffer& guard) {
  TouchPast& t = g_touchPast;
  const std::string start = channel.FailLineStart(CheckId::ReadEnd);
  t.startLength = std::min(start.size(), sizeof t.start);
  std::copy_n(start.data(), t.startLength, t.start);
  t.out = channel.Out();
  t.buffer = reinterpret_cast<uintptr_t>(guard.Get());
  t.guardEnd = reinterpret_cast<uintptr_t>(guard.Guard()) + guard.GuardSize();
  t.guard = reinterpret_cast<uintptr_t>(guard.Guard());
}
void DisarmTouchPast() {
  g_touchPast.guard = 0;
  g_touchPast.guardEnd = 0;
}

namespace {

// Read USB clicked again and again, as the operator does: each read through a buffer that ends
// or starts against an inaccessible page, and, for whole captures, filled with a pattern of the
// checker's first (two patterns by turns: a byte that keeps its fill every time was not written).
class CaptureRun {
 public:
  CaptureRun(Channel& channel, driver::Operator& dialog) : m_channel(channel), m_dialog(dialog) {}

  // USB_Read.end holds every read through the buffer that ends against the inaccessible page,
  // the repeated ones too: its verdict comes once they are made (a touch past fails it at once).
  void Run() {
    if (!ConnectedOrSkipped(m_channel, m_dialog, GroupId::Capture)) return;
    GuardedBuffer* const end = GuardReadsWith(nullptr);
    GuardedBuffer start(GuardedBuffer::Side::Start);
    if (end != nullptr && end->Get() != nullptr) ArmTouchPast(m_channel, *end);
    m_channel.Begin(CheckId::ReadEnd);
    GuardReadsWith(end);
    const std::string first = Read();
    if (first.empty()) {
      DisarmTouchPast();
      m_channel.Check(CheckId::ReadEnd, Verdict::Skip, "", NotRead());
    }
    m_channel.Begin(CheckId::ReadStart);
    GuardReadsWith(&start);
    const std::string read = Read();
    if (read.empty())
      m_channel.Check(CheckId::ReadStart, Verdict::Skip, "", NotRead());
    else
      m_channel.Check(CheckId::ReadStart, Verdict::Pass, "returned " + read);
    GuardReadsWith(end);
    Repeat();
    if (!first.empty()) {
      DisarmTouchPast();
      // Every read but the one through the buffer against the page before it.
      m_channel.Check(CheckId::ReadEnd, Verdict::Pass,
                      std::to_string(g_touchPast.read - 1) + " reads, the first returned " + first);
    }
  }

 private:
  // Why the dialog's Read USB made no read.
  static std::string NotRead() {
    const auto open = AnswersSince(0, Function::USB_IsOpen);
    return "the dialog did not read" +
           (open.empty() ? std::string() : " (USB_IsOpen answered " + open.back().text + ")");
  }

  // Read USB clicked: what USB_Read answered, empty when the dialog did not call it.
  std::string Read() {
    const size_t from = CallsAnswered();
    g_touchPast.read = g_touchPast.read + 1;
    m_dialog.Click(IDC_READ_USB);
    const auto reads = AnswersSince(from, Function::USB_Read);
    return reads.empty() ? "" : reads.back().text;
  }

  void Repeat() {
    m_channel.Begin(CheckId::ReadRepeat);
    constexpr int kReads = 5;
    double slowest = 0;
    int taken = 0, asked = 0;
    bool fillsTaken[2] = {false, false};
    std::vector<bool> written(kCaptureBytes, false);
    std::vector<std::vector<unsigned char>> captures;
    g_afterCall = [&](const std::string& text, double ms) {
      if (text.rfind("USB_Read(", 0) == 0) slowest = std::max(slowest, ms);
    };
    for (int i = 0; i < kReads; ++i) {
      const unsigned char fill = kFills[i % 2];
      FillReads(fill);
      const std::string read = Read();
      FillReads(-1);
      asked += read.empty() ? 0 : 1;
      if (read.empty() || read == "0") continue;
      ++taken;
      fillsTaken[i % 2] = true;
      // What the dialog holds now: its capture buffer.
      for (int j = 0; j < kCaptureBytes; ++j)
        if (CaptureBuffer[j] != fill) written[static_cast<size_t>(j)] = true;
      captures.emplace_back(CaptureBuffer, CaptureBuffer + kCaptureBytes);
    }
    g_afterCall = nullptr;
    char figure[64];
    std::snprintf(figure, sizeof figure, "%d of %d read, slowest %.1f ms", taken, kReads, slowest);
    Judge(CheckId::ReadRepeat, slowest <= kSlowMs, figure,
          "a read over " + Text(kSlowMs) + " ms: the dialog freezes while it runs");

    m_channel.Begin(CheckId::ReadTaken);
    Judge(CheckId::ReadTaken, taken > 0, std::to_string(taken) + " of " + std::to_string(kReads),
          "no capture could be taken: " +
              (asked == 0 ? NotRead()
                          : std::string("every read answered 0 (the dialog said it failed)")));

    m_channel.Begin(CheckId::ReadWhole);
    if (!fillsTaken[0] || !fillsTaken[1]) {
      m_channel.Check(CheckId::ReadWhole, Verdict::Skip, "",
                      "no two reads that answered nonzero over both fills");
    } else {
      const auto kept = std::find(written.begin(), written.end(), false);
      const auto count = std::count(written.begin(), written.end(), false);
      Judge(CheckId::ReadWhole, kept == written.end(),
            std::to_string(kCaptureBytes - count) + " of 2048 bytes written",
            "byte " + std::to_string(kept - written.begin()) + " (of " + std::to_string(count) +
                " bytes) kept the buffer's fill at every read");
    }

    m_channel.Begin(CheckId::ReadChanges);
    if (captures.size() < 2) {
      m_channel.Check(CheckId::ReadChanges, Verdict::Skip, "",
                      "fewer than two reads answered nonzero");
    } else {
      const bool same = std::all_of(captures.begin(), captures.end(),
                                    [&](const auto& capture) { return capture == captures[0]; });
      Judge(CheckId::ReadChanges, !same, std::to_string(captures.size()) + " captures",
            "the same capture from each of " + std::to_string(captures.size()) + " reads");
    }
  }

  // A pass, or a warn for what the dialog copes with badly.
  void Judge(CheckId id, bool ok, const std::string& figure, const std::string& reason) {
    m_channel.Check(id, ok ? Verdict::Pass : Verdict::Warn, figure, ok ? "" : reason);
  }

  Channel& m_channel;
  driver::Operator& m_dialog;
};

// The groups that judge one of the dialog's buttons: connected first (a failure there skips the
// group, the connect group judging it), then the button clicked and what it made the dialog ask.
class ButtonRun {
 public:
  ButtonRun(Channel& channel, Library& library, driver::Operator& dialog, GroupId group)
      : m_channel(channel), m(library), m_dialog(dialog), m_group(group) {}

  void Run() {
    if (!ConnectedOrSkipped(m_channel, m_dialog, m_group)) return;
    switch (m_group) {
      case GroupId::Open:
        return Open();
      case GroupId::Close:
        return Close();
      case GroupId::ChannelMode:
        return ChannelMode();
      case GroupId::SampleTimes:
        return SampleTimes();
      case GroupId::Save:
        return Save();
      case GroupId::FreeMemory:
        return FreeMemory();
      case GroupId::Load:
      case GroupId::Closed:
      case GroupId::Connect:
      case GroupId::Capture:
      case GroupId::Hygiene:
      case GroupId::Timing:
      case GroupId::Cycles:
      case GroupId::Removal:
      case GroupId::Explore:
        return;  // no button's group: run elsewhere
    }
  }

 private:
  // Device Info.: what the dialog asks for its report, each answer judged as it comes (a text
  // the library gives read through the kernel before the dialog reads it); the handle, which the
  // dialog asks only on a removal, asked here.
  void Open() {
    m_channel.Begin(CheckId::HandleStable);
    std::vector<HANDLE> handles;
    handles.reserve(3);
    for (int i = 0; i < 3; ++i)
      handles.push_back(Called(m_channel, "USB_GetHandle()", [&] { return m.USB_GetHandle(); }));
    const bool stable = handles[0] == handles[1] && handles[1] == handles[2];
    Judge(CheckId::HandleStable, handles[0] != nullptr && stable, Verdict::Fail,
          Pointer(handles[0]),
          handles[0] == nullptr ? "null while open" : "changes between calls while open");

    m_channel.Begin(CheckId::IsOpenWhileOpen);
    std::set<CheckId> told;
    const char* model = nullptr;
    WatchCalls([&](Function function, bool answered) {
      const auto id = OpenCheckOf(function);
      if (!id) return;
      if (!answered) return m_channel.Begin(*id);
      told.insert(*id);
      OpenAnswer(*id, LastAnswer(), model);
    });
    m_dialog.Click(IDC_DEVICE_INFO);
    WatchCalls(nullptr);
    for (const CheckId id : {CheckId::IsOpenWhileOpen, CheckId::DigitalRange, CheckId::AnalogRange,
                             CheckId::FrequencyRange, CheckId::ModelText})
      if (told.count(id) == 0)
        m_channel.Check(id, Verdict::Skip, "", "the dialog's Device Info. did not ask");
  }

  // The open group's check that judges what `function` answers the dialog.
  static std::optional<CheckId> OpenCheckOf(Function function) {
    switch (function) {
      case Function::USB_IsOpen:
        return CheckId::IsOpenWhileOpen;
      case Function::USB_HW_DigitalChannels:
        return CheckId::DigitalRange;
      case Function::USB_HW_AnalogChannels:
        return CheckId::AnalogRange;
      case Function::USB_HW_Frequency:
        return CheckId::FrequencyRange;
      case Function::USB_ModelName:
        return CheckId::ModelText;
      default:
        return std::nullopt;
    }
  }

  void OpenAnswer(CheckId id, const Answer& answer, const char*& model) {
    const double value = answer.value;
    switch (id) {
      case CheckId::IsOpenWhileOpen:
        return Judge(id, value != 0, Verdict::Fail, answer.text,
                     "0 although USB_Open returned 1: the dialog's Device Info. and Read USB do "
                     "nothing");
      case CheckId::DigitalRange:
        return JudgeRange(id, answer, DigitalChannelsProblem(value));
      case CheckId::AnalogRange:
        return JudgeRange(id, answer, AnalogChannelsProblem(value));
      case CheckId::FrequencyRange:
        return JudgeRange(id, answer, FrequencyProblem(value));
      case CheckId::ModelText:
        model = static_cast<const char*>(answer.pointer);
        return ModelText(model);
      default:
        return;
    }
  }

  void JudgeRange(CheckId id, const Answer& answer, const std::string& problem) {
    Judge(id, problem.empty(), Verdict::Warn, answer.text, problem);
  }

  // The model name, read through the kernel before the dialog reads it, and asked once more.
  void ModelText(const char* name) {
    std::string first, again, problem;
    if (name == nullptr)
      return m_channel.Check(CheckId::ModelText, Verdict::Warn, "null",
                             "null: the dialog shows \"(null)\"");
    if (!ReadLibraryText(name, kLongestModel, first, problem))
      return m_channel.Check(CheckId::ModelText, Verdict::Fail, Pointer(name),
                             problem + ": the dialog's Device Info. reads it");
    const char* second = Called(m_channel, "USB_ModelName()", [&] { return m.USB_ModelName(); });
    if (second == nullptr)
      m_channel.Check(CheckId::ModelText, Verdict::Fail, report::QuotedText(first),
                      "null on the next call");
    else if (!ReadLibraryText(second, kLongestModel, again, problem))
      m_channel.Check(CheckId::ModelText, Verdict::Fail, report::QuotedText(first),
                      "on the next call: " + problem);
    else if (again != first)
      m_channel.Check(CheckId::ModelText, Verdict::Fail, report::QuotedText(first),
                      report::QuotedText(again) + " on the next call");
    else if (first.empty())
      m_channel.Check(CheckId::ModelText, Verdict::Warn, "\"\"", "empty");
    else
      m_channel.Check(CheckId::ModelText, Verdict::Pass, report::QuotedText(first));
  }

  // Disconnect: the dialog closes the device it holds open; then it answers closed.
  void Close() {
    m_channel.Begin(CheckId::IsOpenAfterClose);
    const size_t from = CallsAnswered();
    m_dialog.Click(IDC_DISCONNECT);
    if (AnswersSince(from, Function::USB_Close).empty()) {
      const auto open = AnswersSince(from, Function::USB_IsOpen);
      return m_channel.Check(
          CheckId::IsOpenAfterClose, Verdict::Skip, "",
          "the dialog's Disconnect did not close" +
              (open.empty() ? std::string() : " (USB_IsOpen answered " + open.back().text + ")"));
    }
    const int open = Called(m_channel, "USB_IsOpen()", [&] { return m.USB_IsOpen(); });
    Judge(CheckId::IsOpenAfterClose, open == 0, Verdict::Fail, std::to_string(open),
          "nonzero after USB_Close");
  }

  // A pass, or `otherwise` with the reason.
  void Judge(CheckId id, bool ok, Verdict otherwise, const std::string& figure,
             const std::string& reason) {
    m_channel.Check(id, ok ? Verdict::Pass : otherwise, figure, ok ? "" : reason);
  }

  // CH2 Enable clicked off and on again (the dialog ticks it at its start).
  void ChannelMode() {
    for (const auto& [id, enable] :
         {std::pair{CheckId::Channel2Off, 0}, std::pair{CheckId::Channel2On, 1}}) {
      m_channel.Begin(id);
      if (!m_dialog.Enabled(IDC_CH2_ENABLE)) {
        m_channel.Check(id, Verdict::Skip, "",
                        "a one-channel instrument (the dialog disables CH2 Enable)");
        continue;
      }
      const size_t from = CallsAnswered();
      m_dialog.Click(IDC_CH2_ENABLE);
      const auto switched = AnswersSince(from, Function::USB_ADChannel2_Enable);
      if (switched.empty()) {
        m_channel.Check(id, Verdict::Skip, "", "the dialog did not ask for the switch");
      } else if (switched.back().value == 0) {
        m_channel.Check(id, Verdict::Pass, "0: not switched (the dialog says so)");
      } else {
        const int active = Called(m_channel, "USB_Active_AnalogChannels()",
                                  [&] { return m.USB_Active_AnalogChannels(); });
        const bool ok = active == ActiveChannelsAfter(enable != 0);
        m_channel.Check(id, ok ? Verdict::Pass : Verdict::Warn,
                        "active channels " + std::to_string(active),
                        ok ? "" : "switched, yet " + std::to_string(active) + " active channels");
      }
    }
  }

  // Read USB, then whether the dialog holds a capture to export; empty when it does.
  std::string Capture() {
    const size_t from = CallsAnswered();
    m_dialog.Click(IDC_READ_USB);
    if (m_dialog.Enabled(IDC_SAVE_TXT)) return {};
    const auto reads = AnswersSince(from, Function::USB_Read);
    return "the dialog holds no capture to export (" +
           (reads.empty() ? std::string("it did not read")
                          : "USB_Read answered " + reads.back().text) +
           ")";
  }

  // Save .TXT: the times the export asks, one for each line of capture.txt.
  void SampleTimes() {
    m_channel.Begin(CheckId::SampleTimeOrder);
    if (const std::string why = Capture(); !why.empty())
      return m_channel.Check(CheckId::SampleTimeOrder, Verdict::Skip, "", why);
    const size_t from = CallsAnswered();
    m_dialog.Click(IDC_SAVE_TXT);
    std::vector<double> times;
    for (const Answer& answer : AnswersSince(from, Function::UTIL_GetSampleTime))
      times.push_back(answer.value);
    std::string problem;
    double step = 0;
    for (size_t i = 1; i < times.size() && problem.empty(); ++i) {
      const double t = times[i], previous = times[i - 1];
      if (i == 1) step = t - previous;
      if (!std::isfinite(t) || t < 0 || !std::isfinite(previous) || previous < 0)
        problem = "index " + std::to_string(!std::isfinite(previous) || previous < 0 ? i - 1 : i) +
                  ": " + Number(!std::isfinite(previous) || previous < 0 ? previous : t);
      else if (t <= previous)
        problem = "index " + std::to_string(i) + ": " + Number(t) + " after " + Number(previous);
      else if (std::fabs((t - previous) - step) > 1e-6 * std::max(1.0, std::fabs(step)))
        problem = "index " + std::to_string(i) + ": a step of " + Number(t - previous) +
                  " after steps of " + Number(step);
    }
    const bool ok = problem.empty();
    m_channel.Check(CheckId::SampleTimeOrder, ok ? Verdict::Pass : Verdict::Warn,
                    std::to_string(times.size()) + " times, step " + Number(step), problem);
  }

  // Save .DSO, then Save .DSZ: the capture read through a buffer that ends against an
  // inaccessible page; each file written in the dialog's working folder, and nothing else.
  void Save() {
    m_channel.Begin(CheckId::SaveBounds);
    if (const std::string why = Capture(); !why.empty()) {
      m_channel.Check(CheckId::SaveBounds, Verdict::Skip, "", why);
      return m_channel.Check(CheckId::SaveFile, Verdict::Skip, "", why);
    }
    const std::set<std::string> before = Entries();
    const int descriptors = io::OpenDescriptors();
    const size_t from = CallsAnswered();
    m_dialog.Click(IDC_SAVE_DSO);
    const auto saved = AnswersSince(from, Function::FILE_SaveScope);
    m_channel.Check(CheckId::SaveBounds, Verdict::Pass,
                    saved.empty() ? "not saved" : "returned " + saved.back().text);

    m_channel.Begin(CheckId::SaveFile);
    m_dialog.Click(IDC_SAVE_DSZ);
    std::string problem;
    for (const char* name : {"capture.dso", "capture.dsz"}) {
      struct stat st {};
      const bool written = stat(name, &st) == 0;
      if (problem.empty() && (!written || st.st_size == 0))
        problem = std::string(name) + (written ? ": empty" : ": not written");
    }
    std::string others;
    for (const std::string& leaf : Entries())
      if (before.count(leaf) == 0 && leaf != "capture.dso" && leaf != "capture.dsz")
        others += (others.empty() ? "" : ", ") + report::QuotedText(leaf);
    if (problem.empty() && !others.empty()) problem = "also left in the folder: " + others;
    const int leaked = io::OpenDescriptors() - descriptors;
    if (problem.empty() && leaked > 0) problem = std::to_string(leaked) + " descriptors left open";
    m_channel.Check(CheckId::SaveFile, problem.empty() ? Verdict::Pass : Verdict::Fail,
                    "capture.dso, capture.dsz", problem);
  }

  // The working folder's entries.
  static std::set<std::string> Entries() {
    std::set<std::string> entries;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(".", error))
      entries.insert(entry.path().filename().string());
    return entries;
  }

  // Get Free Mem: the figure the dialog shows.
  void FreeMemory() {
    m_channel.Begin(CheckId::FreeMemoryFigure);
    const size_t from = CallsAnswered();
    m_dialog.Click(IDC_FREE_MEM);
    const auto figure = AnswersSince(from, Function::UTIL_GetFreeMemory);
    if (figure.empty())
      m_channel.Check(CheckId::FreeMemoryFigure, Verdict::Skip, "", "the dialog did not ask");
    else
      m_channel.Check(CheckId::FreeMemoryFigure, Verdict::Pass,
                      figure.back().text + " bytes" +
                          (m_dialog.boxes.empty()
                               ? ""
                               : ", shown as " + report::QuotedText(m_dialog.boxes.back().text)));
  }

  Channel& m_channel;
  Library& m;
  driver::Operator& m_dialog;
  GroupId m_group;
};

// Connect clicked, as the operator does: what the dialog's handlers call, and what it made of
// the answers. Each check begins before the dialog makes the call it judges, so that a call that
// crashes or hangs fails the check it belongs to.
class ConnectRun {
 public:
  ConnectRun(Channel& channel, Library& library, driver::Operator& dialog)
      : m_channel(channel), m(library), m_dialog(dialog) {}

  void Run() {
    m_channel.Begin(CheckId::RegisterResult);
    if (!m_dialog.Created()) {
      for (const CheckId id : {CheckId::RegisterResult, CheckId::DetectReady, CheckId::OpenResult})
        m_channel.Check(id, Verdict::Skip, "", "the dialog could not be made");
      return;
    }
    m_from = CallsAnswered();
    WatchCalls([this](Function function, bool answered) { Seen(function, answered); });
    m_dialog.Click(IDC_CONNECT);
    // The dialog's timer polls USB_Detect once a period, and opens once it says ready.
    if (m_stage == Stage::Detect)
      m_dialog.RunUntil(kDetectPolls * 1000 + 500, [&] { return m_stage != Stage::Detect; });
    WatchCalls(nullptr);
    switch (m_stage) {
      case Stage::Register:
        return m_channel.Check(CheckId::RegisterResult, Verdict::Fail, "",
                               "the dialog never called USB_RegisterDevice");
      case Stage::Detect:
        return NeverReady();
      case Stage::Open:
        return Opened(AnswersSince(m_from, Function::USB_Open));
    }
  }

 private:
  enum class Stage { Register, Detect, Open };

  void Seen(Function function, bool answered) {
    if (answered && function == Function::USB_RegisterDevice && m_stage == Stage::Register) {
      const Answer& registered = LastAnswer();
      m_channel.Check(CheckId::RegisterResult, Verdict::Pass, registered.text);
      m_channel.Begin(CheckId::DetectReady);
      m_stage = Stage::Detect;
      if (registered.value <= 0) {
        m_channel.Check(CheckId::DetectReady, Verdict::Skip, "",
                        "USB_RegisterDevice asked for no wait");
        m_channel.Begin(CheckId::OpenResult);
        m_stage = Stage::Open;
      }
    } else if (!answered && function == Function::USB_Open && m_stage == Stage::Detect) {
      m_channel.Check(CheckId::DetectReady, Verdict::Pass,
                      std::to_string(AnswersSince(m_from, Function::USB_Detect).size()) + " polls");
      m_channel.Begin(CheckId::OpenResult);
      m_stage = Stage::Open;
    }
  }

  void NeverReady() {
    const auto polls = AnswersSince(m_from, Function::USB_Detect);
    const std::string figure = std::to_string(polls.size()) + " polls";
    const std::string last = polls.empty() ? "none" : polls.back().text;
    m_channel.Check(CheckId::DetectReady, Verdict::Fail, figure,
                    "never ready; the last answer " + last);
    m_channel.Begin(CheckId::OpenResult);
    // The dialog polls on and never opens: nothing of the device can be judged.
    m_channel.Check(CheckId::OpenResult, Verdict::Skip, "",
                    kDeviceNotOpened + std::string("the detection was never ready (") + figure +
                        ", the last answer " + last + ")");
  }

  void Opened(const std::vector<Answer>& opens) {
    if (opens.empty())
      return m_channel.Check(CheckId::OpenResult, Verdict::Fail, "",
                             "the dialog never called USB_Open");
    const double opened = opens.back().value;
    if (opened == 1) return m_channel.Check(CheckId::OpenResult, Verdict::Pass, "1");
    const std::string why = opened < 0
                                ? "no instrument found (USB_Open returned " + opens.back().text +
                                      "; the dialog said \"Varnik not found!\")"
                                : "not opened (USB_Open returned " + opens.back().text + ")";
    // Every answer is in a class the dialog knows; but a device still "open" after an open that
    // did not answer 1 is one that Auto Connect never tries again (it waits for USB_IsOpen 0).
    const int open = Called(m_channel, "USB_IsOpen()", [&] { return m.USB_IsOpen(); });
    if (open != 0)
      m_channel.Check(CheckId::OpenResult, Verdict::Fail, opens.back().text,
                      "USB_IsOpen answers " + std::to_string(open) + " after USB_Open answered " +
                          opens.back().text + ": the dialog's Auto Connect never tries again");
    else
      m_channel.Check(CheckId::OpenResult, Verdict::Pass, opens.back().text, why);
  }

  Channel& m_channel;
  Library& m;
  driver::Operator& m_dialog;
  Stage m_stage = Stage::Register;
  size_t m_from = 0;
};

}  // namespace

void CaptureThroughTheDialog(Channel& channel, Library& library) {
  WithTheDialog(channel, library,
                [&](driver::Operator& dialog) { CaptureRun(channel, dialog).Run(); });
}

void ButtonThroughTheDialog(Channel& channel, Library& library, GroupId group) {
  WithTheDialog(channel, library, [&](driver::Operator& dialog) {
    ButtonRun(channel, library, dialog, group).Run();
  });
}

void ConnectThroughTheDialog(Channel& channel, Library& library) {
  WithTheDialog(channel, library,
                [&](driver::Operator& dialog) { ConnectRun(channel, library, dialog).Run(); });
}

}  // namespace check
