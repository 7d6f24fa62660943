// Connecting, waiting, disconnecting and losing the device: controls and library calls together.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <thread>

#include "framework/QtBridge.h"

#include "framework/devnotify/DevNotify.h"
#include "tests/DialogFixture.h"

namespace {

using Calls = std::vector<std::string>;
using Texts = std::vector<std::string>;

// EnabledControls() joins captions in its own control order, so these three strings must keep that
// order and the ", " separator to match.
const std::string kDisconnected = "OK, Connect, Get Free Mem, Auto Connect";
const std::string kWaiting = "OK, Get Free Mem, Auto Connect";
// Holds for an instrument with two analog channels. With one channel the last entry, CH2 Enable,
// is missing, and the tests for that case spell out their own shorter string.
const std::string kConnected =
    "OK, Disconnect, Read USB, Device Info., Get Free Mem, Auto Connect, CH2 Enable";
const char kNotFound[] = "Varnik not found!";
const char kFullSpeed[] =
    "Connected at USB 1.1 12Mbps Full Speed\nVarnik requires USB 2.0 480Mbps High Speed!";
// It only has to differ from fake::kDeviceHandle, so that a removal record can be well formed and
// still name another device.
const HANDLE kOtherHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xBEEF));

// The defaults give a well-formed record, and each argument can spoil one property by itself.
// `size` changes only what the record claims: the memory behind it is a whole DEV_BROADCAST_HANDLE
// in every case, so a handler that ignored the claim would fail on its recorded calls, not read
// out of bounds.
DEV_BROADCAST_HANDLE Removal(HANDLE handle, DWORD type = DBT_DEVTYP_HANDLE,
                             DWORD size = sizeof(DEV_BROADCAST_HANDLE)) {
  DEV_BROADCAST_HANDLE record{};
  record.dbch_size = size;
  record.dbch_devicetype = type;
  record.dbch_handle = handle;
  return record;
}

// The helpers are public because the table's events are free functions that take a Connection&,
// which could not reach protected members.
class Connection : public DialogTest {
 public:
  // Must start disconnected, since Connect takes no click otherwise. The one queued answer, 1, is
  // above zero, which makes the dialog wait instead of opening. A failed ASSERT here leaves only
  // this helper; the calling test runs on.
  void GoWaiting() {
    fake::Lib().registerDevice.Queue({1});
    Click(IDC_CONNECT);
    ASSERT_EQ(EnabledControls(), kWaiting);
  }
  // Relies on the fake's default answers, with which one click goes through registration and open
  // without a wait. Answers queued earlier for those calls would be used up here.
  void GoConnected() {
    Click(IDC_CONNECT);
    ASSERT_EQ(EnabledControls(), kConnected);
  }
  // Checks the flag and the timer together, as they must agree: a wait without its timer would not
  // be polled, and a timer left behind would go on ticking after the wait has ended.
  void ExpectWaiting(bool waiting) {
    EXPECT_EQ(dlg->m_bDetectPending, waiting ? 1 : 0);
    if (waiting) {
      EXPECT_EQ(dlg->GetTimerPeriod(kDetectTimerId), kDetectPeriodMs);
    } else {
      EXPECT_FALSE(dlg->GetTimerPeriod(kDetectTimerId).has_value());
    }
  }
  // Drops caption and icon, so the table compares wording only; the tests further down check the
  // box types.
  Texts BoxTexts() const {
    Texts texts;
    for (const RecordedBox& box : boxes) texts.push_back(box.text);
    return texts;
  }
  // Passing the address of a temporary record works because DeviceChange sends the message and
  // returns its result, so the handler is done before the caller's full expression ends.
  LRESULT Remove(const DEV_BROADCAST_HANDLE& record) {
    return DeviceChange(DBT_DEVICEREMOVECOMPLETE, &record);
  }
};

// The Auto values are the same three states, entered with Auto Connect ticked beforehand.
enum class From { Disconnected, DisconnectedAuto, Waiting, WaitingAuto, Connected, ConnectedAuto };

