// The main dialog's spine: its window, first sight, the enable rule, destruction and the ways a
// run ends.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <cstring>
#include <new>

#include "framework/QtBridge.h"
#include "tests/DialogFixture.h"

namespace {

constexpr int kTemplateOrder[] = {
    IDOK,         IDC_CONNECT,  IDC_DISCONNECT, IDC_READ_USB,     IDC_DEVICE_INFO, IDC_FREE_MEM,
    IDC_SAVE_DSO, IDC_SAVE_DSZ, IDC_SAVE_TXT,   IDC_AUTO_CONNECT, IDC_CH2_ENABLE};

const std::string kFirstSight = "OK, Connect, Get Free Mem, Auto Connect";

using MainDialog = DialogTest;

TEST_F(MainDialog, FirstSightIsTheDisconnectedStateWithFocusOnOk) {
  EXPECT_EQ(EnabledControls(), kFirstSight);
  EXPECT_TRUE(Checked(IDC_CH2_ENABLE));
  EXPECT_FALSE(Checked(IDC_AUTO_CONNECT));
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
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "fixed size";
  EXPECT_EQ(window->windowType(), Qt::Window) << "a window of its own, with a taskbar entry";
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

  const DialogTemplate* tmpl = AfxFindDialogTemplate(IDD_MAIN);
  ASSERT_NE(tmpl, nullptr);
  const DialogBaseUnits base = AfxDialogBaseUnits(window->font());
  EXPECT_EQ(window->width(), AfxDialogUnitsToPixels(257, base.x, 4));
  EXPECT_EQ(window->height(), AfxDialogUnitsToPixels(200, base.y, 8));
  ASSERT_EQ(tmpl->controls.size(), std::size(kTemplateOrder));
  for (size_t i = 0; i < tmpl->controls.size(); ++i) {
    const ControlTemplate& control = tmpl->controls[i];
    SCOPED_TRACE(control.caption);
    EXPECT_EQ(control.id, kTemplateOrder[i]);
    auto* button = qobject_cast<QAbstractButton*>(AfxWidget(dlg->GetDlgItem(control.id)));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text().toStdString(), control.caption);
    EXPECT_EQ(button->geometry(), QRect(AfxDialogUnitsToPixels(control.x, base.x, 4),
                                        AfxDialogUnitsToPixels(control.y, base.y, 8),
                                        AfxDialogUnitsToPixels(control.cx, base.x, 4),
                                        AfxDialogUnitsToPixels(control.cy, base.y, 8)));
    // The caption fits inside the control, a check box's after its indicator.
    const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
    const int room = qobject_cast<QCheckBox*>(button) ? button->width() - 20 : button->width() - 4;
    EXPECT_LE(textWidth, room);
  }
  EXPECT_TRUE(qobject_cast<QPushButton*>(AfxWidget(dlg->GetDlgItem(IDOK)))->isDefault());
  EXPECT_NE(qobject_cast<QCheckBox*>(AfxWidget(dlg->GetDlgItem(IDC_AUTO_CONNECT))), nullptr);
  EXPECT_NE(qobject_cast<QCheckBox*>(AfxWidget(dlg->GetDlgItem(IDC_CH2_ENABLE))), nullptr);
}

TEST_F(MainDialog, TabOrderIsTemplateOrder) {
  QWidget* widget = AfxWidget(dlg->GetDlgItem(IDOK));
  for (size_t i = 1; i < std::size(kTemplateOrder); ++i) {
    widget = widget->nextInFocusChain();
    EXPECT_EQ(widget, AfxWidget(dlg->GetDlgItem(kTemplateOrder[i]))) << "position " << i;
  }
}

struct EnableCase {
  const char* name;
  bool savesEnabledBefore;
  bool ch2TickedBefore;
  BOOL connected;
  std::string enabledAfter;
};

class EnableRule : public DialogTest, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(EnableRule, PutsTheControlsIntoOneStateAndKeepsTicksAndSaves) {
  const EnableCase& c = GetParam();
  for (int id : {IDC_SAVE_DSO, IDC_SAVE_DSZ, IDC_SAVE_TXT})
    dlg->GetDlgItem(id)->EnableWindow(c.savesEnabledBefore);
  dlg->CheckDlgButton(IDC_CH2_ENABLE, c.ch2TickedBefore ? BST_CHECKED : BST_UNCHECKED);
  const BOOL fields[] = {dlg->m_bDetectPending, dlg->m_bAutoConnect, dlg->m_bChannel2};

  dlg->EnableConnectedControls(c.connected);
  EXPECT_EQ(EnabledControls(), c.enabledAfter);
  dlg->EnableConnectedControls(c.connected);
  EXPECT_EQ(EnabledControls(), c.enabledAfter) << "a second call changes nothing";

