// The framework layer on its own: routing, controls, timers, message boxes, device-change posts
// and dialog units, through a probe dialog built on the program's main template.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <cstddef>
#include <thread>

#include "dialog/ControlIds.h"
#include "framework/QtBridge.h"
#include "framework/devnotify/DevNotify.h"
#include "tests/DialogFixture.h"

namespace {

// One delivered device change, taken down inside the handler. The record is held by value so that
// tests can read it after the handler has returned, and it stays zeroed when hasRecord is false.
struct DeviceEvent {
  UINT type;
  bool hasRecord;
  DEV_BROADCAST_HANDLE record;
  std::thread::id thread;
};

// Writes down what each route delivers so that a test can compare it afterwards. The two hooks let
// a test run its own code inside a tick or a click, which is how the message box tests act while a
// nested event loop is running.
class ProbeDialog : public CDialog {
 public:
  ProbeDialog() : CDialog(IDD_MAIN) {}

  std::vector<UINT_PTR> ticks;
  std::vector<DeviceEvent> deviceEvents;
  std::vector<UINT> autoTicksSeen;  // IsDlgButtonChecked as the click handler saw it
  int connectClicks = 0;
  int destroys = 0;
  std::function<void()> onTick;
  std::function<void()> onConnect;

 protected:
  const RouteTable& GetRoutes() const override {
    // One table serves every probe, the second dialogs of some tests included. That works because
    // it holds pointers to member functions and nothing of a particular instance.
    static const RouteTable routes = {
        RouteClick(IDC_CONNECT, &ProbeDialog::OnConnect),
        RouteClick(IDC_AUTO_CONNECT, &ProbeDialog::OnAutoConnect),
        RouteTimer(&ProbeDialog::OnTimer),
        RouteDeviceChange(&ProbeDialog::OnDeviceChange),
        RouteDestroy(&ProbeDialog::OnDestroy),
    };
    return routes;
  }
  void OnConnect() {
    ++connectClicks;
    // Calling an empty std::function throws, and most tests set no hook, so it is tested first.
    if (onConnect) onConnect();
  }
  void OnAutoConnect() { autoTicksSeen.push_back(IsDlgButtonChecked(IDC_AUTO_CONNECT)); }
  void OnTimer(UINT_PTR id) {
    // Recorded before the hook runs: the hook may spin the event loop and come back into this
    // handler, and the tick that started it is then already counted.
    ticks.push_back(id);
    if (onTick) onTick();
    Default();
  }
  BOOL OnDeviceChange(UINT type, DWORD_PTR data) {
    // The thread is noted here, at delivery, so a test can tell whether the message was handled on
    // its own thread or on the one that posted it.
    DeviceEvent event{type, data != 0, {}, std::this_thread::get_id()};
    // Copies a full DEV_BROADCAST_HANDLE whatever dbch_size says, so the block behind data has to
    // be that large even when the record claims 4 bytes.
    if (data != 0) event.record = *reinterpret_cast<const DEV_BROADCAST_HANDLE*>(data);
    deviceEvents.push_back(event);
    return TRUE;
  }
  void OnDestroy() {
    ++destroys;
    CWnd::OnDestroy();
  }
};

// Sends a mouse press and release to the middle of the widget, so the widget itself decides
// whether this is a click. A WM_COMMAND sent to the dialog skips that decision.
void ClickWidget(CWnd* control) {
  QWidget* widget = AfxWidget(control);
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

// Gives each test its own created probe and checks at the end that no top-level widget is left. A
// test that creates another dialog must therefore destroy it before it returns.
class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    ASSERT_TRUE(probe.Create());
  }
  void TearDown() override {
    // A test may have destroyed the probe already; the call then returns FALSE and the count below
    // still holds.
    probe.DestroyWindow();
    EXPECT_EQ(LiveTopLevelWidgets(), 0);
  }
  ProbeDialog probe;
};

TEST_F(FrameworkTest, ClicksReachTheirRouteOnlyWhileTheControlIsEnabled) {
  ClickWidget(probe.GetDlgItem(IDC_CONNECT));
  EXPECT_EQ(probe.connectClicks, 1);

  probe.GetDlgItem(IDC_CONNECT)->EnableWindow(FALSE);
  ClickWidget(probe.GetDlgItem(IDC_CONNECT));
  EXPECT_EQ(probe.connectClicks, 1);
  // Sent as a message it still routes: the enabled state guards the widget, not the table.
  probe.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CONNECT, BN_CLICKED), 0);
  // One from the first mouse click and one from the message; the click on the disabled button
  // added nothing.
  EXPECT_EQ(probe.connectClicks, 2);
}

// The return value answers "was it disabled before?", the reverse of the argument's sense.
// Disabling an enabled button gives FALSE, disabling it again gives TRUE, and enabling it then
// gives TRUE as well.
TEST_F(FrameworkTest, EnableWindowReportsThePreviousStateAndChangesNothingTwice) {
  CWnd* button = probe.GetDlgItem(IDC_CONNECT);
  EXPECT_EQ(button->EnableWindow(FALSE), FALSE);  // was enabled
  EXPECT_EQ(button->EnableWindow(FALSE), TRUE);   // was disabled
  EXPECT_FALSE(button->IsWindowEnabled());
  EXPECT_EQ(button->EnableWindow(TRUE), TRUE);
  EXPECT_TRUE(button->IsWindowEnabled());
}