// One row: a starting state, the library's answers, one event, and everything that must be seen
// afterwards. `calls` is the full list in order, so an empty one asserts that the library was not
// touched.
struct Transition {
  const char* name;
  From from;
  // May be null, which leaves the fake at its default answers.
  std::function<void(fake::Instrument&)> script;  // the library's answers to the event
  std::function<LRESULT(Connection&)> event;      // its result, TRUE for clicks and ticks
  Calls calls;
  std::string controls;
  bool waiting;
  Texts boxes;
};

class ConnectionTable : public Connection, public ::testing::WithParamInterface<Transition> {};

TEST_P(ConnectionTable, MovesBetweenStatesWithExactlyTheseCalls) {
  const Transition& t = GetParam();
  // Ticked while still disconnected, before any answer is queued, so the wait or connection that
  // follows starts with the option already on.
  if (t.from == From::DisconnectedAuto || t.from == From::WaitingAuto ||
      t.from == From::ConnectedAuto)
    Click(IDC_AUTO_CONNECT);
  if (t.from == From::Waiting || t.from == From::WaitingAuto) GoWaiting();
  if (t.from == From::Connected || t.from == From::ConnectedAuto) GoConnected();
  // Forgets the calls that led to the starting state, so `t.calls` lists only what the event
  // causes.
  fake::Lib().calls.clear();
  // Scripted only now, or reaching the state would use up the answers: a row From::Connected that
  // queues an answer for USB_IsOpen means it for the event. The test for null is needed because
  // calling an empty std::function throws.
  if (t.script) t.script(fake::Lib());

  EXPECT_EQ(t.event(*this), TRUE);

  EXPECT_EQ(fake::Lib().calls, t.calls);
  EXPECT_EQ(EnabledControls(), t.controls);
  ExpectWaiting(t.waiting);
  EXPECT_EQ(BoxTexts(), t.boxes);
}

// Click returns nothing, so this and the next three wrappers supply the TRUE that the table test
// expects from every event.
LRESULT ClickConnect(Connection& c) {
  c.Click(IDC_CONNECT);
  return TRUE;
}
LRESULT ClickDisconnect(Connection& c) {
  c.Click(IDC_DISCONNECT);
  return TRUE;
}
LRESULT TickDetect(Connection& c) {
  c.Tick(kDetectTimerId);
  return TRUE;
}
// Any id but kDetectTimerId serves here; the row using it expects the wait to stay as it was,
// without a poll.
LRESULT TickOther(Connection& c) {
  c.Tick(2);
  return TRUE;
}
LRESULT DevicesChanged(Connection& c) { return c.DeviceChange(DBT_DEVNODES_CHANGED, nullptr); }
LRESULT RemoveOurs(Connection& c) { return c.Remove(Removal(fake::kDeviceHandle)); }
LRESULT RemoveOther(Connection& c) { return c.Remove(Removal(kOtherHandle)); }
// The handle is ours and only the type is off, so a handler that compared handles without looking
// at the type would close the device and fail the row.
LRESULT RemoveWrongType(Connection& c) { return c.Remove(Removal(fake::kDeviceHandle, 2)); }
// Claims just the common header, which ends before dbch_handle. The row expects no calls at all,
// so the size has to be checked before the library is asked anything.
LRESULT RemoveShortRecord(Connection& c) {
  return c.Remove(Removal(fake::kDeviceHandle, DBT_DEVTYP_HANDLE, sizeof(DEV_BROADCAST_HDR)));
}
LRESULT RemoveNullRecord(Connection& c) {
  return c.DeviceChange(DBT_DEVICEREMOVECOMPLETE, nullptr);
}
// Carries the same record as RemoveOurs, so the event code is the only thing that can make the
// dialog ignore it.
LRESULT Arrival(Connection& c) {
  const DEV_BROADCAST_HANDLE record = Removal(fake::kDeviceHandle);
  return c.DeviceChange(DBT_DEVICEARRIVAL, &record);
}

// The channel count is asked before the speed.
// ARemovalWhileTheFullSpeedWarningIsOpenFindsTheOpenComplete depends on that order: the controls
// must be settled by the time the speed warning appears.
const Calls kOpenAtOnce = {"USB_RegisterDevice()", "USB_Open(dlg,0)", "USB_HW_AnalogChannels()",
                           "USB_IsHighSpeed()"};
