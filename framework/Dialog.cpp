#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include "QtBridge.h"
#include "WndState.h"

namespace {

void SendCommand(HWND dialog, int id, UINT code, HWND control) {
  if (CWnd* wnd = CWnd::FromHandle(dialog))
    wnd->SendMessage(WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

// The toolkit window of a dialog. Esc, the close box, the window menu's Close and Alt+F4 all
// become IDCANCEL for the dialog's own routing, as the window system delivered them.
class DialogWidget : public QDialog {
 public:
  explicit DialogWidget(QWidget* parent) : QDialog(parent) {}
  void SetDialog(HWND dialog) { m_dialog = dialog; }

  void reject() override { SendCommand(m_dialog, IDCANCEL, BN_CLICKED, nullptr); }

  // The dialog holds the focus in place of a control being disabled; Tab goes on from there.
  void HoldFocusAt(QWidget* control) {
    m_focusPlace = control;
    setFocus(Qt::OtherFocusReason);
  }

 protected:
  bool focusNextPrevChild(bool next) override {
    QWidget* place = m_focusPlace;
    m_focusPlace = nullptr;
    if (place == nullptr || focusWidget() != this) return QDialog::focusNextPrevChild(next);
    for (QWidget* w = next ? place->nextInFocusChain() : place->previousInFocusChain();
         w != nullptr && w != place; w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
      if (w != this && isAncestorOf(w) && w->isEnabled() && w->isVisible() &&
          (w->focusPolicy() & Qt::TabFocus) != 0) {
        w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
      }
    }
    return QDialog::focusNextPrevChild(next);
  }

  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    SendCommand(m_dialog, IDCANCEL, BN_CLICKED, nullptr);
  }

 private:
  HWND m_dialog = nullptr;
  QPointer<QWidget> m_focusPlace;  // the disabled control whose focus the dialog holds
};

// Marked as operated before anything else is set: setting a button as the default tells the
// tree, which then makes and keeps the toolkit's own accessible for it, whose press clicks even
// behind a modal box.
QAbstractButton* MakeButton(const ControlTemplate& control, QWidget* parent) {
  const UINT kind = control.style & BS_TYPEMASK;
  QAbstractButton* button = kind == BS_AUTOCHECKBOX
                                ? static_cast<QAbstractButton*>(new QCheckBox(parent))
                                : new QPushButton(parent);
  AfxMarkOperated(button);
  if (kind == BS_DEFPUSHBUTTON) static_cast<QPushButton*>(button)->setDefault(true);
  return button;
}

}  // namespace

void AfxKeepFocusPlace(QWidget* control) {
  if (auto* dialog = dynamic_cast<DialogWidget*>(control->window())) dialog->HoldFocusAt(control);
}

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_pParent(parent) {}

CDialog::~CDialog() {
  // By now only the framework's part is left, so no handler of the derived dialog runs here.
  if (GetSafeHwnd() != nullptr) DestroyWindow();
}

bool CDialog::BuildWindow() {
  const DialogTemplate* tmpl = AfxFindDialogTemplate(m_templateId);
  if (tmpl == nullptr || GetSafeHwnd() != nullptr) return false;
  m_bEnded = false;
  m_nEndResult = -1;
  GetState()->ended = false;

  auto* widget = new DialogWidget(AfxWidget(m_pParent));
  // A fixed dialog frame with caption, window menu, close and minimise boxes; no maximise. An
  // application window is a normal window to the window manager, not a transient of the program,
  // so that it gets a taskbar entry of its own.
  const Qt::WindowType type = (tmpl->exStyle & WS_EX_APPWINDOW) != 0 ? Qt::Window : Qt::Dialog;
  widget->setWindowFlags(type | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint);
  AfxAttachWindow(this, widget, true);
  widget->SetDialog(GetSafeHwnd());
  widget->setWindowTitle(AfxDisplayText(tmpl->caption));

  const QFont font = AfxDialogFont(tmpl->fontPoints);
  widget->setFont(font);
  const DialogBaseUnits base = AfxDialogBaseUnits(font);
  auto px = [&](int x) { return AfxDialogUnitsToPixels(x, base.x, 4); };
  auto py = [&](int y) { return AfxDialogUnitsToPixels(y, base.y, 8); };
  widget->setFixedSize(px(tmpl->cx), py(tmpl->cy));

  const HWND dialog = GetSafeHwnd();
  // Created in template order, which the toolkit keeps as the tab order.
  for (const ControlTemplate& control : tmpl->controls) {
    QAbstractButton* button = MakeButton(control, widget);
    button->setText(AfxDisplayText(control.caption));
    button->setGeometry(px(control.x), py(control.y), px(control.cx), py(control.cy));
    button->setEnabled((control.style & WS_DISABLED) == 0);
    if ((control.style & WS_VISIBLE) == 0) button->hide();
    if ((control.style & WS_TABSTOP) == 0) button->setFocusPolicy(Qt::ClickFocus);
    const HWND item = AfxAddChild(this, control.id, button)->GetSafeHwnd();
    const int id = control.id;
    QObject::connect(button, &QAbstractButton::clicked,
                     [dialog, id, item] { SendCommand(dialog, id, BN_CLICKED, item); });
  }
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), widget);
  QObject::connect(help, &QShortcut::activated,
                   [dialog] { SendCommand(dialog, ID_HELP, 0, nullptr); });

  if (SendMessage(WM_INITDIALOG) != FALSE) {
    // The first enabled tab stop takes the focus, as the dialog manager did.
    for (const ControlTemplate& control : tmpl->controls) {
      QWidget* item = AfxWidget(GetDlgItem(control.id));
      if ((control.style & WS_TABSTOP) != 0 && item->isEnabled() && !item->isHidden()) {
        item->setFocus(Qt::OtherFocusReason);
        break;
      }
    }
  }

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    widget->move(area.center() - QPoint(widget->width() / 2, widget->height() / 2));
  }
  return true;
}