// The handler reads the box while it runs, so the recorded order shows which came first. Starting
// unticked, two clicks give checked, unchecked; a handler that ran before the toggle would have
// seen unchecked, checked.
TEST_F(FrameworkTest, AutomaticCheckBoxTogglesBeforeItsHandlerRuns) {
  ClickWidget(probe.GetDlgItem(IDC_AUTO_CONNECT));
  ClickWidget(probe.GetDlgItem(IDC_AUTO_CONNECT));
  EXPECT_EQ(probe.autoTicksSeen, (std::vector<UINT>{BST_CHECKED, BST_UNCHECKED}));
}

// Assistive technology (and the scenario runner) acts as the operator's click: Press and Toggle
// reach the dialog's route with the tick already changed, once the caller has its answer, and
// nothing happens where the operator could not click.
TEST_F(FrameworkTest, AccessibleActionsClickAsTheOperatorDoes) {
  QWidget* autoConnect = AfxWidget(probe.GetDlgItem(IDC_AUTO_CONNECT));
  QAccessibleInterface* tick = QAccessible::queryAccessibleInterface(autoConnect);
  ASSERT_NE(tick, nullptr);
  EXPECT_EQ(tick->role(), QAccessible::CheckBox);
  EXPECT_EQ(tick->text(QAccessible::Name).toStdString(), "Auto Connect");
  EXPECT_TRUE(tick->state().checkable);
  ASSERT_NE(tick->actionInterface(), nullptr);
  EXPECT_EQ(tick->actionInterface()->actionNames().value(0),
            QAccessibleActionInterface::toggleAction());
  tick->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  // The action only queues the click. No events have been processed since doAction returned, so an
  // entry here would mean that the handler ran inside the caller's request.
  EXPECT_TRUE(probe.autoTicksSeen.empty()) << "not before the caller has its answer";
  QCoreApplication::processEvents();
  // The entry comes from the dialog's click route, so it proves more than a changed tick: a toggle
  // made from code leaves this list empty.
  EXPECT_EQ(probe.autoTicksSeen, std::vector<UINT>{BST_CHECKED}) << "a click, not a bare toggle";
  EXPECT_TRUE(tick->state().checked);

  probe.GetDlgItem(IDC_AUTO_CONNECT)->EnableWindow(FALSE);
  tick->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  QCoreApplication::processEvents();
  // Still the one entry from the enabled click. Events are processed first, because a wrongly
  // queued click would otherwise go unnoticed.
  EXPECT_EQ(probe.autoTicksSeen.size(), 1u) << "a disabled control takes no click";

  QWidget* connect = AfxWidget(probe.GetDlgItem(IDC_CONNECT));
  // In a button's text a single ampersand marks the mnemonic and a doubled one stands for itself,
  // so the accessible name should read "Connect & go".
  static_cast<QAbstractButton*>(connect)->setText(QStringLiteral("&Connect && go"));
  QAccessibleInterface* press = QAccessible::queryAccessibleInterface(connect);
  EXPECT_EQ(press->role(), QAccessible::Button);
  EXPECT_EQ(press->text(QAccessible::Name).toStdString(), "Connect & go") << "no mnemonic";
  press->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QCoreApplication::processEvents();
  EXPECT_EQ(probe.connectClicks, 1);
  connect->hide();
  press->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QCoreApplication::processEvents();
  EXPECT_EQ(probe.connectClicks, 1) << "a hidden control takes no click";
}

// Setting the tick from code is not a click: the state changes, even on a disabled box, but no
// route runs. The handler's list staying empty to the end is what separates this from ClickWidget.
TEST_F(FrameworkTest, CheckDlgButtonRaisesNoClickAndWorksOnADisabledBox) {
  probe.GetDlgItem(IDC_AUTO_CONNECT)->EnableWindow(FALSE);
  probe.CheckDlgButton(IDC_AUTO_CONNECT, BST_CHECKED);
  EXPECT_EQ(probe.IsDlgButtonChecked(IDC_AUTO_CONNECT), static_cast<UINT>(BST_CHECKED));
  probe.CheckDlgButton(IDC_AUTO_CONNECT, BST_UNCHECKED);
  EXPECT_EQ(probe.IsDlgButtonChecked(IDC_AUTO_CONNECT), static_cast<UINT>(BST_UNCHECKED));
  EXPECT_TRUE(probe.autoTicksSeen.empty());
}

TEST_F(FrameworkTest, TimerTicksArriveAsTimerMessagesUntilKilled) {
  // SetTimer hands back the id it was given, and the same id arrives with each tick and serves to
  // kill the timer.
  EXPECT_EQ(probe.SetTimer(7, 5, nullptr), 7u);
  EXPECT_EQ(probe.GetTimerPeriod(7), 5u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return probe.ticks.size() >= 2; }, 5000));
  EXPECT_EQ(probe.ticks.front(), 7u);
  EXPECT_EQ(probe.KillTimer(7), TRUE);
  // The period is an optional: it held 5 while the timer was armed and is empty once it is killed.
  EXPECT_FALSE(probe.GetTimerPeriod(7).has_value());
  const size_t seen = probe.ticks.size();
  // Six periods of 5 ms, long enough for a timer that was still running, or a tick still queued,
  // to show up in the count.
  QTest::qWait(30);
  EXPECT_EQ(probe.ticks.size(), seen);
  // Killing a timer that is not armed is harmless.
  EXPECT_EQ(probe.KillTimer(7), FALSE);
}

