// The dialog's controls as assistive technology and test drivers see them: each named by its text
// without the mnemonic, with its state, and acted on as the operator's click acts; each click
// handled is told to the tree. The toolkit's
// own button actions differ from a click: its Toggle flips the tick without a click reaching the
// dialog, and its Press waits a tenth of a second before it clicks.
#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QPushButton>

#include "QtBridge.h"

namespace {

const char kOperated[] = "afx_operated";
const char kBoxName[] = "afx_msgbox";  // the framework's message box, by its object name

// "&Connect" reads "Connect"; "&&" is one ampersand.
QString WithoutMnemonic(const QString& text) {
  QString plain;
  plain.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&')) {
      if (i + 1 >= text.size()) break;
      ++i;
    }
    plain += text[i];
  }
  return plain;
}

class OperatedButton : public QAccessibleWidget {
 public:
  explicit OperatedButton(QAbstractButton* button)
      : QAccessibleWidget(button,
                          button->isCheckable() ? QAccessible::CheckBox : QAccessible::Button) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name && Button()->accessibleName().isEmpty())
      return WithoutMnemonic(Button()->text());
    return QAccessibleWidget::text(kind);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    const QAbstractButton* button = Button();
    if (button->isCheckable()) {
      state.checkable = true;
      state.checked = button->isChecked();
    }
    state.pressed = button->isDown();
    if (const auto* push = qobject_cast<const QPushButton*>(button); push && push->isDefault())
      state.defaultButton = true;
    return state;
  }

  QStringList actionNames() const override {
    return QStringList{Button()->isCheckable() ? toggleAction() : pressAction()} +
           QAccessibleWidget::actionNames();
  }

  void doAction(const QString& action) override {
    if (action != pressAction() && action != toggleAction()) {
      QAccessibleWidget::doAction(action);
      return;
    }
    QAbstractButton* button = Button();
    // What the operator cannot click, the action does not click either: a disabled or hidden
    // control, or one in a window that a modal box blocks.
    const QWidget* modal = QApplication::activeModalWidget();
    if (!button->isEnabled() || !button->isVisible() ||
        (modal != nullptr && button->window() != modal))
      return;
    // After the caller has its answer: the click may show a box, which runs a loop of its own.
    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
  }

  QStringList keyBindingsForAction(const QString& /*action*/) const override { return {}; }

 private:
  QAbstractButton* Button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A message box is an alert: named by its caption, described by its text. Its own Press is its
// default button's (OK), as Enter in the box is: whoever found the box need not look for the button
// in its rows.
class BoxWindow : public QAccessibleWidget {
 public:
  explicit BoxWindow(QWidget* box) : QAccessibleWidget(box, QAccessible::AlertMessage) {}

  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }

  void doAction(const QString& action) override {
    if (action != pressAction()) {
      QAccessibleWidget::doAction(action);
      return;
    }
    // The button's own action, with its rules (enabled, shown, not blocked).
    for (auto* button : widget()->findChildren<QPushButton*>())
      if (button->isDefault()) {
        if (QAccessibleInterface* own = QAccessible::queryAccessibleInterface(button);
            own != nullptr && own->actionInterface() != nullptr)
          own->actionInterface()->doAction(pressAction());
        return;
      }
  }

  QStringList keyBindingsForAction(const QString& /*action*/) const override { return {}; }
};

QAccessibleInterface* OperatedFactory(const QString& /*className*/, QObject* object) {
  if (object->objectName() == QLatin1String(kBoxName) && object->isWidgetType())
    return new BoxWindow(static_cast<QWidget*>(object));
  auto* button = qobject_cast<QAbstractButton*>(object);
  if (button == nullptr) return nullptr;
  // A box's button is asked for as its row is made, before it can be marked: the box is known by
  // its name from its start.
  if (!button->property(kOperated).toBool() &&
      button->window()->objectName() != QLatin1String(kBoxName))
    return nullptr;
  return new OperatedButton(button);
}

}  // namespace

void AfxMarkOperated(QAbstractButton* button) {
  button->setProperty(kOperated, true);
  // Every click is told to the tree before the dialog handles it, whatever its source (the mouse,
  // the keyboard, an action): a recorder of the operator's session sees even a click that changes
  // nothing that shows. It is told as a change of the control's description, which stays as it
  // is: the toolkit's bridge passes that event on and has none for a click.
  QObject::connect(button, &QAbstractButton::clicked, button, [button] {
    QAccessibleEvent told(button, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&told);
  });
}

void AfxInstallAccessibility() {
  // Factories installed later are asked first: ours before the toolkit's own.
  QAccessible::installFactory(&OperatedFactory);
}
