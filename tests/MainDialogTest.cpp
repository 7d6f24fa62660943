// The main dialog's spine: its window, first sight, the enable rule, destruction and the ways a
// run ends.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <new>

#include "framework/QtBridge.h"
#include "framework/devnotify/DevNotify.h"
#include "tests/DialogFixture.h"

namespace {

// Control ids in the order the IDD_MAIN template lists them. The template test compares entry by
// entry and the tab-order test walks the focus chain along it, so a control added to the template
// needs its id here at the same position.
constexpr int kTemplateOrder[] = {
    IDOK,         IDC_CONNECT,  IDC_DISCONNECT, IDC_READ_USB,     IDC_DEVICE_INFO, IDC_FREE_MEM,
    IDC_SAVE_DSO, IDC_SAVE_DSZ, IDC_SAVE_TXT,   IDC_AUTO_CONNECT, IDC_CH2_ENABLE};

// Captions of the controls enabled while disconnected, in template order and joined as
// EnabledControls() joins them. CH2 Enable is missing because it is disabled at that point,
// although its box is ticked.
const std::string kFirstSight = "OK, Connect, Get Free Mem, Auto Connect";

using MainDialog = DialogTest;

TEST_F(MainDialog, FirstSightIsTheDisconnectedStateWithFocusOnOk) {
  EXPECT_EQ(EnabledControls(), kFirstSight);
  EXPECT_TRUE(Checked(IDC_CH2_ENABLE));
  EXPECT_FALSE(Checked(IDC_AUTO_CONNECT));
  // QWidget::focusWidget() gives the child that holds the focus within this window, so the check
  // does not need the window to be the active one.
  EXPECT_EQ(AfxWidget(dlg.get())->focusWidget(), AfxWidget(dlg->GetDlgItem(IDOK)));
  EXPECT_EQ(dlg->m_bDetectPending, 0);
  EXPECT_EQ(dlg->m_bAutoConnect, 0);
  EXPECT_EQ(dlg->m_bChannel2, 1);
  // Start-up, ticking CH2 Enable included, says nothing to the library.
  EXPECT_TRUE(fake::Lib().calls.empty());
}

TEST_F(MainDialog, WindowFollowsTheTemplate) {
  QWidget* window = AfxWidget(dlg.get());
  EXPECT_EQ(window->windowTitle().toStdString(), "VARNIK DLL Test");
  EXPECT_FALSE(window->windowIcon().isNull());
  // A minimum equal to the maximum is what stops the user resizing the window. The size itself is
  // checked below against the template.
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "fixed size";
  EXPECT_EQ(window->windowType(), Qt::Window) << "a window of its own, with a taskbar entry";
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

  const DialogTemplate* tmpl = AfxFindDialogTemplate(IDD_MAIN);
  ASSERT_NE(tmpl, nullptr);
  // The template is measured in dialog units, so the expected pixels are worked out from the
  // window's own font. Horizontal units are quarters of base.x and vertical ones eighths of
  // base.y: with a base of 8 by 16, 257 by 200 units would be 514 by 400 pixels.
  const DialogBaseUnits base = AfxDialogBaseUnits(window->font());
  EXPECT_EQ(window->width(), AfxDialogUnitsToPixels(257, base.x, 4));
  EXPECT_EQ(window->height(), AfxDialogUnitsToPixels(200, base.y, 8));
  // This has to be an ASSERT, because the loop indexes kTemplateOrder with the template's count
  // and a longer template would read past the array.
  ASSERT_EQ(tmpl->controls.size(), std::size(kTemplateOrder));
  for (size_t i = 0; i < tmpl->controls.size(); ++i) {
    const ControlTemplate& control = tmpl->controls[i];
    SCOPED_TRACE(control.caption);
    EXPECT_EQ(control.id, kTemplateOrder[i]);
    auto* button = qobject_cast<QAbstractButton*>(AfxWidget(dlg->GetDlgItem(control.id)));
    // The cast gives null for a missing control or one that is not a button, and the lines below
    // dereference it.
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text().toStdString(), control.caption);
    EXPECT_EQ(button->geometry(), QRect(AfxDialogUnitsToPixels(control.x, base.x, 4),
                                        AfxDialogUnitsToPixels(control.y, base.y, 8),
                                        AfxDialogUnitsToPixels(control.cx, base.x, 4),
                                        AfxDialogUnitsToPixels(control.cy, base.y, 8)));
    // The caption fits inside the control, a check box's after its indicator.
    const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
    // A check box gives up 20 pixels to its indicator and spacing, a push button 4 to its edges.
    // At a width of 100 the caption may take 80 or 96 pixels.
    const int room = qobject_cast<QCheckBox*>(button) ? button->width() - 20 : button->width() - 4;
    EXPECT_LE(textWidth, room);
  }
  // The default button is the one Enter presses when the focused control does not take the key
  // itself. The EnterOnACheckBox case of ModalRun depends on it.
  EXPECT_TRUE(qobject_cast<QPushButton*>(AfxWidget(dlg->GetDlgItem(IDOK)))->isDefault());
  EXPECT_NE(qobject_cast<QCheckBox*>(AfxWidget(dlg->GetDlgItem(IDC_AUTO_CONNECT))), nullptr);
  EXPECT_NE(qobject_cast<QCheckBox*>(AfxWidget(dlg->GetDlgItem(IDC_CH2_ENABLE))), nullptr);
}

