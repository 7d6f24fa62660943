#include <unistd.h>
#include <QApplication>
#include <QFontMetrics>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DeviceMonitor.h"
#include "QtBridge.h"
#include "WndState.h"
#include "devnotify/DevNotify.h"

namespace {

void DeliverNext(QApplication* app, HWND window);

// Asks the UI thread to deliver the messages waiting for the window. Called on the posting thread,
// or on the UI thread while messages still wait.
void ScheduleDelivery(QApplication* app, HWND window) {
  QMetaObject::invokeMethod(
      app, [app, window] { DeliverNext(app, window); }, Qt::QueuedConnection);
}

void WakeUp(void* context, HWND window) {
  ScheduleDelivery(static_cast<QApplication*>(context), window);
}

void DeliverNext(QApplication* app, HWND window) {
  UINT event = 0;
  DEV_BROADCAST_HANDLE record{};
  int hasRecord = 0;
  int more = 0;
  bool asked = false;
  while (DevNotifyTake(window, &event, &record, &hasRecord, &more) != 0) {
    // While others wait, a later delivery is asked for before this one is handled, so that a
    // message box its handler opens still lets the rest in through its nested loop.
    if (more != 0 && !asked) {
      ScheduleDelivery(app, window);
      asked = true;
    }
    if (CWnd* wnd = CWnd::FromHandle(window))
      wnd->SendMessage(WM_DEVICECHANGE, event,
                       hasRecord != 0 ? reinterpret_cast<LPARAM>(&record) : 0);
    if (more == 0) break;
  }
}

std::string ExecutablePath(const char* argv0) {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length > 0) return std::string(buffer.data(), static_cast<size_t>(length));
  return argv0 != nullptr ? argv0 : "";
}

// While the toolkit starts, its messages are held back: if it cannot reach a display it ends the
// process from inside its start-up, and then the operator gets one line saying so instead of the
// toolkit's abort. Once it has started, the held messages go out as usual.
struct StartupMessages {
  QtMessageHandler previous = nullptr;
  std::vector<std::pair<QtMsgType, QString>> held;
};
StartupMessages* gStartup = nullptr;

[[noreturn]] void NoDisplay() {
  const char* display = std::getenv("DISPLAY");
  const std::string why = display == nullptr || *display == '\0'
                              ? std::string("DISPLAY is not set")
                              : std::string("cannot connect to display \"") + display + "\"";
  std::fprintf(stderr, "%s: no display found (%s); run it on a desktop or under xvfb-run -a\n",
               AfxGetAppName(), why.c_str());
  std::fflush(stderr);
  _exit(1);
}

void HoldStartupMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtFatalMsg) NoDisplay();
  gStartup->held.emplace_back(type, text);
}

}  // namespace

struct AfxRuntime::Impl {
  // The toolkit is given the program's name and nothing else: the program has no command line,
  // so no option can change its caption, style or layout.
  int argc = 1;
  char* argv[2] = {nullptr, nullptr};
  std::string name;
  std::unique_ptr<QApplication> app;
  std::unique_ptr<DeviceMonitor> monitor;
};

AfxRuntime::AfxRuntime(int& argc, char** argv) : m_impl(std::make_unique<Impl>()) {
  const std::string executable = ExecutablePath(argc > 0 ? argv[0] : nullptr);
  AfxSetAppName(executable.c_str());
  m_impl->name = argc > 0 && argv[0] != nullptr ? argv[0] : executable;
  m_impl->argv[0] = m_impl->name.data();

  StartupMessages startup;
  gStartup = &startup;
  startup.previous = qInstallMessageHandler(&HoldStartupMessage);
  m_impl->app = std::make_unique<QApplication>(m_impl->argc, m_impl->argv);
  AfxInstallAccessibility();
  qInstallMessageHandler(startup.previous);
  gStartup = nullptr;
  for (const auto& [type, text] : startup.held) qt_message_output(type, QMessageLogContext(), text);

  // The toolkit sets every locale category from the environment; a library that prints numbers
  // with the C library must still write a full stop, as it did under the original runtime.
  std::setlocale(LC_NUMERIC, "C");
  DevNotifySetReceiver(&WakeUp, m_impl->app.get());
  m_impl->monitor = DeviceMonitor::Start();
}

AfxRuntime::~AfxRuntime() {
  m_impl->monitor.reset();
  DevNotifySetReceiver(nullptr, nullptr);
  m_impl->app.reset();
}

QFont AfxDialogFont(int points) {
  // Templates name a face that this system does not have; fontconfig resolves the generic
  // sans-serif family to the desktop's sans-serif face (DejaVu Sans on a plain Debian system).
  QFont font(QStringLiteral("Sans Serif"), points);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

DialogBaseUnits AfxDialogBaseUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The window system's rounding of the average: (width / 26 + 1) / 2.
  return {(width / 26 + 1) / 2, metrics.height()};
}

int AfxDialogUnitsToPixels(int units, int base, int divisor) {
  const long long product = static_cast<long long>(units) * base;
  const long long half = divisor / 2;
  return static_cast<int>(product >= 0 ? (product + half) / divisor
                                       : -((-product + half) / divisor));
}