// Differs from kOpenAtOnce in its first call only: the poll that found the device ready stands
// where the registration was.
const Calls kOpenAfterWait = {"USB_Detect(0)", "USB_Open(dlg,0)", "USB_HW_AnalogChannels()",
                              "USB_IsHighSpeed()"};

// Neighbouring rows differ in one input to pin down each boundary. Registration answering 1 starts
// a wait, while -3 goes on to open. An open answering 0 or 2 fails without a box, and -1 shows
// kNotFound after a click but nothing after a wait. A poll answering 2 counts as not ready, just
// like 0. With Auto Connect, a device change can start a wait but does not open, even where a
// click would. The last argument turns `name` into the test's name, so names must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConnectionTable,
    ::testing::Values(
        Transition{"ConnectRegisterAboveZeroWaits",
                   From::Disconnected,
                   [](auto& l) { l.registerDevice.Queue({1}); },
                   ClickConnect,
                   {"USB_RegisterDevice()"},
                   kWaiting,
                   true,
                   {}},
        Transition{"ConnectOpensAtOnce",
                   From::Disconnected,
                   nullptr,
                   ClickConnect,
                   kOpenAtOnce,
                   kConnected,
                   false,
                   {}},
        Transition{"ConnectNegativeRegisterOpensAtOnce",
                   From::Disconnected,
                   [](auto& l) { l.registerDevice.Queue({-3}); },
                   ClickConnect,
                   kOpenAtOnce,
                   kConnected,
                   false,
                   {}},
        Transition{"ConnectOpenZeroStaysQuiet",
                   From::Disconnected,
                   [](auto& l) { l.open.Queue({0}); },
                   ClickConnect,
                   {"USB_RegisterDevice()", "USB_Open(dlg,0)"},
                   kDisconnected,
                   false,
                   {}},
        Transition{"ConnectOpenTwoStaysQuiet",
                   From::Disconnected,
                   [](auto& l) { l.open.Queue({2}); },
                   ClickConnect,
                   {"USB_RegisterDevice()", "USB_Open(dlg,0)"},
                   kDisconnected,
                   false,
                   {}},
        Transition{"ConnectNoInstrument",
                   From::Disconnected,
                   [](auto& l) { l.open.Queue({-1}); },
                   ClickConnect,
                   {"USB_RegisterDevice()", "USB_Open(dlg,0)"},
                   kDisconnected,
                   false,
                   {kNotFound}},
        Transition{"AutoDevicesChangedWaits",
                   From::DisconnectedAuto,
                   [](auto& l) { l.registerDevice.Queue({1}); },
                   DevicesChanged,
                   {"USB_IsOpen()", "USB_RegisterDevice()"},
                   kWaiting,
                   true,
                   {}},
        Transition{"AutoDevicesChangedNeverOpensAtOnce",
                   From::DisconnectedAuto,
                   nullptr,
                   DevicesChanged,
                   {"USB_IsOpen()", "USB_RegisterDevice()"},
                   kDisconnected,
                   false,
                   {}},
        Transition{"DevicesChangedWithoutAutoCallsNothing",
                   From::Disconnected,
                   [](auto& l) { l.registerDevice.Queue({1}); },
                   DevicesChanged,
                   {},
                   kDisconnected,
                   false,
                   {}},
        Transition{"AutoDevicesChangedWhileOpenAsksNoRegister",
                   From::ConnectedAuto,
                   [](auto& l) { l.registerDevice.Queue({1}); },
                   DevicesChanged,
                   {"USB_IsOpen()"},
                   kConnected,
                   false,
                   {}},
        Transition{"AutoDevicesChangedWhileWaitingCallsNothing",
                   From::WaitingAuto,
                   [](auto& l) { l.registerDevice.Queue({1}); },
                   DevicesChanged,
                   {},
                   kWaiting,
                   true,
                   {}},
        Transition{"PollNotReady",
                   From::Waiting,
                   [](auto& l) { l.detect.Queue({0}); },
                   TickDetect,
                   {"USB_Detect(0)"},
                   kWaiting,
                   true,
                   {}},
        Transition{"PollTwoIsNotReady",
                   From::Waiting,
                   [](auto& l) { l.detect.Queue({2}); },
                   TickDetect,
                   {"USB_Detect(0)"},
                   kWaiting,
                   true,
                   {}},
        Transition{"PollReadyOpens",
                   From::Waiting,
                   nullptr,
                   TickDetect,
                   kOpenAfterWait,
                   kConnected,
                   false,
                   {}},
        Transition{"PollReadyOpenFailsQuietly",
                   From::Waiting,
                   [](auto& l) { l.open.Queue({-1}); },
                   TickDetect,
                   {"USB_Detect(0)", "USB_Open(dlg,0)"},
                   kDisconnected,
                   false,
                   {}},
        Transition{"PollReadyOpenZero",
                   From::Waiting,
                   [](auto& l) { l.open.Queue({0}); },
                   TickDetect,
                   {"USB_Detect(0)", "USB_Open(dlg,0)"},
                   kDisconnected,
                   false,
                   {}},
        Transition{
            "OtherTimerIsNotAPoll", From::Waiting, nullptr, TickOther, {}, kWaiting, true, {}},
        Transition{"TickWithoutWaitIsNotAPoll",
                   From::Disconnected,
                   nullptr,
                   TickDetect,
                   {},
                   kDisconnected,
                   false,
                   {}},
        Transition{"Disconnect",
                   From::Connected,
                   nullptr,
                   ClickDisconnect,
                   {"USB_IsOpen()", "USB_Close()"},
                   kDisconnected,
                   false,
                   {}},
        Transition{"DisconnectAlreadyLost",
                   From::Connected,
                   [](auto& l) { l.isOpen.Queue({0}); },
                   ClickDisconnect,
                   {"USB_IsOpen()"},
                   kDisconnected,
                   false,
                   {}},
        Transition{"RemovalOfOurDevice",
                   From::Connected,
                   nullptr,
                   RemoveOurs,
                   {"USB_IsOpen()", "USB_GetHandle()", "USB_Close()"},
                   kDisconnected,
                   false,
                   {}},
        Transition{"RemovalOfAnotherDevice",
                   From::Connected,
                   nullptr,
                   RemoveOther,
                   {"USB_IsOpen()", "USB_GetHandle()"},
                   kConnected,
                   false,
                   {}},
        Transition{"RemovalOfAnotherTypeCallsNothing",
                   From::Connected,
                   nullptr,
                   RemoveWrongType,
                   {},
                   kConnected,
                   false,
                   {}},
        Transition{"RemovalWithNullRecordCallsNothing",
                   From::Connected,
                   nullptr,
                   RemoveNullRecord,
                   {},
                   kConnected,
                   false,
                   {}},
        Transition{"RemovalRecordTooShortForAHandle",
                   From::Connected,
                   nullptr,
                   RemoveShortRecord,
                   {},
                   kConnected,
                   false,
                   {}},
        Transition{"RemovalWhileNothingOpenAsksNoHandle",
                   From::Disconnected,
                   nullptr,
                   RemoveOurs,
                   {"USB_IsOpen()"},
                   kDisconnected,
                   false,
                   {}},
        Transition{
            "OtherEventsAreIgnored", From::Connected, nullptr, Arrival, {}, kConnected, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Connection, AWaitHasNoLimitAndNoCancel) {
  Click(IDC_AUTO_CONNECT);
  GoWaiting();
  // A default, not a queued answer, so that every poll in this test finds the device not ready.
  fake::Lib().detect.SetDefault(0);
  // Sent straight to the dialog, so five polls happen without waiting for the real timer.
  for (int i = 0; i < 5; ++i) Tick();
  Click(IDC_AUTO_CONNECT);  // unticking ends nothing
  EXPECT_EQ(dlg->m_bAutoConnect, 0);
  Click(IDC_CONNECT);  // disabled: no second wait
  // Disabled as well: had the click been taken, a USB_IsOpen() would show up in the calls below.
  Click(IDC_DISCONNECT);
  EXPECT_EQ(fake::CallsWithout("USB_Detect"), (Calls{"USB_RegisterDevice()"}));
  // One registration and five polls. The count also shows that neither of the two clicks on
  // disabled buttons reached the library.
  EXPECT_EQ(fake::Lib().calls.size(), 6u);
  EXPECT_EQ(EnabledControls(), kWaiting);
  ExpectWaiting(true);
}

TEST_F(Connection, TheRealTimerPollsUntilTheDeviceIsReady) {
  GoWaiting();
  // Only the first poll is told no; the second falls back to the default answer, which is ready.
  fake::Lib().detect.Queue({0});
  // Runs the event loop, without which the real timer could not fire. It returns as soon as the
  // controls change; 5000 ms is only the limit for a failing run.
  ASSERT_TRUE(QTest::qWaitFor([&] { return EnabledControls() == kConnected; }, 5000));
  EXPECT_EQ(fake::CallsWithout("USB_Detect").size(), 4u)
      << "register, open and the after-open calls";
  // One poll that was not ready and one that was. A third would mean that the timer outlived the
  // wait.
  EXPECT_EQ(std::count(fake::Lib().calls.begin(), fake::Lib().calls.end(), "USB_Detect(0)"), 2);
  ExpectWaiting(false);
}

TEST_F(Connection, DestroyingTheDialogEndsAWaitWithoutAnOpen) {
  GoWaiting();
  fake::Lib().calls.clear();
  // TearDown destroys the dialog once more, so a second DestroyWindow on it has to do no harm.
  dlg->DestroyWindow();
  // Destruction asks whether a device is open, and as the wait opened none, there is no
  // USB_Close() to follow.
  EXPECT_EQ(fake::Lib().calls, (Calls{"USB_IsOpen()"}));
}

TEST_F(Connection, TickingAutoConnectConnectsNothingByItself) {
  Click(IDC_AUTO_CONNECT);
  EXPECT_EQ(dlg->m_bAutoConnect, 1);
  // Counts from the fake's reset before the dialog was created, so creating it must not call the
  // library either. Auto Connect takes effect only at a later device change, as the Auto rows of
  // the table show.
  EXPECT_TRUE(fake::Lib().calls.empty());
  EXPECT_EQ(EnabledControls(), kDisconnected);
}

TEST_F(Connection, AOneChannelInstrumentLosesCh2EnableAfterEveryOpen) {
  // One answer for each open: the two passes of the loop take the ones, and the Connect after it
  // takes the 2.
  fake::Lib().analogChannels.Queue({1, 1, 2});
  for (int open = 0; open < 2; ++open) {
    Click(IDC_CONNECT);
    EXPECT_EQ(EnabledControls(),
              "OK, Disconnect, Read USB, Device Info., Get Free Mem, Auto Connect");
    EXPECT_FALSE(Enabled(IDC_CH2_ENABLE));
    EXPECT_FALSE(Checked(IDC_CH2_ENABLE));
    // The member is checked apart from the box, since unticking the widget alone would leave the
    // dialog's own copy of the setting behind.
    EXPECT_EQ(dlg->m_bChannel2, 0);
    Click(IDC_CH2_ENABLE);  // cannot be clicked
    // Needed for the next pass, as Connect is disabled while a device is open.
    Click(IDC_DISCONNECT);
  }
  // A two-channel instrument gets the box back, still unticked.
  Click(IDC_CONNECT);
  EXPECT_TRUE(Enabled(IDC_CH2_ENABLE));
  EXPECT_FALSE(Checked(IDC_CH2_ENABLE));
  // Leaving out the channel 2 calls removes nothing, so none was made: the box is unticked and
  // restored without telling the instrument.
  EXPECT_EQ(fake::CallsWithout("USB_ADChannel2_Enable").size(), fake::Lib().calls.size());
}

TEST_F(Connection, FullSpeedIsWarnedAfterEveryOpenAndTheDeviceStaysOpen) {
  // Set as a default because the test opens twice and both opens must find full speed.
  fake::Lib().isHighSpeed.SetDefault(0);
  GoConnected();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kFullSpeed);
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
  EXPECT_EQ(boxes[0].caption, "harness_tests");
  Click(IDC_DISCONNECT);
  // The second open goes through a wait, so the warning is checked on both routes: straight from
  // the click, and from the poll that Tick() sends.
  GoWaiting();
  Tick();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, kFullSpeed);
  EXPECT_EQ(EnabledControls(), kConnected);
  // Read from the fake, not from the controls: the warning informs the operator and must not close
  // the device.
  EXPECT_TRUE(fake::Lib().deviceOpen);
}