  EXPECT_EQ(Checked(IDC_CH2_ENABLE), c.ch2TickedBefore);
  EXPECT_FALSE(Checked(IDC_AUTO_CONNECT));
  EXPECT_EQ(dlg->m_bDetectPending, fields[0]);
  EXPECT_EQ(dlg->m_bAutoConnect, fields[1]);
  EXPECT_EQ(dlg->m_bChannel2, fields[2]);
  EXPECT_TRUE(fake::Lib().calls.empty());
}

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

struct DestroyCase {
  const char* name;
  bool deviceOpen;
  bool timerArmed;
  std::vector<std::string> calls;
};

class DestroyRule : public DialogTest, public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(DestroyRule, KillsTheDetectionTimerAndClosesAnOpenDevice) {
  const DestroyCase& c = GetParam();
  fake::Lib().deviceOpen = c.deviceOpen;
  if (c.timerArmed) dlg->SetTimer(kDetectTimerId, kDetectPeriodMs, nullptr);
  const BOOL pending = dlg->m_bDetectPending;
  // The destroy message alone, so the window is still there to be looked at.
  dlg->SendMessage(WM_DESTROY);
  EXPECT_FALSE(dlg->GetTimerPeriod(kDetectTimerId).has_value());
  EXPECT_EQ(fake::Lib().calls, c.calls);
  EXPECT_EQ(dlg->m_bDetectPending, pending);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(EnabledControls(), kFirstSight) << "no control changes";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DestroyRule,
    ::testing::Values(DestroyCase{"OpenWithTimer", true, true, {"USB_IsOpen()", "USB_Close()"}},
                      DestroyCase{"OpenNoTimer", true, false, {"USB_IsOpen()", "USB_Close()"}},
                      DestroyCase{"ClosedWithTimer", false, true, {"USB_IsOpen()"}},
                      DestroyCase{"ClosedNoTimer", false, false, {"USB_IsOpen()"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainDialog, KeysActivateTheFocusedButtonAndEnterOnAButtonIsNotOk) {
  Focus(IDC_CONNECT);
  Key(Qt::Key_Space);
  EXPECT_EQ(fake::Lib().calls.front(), "USB_RegisterDevice()");
  EXPECT_TRUE(Enabled(IDC_DISCONNECT));
  Focus(IDC_DISCONNECT);
  Key(Qt::Key_Return);
  EXPECT_EQ(EnabledControls(), kFirstSight) << "Enter clicked the focused Disconnect";
  EXPECT_EQ(dlg->GetEndResult(), -1) << "and did not end the dialog";
}

TEST_F(MainDialog, F1NamesTheProgramAndItsVersion) {
  QWidget* window = AfxWidget(dlg.get());
  QApplication::setActiveWindow(window);
  QTest::keyClick(window->focusWidget(), Qt::Key_F1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("Version 1.0.0.1"), std::string::npos) << boxes[0].text;
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONINFORMATION);
  EXPECT_TRUE(fake::Lib().calls.empty());
}

// The modal run, with its own dialog: how each way of closing ends it.
struct EndCase {
  const char* name;
  std::function<void(QWidget* window, CDialog& dialog)> act;
  intptr_t result;
};

class ModalRun : public ::testing::TestWithParam<EndCase> {
 protected:
  void SetUp() override { fake::Reset(); }
};

TEST_P(ModalRun, EndsAndDestroysTheWindow) {
  CHarnessDlg modal;
  fake::Lib().deviceOpen = true;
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
                  Item(d, IDC_AUTO_CONNECT)->setFocus();
                  QTest::keyClick(Item(d, IDC_AUTO_CONNECT), Qt::Key_Return);
                },
                IDOK},
        EndCase{"Escape",
                [](QWidget* w, CDialog&) { QTest::keyClick(w->focusWidget(), Qt::Key_Escape); },
                IDCANCEL},
        EndCase{"CloseBox", [](QWidget* w, CDialog&) { w->close(); }, IDCANCEL}),
    [](const auto& info) { return std::string(info.param.name); });

// The constructor loads the icon and nothing else; the three flags get their first values when
// the dialog initialises.
TEST(DialogFields, TheConstructorSetsOnlyTheIconAndOnInitDialogTheFlags) {
  fake::Reset();
  alignas(CHarnessDlg) unsigned char storage[sizeof(CHarnessDlg)];
  std::memset(storage, 0xAB, sizeof storage);
  auto* dialog = new (storage) CHarnessDlg();
  BOOL untouched;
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
  dialog->~CHarnessDlg();
  EXPECT_EQ(LiveTopLevelWidgets(), 0);
}

}  // namespace
