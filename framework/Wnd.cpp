#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QIcon>
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "QtBridge.h"
#include "WndState.h"
#include "devnotify/DevNotify.h"

namespace {

// Handles are counters, never addresses, so a stale handle posted from another thread can only
// miss, never reach freed memory.
std::unordered_map<HWND, CWnd*>& Registry() {
  static std::unordered_map<HWND, CWnd*> registry;
  return registry;
}
uintptr_t gNextHandle = 0x100;

// Keeps the message in hand visible to Default() while a handler runs.
class CurrentMessage {
 public:
  CurrentMessage(CWnd::State& state, UINT message, WPARAM w, LPARAM l) : m_state(state) {
    m_state.current.push_back({message, w, l});
  }
  ~CurrentMessage() { m_state.current.pop_back(); }
  CurrentMessage(const CurrentMessage&) = delete;
  CurrentMessage& operator=(const CurrentMessage&) = delete;

 private:
  CWnd::State& m_state;
};

// Passes over what waits before a due tick is made; a flood of input cannot hold ticks back for
// ever.
constexpr int kPassesBeforeATick = 64;

// A tick is the lowest-priority message, as on the platform: it is made only once the input and
// the posted messages that wait have been handled, so that what the operator did while a handler
// blocked comes first. If that input opens a box, the box's loop makes the ticks that fall due
// meanwhile, as the platform's does; the tick that was waiting is then one of them, not another.
void MakeTick(HWND hwnd, UINT_PTR id) {
  CWnd* wnd = CWnd::FromHandle(hwnd);
  if (wnd == nullptr) return;
  wnd->GetState()->ticksWaiting.erase(id);
  const unsigned long long madeBefore = wnd->GetState()->ticksMade[id];
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
    for (int pass = 0; pass < kPassesBeforeATick; ++pass)
      if (!dispatcher->processEvents(QEventLoop::X11ExcludeTimers)) break;
  }
  // What ran meanwhile may have killed the timer, ended the window's run or destroyed it, or made
  // this tick in a nested loop.
  wnd = CWnd::FromHandle(hwnd);
  if (wnd == nullptr || wnd->GetState()->ended || !wnd->GetTimerPeriod(id)) return;
  auto& made = wnd->GetState()->ticksMade[id];
  if (made != madeBefore) return;
  ++made;
  wnd->SendMessage(WM_TIMER, id, 0);
}

// The toolkit does not fire a timer again while its own expiry is being handled, so the tick is
// made from a message posted here, never inside the expiry: a box opened meanwhile still gets
// the next expiries. A tick that falls due while one waits is the same tick.
void TickDue(QTimer* timer, HWND hwnd, UINT_PTR id) {
  CWnd* wnd = CWnd::FromHandle(hwnd);
  if (wnd == nullptr || !wnd->GetState()->ticksWaiting.insert(id).second) return;
  // Posted to the timer itself: a timer killed before the message is handled takes it along.
  QMetaObject::invokeMethod(
      timer, [hwnd, id] { MakeTick(hwnd, id); }, Qt::QueuedConnection);
}

}  // namespace

void AfxAttachWindow(CWnd* wnd, QWidget* widget, bool topLevel) {
  CWnd::State* state = wnd->GetState();
  state->hwnd = reinterpret_cast<HWND>(gNextHandle++);
  state->widget = widget;
  Registry()[state->hwnd] = wnd;
  DevNotifyAddWindow(state->hwnd, topLevel ? 1 : 0);
}

void AfxDetachWindow(CWnd* wnd) {
  CWnd::State* state = wnd->GetState();
  if (state->hwnd == nullptr) return;
  DevNotifyRemoveWindow(state->hwnd);
  Registry().erase(state->hwnd);
  state->hwnd = nullptr;
}

CWnd* AfxAddChild(CWnd* parent, int id, QWidget* widget) {
  auto child = std::make_unique<CWnd>();
  AfxAttachWindow(child.get(), widget, false);
  CWnd* raw = child.get();
  parent->GetState()->children.emplace_back(id, std::move(child));
  return raw;
}

QWidget* AfxWidget(const CWnd* wnd) { return wnd ? wnd->GetState()->widget.data() : nullptr; }

bool CCmdTarget::Dispatch(UINT message, WPARAM w, LPARAM l, LRESULT& result) {
  for (const RouteEntry& route : GetRoutes()) {
    if (route.message != message) continue;
    if (message == WM_COMMAND && (route.id != LOWORD(w) || route.code != HIWORD(w))) continue;
    result = route.invoke(*this, w, l);
    return true;
  }
  return false;
}