TEST_F(Connection, NotFoundUsesTheInformationIcon) {
  // Another negative result than the table's -1, which must lead to the same kind of box.
  fake::Lib().open.Queue({-2});
  Click(IDC_CONNECT);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONINFORMATION);
}

// The fixture runs whileBoxOpen inside the message box call, so the removal is handled while the
// click on Connect is still in progress. The controls must therefore already show a finished open,
// including the loss of CH2 Enable on a one-channel instrument.
TEST_F(Connection, ARemovalWhileTheFullSpeedWarningIsOpenFindsTheOpenComplete) {
  fake::Lib().isHighSpeed.SetDefault(0);
  fake::Lib().analogChannels.SetDefault(1);
  whileBoxOpen = [this] {
    EXPECT_EQ(EnabledControls(),
              "OK, Disconnect, Read USB, Device Info., Get Free Mem, Auto Connect");
    Remove(Removal(fake::kDeviceHandle));
  };
  Click(IDC_CONNECT);
  // The last three calls come from the nested removal. Nothing may follow them: once the box
  // returns, the interrupted click has to leave the device closed.
  EXPECT_EQ(fake::Lib().calls,
            (Calls{"USB_RegisterDevice()", "USB_Open(dlg,0)", "USB_HW_AnalogChannels()",
                   "USB_IsHighSpeed()", "USB_IsOpen()", "USB_GetHandle()", "USB_Close()"}));
  // Fails if the code after the warning set the controls for a connection that the removal had
  // already ended.
  EXPECT_EQ(EnabledControls(), kDisconnected);
  EXPECT_FALSE(Checked(IDC_CH2_ENABLE));
}