TEST_F(MainDialog, TabOrderIsTemplateOrder) {
  // nextInFocusChain() also steps through disabled widgets, so the whole order can be checked in
  // the disconnected state, where a real Tab would pass over Disconnect and Read USB.
  QWidget* widget = AfxWidget(dlg->GetDlgItem(IDOK));
  for (size_t i = 1; i < std::size(kTemplateOrder); ++i) {
    widget = widget->nextInFocusChain();
    EXPECT_EQ(widget, AfxWidget(dlg->GetDlgItem(kTemplateOrder[i]))) << "position " << i;
  }
}

// One call of EnableConnectedControls: the state set up beforehand, the argument, and the enabled
// captions expected afterwards. One flag stands for the three Save buttons together.
struct EnableCase {
  const char* name;
  bool savesEnabledBefore;
  bool ch2TickedBefore;
  BOOL connected;
  std::string enabledAfter;
};

// DialogTest supplies the live dialog and is already a gtest fixture, so the parameter comes from
// WithParamInterface. TestWithParam would bring in a second Test base.
class EnableRule : public DialogTest, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(EnableRule, PutsTheControlsIntoOneStateAndKeepsTicksAndSaves) {
  const EnableCase& c = GetParam();
  // A new dialog has its Save buttons disabled, so they are set directly here. Getting them
  // enabled through a read would leave calls in the library log, which must be empty at the end.
  for (int id : {IDC_SAVE_DSO, IDC_SAVE_DSZ, IDC_SAVE_TXT})
    dlg->GetDlgItem(id)->EnableWindow(c.savesEnabledBefore);
  // CheckDlgButton sets the mark without a click, so the CH2 handler does not run and no
  // USB_ADChannel2_Enable call is logged.
  dlg->CheckDlgButton(IDC_CH2_ENABLE, c.ch2TickedBefore ? BST_CHECKED : BST_UNCHECKED);
  const BOOL fields[] = {dlg->m_bDetectPending, dlg->m_bAutoConnect, dlg->m_bChannel2};

  dlg->EnableConnectedControls(c.connected);
  EXPECT_EQ(EnabledControls(), c.enabledAfter);
  // The call must be repeatable: calling it again with the same argument must not toggle anything
  // or enable the Save buttons.
  dlg->EnableConnectedControls(c.connected);
  EXPECT_EQ(EnabledControls(), c.enabledAfter) << "a second call changes nothing";

  EXPECT_EQ(Checked(IDC_CH2_ENABLE), c.ch2TickedBefore);
  EXPECT_FALSE(Checked(IDC_AUTO_CONNECT));
  EXPECT_EQ(dlg->m_bDetectPending, fields[0]);
  EXPECT_EQ(dlg->m_bAutoConnect, fields[1]);
  EXPECT_EQ(dlg->m_bChannel2, fields[2]);
  EXPECT_TRUE(fake::Lib().calls.empty());
}