TEST_F(FrameworkTest, DestroyWindowRunsTheDestroyRouteOnceAndDropsTheHandle) {
  // A long period keeps ticks out of this test; the timer is here to show that destroying the
  // window disarms it too.
  probe.SetTimer(3, 1000, nullptr);
  // Kept from before the destruction, since the lookup further down needs the old value to show
  // that it no longer leads to the dialog.
  const HWND hwnd = probe.GetSafeHwnd();
  EXPECT_EQ(CWnd::FromHandle(hwnd), &probe);
  EXPECT_TRUE(probe.DestroyWindow());
  EXPECT_EQ(probe.destroys, 1);
  EXPECT_EQ(CWnd::FromHandle(hwnd), nullptr);
  EXPECT_FALSE(probe.GetTimerPeriod(3).has_value());
  // Destroying twice is allowed and reports FALSE. The fixture's TearDown relies on this, as it
  // destroys the probe once more.
  EXPECT_FALSE(probe.DestroyWindow());
}

// Uses a bare CDialog, which has no device route of its own, so the TRUE comes from the
// framework's default answer. ProbeDialog would answer TRUE from its handler and prove nothing.
TEST_F(FrameworkTest, UnroutedDeviceChangeIsAcknowledged) {
  CDialog plain(IDD_MAIN);
  ASSERT_TRUE(plain.Create());
  EXPECT_EQ(plain.SendMessage(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0), TRUE);
  plain.DestroyWindow();
}

TEST_F(FrameworkTest, APostFromAnotherThreadArrivesOnTheUiThreadWithACopyOfTheRecord) {
  DEV_BROADCAST_HANDLE record{};
  record.dbch_size = sizeof record;
  record.dbch_devicetype = DBT_DEVTYP_HANDLE;
  record.dbch_handle = reinterpret_cast<HANDLE>(0x1234);
  const HWND target = probe.GetSafeHwnd();
  int posted = 0;
  std::thread poster([&] {
    posted = DevNotifyPost(target, DBT_DEVICEREMOVECOMPLETE,
                           reinterpret_cast<DEV_BROADCAST_HDR*>(&record));
    // Changed right after the post returns and before any delivery. The handler seeing 0x1234 and
    // not 0x9999 shows that the record was copied during the call.
    record.dbch_handle =
        reinterpret_cast<HANDLE>(0x9999);  // the caller may reuse its record at once
  });
  // Joining first makes it sound to read posted and record from this thread. It also means that
  // the post is complete while this thread has not yet run its event loop.
  poster.join();
  EXPECT_EQ(posted, 1);
  // This thread has processed no events since the post, so an entry at this point could only have
  // been made by the poster's thread.
  EXPECT_TRUE(probe.deviceEvents.empty()) << "delivered on the posting thread";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.deviceEvents.empty(); }, 5000));
  const DeviceEvent& event = probe.deviceEvents.front();
  EXPECT_EQ(event.type, static_cast<UINT>(DBT_DEVICEREMOVECOMPLETE));
  ASSERT_TRUE(event.hasRecord);
  EXPECT_EQ(event.record.dbch_devicetype, static_cast<DWORD>(DBT_DEVTYP_HANDLE));
  EXPECT_EQ(event.record.dbch_handle, reinterpret_cast<HANDLE>(0x1234));
  EXPECT_EQ(event.thread, std::this_thread::get_id());
}

TEST_F(FrameworkTest, ABroadcastReachesEveryTopLevelWindowAndANullRecordStaysNull) {
  ProbeDialog second;
  ASSERT_TRUE(second.Create());
  // Returns 1 because both windows accepted the change. One window that cannot take it is enough
  // to turn the answer into 0, as the storm test shows.
  EXPECT_EQ(DevNotifyBroadcast(DBT_DEVNODES_CHANGED, nullptr), 1);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !probe.deviceEvents.empty() && !second.deviceEvents.empty(); }, 5000));
  EXPECT_FALSE(probe.deviceEvents.front().hasRecord);
  EXPECT_EQ(second.deviceEvents.front().type, static_cast<UINT>(DBT_DEVNODES_CHANGED));
  second.DestroyWindow();
}

TEST_F(FrameworkTest, PostsToAGoneWindowGoNowhere) {
  ProbeDialog gone;
  ASSERT_TRUE(gone.Create());
  const HWND stale = gone.GetSafeHwnd();
  // Accepted, as the window still exists. Acceptance means queued, not delivered: the window may
  // go before its turn comes, and the message is then dropped.
  EXPECT_EQ(DevNotifyPost(stale, DBT_DEVNODES_CHANGED, nullptr), 1);
  gone.DestroyWindow();  // before the queued post is delivered
  EXPECT_EQ(DevNotifyPost(stale, DBT_DEVNODES_CHANGED, nullptr), 0) << "no such window";
  EXPECT_EQ(DevNotifyPost(nullptr, DBT_DEVNODES_CHANGED, nullptr), 0);
  // Runs the event loop so that a leftover post would be delivered. The gone object itself is
  // still alive here, only its window is destroyed, so its list can be read.
  QTest::qWait(20);
  EXPECT_TRUE(gone.deviceEvents.empty());
  EXPECT_TRUE(probe.deviceEvents.empty());
}