TEST_F(Connection, ARemovalPostedFromAnotherThreadDisconnects) {
  GoConnected();
  // Fetched on the UI thread, so the other thread handles only a plain value and does not touch
  // the dialog object.
  const HWND window = dlg->GetSafeHwnd();
  // The join blocks the UI thread, so the post must return without waiting for the dialog to
  // handle it, or both threads would hang. The record is gone when the thread ends, before the
  // event loop below runs.
  std::thread([window] {
    DEV_BROADCAST_HANDLE record = Removal(fake::kDeviceHandle);
    DevNotifyPost(window, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<DEV_BROADCAST_HDR*>(&record));
  }).join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return EnabledControls() == kDisconnected; }, 5000));
  EXPECT_FALSE(fake::Lib().deviceOpen);
  EXPECT_TRUE(boxes.empty());
}

// A tick is made only when nothing else waits: what the operator did, and what was posted, while a
// detection call blocked comes before the next poll, as on the platform the dialog was written for.
struct WhileBlocked {
  // Serves as the test's name and as the label in its failure messages.
  const char* what;
  // On another thread, during the call; `escape` posts an Esc press and release to the dialog.
  std::function<void(HWND dialog, const std::function<void()>& escape)> act;
  // What DoModal must return; IDCANCEL shows that Escape ended the dialog.
  intptr_t result;
  std::vector<RecordedBox> boxes;
};

