/*
 * Creates the dialog for each test, drives it and checks that no window outlives it. SetUp
 * installs the recording presenter before it creates the dialog, so a box shown during creation is
 * caught too, and TearDown destroys the window before it puts the old presenter back. Click and
 * Key go through Qt's input handling, while DeviceChange and Tick send their message straight to
 * the dialog, with no event loop or running timer needed.
 */
#include "tests/DialogFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "capture/Capture.h"
#include "framework/QtBridge.h"

namespace {

// The application object that every program of the framework has; it routes the Help command.
class TestApp : public CWinApp {
 protected:
  const RouteTable& GetRoutes() const override {
    static const RouteTable routes = {RouteCommand(ID_HELP, &CWinApp::OnHelp)};
    return routes;
  }
};
// Global so that it exists before any test runs: SetUp uses AfxGetApp() without a null check.
TestApp gTestApp;

// The order here is the order of captions in EnabledControls(), which tests compare as one string.
constexpr int kControls[] = {
    IDOK,         IDC_CONNECT,  IDC_DISCONNECT, IDC_READ_USB,     IDC_DEVICE_INFO, IDC_FREE_MEM,
    IDC_SAVE_DSO, IDC_SAVE_DSZ, IDC_SAVE_TXT,   IDC_AUTO_CONNECT, IDC_CH2_ENABLE};

// processEvents() alone can leave deferred deletions pending, so they are sent explicitly. It
// repeats because handling one round may post more.
void Flush() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

}  // namespace

int LiveTopLevelWidgets() {
  Flush();
  return static_cast<int>(QApplication::topLevelWidgets().size());
}

void DialogDriver::SetUp() {
  m_previousPresenter = AfxSetMessageBoxPresenter([this](const MessageBoxRequest& request) {
    boxes.push_back({request.text, request.caption, request.type});
    if (whileBoxOpen) {
      // Taken out and cleared first, so a second box opened by the action does not start it again.
      auto action = std::move(whileBoxOpen);
      whileBoxOpen = nullptr;
      action();
    }
    return IDOK;
  });
  dlg = std::make_unique<CHarnessDlg>();
  AfxGetApp()->m_pMainWnd = dlg.get();
  ASSERT_TRUE(dlg->Create());
}

void DialogDriver::TearDown() {
  if (dlg) dlg->DestroyWindow();
  AfxGetApp()->m_pMainWnd = nullptr;
  dlg.reset();
  AfxSetMessageBoxPresenter(std::move(m_previousPresenter));
  EXPECT_EQ(LiveTopLevelWidgets(), 0) << "a test left a window behind";
}

void DialogDriver::Click(int id) {
  QWidget* widget = AfxWidget(dlg->GetDlgItem(id));
  ASSERT_NE(widget, nullptr) << "no control " << id;
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

void DialogDriver::Key(int qtKey) {
  QWidget* window = AfxWidget(dlg.get());
  QWidget* target = window->focusWidget() != nullptr ? window->focusWidget() : window;
  QTest::keyClick(target, static_cast<Qt::Key>(qtKey));
}

void DialogDriver::Focus(int id) { AfxWidget(dlg->GetDlgItem(id))->setFocus(Qt::TabFocusReason); }

bool DialogDriver::Enabled(int id) const { return dlg->GetDlgItem(id)->IsWindowEnabled() != FALSE; }

bool DialogDriver::Checked(int id) const { return dlg->IsDlgButtonChecked(id) == BST_CHECKED; }

std::string DialogDriver::EnabledControls() const {
  std::string names;
  for (int id : kControls) {
    if (!Enabled(id)) continue;
    // Every id in kControls must belong to a button, or this cast gives null.
    auto* button = qobject_cast<QAbstractButton*>(AfxWidget(dlg->GetDlgItem(id)));
    if (!names.empty()) names += ", ";
    names += button->text().toStdString();
  }
  return names;
}

LRESULT DialogDriver::DeviceChange(UINT event, const void* record) {
  return dlg->SendMessage(WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record));
}

void DialogDriver::Tick(UINT_PTR id) { dlg->SendMessage(WM_TIMER, id, 0); }

intptr_t RunModal(CDialog& dialog, std::function<void()> whileRunning) {
  bool timedOut = false;
  // Fires only once DoModal's event loop is running, so the callback finds the dialog open.
  QTimer::singleShot(0, [&] { whileRunning(); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    timedOut = true;
    dialog.EndDialog(-2);
  });
  guard.start(5000);
  const intptr_t result = dialog.DoModal();
  EXPECT_FALSE(timedOut) << "the modal run did not end";
  return result;
}