// Every message arrives, whatever its record's size says; of a removal the header and, where the
// size reaches it, the handle; of any other event nothing.
struct RecordCase {
  const char* what;
  UINT event;
  // What the record claims in dbch_size. The buffer behind it is a full DEV_BROADCAST_HANDLE in
  // every case, so the claim may be smaller or far larger than the memory that is there.
  DWORD size;
  bool delivered;   // with a record
  bool withHandle;  // the handle copied
};

class DeliveredRecord : public FrameworkTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(DeliveredRecord, ArrivesWithWhatIsRead) {
  const RecordCase& c = GetParam();
  DEV_BROADCAST_HANDLE record{};
  record.dbch_size = c.size;
  record.dbch_devicetype = DBT_DEVTYP_HANDLE;
  record.dbch_handle = reinterpret_cast<HANDLE>(0x4242);
  ASSERT_EQ(
      DevNotifyPost(probe.GetSafeHwnd(), c.event, reinterpret_cast<DEV_BROADCAST_HDR*>(&record)), 1)
      << c.what;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.deviceEvents.empty(); }, 5000)) << c.what;
  const DeviceEvent& event = probe.deviceEvents.front();
  EXPECT_EQ(event.type, c.event) << c.what;
  ASSERT_EQ(event.hasRecord, c.delivered) << c.what;
  // Without a record there is nothing more to compare: the event's copy is all zeros and would
  // fail the checks below.
  if (!c.delivered) return;
  // The claimed size is passed on as it came, 4 or a megabyte alike, so a receiver cannot take it
  // for the length of the delivered block.
  EXPECT_EQ(event.record.dbch_size, c.size) << c.what;
  EXPECT_EQ(event.record.dbch_devicetype, static_cast<DWORD>(DBT_DEVTYP_HANDLE)) << c.what;
  // A handle that the claimed size does not reach arrives as null, although the sender's buffer
  // did hold 0x4242.
  EXPECT_EQ(event.record.dbch_handle, c.withHandle ? reinterpret_cast<HANDLE>(0x4242) : nullptr)
      << c.what;
}

// The smallest claimed size that still covers the whole handle. Using offsetof counts any padding
// before the field: an offset of 16 with an 8-byte handle, for instance, gives 24.
constexpr DWORD kHandleEnd = offsetof(DEV_BROADCAST_HANDLE, dbch_handle) + sizeof(HANDLE);

// The sizes step across the two limits that matter, the end of the header and the end of the
// handle. The megabyte claims, 1u << 20 or 1048576 bytes, go far beyond the local record, so a
// copy of the claimed length would read past it. The last two rows are events that are no removal
// and so arrive without a record.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DeliveredRecord,
    ::testing::Values(
        RecordCase{"a removal claiming less than a header", DBT_DEVICEREMOVECOMPLETE, 4, true,
                   false},
        RecordCase{"a removal of a header alone", DBT_DEVICEREMOVECOMPLETE, 12, true, false},
        RecordCase{"a removal reaching the handle", DBT_DEVICEREMOVECOMPLETE, kHandleEnd, true,
                   true},
        RecordCase{"a removal of a whole handle record", DBT_DEVICEREMOVECOMPLETE,
                   sizeof(DEV_BROADCAST_HANDLE), true, true},
        RecordCase{"a removal claiming a megabyte", DBT_DEVICEREMOVECOMPLETE, 1u << 20, true, true},
        RecordCase{"a change of devices with an odd record", DBT_DEVNODES_CHANGED, 4, false, false},
        RecordCase{"an arrival", DBT_DEVICEARRIVAL, 1u << 20, false, false}));

TEST_F(FrameworkTest, AChangeOfDevicesMergesOnlyIntoTheNewestWaitingChange) {
  const HWND window = probe.GetSafeHwnd();
  DEV_BROADCAST_HANDLE record{};
  record.dbch_size = sizeof record;
  record.dbch_devicetype = DBT_DEVTYP_HANDLE;
  record.dbch_handle = reinterpret_cast<HANDLE>(0x7417);
  // All posted before any is delivered, as during a long library call.
  EXPECT_EQ(DevNotifyPost(window, DBT_DEVNODES_CHANGED, nullptr), 1);
  // Sits between two changes of devices. A merge across it would lose the fact that something
  // changed after the removal.
  EXPECT_EQ(DevNotifyPost(window, DBT_DEVICEREMOVECOMPLETE,
                          reinterpret_cast<DEV_BROADCAST_HDR*>(&record)),
            1);
  // Waits as an entry of its own, because the newest waiting message is now the removal. The next
  // post and the broadcast both merge into this one and still return 1, so five posts become three
  // deliveries.
  EXPECT_EQ(DevNotifyPost(window, DBT_DEVNODES_CHANGED, nullptr), 1);
  EXPECT_EQ(DevNotifyPost(window, DBT_DEVNODES_CHANGED, nullptr), 1);
  EXPECT_EQ(DevNotifyBroadcast(DBT_DEVNODES_CHANGED, nullptr), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return probe.deviceEvents.size() >= 3; }, 5000));
  // The wait above ends at three events; this one gives a fourth, unmerged change time to arrive
  // and fail the comparison.
  QTest::qWait(20);
  std::vector<UINT> types;
  for (const DeviceEvent& event : probe.deviceEvents) types.push_back(event.type);
  EXPECT_EQ(types, (std::vector<UINT>{DBT_DEVNODES_CHANGED, DBT_DEVICEREMOVECOMPLETE,
                                      DBT_DEVNODES_CHANGED}));
}

