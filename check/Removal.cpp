// The removal group, on the dialog's own paths: the dialog's own session, then the tester's unplug
// command, which must make the dialog close the device, and the plug command, after which it
// must reconnect by Auto Connect.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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
#include "io/Tools.h"
#include "report/Text.h"

namespace check {
namespace {

std::string RemovalProblem(const driver::DeviceChange& change, HANDLE handle) {
  if (!change.hasRecord) return "a DBT_DEVICEREMOVECOMPLETE without a record";
  if (change.record.dbch_devicetype != DBT_DEVTYP_HANDLE)
    return "a DBT_DEVICEREMOVECOMPLETE of device type " +
           std::to_string(change.record.dbch_devicetype) + ", not DBT_DEVTYP_HANDLE";
  if (change.record.dbch_handle != handle)
    return "a DBT_DEVICEREMOVECOMPLETE for dbch_handle " + Pointer(change.record.dbch_handle) +
           ", while USB_GetHandle() answers " + Pointer(handle) + ": the dialog ignores it";
  return "a DBT_DEVICEREMOVECOMPLETE for USB_GetHandle() " + Pointer(handle) +
         ", yet the dialog did not close the device";
}

// The device changes the library posted after the unplug, as the checker counts them.
std::string ChangesText(size_t count) {
  return std::to_string(count) + (count == 1 ? " device change" : " device changes");
}

// The library's own DBT_DEVNODES_CHANGED that reached the dialog, from the `from`-th change on.
size_t Broadcasts(const driver::Operator& dialog, size_t from) {
  size_t count = 0;
  for (size_t i = from; i < dialog.changes.size(); ++i)
    if (dialog.changes[i].event == DBT_DEVNODES_CHANGED && !dialog.changes[i].ours) ++count;
  return count;
}

class RemovalRun {
 public:
  RemovalRun(Channel& channel, Library& library, const CheckOptions& settings,
             driver::Operator& dialog)
      : m_channel(channel), m(library), m_settings(settings), m_dialog(dialog) {}

  void Run() {
    m_channel.Begin(CheckId::RemovalHandle);
    if (const std::string why = Session(); !why.empty())
      return SkipAll({CheckId::RemovalHandle, CheckId::Replug, CheckId::Broadcasts}, why);
    // The handle the dialog compares a removal's with is the one USB_GetHandle answers then.
    const HANDLE handle = Called(m_channel, "USB_GetHandle()", [&] { return m.USB_GetHandle(); });
    if (const std::string failed = m_channel.Command("unplug"); !failed.empty())
      return SkipAll({CheckId::RemovalHandle, CheckId::Replug, CheckId::Broadcasts}, failed);
    const size_t changesBefore = m_dialog.changes.size();
    const bool closed = Removal(handle, changesBefore);
    const size_t afterUnplug = Broadcasts(m_dialog, changesBefore);
    const size_t changesAtPlug = m_dialog.changes.size();
    Replug(closed);
    m_channel.Begin(CheckId::Broadcasts);
    m_dialog.RunUntil(0, nullptr);
    const size_t afterPlug = Broadcasts(m_dialog, changesAtPlug);
    m_channel.Check(CheckId::Broadcasts, Verdict::Pass,
                    afterUnplug + afterPlug == 0
                        ? std::string("none")
                        : std::to_string(afterUnplug) + " after the unplug, " +
                              std::to_string(afterPlug) + " after the plug");
  }

 private:
  // Auto Connect ticked, Connect, and a session of the operator's: Read USB, CH2 Enable off and
  // on, the three saves, Device Info. and Get Free Mem. Empty, or why the dialog did not connect.
  std::string Session() {
    if (!m_dialog.Created()) return "the dialog could not be made";
    m_dialog.Click(IDC_AUTO_CONNECT);
    if (std::string why = ConnectTheDialog(m_dialog); !why.empty()) return why;
    // A channel switch takes the capture back, so the reads and saves come after it.
    for (const int id : {IDC_CH2_ENABLE, IDC_CH2_ENABLE, IDC_READ_USB, IDC_SAVE_DSO, IDC_SAVE_DSZ,
                         IDC_SAVE_TXT, IDC_DEVICE_INFO, IDC_FREE_MEM, IDC_READ_USB})
      m_dialog.Click(id);
    return {};
  }

