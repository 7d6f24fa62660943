// Private to the framework: what a window holds on the toolkit side.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Afx.h"

struct CWnd::State {
  HWND hwnd = nullptr;
  QPointer<QWidget> widget;
  std::vector<std::pair<int, std::unique_ptr<CWnd>>> children;  // template order
  std::map<UINT_PTR, std::unique_ptr<QTimer>> timers;
  std::map<UINT_PTR, unsigned long long> ticksMade;  // per timer: WM_TIMER messages made
  std::set<UINT_PTR> ticksWaiting;                   // timers whose due tick is not yet made
  struct Message {
    UINT message;
    WPARAM w;
    LPARAM l;
  };
  std::vector<Message> current;  // messages being handled, innermost last
  bool ended = false;            // its modal run has ended: nothing but WM_DESTROY reaches it
};

// Gives a window its handle and widget; device-change posts may reach it from then on, and
// broadcasts reach the top-level ones.
void AfxAttachWindow(CWnd* wnd, QWidget* widget, bool topLevel);
// Takes the handle away: later posts to it are dropped.
void AfxDetachWindow(CWnd* wnd);
// Adds a child control owned by its parent window.
CWnd* AfxAddChild(CWnd* parent, int id, QWidget* widget);

// The icon behind a handle that LoadIcon gave out; a null icon for any other handle.
QIcon AfxIconFromHandle(HICON icon);
// Set once at start-up from the executable's path.
void AfxSetAppName(const char* executablePath);