// The event filter sees a timer's event before the timer does: what it posts then waits behind
// the tick that is about to be made.
class BeforeFirstTick : public QObject {
 public:
  // Runs action once, at the first timeout of a QTimer with the given period. It is meant to be
  // installed on the application object, where it sees events on their way to any object of the
  // main thread.
  BeforeFirstTick(int periodMs, std::function<void()> action)
      : m_period(periodMs), m_action(std::move(action)) {}
  bool eventFilter(QObject* target, QEvent* event) override {
    // Null for any target that is not a QTimer. The period is all that tells the wanted timer from
    // others, so it should differ from those of other running timers.
    auto* timer = qobject_cast<QTimer*>(target);
    if (!m_done && event->type() == QEvent::Timer && timer != nullptr &&
        timer->interval() == m_period) {
      // Set before the action runs, so that an action which processes events cannot set it off a
      // second time.
      m_done = true;
      m_action();
    }
    // Lets the event go on to the timer; swallowing it would remove the very tick that the posted
    // work is to wait behind.
    return false;
  }

 private:
  int m_period;
  std::function<void()> m_action;
  bool m_done = false;
};

TEST_F(FrameworkTest, TicksGoOnUnderABoxOpenedByInputThatWaitedBehindATick) {
  // An empty presenter brings up the actual box in place of the one the tests had installed. The
  // old one is kept and put back at the end, since the setting is shared by the whole program.
  const MessageBoxPresenter previous = AfxSetMessageBoxPresenter({});
  AfxGetApp()->m_pMainWnd = &probe;
  bool shown = false;
  int ticksUnderTheBox = 0;
  // AfxMessageBox does not return until the box is closed, so this click handler stays on the
  // stack while the box's nested loop has to keep the ticks coming.
  probe.onConnect = [&] {
    shown = true;
    AfxMessageBox("opened by a click that waited behind a tick", MB_OK);
  };
  // Ticks from before the box opens find no modal widget and are passed over. The third one under
  // the box presses its button, which ends the nested loop and lets the click handler return.
  probe.onTick = [&] {
    auto* box = QApplication::activeModalWidget();
    if (box == nullptr || box->objectName() != "afx_msgbox") return;
    if (++ticksUnderTheBox == 3) box->findChild<QPushButton*>()->click();
  };
  // The click is queued, not made on the spot, so that it lands behind the tick of this first
  // timeout. The box then opens while that tick's turn has just passed, the order this test is
  // about.
  BeforeFirstTick filter(5, [&] {
    QMetaObject::invokeMethod(
        qApp, [&] { ClickWidget(probe.GetDlgItem(IDC_CONNECT)); }, Qt::QueuedConnection);
  });
  qApp->installEventFilter(&filter);
  // Closes a box that no tick reaches, so that the test ends either way.
  QTimer::singleShot(3000, [] {
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
  });
  probe.SetTimer(9, 5, nullptr);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return shown && QApplication::activeModalWidget() == nullptr; }, 5000));
  probe.KillTimer(9);
  qApp->removeEventFilter(&filter);
  // Both hooks refer to locals of this test, while the probe lives on into TearDown, so they are
  // cleared before the locals go.
  probe.onTick = nullptr;
  probe.onConnect = nullptr;
  AfxGetApp()->m_pMainWnd = nullptr;
  AfxSetMessageBoxPresenter(previous);
  EXPECT_TRUE(shown);
  // If the box had been closed by the 3000 ms fallback instead, the wait would still succeed but
  // this count would fall short of 3.
  EXPECT_EQ(ticksUnderTheBox, 3) << "the box's loop made no tick";
}

