/*
 * Drives the real dialog in-process, as a person at the screen would, and records what comes back.
 * Message boxes land in `boxes` and device changes in `changes`, while Click, Tick and
 * SendDeviceChange supply the input. If the dialog could not be created, m_dialog is null and
 * these calls do nothing or return false.
 */
#include "driver/DialogDriver.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstring>

#include "dialog/HarnessDlg.h"
#include "framework/QtBridge.h"

namespace driver {

// The dialog itself, with the device changes that reach it seen on their way in.
class Operator::Watched : public CHarnessDlg {
 public:
  // Keeps a reference, so the vector must outlive the dialog.
  explicit Watched(std::vector<DeviceChange>& changes) : m_changes(changes) {}
  bool sending = false;

 protected:
  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
    if (message == WM_DEVICECHANGE) {
      DeviceChange change;
      change.event = static_cast<UINT>(w);
      // Tells changes sent through SendDeviceChange from those that arrive by themselves.
      change.ours = sending;
      if (const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(l); header != nullptr) {
        change.hasRecord = true;
        // The copy covers at least the header, even if dbch_size says 0, and at most the room in
        // `record`, so a longer record is cut off.
        std::memcpy(&change.record, header,
                    std::min<size_t>(sizeof change.record,
                                     std::max<size_t>(header->dbch_size, sizeof *header)));
      }
      m_changes.push_back(change);
    }
    return CHarnessDlg::WindowProc(message, w, l);
  }

 private:
  std::vector<DeviceChange>& m_changes;
};

Operator::Operator() : m_dialog(std::make_unique<Watched>(changes)) {
  // Installed before Create, so a box raised during creation is caught too. Each box is answered
  // IDOK at once and nothing waits for a person.
  m_previous = AfxSetMessageBoxPresenter([this](const MessageBoxRequest& request) {
    boxes.push_back({request.text, request.caption, request.type});
    return IDOK;
  });
  if (AfxGetApp() != nullptr) AfxGetApp()->m_pMainWnd = m_dialog.get();
  if (m_dialog->Create() == FALSE) m_dialog.reset();
}

Operator::~Operator() {
  // The window goes while the dialog object is still whole, so its handlers can run; the presenter
  // is restored last, to catch boxes raised during teardown.
  if (m_dialog) m_dialog->DestroyWindow();
  if (AfxGetApp() != nullptr) AfxGetApp()->m_pMainWnd = nullptr;
  m_dialog.reset();
  // Deferred deletes are sent explicitly because processEvents alone may leave them queued;
  // further rounds pick up those that earlier ones post.
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  AfxSetMessageBoxPresenter(std::move(m_previous));
}

bool Operator::Created() const { return m_dialog != nullptr; }

HWND Operator::Window() const { return m_dialog ? m_dialog->GetSafeHwnd() : nullptr; }

bool Operator::Click(int id) {
  if (!m_dialog) return false;
  auto* button = qobject_cast<QAbstractButton*>(AfxWidget(m_dialog->GetDlgItem(id)));
  // A disabled button refuses the click, as it would a person's, and the caller learns of it.
  if (button == nullptr || !button->isEnabled()) return false;
  button->click();
  return true;
}

bool Operator::Enabled(int id) const {
  return m_dialog && m_dialog->GetDlgItem(id)->IsWindowEnabled() != FALSE;
}

bool Operator::Checked(int id) const {
  return m_dialog && m_dialog->IsDlgButtonChecked(id) == BST_CHECKED;
}

void Operator::SendDeviceChange(UINT event, const void* record) {
  if (!m_dialog) return;
  // SendMessage returns only after the dialog has handled the message, so the flag covers the
  // whole delivery.
  m_dialog->sending = true;
  m_dialog->SendMessage(WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record));
  m_dialog->sending = false;
}

bool Operator::TimerArmed() const {
  return m_dialog && m_dialog->GetTimerPeriod(kDetectTimerId).has_value();
}

bool Operator::Tick() {
  if (!TimerArmed()) return false;
  // Delivers the tick at once, without waiting out the period.
  m_dialog->SendMessage(WM_TIMER, kDetectTimerId, 0);
  return true;
}

bool Operator::RunUntil(int ms, const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    // While timers are held, Qt's own timer events stay out and Tick can set the pace.
    QCoreApplication::processEvents(m_timersHeld ? QEventLoop::X11ExcludeTimers
                                                 : QEventLoop::AllEvents);
    // Tested before the clock, so even with ms at 0 events are processed once and `done` is asked.
    // Without a `done`, this runs out the time and returns false.
    if (done && done()) return true;
    if (clock.elapsed() >= ms) return false;
    usleep(2000);
  }
}

}  // namespace driver
