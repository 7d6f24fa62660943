// The toolkit side of the framework, for the framework itself, its start-up and the tests that
// drive real widgets. Harness code never includes this.
#pragma once

#include <QFont>
#include <QString>
#include <memory>
#include <string_view>

#include "Afx.h"

class QAbstractButton;
class QApplication;
class QWidget;

// A button of the framework's that assistive technology acts on as the operator clicks it (named
// without its mnemonic; Press and Toggle click it once the caller has its answer, and only when the
// operator could); the toolkit uses it once AfxInstallAccessibility has run.
void AfxMarkOperated(QAbstractButton* button);
void AfxInstallAccessibility();

// The widget behind a window or control, or null once it is gone.
QWidget* AfxWidget(const CWnd* wnd);

// Called before a control that has the focus is disabled: the focus goes to its dialog itself, so
// that Enter is the default button's and Space presses nothing, and Tab goes on from the
// control's place in the tab order.
void AfxKeepFocusPlace(QWidget* control);

// Narrow text from the program or a library as the toolkit shows it: UTF-8, with every byte that
// is not part of a valid sequence shown as U+FFFD, and CR LF line ends shown as one line break.
QString AfxDisplayText(std::string_view bytes);

// The dialog font's base units, as the window system measured them: x is the average width of
// the 52 letters A-Z a-z, y the font's height, both in pixels.
struct DialogBaseUnits {
  int x;
  int y;
};
DialogBaseUnits AfxDialogBaseUnits(const QFont& font);
// The font that stands in for a template's font face: the desktop's sans-serif at the template's
// point size, since the template's face is not installed on this system.
QFont AfxDialogFont(int points);
// Dialog units to pixels: units * base / divisor, rounded half away from zero (divisor 4
// horizontally, 8 vertically).
int AfxDialogUnitsToPixels(int units, int base, int divisor);

// The process-wide toolkit set-up shared by the framework's entry point and test programs: the
// application name, the toolkit application, delivery of device-change posts on the UI thread and
// the system's device monitor.
class AfxRuntime {
 public:
  AfxRuntime(int& argc, char** argv);
  ~AfxRuntime();
  AfxRuntime(const AfxRuntime&) = delete;
  AfxRuntime& operator=(const AfxRuntime&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};