TEST_F(FrameworkTest, APostingStormIsBoundedAndLosesNothingQueued) {
  ProbeDialog second;
  ASSERT_TRUE(second.Create());
  const HWND first = probe.GetSafeHwnd();
  const HWND other = second.GetSafeHwnd();
  // The two results start at -1, which no post returns, so a value of 0 later on is an actual
  // refusal.
  int removalsTaken = 0, devnodesTaken = 0, refusedWhenFull = -1, broadcastWhenFull = -1;
  std::thread poster([&] {
    // Twice what a window may have waiting. This thread is blocked in join and delivers nothing
    // meanwhile, so the first half is accepted and the second half returns 0.
    for (uintptr_t i = 0; i < 2 * DEVNOTIFY_MAX_WAITING; ++i) {
      DEV_BROADCAST_HANDLE record{};
      record.dbch_size = sizeof record;
      record.dbch_devicetype = DBT_DEVTYP_HANDLE;
      record.dbch_handle = reinterpret_cast<HANDLE>(i + 1);
      removalsTaken += DevNotifyPost(first, DBT_DEVICEREMOVECOMPLETE,
                                     reinterpret_cast<DEV_BROADCAST_HDR*>(&record));
    }
    // Refused as well: the newest waiting message is a removal, so this change has nothing to
    // merge into and would need a place of its own.
    refusedWhenFull = DevNotifyPost(first, DBT_DEVNODES_CHANGED, nullptr);
    // Changes of devices carry nothing: a million of them to a window wait as one.
    for (int i = 0; i < 1000000; ++i)
      devnodesTaken += DevNotifyPost(other, DBT_DEVNODES_CHANGED, nullptr);
    // The second window merges it into its waiting change, but the first is still full. The limit
    // counts per window, and one refusal makes the whole broadcast answer 0.
    broadcastWhenFull = DevNotifyBroadcast(DBT_DEVNODES_CHANGED, nullptr);
  });
  poster.join();
  EXPECT_EQ(removalsTaken, static_cast<int>(DEVNOTIFY_MAX_WAITING));
  EXPECT_EQ(refusedWhenFull, 0);
  EXPECT_EQ(devnodesTaken, 1000000);
  EXPECT_EQ(broadcastWhenFull, 0) << "one window could not take it";

  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return probe.deviceEvents.size() >= DEVNOTIFY_MAX_WAITING && !second.deviceEvents.empty();
      },
      10000))
      << probe.deviceEvents.size() << " and " << second.deviceEvents.size();
  QTest::qWait(20);
  ASSERT_EQ(probe.deviceEvents.size(), DEVNOTIFY_MAX_WAITING) << "every queued removal, no more";
  // Handles were numbered from 1 in posting order, so this shows that the accepted removals are
  // the first ones posted, in order and without gaps.
  for (size_t i = 0; i < probe.deviceEvents.size(); ++i)
    ASSERT_EQ(probe.deviceEvents[i].record.dbch_handle, reinterpret_cast<HANDLE>(i + 1)) << i;
  // A million posts and the broadcast all merged into a single waiting change.
  EXPECT_EQ(second.deviceEvents.size(), 1u);
  EXPECT_EQ(DevNotifyPost(first, DBT_DEVNODES_CHANGED, nullptr), 1) << "room again once delivered";
  second.DestroyWindow();
}

// The real presenter: what the operator sees, looked at while the box is open.
struct SeenBox {
  bool open = false;  // seen from a tick of the dialog's timer, so the nested loop delivers ticks
  QString title, text, copied;
  bool readOnly = false, selectable = false, ownedByDialog = false, modal = false;
  QImage icon;
  QStringList buttons;
  bool okDefault = false, okVisible = false, okFocused = false;
  // All three rectangles are in screen coordinates, so that one can be tested for lying inside
  // another.
  QRect box, ok, area;
  int scrollRange = 0;
  int wrappedLines = 0;  // lines the text takes on screen
  // As assistive technology and the scenario runner read it.
  QAccessible::Role role = QAccessible::NoRole;
  QString accessibleName, accessibleText;
  int clicksBehind = -1;  // the dialog's controls pressed through the tree while it is open
};