// Connecting leaves the Save buttons as they were, which is why two connected cases differ only in
// them. Disconnecting takes them away, so both disconnected cases end at kFirstSight. The names
// become test names, so each must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnableRule,
    ::testing::Values(
        EnableCase{
            "ConnectedKeepsDisabledSaves", false, true, TRUE,
            "OK, Disconnect, Read USB, Device Info., Get Free Mem, Auto Connect, CH2 Enable"},
        EnableCase{"ConnectedKeepsEnabledSaves", true, true, TRUE,
                   "OK, Disconnect, Read USB, Device Info., Get Free Mem, Save .DSO, Save .DSZ, "
                   "Save .TXT, "
                   "Auto Connect, CH2 Enable"},
        EnableCase{
            "ConnectedEnablesAnUntickedBoxWithoutTickingIt", false, false, TRUE,
            "OK, Disconnect, Read USB, Device Info., Get Free Mem, Auto Connect, CH2 Enable"},
        EnableCase{"DisconnectedWithdrawsACapture", true, true, FALSE, kFirstSight},
        EnableCase{"DisconnectedFromFirstSight", false, false, FALSE, kFirstSight}),
    [](const auto& info) { return std::string(info.param.name); });

// The device's state and the timer's are varied independently, and the expected library calls
// follow from the device alone.
struct DestroyCase {
  const char* name;
  bool deviceOpen;
  bool timerArmed;
  std::vector<std::string> calls;
};

class DestroyRule : public DialogTest, public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(DestroyRule, KillsTheDetectionTimerAndClosesAnOpenDevice) {
  const DestroyCase& c = GetParam();
  // The device is marked open in the fake and not by clicking Connect, so the log holds only what
  // the destroy handler asks for.
  fake::Lib().deviceOpen = c.deviceOpen;
  // Arming the timer directly leaves m_bDetectPending at 0. The test therefore checks that the
  // handler kills the timer whatever the flag says, and that it does not write the flag.
  if (c.timerArmed) dlg->SetTimer(kDetectTimerId, kDetectPeriodMs, nullptr);
  const BOOL pending = dlg->m_bDetectPending;
  // The destroy message alone, so the window is still there to be looked at.
  dlg->SendMessage(WM_DESTROY);
  // GetTimerPeriod() gives an empty optional when no timer with that id is armed. In the two cases
  // without a timer, killing it must simply do no harm.
  EXPECT_FALSE(dlg->GetTimerPeriod(kDetectTimerId).has_value());
  EXPECT_EQ(fake::Lib().calls, c.calls);
  EXPECT_EQ(dlg->m_bDetectPending, pending);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(EnabledControls(), kFirstSight) << "no control changes";
}