const RouteTable& CCmdTarget::GetRoutes() const {
  static const RouteTable none;
  return none;
}

CWnd::CWnd() : m_state(std::make_unique<State>()) {}

CWnd::~CWnd() {
  m_state->timers.clear();
  for (auto& child : m_state->children) AfxDetachWindow(child.second.get());
  AfxDetachWindow(this);
}

HWND CWnd::GetSafeHwnd() const { return m_state->hwnd; }

CWnd* CWnd::FromHandle(HWND hwnd) {
  auto it = Registry().find(hwnd);
  return it == Registry().end() ? nullptr : it->second;
}

CWnd* CWnd::GetDlgItem(int id) const {
  for (const auto& child : m_state->children)
    if (child.first == id) return child.second.get();
  return nullptr;
}

BOOL CWnd::EnableWindow(BOOL enable) {
  QWidget* widget = m_state->widget;
  if (widget == nullptr) return FALSE;
  const BOOL wasDisabled = widget->isEnabled() ? FALSE : TRUE;
  // The toolkit would hand the focus of a control being disabled to the next one; the window
  // system left it where it was, so no button the operator never chose takes Enter or Space.
  if (enable == FALSE && widget->window()->focusWidget() == widget) AfxKeepFocusPlace(widget);
  widget->setEnabled(enable != FALSE);
  return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
  QWidget* widget = m_state->widget;
  return widget != nullptr && widget->isEnabled() ? TRUE : FALSE;
}

BOOL CWnd::IsWindowVisible() const {
  QWidget* widget = m_state->widget;
  return widget != nullptr && widget->isVisible() ? TRUE : FALSE;
}

void CWnd::CheckDlgButton(int id, UINT check) {
  // setChecked raises no click, as ticking from the program must not.
  if (auto* button = qobject_cast<QAbstractButton*>(AfxWidget(GetDlgItem(id))))
    button->setChecked(check == BST_CHECKED);
}

UINT CWnd::IsDlgButtonChecked(int id) const {
  auto* button = qobject_cast<QAbstractButton*>(AfxWidget(GetDlgItem(id)));
  return button != nullptr && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM w, LPARAM l) { return WindowProc(message, w, l); }

LRESULT CWnd::WindowProc(UINT message, WPARAM w, LPARAM l) {
  // Once its modal run has ended, the window's next message is its destruction: a click, a key,
  // a tick or a device change that waited behind the end is not dispatched.
  if (m_state->ended && message != WM_DESTROY) return 0;
  CurrentMessage inHand(*m_state, message, w, l);
  LRESULT result = 0;
  if (Dispatch(message, w, l, result)) return result;
  return DefWindowProc(message, w, l);
}

LRESULT CWnd::Default() {
  if (m_state->current.empty()) return 0;
  const State::Message m = m_state->current.back();
  return DefWindowProc(m.message, m.w, m.l);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM, LPARAM) {
  // A device-change broadcast is acknowledged; everything else has no default effect here.
  return message == WM_DEVICECHANGE ? TRUE : 0;
}

void CWnd::OnDestroy() { Default(); }

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs, void* timerProc) {
  if (m_state->widget == nullptr || id == 0 || timerProc != nullptr) return 0;
  auto& timer = m_state->timers[id];
  if (!timer) {
    timer = std::make_unique<QTimer>();
    const HWND hwnd = m_state->hwnd;
    QTimer* raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, raw, [raw, hwnd, id] { TickDue(raw, hwnd, id); });
  }
  timer->start(static_cast<int>(std::min<UINT>(elapseMs, 0x7FFFFFFF)));
  return id;
}

BOOL CWnd::KillTimer(UINT_PTR id) {
  m_state->ticksMade.erase(id);
  m_state->ticksWaiting.erase(id);
  return m_state->timers.erase(id) > 0 ? TRUE : FALSE;
}

std::optional<UINT> CWnd::GetTimerPeriod(UINT_PTR id) const {
  auto it = m_state->timers.find(id);
  if (it == m_state->timers.end()) return std::nullopt;
  return static_cast<UINT>(it->second->interval());
}

BOOL CWnd::DestroyWindow() {
  if (m_state->hwnd == nullptr) return FALSE;
  SendMessage(WM_DESTROY);
  // A window has no timers once it is gone, whatever its handlers did.
  m_state->timers.clear();
  QWidget* widget = m_state->widget;
  for (auto& child : m_state->children) AfxDetachWindow(child.second.get());
  m_state->children.clear();
  AfxDetachWindow(this);
  delete widget;
  return TRUE;
}