intptr_t CDialog::DoModal() {
  if (!BuildWindow()) return -1;
  QWidget* widget = AfxWidget(this);
  widget->setWindowModality(Qt::ApplicationModal);
  if (!m_bEnded) {
    widget->show();
    QEventLoop loop;
    m_modalLoop = &loop;
    loop.exec(QEventLoop::DialogExec);
    m_modalLoop = nullptr;
  }
  widget->hide();
  DestroyWindow();
  return m_nEndResult;
}

BOOL CDialog::Create(CWnd* parent) {
  if (parent != nullptr) m_pParent = parent;
  if (!BuildWindow()) return FALSE;
  const DialogTemplate* tmpl = AfxFindDialogTemplate(m_templateId);
  if ((tmpl->style & WS_VISIBLE) != 0 && !m_bEnded) AfxWidget(this)->show();
  return TRUE;
}

void CDialog::EndDialog(int result) {
  m_nEndResult = result;
  m_bEnded = true;
  if (m_modalLoop != nullptr) {
    // The run pulls no message after this one, so no tick reaches the window any more.
    GetState()->ended = true;
    static_cast<QEventLoop*>(m_modalLoop)->exit(result);
  } else if (QWidget* widget = AfxWidget(this)) {
    widget->hide();
  }
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  CDataExchange exchange{saveAndValidate};
  DoDataExchange(&exchange);
  return TRUE;
}

void CDialog::OnOK() {
  if (UpdateData(TRUE)) EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::DefWindowProc(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_COMMAND:
      if (LOWORD(w) == IDOK && HIWORD(w) == BN_CLICKED) {
        OnOK();
        return 0;
      }
      if (LOWORD(w) == IDCANCEL && HIWORD(w) == BN_CLICKED) {
        OnCancel();
        return 0;
      }
      // Commands the dialog does not route go on to the application object.
      if (CWinApp* app = AfxGetApp()) {
        LRESULT result = 0;
        if (app->Dispatch(message, w, l, result)) return result;
      }
      return 0;
    case WM_SETICON:
      if (w == ICON_BIG) m_hIconBig = reinterpret_cast<HICON>(l);
      if (w == ICON_SMALL) m_hIconSmall = reinterpret_cast<HICON>(l);
      ApplyWindowIcons();
      return 0;
    default:
      return CWnd::DefWindowProc(message, w, l);
  }
}

void CDialog::ApplyWindowIcons() {
  QWidget* widget = AfxWidget(this);
  if (widget == nullptr) return;
  // The toolkit keeps one icon with several sizes: the large image first, the small one added.
  QIcon icon = AfxIconFromHandle(m_hIconBig);
  const QIcon small = AfxIconFromHandle(m_hIconSmall);
  for (const QSize& size : small.availableSizes()) icon.addPixmap(small.pixmap(size));
  widget->setWindowIcon(icon);
}