// All four combinations. USB_IsOpen() is asked each time, and USB_Close() follows only when the
// answer is yes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DestroyRule,
    ::testing::Values(DestroyCase{"OpenWithTimer", true, true, {"USB_IsOpen()", "USB_Close()"}},
                      DestroyCase{"OpenNoTimer", true, false, {"USB_IsOpen()", "USB_Close()"}},
                      DestroyCase{"ClosedWithTimer", false, true, {"USB_IsOpen()"}},
                      DestroyCase{"ClosedNoTimer", false, false, {"USB_IsOpen()"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainDialog, KeysActivateTheFocusedButtonAndEnterOnAButtonIsNotOk) {
  // Connect is disabled by its own click, so the focus has to be put on Disconnect by hand before
  // the second key.
  Focus(IDC_CONNECT);
  Key(Qt::Key_Space);
  EXPECT_EQ(fake::Lib().calls.front(), "USB_RegisterDevice()");
  EXPECT_TRUE(Enabled(IDC_DISCONNECT));
  Focus(IDC_DISCONNECT);
  Key(Qt::Key_Return);
  EXPECT_EQ(EnabledControls(), kFirstSight) << "Enter clicked the focused Disconnect";
  // GetEndResult() stays at -1 until something ends the dialog. Enter going to the default button
  // instead would have made it IDOK.
  EXPECT_EQ(dlg->GetEndResult(), -1) << "and did not end the dialog";
}

TEST_F(MainDialog, F1NamesTheProgramAndItsVersion) {
  QWidget* window = AfxWidget(dlg.get());
  QApplication::setActiveWindow(window);
  // The key goes to the focused control and not to the window, so this also shows that help is
  // reached while a button has the focus.
  QTest::keyClick(window->focusWidget(), Qt::Key_F1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("Version 1.0.0.1"), std::string::npos) << boxes[0].text;
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONINFORMATION);
  EXPECT_TRUE(fake::Lib().calls.empty());
}

// The modal run, with its own dialog: how each way of closing ends it.
struct EndCase {
  const char* name;
  // Run from inside the modal loop with the live window. It has to end the dialog, or RunModal
  // would not return.
  std::function<void(QWidget* window, CDialog& dialog)> act;
  intptr_t result;
};

// Not built on DialogTest, whose own open dialog would be counted by LiveTopLevelWidgets(). The
// fake library therefore has to be reset here.
class ModalRun : public ::testing::TestWithParam<EndCase> {
 protected:
  void SetUp() override { fake::Reset(); }
};

TEST_P(ModalRun, EndsAndDestroysTheWindow) {
  CHarnessDlg modal;
  fake::Lib().deviceOpen = true;
  // The window's state is noted in a flag during the run, because the window no longer exists once
  // RunModal returns.
  bool sawWindow = false;
  const intptr_t result = RunModal(modal, [&] {
    QWidget* window = AfxWidget(&modal);
    sawWindow = window != nullptr && window->isVisible() && window->isModal();
    GetParam().act(window, modal);
  });
  EXPECT_TRUE(sawWindow);
  EXPECT_EQ(result, GetParam().result);
  EXPECT_EQ(modal.GetSafeHwnd(), nullptr);
  // No handler of the program's runs before the destroy handler, which closes the open device.
  EXPECT_EQ(fake::Lib().calls, (std::vector<std::string>{"USB_IsOpen()", "USB_Close()"}));
  EXPECT_EQ(LiveTopLevelWidgets(), 0);
}

// Looks the control up at the moment of use, since the widgets exist only while the dialog's
// window does.
QWidget* Item(CDialog& dialog, int id) { return AfxWidget(dialog.GetDlgItem(id)); }

INSTANTIATE_TEST_SUITE_P(
    Ways, ModalRun,
    ::testing::Values(
        EndCase{"ClickOk",
                [](QWidget*, CDialog& d) {
                  QTest::mouseClick(Item(d, IDOK), Qt::LeftButton, Qt::NoModifier,
                                    Item(d, IDOK)->rect().center());
                },
                IDOK},
        EndCase{"EnterOnOk",
                [](QWidget* w, CDialog&) { QTest::keyClick(w->focusWidget(), Qt::Key_Return); },
                IDOK},
        EndCase{"EnterOnACheckBox",
                [](QWidget*, CDialog& d) {
                  // Moves the focus off OK, so that Enter can end the run only by passing from the
                  // check box to the default button.
                  Item(d, IDC_AUTO_CONNECT)->setFocus();
                  QTest::keyClick(Item(d, IDC_AUTO_CONNECT), Qt::Key_Return);
                },
                IDOK},
        EndCase{"Escape",
                [](QWidget* w, CDialog&) { QTest::keyClick(w->focusWidget(), Qt::Key_Escape); },
                IDCANCEL},
        EndCase{"CloseBox", [](QWidget* w, CDialog&) { w->close(); }, IDCANCEL}),
    [](const auto& info) { return std::string(info.param.name); });

// What the operator does while a handler blocks in a library call waits in the queue. Once that
// input ends the run, nothing behind it reaches the dialog: the destroy handler is the next of the
// program's handlers to run, however the rest was queued.
void PostClick(QWidget* widget) {
  const QPointF at = widget->rect().center();
  const QPointF global = widget->mapToGlobal(at);
  // The events are posted, not sent as QTest::mouseClick does, so they wait until the blocked
  // handler has returned to the event loop. Qt takes ownership of each posted event. The button
  // mask is empty on release because no button is held any longer.
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    QCoreApplication::postEvent(
        widget, new QMouseEvent(type, at, global, Qt::LeftButton,
                                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                Qt::NoModifier));
}

// The target is picked when the key is queued, not when it is delivered. The window itself takes
// the key if none of its children has the focus.
void PostKey(QWidget* window, Qt::Key key) {
  QWidget* target = window->focusWidget() != nullptr ? window->focusWidget() : window;
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
}

struct QueuedCase {
  const char* name;
  // Queues the end and the input behind it, from inside the read.
  std::function<void(QWidget* window, CDialog& dialog)> queue;
  // Decided by the first event queued, Esc or OK. What is queued behind it must not change it.
  intptr_t result;
};

class InputBehindTheEnd : public ::testing::TestWithParam<QueuedCase> {
 protected:
  void SetUp() override {
    fake::Reset();
    // Records the text and answers at once, so a box opened by a handler that should not have run
    // fails the test and does not block it.
    m_previous = AfxSetMessageBoxPresenter([this](const MessageBoxRequest& request) {
      boxes.push_back(request.text);
      return IDOK;
    });
  }
  // The presenter is global to the process, so the previous one goes back before the next test.
  void TearDown() override { AfxSetMessageBoxPresenter(std::move(m_previous)); }
  std::vector<std::string> boxes;

 private:
  MessageBoxPresenter m_previous;
};

TEST_P(InputBehindTheEnd, IsNotDispatched) {
  CHarnessDlg modal;
  AfxGetApp()->m_pMainWnd = &modal;
  fake::Lib().captureBuffer = CaptureBuffer;
  const intptr_t result = RunModal(modal, [&] {
    // The window handle exists only once the modal run has begun, so the fake is told of it in
    // here and not before RunModal.
    fake::Lib().dialog = modal.GetSafeHwnd();
    QWidget* window = AfxWidget(&modal);
    QTest::mouseClick(Item(modal, IDC_CONNECT), Qt::LeftButton);
    ASSERT_TRUE(Item(modal, IDC_READ_USB)->isEnabled());
    // The hook is called from within the library call, while the Read USB handler is still on the
    // stack. That is the moment at which an operator's input would pile up in the queue.
    fake::Lib().onCall = [&](const std::string& call) {
      if (call.rfind("USB_Read(", 0) != 0) return;
      fake::Lib().onCall = nullptr;
      GetParam().queue(window, modal);
    };
    QTest::mouseClick(Item(modal, IDC_READ_USB), Qt::LeftButton);
  });
  AfxGetApp()->m_pMainWnd = nullptr;
  EXPECT_EQ(result, GetParam().result);
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  const std::vector<std::string>& calls = fake::Lib().calls;
  const auto read = std::find_if(calls.begin(), calls.end(),
                                 [](const std::string& c) { return c.rfind("USB_Read(", 0) == 0; });
  ASSERT_NE(read, calls.end());
  // Everything logged after the read must be the destroy handler's two calls. A Get Free Mem click
  // that got through would add UTIL_GetFreeMemory(), and a Disconnect would add a USB_IsOpen() of
  // its own.
  EXPECT_EQ(std::vector<std::string>(read + 1, calls.end()),
            (std::vector<std::string>{"USB_IsOpen()", "USB_Close()"}));
  EXPECT_EQ(LiveTopLevelWidgets(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Queued, InputBehindTheEnd,
    ::testing::Values(
        QueuedCase{"EscThenGetFreeMem",
                   [](QWidget* w, CDialog& d) {
                     // The order of posting is the point of each case: the input that ends the run
                     // first, then the input that must be dropped.
                     PostKey(w, Qt::Key_Escape);
                     PostClick(Item(d, IDC_FREE_MEM));
                   },
                   IDCANCEL},
        // Save .TXT is disabled when the click is made and enabled by the read it waits behind.
        QueuedCase{"OkThenSaveTxt",
                   [](QWidget*, CDialog& d) {
                     PostClick(Item(d, IDOK));
                     PostClick(Item(d, IDC_SAVE_TXT));
                   },
                   IDOK},
        QueuedCase{"EscThenDisconnect",
                   [](QWidget* w, CDialog& d) {
                     PostKey(w, Qt::Key_Escape);
                     PostClick(Item(d, IDC_DISCONNECT));
                   },
                   IDCANCEL},
        QueuedCase{"EscThenTheRemovalOfTheOpenDevice",
                   [](QWidget* w, CDialog& d) {
                     PostKey(w, Qt::Key_Escape);
                     // The record names the open device's handle, so if delivered it would count
                     // as the removal of that device and the handler would call the library.
                     DEV_BROADCAST_HANDLE removal{};
                     removal.dbch_size = sizeof removal;
                     removal.dbch_devicetype = DBT_DEVTYP_HANDLE;
                     removal.dbch_handle = fake::kDeviceHandle;
                     ASSERT_EQ(DevNotifyPost(d.GetSafeHwnd(), DBT_DEVICEREMOVECOMPLETE,
                                             reinterpret_cast<DEV_BROADCAST_HDR*>(&removal)),
                               1);
                   },
                   IDCANCEL}),
    [](const auto& info) { return std::string(info.param.name); });

// A click whose handler disables the clicked button leaves the focus on no button: Enter is OK's,
// Space presses nothing, and Tab goes on from the button's place in the tab order.
struct FocusCase {
  const char* name;
  // Disconnect is enabled only after a connection, so its case has to click Connect first.
  bool connectFirst;
  int clicked;
  // The controls Tab and Shift+Tab must reach from the disabled button's place, passing over other
  // disabled ones.
  int afterTab, afterBacktab;
};

class FocusOfADisabledButton : public DialogTest,
                               public ::testing::WithParamInterface<FocusCase> {};

TEST_P(FocusOfADisabledButton, StaysWithTheDialog) {
  const FocusCase& c = GetParam();
  if (c.connectFirst) Click(IDC_CONNECT);
  QWidget* window = AfxWidget(dlg.get());
  // Keys depend on the window being active, so it is activated before the click that disables the
  // button.
  QApplication::setActiveWindow(window);
  Click(c.clicked);
  ASSERT_FALSE(Enabled(c.clicked));
  // With no child focused, the window itself is reported as the focus widget.
  EXPECT_EQ(window->focusWidget(), window) << "the focus went to another control";
  const size_t callsBefore = fake::Lib().calls.size();
  Key(Qt::Key_Space);
  EXPECT_EQ(fake::Lib().calls.size(), callsBefore) << "Space pressed " << fake::Lib().calls.back();
  EXPECT_TRUE(boxes.empty());

  Key(Qt::Key_Tab);
  EXPECT_EQ(window->focusWidget(), AfxWidget(dlg->GetDlgItem(c.afterTab)));
  // Tab has moved the focus, so the starting point is rebuilt: clicking the opposite button
  // enables the first one again, and clicking that one disables it under the focus. The same pair
  // of clicks comes before the Enter check.
  Click(c.clicked == IDC_CONNECT ? IDC_DISCONNECT : IDC_CONNECT);
  Click(c.clicked);
  Key(Qt::Key_Backtab);
  EXPECT_EQ(window->focusWidget(), AfxWidget(dlg->GetDlgItem(c.afterBacktab)));

  Click(c.clicked == IDC_CONNECT ? IDC_DISCONNECT : IDC_CONNECT);
  Click(c.clicked);
  const size_t callsBeforeEnter = fake::Lib().calls.size();
  Key(Qt::Key_Return);
  EXPECT_EQ(dlg->GetEndResult(), IDOK) << "Enter did not end the dialog";
  EXPECT_EQ(fake::Lib().calls.size(), callsBeforeEnter) << "Enter pressed a button";
  EXPECT_TRUE(boxes.empty()) << boxes.front().text;
}

// After Connect, the next enabled control is Disconnect and the one before is OK. After
// Disconnect, Read USB and Device Info. are disabled, so Tab goes on to Get Free Mem, while
// Shift+Tab finds Connect enabled again.
INSTANTIATE_TEST_SUITE_P(
    Clicks, FocusOfADisabledButton,
    ::testing::Values(FocusCase{"Connect", false, IDC_CONNECT, IDC_DISCONNECT, IDOK},
                      FocusCase{"Disconnect", true, IDC_DISCONNECT, IDC_FREE_MEM, IDC_CONNECT}),
    [](const auto& info) { return std::string(info.param.name); });

// The constructor loads the icon and nothing else; the three flags get their first values when
// the dialog initialises.
TEST(DialogFields, TheConstructorSetsOnlyTheIconAndOnInitDialogTheFlags) {
  fake::Reset();
  alignas(CHarnessDlg) unsigned char storage[sizeof(CHarnessDlg)];
  // Filling the storage first makes an unwritten field recognisable. In zeroed memory, a flag
  // nobody set would look the same as one set to 0.
  std::memset(storage, 0xAB, sizeof storage);
  auto* dialog = new (storage) CHarnessDlg();
  BOOL untouched;
  // The value a BOOL has when each of its bytes is still the fill, whatever the size of BOOL.
  std::memset(&untouched, 0xAB, sizeof untouched);
  EXPECT_EQ(dialog->m_bDetectPending, untouched);
  EXPECT_EQ(dialog->m_bAutoConnect, untouched);
  EXPECT_EQ(dialog->m_bChannel2, untouched);
  EXPECT_NE(dialog->m_hIcon, nullptr);

  AfxGetApp()->m_pMainWnd = dialog;
  ASSERT_TRUE(dialog->Create());
  EXPECT_EQ(dialog->m_bDetectPending, 0);
  EXPECT_EQ(dialog->m_bAutoConnect, 0);
  EXPECT_EQ(dialog->m_bChannel2, 1);
  dialog->DestroyWindow();
  AfxGetApp()->m_pMainWnd = nullptr;
  // The object was built with placement new in a local array, so its destructor is called by hand.
  // delete would try to free stack memory.
  dialog->~CHarnessDlg();
  EXPECT_EQ(LiveTopLevelWidgets(), 0);
}

}  // namespace