// Opens the actual message box and looks at it from a tick of the owner's timer, since this call
// itself is held up inside AfxMessageBox. The same tick presses OK at the end, which lets the box
// return. The owner has to be a ProbeDialog, as the cast below relies on it.
SeenBox ShowAndLook(CDialog& owner, const std::string& text, UINT type) {
  const MessageBoxPresenter previous = AfxSetMessageBoxPresenter({});
  AfxGetApp()->m_pMainWnd = &owner;
  SeenBox seen;
  owner.SetTimer(9, 1, nullptr);
  auto& probe = static_cast<ProbeDialog&>(owner);
  probe.onTick = [&] {
    auto* box = QApplication::activeModalWidget();
    // The wait further down delivers more ticks into this same hook, and seen.open keeps them from
    // starting a second look inside the first.
    if (box == nullptr || box->objectName() != "afx_msgbox" || !box->isVisible() || seen.open)
      return;
    seen.open = true;
    seen.title = box->windowTitle();
    auto* body = box->findChild<QPlainTextEdit*>("afx_msgbox_text");
    seen.text = body->toPlainText();
    seen.readOnly = body->isReadOnly();
    seen.selectable = (body->textInteractionFlags() & Qt::TextSelectableByMouse) != 0;
    // Goes through the clipboard as an operator's copy would, so that the copied text can differ
    // from toPlainText if the box shows it in altered form.
    body->selectAll();
    body->copy();
    seen.copied = QGuiApplication::clipboard()->text();
    seen.icon = box->findChild<QLabel*>("afx_msgbox_icon")->pixmap().toImage();
    QPushButton* ok = nullptr;
    for (QPushButton* button : box->findChildren<QPushButton*>()) {
      seen.buttons << button->text().remove('&');
      // Ends as the last button found, which is the OK button as long as the box has just one; the
      // list of labels lets a test check that.
      ok = button;
    }
    seen.okDefault = ok->isDefault();
    seen.okVisible = ok->isVisible();
    seen.okFocused = ok->hasFocus();
    seen.box = box->frameGeometry();
    seen.ok = QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size());
    seen.area = box->screen()->availableGeometry();
    seen.scrollRange = body->verticalScrollBar()->maximum();
    // Counts lines as laid out, after wrapping, so a long line adds more than one. A block without
    // a layout adds none.
    for (QTextBlock block = body->document()->firstBlock(); block.isValid(); block = block.next())
      seen.wrappedLines += block.layout() != nullptr ? block.layout()->lineCount() : 0;
    seen.ownedByDialog = box->parentWidget() == AfxWidget(&owner);
    seen.modal = box->isModal();
    if (QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(box)) {
      seen.role = shown->role();
      seen.accessibleName = shown->text(QAccessible::Name);
      seen.accessibleText = shown->text(QAccessible::Description);
    }
    // The operator cannot click the dialog behind a modal box: neither can the accessible action
    // of any of its controls, the default button (OK) included.
    int clicksBehind = 0;
    // The connections are kept so that they can be cut before the hook returns, because the
    // counter they write to is a local.
    std::vector<QMetaObject::Connection> counted;
    for (QAbstractButton* control : AfxWidget(&owner)->findChildren<QAbstractButton*>()) {
      // The box is a child of the dialog, so the recursive search finds its OK button too.
      // Pressing that here would close the box and count as a click on the dialog.
      if (control->window() != AfxWidget(&owner)) continue;  // the box's own
      counted.push_back(QObject::connect(control, &QAbstractButton::clicked,
                                         [&clicksBehind] { ++clicksBehind; }));
      QAccessibleActionInterface* actions =
          QAccessible::queryAccessibleInterface(control)->actionInterface();
      if (actions == nullptr) {
        ADD_FAILURE() << control->text().toStdString() << " has no actions";
        continue;
      }
      actions->doAction(actions->actionNames().value(0));  // its press or toggle
    }
    QTest::qWait(250);  // past the toolkit's own press, which clicks a tenth of a second later
    for (const auto& connection : counted) QObject::disconnect(connection);
    seen.clicksBehind = clicksBehind;
    // The box's own OK keeps its press.
    QAccessible::queryAccessibleInterface(ok)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
  };
  EXPECT_EQ(AfxMessageBox(text.c_str(), type), IDOK);
  owner.KillTimer(9);
  // The hook writes into seen, a local of this function, so it must not stay behind on the probe.
  probe.onTick = nullptr;
  AfxGetApp()->m_pMainWnd = nullptr;
  AfxSetMessageBoxPresenter(previous);
  return seen;
}

// Takes the picture from the current style at the style's own message box size, so the test can
// compare whole images and does not depend on a platform's artwork.
QImage StandardIcon(QStyle::StandardPixmap which) {
  const int size = QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
  return QApplication::style()->standardIcon(which).pixmap(size).toImage();
}

struct BoxCase {
  UINT type;
  QStyle::StandardPixmap icon;
};

class RealMessageBoxTest : public FrameworkTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(RealMessageBoxTest, ShowsPlainTextWithTheAppNameAndOnlyAnOkButton) {
  const SeenBox seen =
      ShowAndLook(probe, "<b>T417</b>\r\nH/W frequency: 100000000 Hz\r\n", GetParam().type);
  ASSERT_TRUE(seen.open);
  EXPECT_EQ(seen.title.toStdString(), "harness_tests");
  EXPECT_EQ(seen.text.toStdString(), "<b>T417</b>\nH/W frequency: 100000000 Hz\n")
      << "markup shown as it is";
  EXPECT_TRUE(seen.readOnly);
  EXPECT_TRUE(seen.selectable);
  EXPECT_EQ(seen.icon, StandardIcon(GetParam().icon));
  EXPECT_EQ(seen.buttons, QStringList{"OK"});
  EXPECT_TRUE(seen.okDefault);
  EXPECT_TRUE(seen.okFocused);
  EXPECT_EQ(seen.scrollRange, 0) << "a short text needs no scrolling";
  // Two lines of text and the empty one after the final line break make three.
  EXPECT_EQ(seen.wrappedLines, 3) << "nor a line broken";
  EXPECT_TRUE(seen.ownedByDialog);
  EXPECT_TRUE(seen.modal);
  EXPECT_EQ(seen.role, QAccessible::AlertMessage);
  EXPECT_EQ(seen.accessibleName.toStdString(), "harness_tests") << "named by its caption";
  EXPECT_EQ(seen.accessibleText.toStdString(), "<b>T417</b>\nH/W frequency: 100000000 Hz\n")
      << "described by its text, lines as LF";
  EXPECT_EQ(seen.clicksBehind, 0);
}

// The first row gives no icon flag and expects the same warning picture as the exclamation row: a
// box without an icon of its own is shown as a warning.
INSTANTIATE_TEST_SUITE_P(
    Icons, RealMessageBoxTest,
    ::testing::Values(BoxCase{MB_OK, QStyle::SP_MessageBoxWarning},
                      BoxCase{MB_OK | MB_ICONINFORMATION, QStyle::SP_MessageBoxInformation},
                      BoxCase{MB_OK | MB_ICONEXCLAMATION, QStyle::SP_MessageBoxWarning}));