// Built on the plain gtest fixture because it runs a modal dialog of its own; the test therefore
// sets the main window and the box presenter itself, and puts both back.
class InputBeforeATick : public ::testing::TestWithParam<WhileBlocked> {
 protected:
  void SetUp() override { fake::Reset(); }
};

TEST_P(InputBeforeATick, IsHandledBeforeTheNextPoll) {
  CHarnessDlg modal;
  AfxGetApp()->m_pMainWnd = &modal;
  std::vector<RecordedBox> boxes;
  const MessageBoxPresenter previous = AfxSetMessageBoxPresenter([&](const MessageBoxRequest& r) {
    boxes.push_back({r.text, r.caption, r.type});
    // -3 differs from IDCANCEL and from RunModal's -2, so a failure tells a session that went on
    // from one that hung.
    if (boxes.size() > 1) modal.EndDialog(-3);  // the session went on as it must not
    return IDOK;
  });
  // Makes the click on Connect start a wait, which leaves the first detection call to the real
  // timer.
  fake::Lib().registerDevice.SetDefault(1);
  fake::Lib().detect.Queue({0});          // the first poll: not yet; every later one: ready,
  fake::Lib().isHighSpeed.SetDefault(0);  // and the open after it shows the full-speed warning
  std::thread actor;
  fake::Lib().onCall = [&](const std::string& call) {
    // The thread stays joinable from its start until the join after the run, so only the first
    // detection call launches it.
    if (call != "USB_Detect(0)" || actor.joinable()) return;
    // Looked up here because this hook runs inside the library call on the UI thread, and widgets
    // must not be touched from another one.
    QWidget* focus = AfxWidget(&modal)->focusWidget();
    const HWND dialog = modal.GetSafeHwnd();
    // Made here: an input event belongs to the UI thread; posting it is safe from any thread.
    auto* press = new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    auto* release = new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    // The four locals are captured by value, as this hook may return while the thread is still
    // running.
    actor = std::thread([&, focus, dialog, press, release] {
      GetParam().act(dialog, [&] {
        // Qt's event queue takes ownership of posted events, which is why they come from `new` and
        // are not deleted here. The press must go in before the release.
        QCoreApplication::postEvent(focus, press);
        QCoreApplication::postEvent(focus, release);
      });
    });
    // Blocks past the next due tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(1400));
  };
  // The callback only clicks Connect. What ends the run is the Escape posted during the first
  // poll, or in a failing run the second box or RunModal's time limit.
  const intptr_t result = RunModal(modal, [&] {
    QWidget* connect = AfxWidget(modal.GetDlgItem(IDC_CONNECT));
    QTest::mouseClick(connect, Qt::LeftButton, Qt::NoModifier, connect->rect().center());
  });
  // Destroying a joinable std::thread terminates the program, and joining one that was not started
  // throws; if no poll took place there is nothing to join.
  if (actor.joinable()) actor.join();
  // The presenter refers to `boxes` and `modal`, so it has to be replaced before they go out of
  // scope.
  AfxSetMessageBoxPresenter(previous);
  AfxGetApp()->m_pMainWnd = nullptr;

  EXPECT_EQ(result, GetParam().result) << GetParam().what;
  // A second poll would get the ready answer, open the device and show the warning, so this count
  // and the empty box list catch the wrong order in two ways.
  EXPECT_EQ(std::count(fake::Lib().calls.begin(), fake::Lib().calls.end(), "USB_Detect(0)"), 1)
      << GetParam().what << ": polled again first";
  // An ASSERT, because the loop below indexes both lists by the same number.
  ASSERT_EQ(boxes.size(), GetParam().boxes.size()) << GetParam().what;
  for (size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(boxes[i].text, GetParam().boxes[i].text);
  EXPECT_EQ(LiveTopLevelWidgets(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Events, InputBeforeATick,
    ::testing::Values(WhileBlocked{"Escape",
                                   [](HWND, const std::function<void()>& escape) { escape(); },
                                   IDCANCEL,
                                   {}},
                      WhileBlocked{"ARemovalPostedThenEscape",
                                   [](HWND dialog, const std::function<void()>& escape) {
                                     // Nothing is open, so the removal changes nothing; it must
                                     // still come first.
                                     DEV_BROADCAST_HANDLE record = Removal(fake::kDeviceHandle);
                                     // Posted before the Escape, while the UI thread is still held
                                     // in the detection call, so both are waiting together when
                                     // that call returns.
                                     DevNotifyPost(dialog, DBT_DEVICEREMOVECOMPLETE,
                                                   reinterpret_cast<DEV_BROADCAST_HDR*>(&record));
                                     escape();
                                   },
                                   IDCANCEL,
                                   {}}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
