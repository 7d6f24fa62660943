#include <QMessageBox>

#include "QtBridge.h"
#include "WndState.h"

namespace {

int ShowWithToolkit(const MessageBoxRequest& request) {
  QMessageBox::Icon icon = QMessageBox::Warning;
  switch (request.type & MB_ICONMASK) {
    case MB_ICONINFORMATION:
      icon = QMessageBox::Information;
      break;
    case MB_ICONQUESTION:
      icon = QMessageBox::Question;
      break;
    case MB_ICONHAND:
      icon = QMessageBox::Critical;
      break;
    default:
      break;
  }
  QWidget* owner = AfxWidget(request.owner);
  QMessageBox box(icon, AfxDisplayText(request.caption), AfxDisplayText(request.text),
                  QMessageBox::Ok, owner);
  // Library strings pass through here: never interpret them as markup.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  // exec() runs a nested loop: timer ticks and device changes still reach the dialog meanwhile.
  box.exec();
  return IDOK;
}

MessageBoxPresenter& Presenter() {
  static MessageBoxPresenter presenter;
  return presenter;
}

}  // namespace

MessageBoxPresenter AfxSetMessageBoxPresenter(MessageBoxPresenter presenter) {
  MessageBoxPresenter previous = std::move(Presenter());
  Presenter() = std::move(presenter);
  return previous;
}

int AfxMessageBox(const char* text, UINT type, UINT /*helpId*/) {
  // A box that names no icon shows the warning icon.
  if ((type & MB_ICONMASK) == 0) type |= MB_ICONEXCLAMATION;
  MessageBoxRequest request{AfxGetMainWnd(), text != nullptr ? text : "", AfxGetAppName(), type};
  if (request.owner != nullptr && AfxWidget(request.owner) == nullptr) request.owner = nullptr;
  const MessageBoxPresenter presenter = Presenter();
  return presenter ? presenter(request) : ShowWithToolkit(request);
}

QString AfxDisplayText(std::string_view bytes) {
  QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}
