// The application framework as the harness sees it: an application object, windows and dialogs
// with routing tables, controls reached by id, window timers and message boxes. No toolkit type
// appears here; framework/QtBridge.h is the toolkit side.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Resources.h"
#include "WinDefs.h"

class CCmdTarget;

// One row of a routing table: which message (and, for WM_COMMAND, which control and notification)
// reaches which member handler.
struct RouteEntry {
  UINT message;
  int id;     // WM_COMMAND only: control or command id
  UINT code;  // WM_COMMAND only: notification code
  std::function<LRESULT(CCmdTarget&, WPARAM, LPARAM)> invoke;
};
using RouteTable = std::vector<RouteEntry>;

// A click (BN_CLICKED) of a control, or a command such as ID_HELP.
template <class T>
RouteEntry RouteClick(int id, void (T::*handler)()) {
  return {WM_COMMAND, id, BN_CLICKED, [handler](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT {
            (static_cast<T&>(target).*handler)();
            return 0;
          }};
}
template <class T>
RouteEntry RouteCommand(int id, void (T::*handler)()) {
  return RouteClick(id, handler);
}

// WM_TIMER, given the timer identifier.
template <class T>
RouteEntry RouteTimer(void (T::*handler)(UINT_PTR)) {
  return {WM_TIMER, 0, 0, [handler](CCmdTarget& target, WPARAM w, LPARAM) -> LRESULT {
            (static_cast<T&>(target).*handler)(static_cast<UINT_PTR>(w));
            return 0;
          }};
}

// WM_DEVICECHANGE, given the event type and the record's address; the handler's result is the
// message's result.
template <class T>
RouteEntry RouteDeviceChange(BOOL (T::*handler)(UINT, DWORD_PTR)) {
  return {WM_DEVICECHANGE, 0, 0, [handler](CCmdTarget& target, WPARAM w, LPARAM l) -> LRESULT {
            return (static_cast<T&>(target).*handler)(static_cast<UINT>(w),
                                                      static_cast<DWORD_PTR>(l));
          }};
}

// WM_DESTROY.
template <class T>
RouteEntry RouteDestroy(void (T::*handler)()) {
  return {WM_DESTROY, 0, 0, [handler](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT {
            (static_cast<T&>(target).*handler)();
            return 0;
          }};
}

class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;
  // Runs the first route matching the message. False when no route names it.
  bool Dispatch(UINT message, WPARAM w, LPARAM l, LRESULT& result);

 protected:
  virtual const RouteTable& GetRoutes() const;
};

class CWnd : public CCmdTarget {
 public:
  CWnd();
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND GetSafeHwnd() const;
  // The live window with this handle, or null.
  static CWnd* FromHandle(HWND hwnd);

  CWnd* GetDlgItem(int id) const;
  // Returns nonzero when the window was disabled before the call.
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL IsWindowVisible() const;
  void CheckDlgButton(int id, UINT check);
  UINT IsDlgButtonChecked(int id) const;

  LRESULT SendMessage(UINT message, WPARAM w = 0, LPARAM l = 0);

  // Ticks arrive as WM_TIMER with the identifier; a timer procedure is not supported, so pass none.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, void* timerProc);
  BOOL KillTimer(UINT_PTR id);
  // The period of an armed timer, for those who watch the window (tests, diagnostics).
  std::optional<UINT> GetTimerPeriod(UINT_PTR id) const;

  BOOL DestroyWindow();

  virtual LRESULT WindowProc(UINT message, WPARAM w, LPARAM l);

  struct State;  // the toolkit side of a window
  State* GetState() const { return m_state.get(); }

 protected:
  // Default processing of the message being handled.
  LRESULT Default();
  virtual LRESULT DefWindowProc(UINT message, WPARAM w, LPARAM l);
  // The framework's own handling of WM_DESTROY.
  void OnDestroy();

  std::unique_ptr<State> m_state;
};

struct CDataExchange {
  BOOL m_bSaveAndValidate;
};

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // Builds the window, runs OnInitDialog, shows it centred and handles messages until EndDialog;
  // then hides and destroys the window. Returns the EndDialog result, or -1 when the window could
  // not be built.
  intptr_t DoModal();
  // Builds, initialises and shows the window without a modal run (tests and tools).
  BOOL Create(CWnd* parent = nullptr);
  // Ends the modal run once the handler in progress has returned; a modeless dialog is hidden.
  void EndDialog(int result);
  // The EndDialog result; -1 until one is given.
  int GetEndResult() const { return m_nEndResult; }

  virtual BOOL OnInitDialog();

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  virtual void OnOK();
  virtual void OnCancel();
  LRESULT DefWindowProc(UINT message, WPARAM w, LPARAM l) override;

 private:
  bool BuildWindow();
  void ApplyWindowIcons();

  UINT m_templateId;
  CWnd* m_pParent;
  int m_nEndResult = -1;
  bool m_bEnded = false;
  void* m_modalLoop = nullptr;  // the running modal event loop, if any
  HICON m_hIconBig = nullptr;
  HICON m_hIconSmall = nullptr;
};

class CWinApp : public CCmdTarget {
 public:
  // With no name the application takes the executable's file name without directory and extension.
  explicit CWinApp(const char* appName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance();
  // The framework's own message loop; runs only when InitInstance returned TRUE.
  virtual int Run();
  virtual int ExitInstance();

  HICON LoadIcon(UINT id) const;
  // 3-D control styling is the toolkit's own; the request has no effect.
  BOOL Enable3dControlsStatic();
  // The framework's help handler: there is no help file, so it names the program and its version.
  void OnHelp();

  const char* m_pszAppName = nullptr;
  CWnd* m_pMainWnd = nullptr;

 private:
  std::string m_appName;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
// The executable's file name without directory and extension: the caption of every message box.
const char* AfxGetAppName();

// A modal message box with the OK button: caption the application's name, owned by the main
// window; the warning icon unless the type names another. Returns IDOK once dismissed.
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);

struct MessageBoxRequest {
  CWnd* owner;
  std::string text;
  std::string caption;
  UINT type;  // the effective type, icon rule applied
};
using MessageBoxPresenter = std::function<int(const MessageBoxRequest&)>;
// Replaces how boxes are shown (tests record them); an empty presenter restores the real one.
// Returns the presenter that was in place.
MessageBoxPresenter AfxSetMessageBoxPresenter(MessageBoxPresenter presenter);