  // The removal as the dialog takes it: within the bound, the dialog closes the device. Whether
  // it did.
  bool Removal(HANDLE handle, size_t changesBefore) {
    const size_t from = CallsAnswered();
    const auto start = std::chrono::steady_clock::now();
    const bool closed = m_dialog.RunUntil(
        kRemovalMs, [&] { return !AnswersSince(from, Function::USB_Close).empty(); });
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    if (closed) {
      m_channel.Check(CheckId::RemovalHandle, Verdict::Pass,
                      "after " + std::to_string(ms) +
                          " ms the dialog closed the device "
                          "(dbch_handle " +
                          Pointer(handle) + ")");
      return true;
    }
    std::string problem =
        "no DBT_DEVICEREMOVECOMPLETE within " + std::to_string(kRemovalMs) + " ms";
    for (size_t i = changesBefore; i < m_dialog.changes.size(); ++i)
      if (m_dialog.changes[i].event == DBT_DEVICEREMOVECOMPLETE)
        problem = RemovalProblem(m_dialog.changes[i], handle);
    // The dialog closes only what it holds open.
    if (const auto open = AnswersSince(from, Function::USB_IsOpen);
        !open.empty() && open.back().value == 0)
      problem += ": USB_IsOpen answered 0, so the dialog took the device for closed already";
    m_channel.Check(CheckId::RemovalHandle, Verdict::Fail,
                    ChangesText(m_dialog.changes.size() - changesBefore), problem);
    return false;
  }

  // Plugged in again: the dialog hears that the devices changed (once the command has ended, and
  // each second after, as a device that takes a moment to be seen brings), and with Auto Connect
  // ticked it reconnects on its own path: a detection wait, then the open.
  void Replug(bool closed) {
    m_channel.Begin(CheckId::Replug);
    // As the operator does when the dialog did not hear of the removal.
    if (!closed) m_dialog.Click(IDC_DISCONNECT);
    if (m_settings.plugCommand.empty())
      return m_channel.Check(CheckId::Replug, Verdict::Skip, "",
                             "no plug command (--plug-command)");
    if (const std::string failed = m_channel.Command("plug"); !failed.empty())
      return m_channel.Check(CheckId::Replug, Verdict::Skip, "", failed);
    const size_t from = CallsAnswered();
    const auto start = std::chrono::steady_clock::now();
    bool open = false;
    for (int second = 0; second <= kArrivalSeconds && !open; ++second) {
      m_dialog.SendDeviceChange(DBT_DEVNODES_CHANGED, nullptr);
      open = m_dialog.RunUntil(1000, [&] { return m_dialog.Enabled(IDC_DISCONNECT); });
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    if (open) {
      m_channel.Check(CheckId::Replug, Verdict::Pass,
                      "Auto Connect reconnected " + std::to_string(ms) + " ms after the plug");
      m_dialog.Click(IDC_DISCONNECT);
      return;
    }
    const auto registered = AnswersSince(from, Function::USB_RegisterDevice);
    const auto opens = AnswersSince(from, Function::USB_Open);
    const auto detects = AnswersSince(from, Function::USB_Detect);
    const bool neverAbove =
        !registered.empty() && std::all_of(registered.begin(), registered.end(),
                                           [](const Answer& a) { return a.value <= 0; });
    if (neverAbove)
      m_channel.Check(CheckId::Replug, Verdict::Warn,
                      "USB_RegisterDevice " + registered.back().text,
                      "Auto Connect cannot reconnect with this library: USB_RegisterDevice "
                      "answered " +
                          registered.back().text +
                          " on each arrival (the dialog waits for a detection only above 0, and "
                          "never opens at once on an arrival)");
    else
      m_channel.Check(
          CheckId::Replug, Verdict::Fail, std::to_string(registered.size()) + " arrivals tried",
          "not reconnected within " + std::to_string(kArrivalSeconds) + " s of the plug (" +
              (registered.empty() ? "the dialog never asked USB_RegisterDevice: USB_IsOpen "
                                    "was not 0"
               : !opens.empty()   ? "USB_Open answered " + opens.back().text
               : !detects.empty() ? "USB_Detect answered " + detects.back().text
                                  : "no detection wait began") +
              ")");
  }

  void SkipAll(std::initializer_list<CheckId> ids, const std::string& why) {
    for (const CheckId id : ids) m_channel.Check(id, Verdict::Skip, "", why);
  }

  Channel& m_channel;
  Library& m;
  const CheckOptions& m_settings;
  driver::Operator& m_dialog;
};

}  // namespace

void RemovalThroughTheDialog(Channel& channel, Library& library, const CheckOptions& settings) {
  WithTheDialog(channel, library, [&](driver::Operator& dialog) {
    RemovalRun(channel, library, settings, dialog).Run();
  });
}

}  // namespace check