// A library's text of any size: the box stays within the screen's free area, the text scrolls
// inside it, OK stays on screen as the default, and a copy gives the text back as it was.
struct LongText {
  const char* what;
  std::string text;
};

class LongTextBox : public FrameworkTest, public ::testing::WithParamInterface<LongText> {};

TEST_P(LongTextBox, StaysOnScreenAndScrolls) {
  const SeenBox seen = ShowAndLook(probe, GetParam().text, MB_OK);
  ASSERT_TRUE(seen.open) << GetParam().what;
  EXPECT_TRUE(seen.area.contains(seen.box))
      << GetParam().what << ": the box is " << seen.box.width() << "x" << seen.box.height();
  EXPECT_TRUE(seen.box.contains(seen.ok)) << GetParam().what;
  EXPECT_TRUE(seen.okVisible && seen.okDefault) << GetParam().what;
  EXPECT_GT(seen.scrollRange, 0) << GetParam().what;
  // Compared with the converted text, not the raw one, because CR LF has become a single line
  // break by then. It must match in full however long the text is.
  EXPECT_EQ(seen.copied.toStdString(), AfxDisplayText(GetParam().text).toStdString())
      << GetParam().what;
  EXPECT_EQ(seen.accessibleText.toStdString(), AfxDisplayText(GetParam().text).toStdString())
      << GetParam().what << ": the text as given, not as laid out in pieces";
}

std::string ManyLines() {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LongTextBox,
    ::testing::Values(LongText{"a 100 KB model name", "Model: " + std::string(100000, 'M') +
                                                          "\r\nH/W frequency: 100000000 Hz\r\n"},
                      LongText{"a megabyte of words",
                               [] {
                                 // Each round adds 5 characters, so the loop ends at exactly
                                 // 1000000 after 200000 words.
                                 std::string text;
                                 while (text.size() < 1000000) text += "word ";
                                 return text;
                               }()},
                      LongText{"three thousand lines", ManyLines()},
                      LongText{"a megabyte of empty lines", std::string(1000000, '\n')}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so everything else is dropped:
      // "a 100 KB model name" becomes "a100KBmodelname". Two descriptions must not shrink to the
      // same name, as names have to be unique.
      std::string name;
      for (const char* p = info.param.what; *p != '\0'; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

TEST(MessageBoxRule, TheRecordedTypeCarriesTheIconThatIsShown) {
  std::vector<MessageBoxRequest> seen;
  // Stands in for the box: it records the request and answers IDOK at once, so no window opens. It
  // refers to the local list, and the previous presenter is put back before that list goes.
  const MessageBoxPresenter previous = AfxSetMessageBoxPresenter([&](const MessageBoxRequest& r) {
    seen.push_back(r);
    return IDOK;
  });
  AfxMessageBox("a");
  AfxMessageBox("b", MB_OK | MB_ICONINFORMATION);
  AfxSetMessageBoxPresenter(previous);
  ASSERT_EQ(seen.size(), 2u);
  // The call without a type reaches the presenter with the exclamation icon already in it, so what
  // is recorded agrees with what an operator would be shown.
  EXPECT_EQ(seen[0].type, MB_OK | MB_ICONEXCLAMATION);
  EXPECT_EQ(seen[1].type, MB_OK | MB_ICONINFORMATION);
  EXPECT_EQ(seen[0].caption, "harness_tests");
}

TEST(DisplayText, InvalidBytesShowAsReplacementCharactersAndCrLfAsOneBreak) {
  EXPECT_EQ(AfxDisplayText("Model: T417\r\nok"), QString("Model: T417\nok"));
  // C3 A9 is valid UTF-8 and stays one character, while the lone E9 is an unfinished sequence and
  // becomes U+FFFD, whose own UTF-8 form is EF BF BD.
  EXPECT_EQ(AfxDisplayText("\xC3\xA9t\xE9"), QString::fromUtf8("\xC3\xA9t\xEF\xBF\xBD"));
  // Each of the two bad bytes gets a replacement character of its own. The literal is split
  // because the b would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(AfxDisplayText(std::string_view("a\xFF\xFE"
                                            "b",
                                            4)),
            QString::fromUtf8("a\xEF\xBF\xBD\xEF\xBF\xBD"
                              "b"));
}

TEST(DialogUnits, RoundHalfAwayFromZero) {
  struct Case {
    int units, base, divisor, pixels;
  };
  // The result is units * base / divisor, rounded. 257 * 7 / 4 is 449.75 and gives 450, and 3 * 13
  // / 8 is 4.875 and gives 5. The halves go away from zero on both sides: 1 * 6 / 4 is 1.5 and
  // gives 2, and -1.5 gives -2, where adding a half and rounding down would give -1.
  for (const Case& c : {Case{257, 7, 4, 450}, Case{2, 6, 4, 3}, Case{1, 6, 4, 2}, Case{3, 13, 8, 5},
                        Case{0, 7, 4, 0}, Case{-1, 6, 4, -2}})
    EXPECT_EQ(AfxDialogUnitsToPixels(c.units, c.base, c.divisor), c.pixels)
        << c.units << "*" << c.base;
}

}  // namespace
