#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <cmath>

#include "QtBridge.h"
#include "WndState.h"

namespace {

// The toolkit lays a paragraph out whole, and breaking a very long one costs far more than its
// length: lines longer than this are shown in pieces, each a paragraph of its own. Every paragraph
// costs the toolkit alike, an empty one too, so short lines share paragraphs up to this size.
constexpr qsizetype kPieceChars = 1000;
// The box is sized to the widths of the text's first lines, this many characters of them; a longer
// text fills the box's reading width. Measuring costs far more per character than showing.
constexpr qsizetype kMeasuredChars = qsizetype{64} * 1024;
// Room kept around the box for the window frame and for panels at the screen's edges.
constexpr int kScreenMargin = 48;
constexpr int kPieceState = 1;  // a block that goes on the line of the block before it

// Calls `piece(text, continues)` for each line of `text` in turn, a line longer than kPieceChars
// in pieces of that size (`continues`: the piece goes on the line before it), until it returns
// false.
template <typename Piece>
void ForEachPiece(QStringView text, Piece piece) {
  for (qsizetype start = 0; start <= text.size();) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = text.size();
    const QStringView line = text.sliced(start, end - start);
    start = end + 1;
    for (qsizetype at = 0; at == 0 || at < line.size(); at += kPieceChars)
      if (!piece(line.mid(at, kPieceChars), at > 0)) return;
  }
}

// The box's text: plain, read-only, selectable, scrolling inside the box. A copy gives the lines
// as they were, without the breaks between the pieces of a long one.
class BoxText : public QPlainTextEdit {
 public:
  explicit BoxText(const QString& text) {
    setObjectName(QStringLiteral("afx_msgbox_text"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));

    // Blocks of whole lines, joined by line separators, up to kPieceChars characters; a longer
    // line is cut into pieces, each a block that continues the one before.
    QString shown;
    shown.reserve(text.size() + text.size() / kPieceChars + 1);
    std::vector<bool> pieces;  // per block: whether it goes on the line of the block before it
    qsizetype charsInBlock = 0;
    ForEachPiece(text, [&](QStringView piece, bool continues) {
      if (pieces.empty() || continues || charsInBlock + piece.size() > kPieceChars) {
        if (!pieces.empty()) shown += QLatin1Char('\n');
        pieces.push_back(continues);
        charsInBlock = 0;
      } else {
        shown += QChar(QChar::LineSeparator);
      }
      shown += piece;
      charsInBlock += piece.size() + 1;
      return true;
    });
    setPlainText(shown);
    QTextBlock block = document()->firstBlock();
    for (size_t i = 0; i < pieces.size() && block.isValid(); ++i, block = block.next())
      if (pieces[i]) block.setUserState(kPieceState);
  }

 protected:
  QMimeData* createMimeDataFromSelection() const override {
    const QTextCursor cursor = textCursor();
    const QTextBlock first = document()->findBlock(cursor.selectionStart());
    const QTextBlock last = document()->findBlock(cursor.selectionEnd());
    auto* mime = new QMimeData;
    mime->setText(Joined(first, last, cursor.selectionStart() - first.position(),
                         cursor.selectionEnd() - last.position()));
    return mime;
  }

 private:
  // The blocks from `first` to `last` as the lines they show: a piece joined to the block before
  // it, every other block after a line break; `from` cuts the first block and `to` the last
  // (-1: whole).
  static QString Joined(const QTextBlock& first, const QTextBlock& last, int from, int to) {
    QString text;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
      const QString part = block.text();
      const int start = block == first && from >= 0 ? from : 0;
      const int stop = block == last && to >= 0 ? to : static_cast<int>(part.size());
      if (block != first && block.userState() != kPieceState) text += QLatin1Char('\n');
      text += part.mid(start, std::max(0, stop - start))
                  .replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
      if (block == last) break;
    }
    return text;
  }
};

QStyle::StandardPixmap IconOf(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONINFORMATION:
      return QStyle::SP_MessageBoxInformation;
    case MB_ICONQUESTION:
      return QStyle::SP_MessageBoxQuestion;
    case MB_ICONHAND:
      return QStyle::SP_MessageBoxCritical;
    default:
      return QStyle::SP_MessageBoxWarning;
  }
}

// The box's text area: as wide as the longest line up to a reading width, as tall as the wrapped
// text, and never so large that the box leaves the screen's free area; beyond that it scrolls.
// Only what decides the size is measured: the widths until one reaches the reading width (at most
// kMeasuredChars characters), the heights until they pass the free height.
void SizeText(BoxText& text, const QString& content, const QRect& area, int chromeWidth,
              int chromeHeight) {
  text.ensurePolished();
  const QFontMetrics metrics = text.fontMetrics();
  // The document's margins on both sides, and a pixel of slack against rounding.
  const int margins = 2 * static_cast<int>(std::ceil(text.document()->documentMargin())) + 2;
  const int scrollBar = text.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &text);
  const int widest =
      std::max(1, area.width() - chromeWidth - margins - scrollBar - 2 * kScreenMargin);
  const int tallest =
      std::max(metrics.lineSpacing(), area.height() - chromeHeight - margins - 2 * kScreenMargin);
  const int reading = std::min(widest, metrics.averageCharWidth() * 80);

  int longest = 0;
  qsizetype measured = 0;
  ForEachPiece(content, [&](QStringView piece, bool) {
    if (measured >= kMeasuredChars) {
      longest = reading;  // more than is measured: the text fills the reading width
      return false;
    }
    measured += piece.size() + 1;
    longest = std::max(longest, metrics.horizontalAdvance(piece.toString()));
    return longest < reading;
  });
  const int width = std::clamp(longest + 1, metrics.averageCharWidth() * 24, reading);

  // Piece by piece as the box shows them, so that an empty last line counts as it is shown.
  int height = 0;
  ForEachPiece(content, [&](QStringView piece, bool) {
    height += piece.isEmpty()
                  ? metrics.lineSpacing()
                  : metrics
                        .boundingRect(QRect(0, 0, width, 1 << 24),
                                      Qt::TextWordWrap | Qt::TextWrapAnywhere, piece.toString())
                        .height();
    return height <= tallest;
  });
  const bool scrolls = height > tallest;
  // Decided here, once: left to itself the bar can appear for a first narrow layout and then
  // keep the text too narrow to do without it.
  text.setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  text.setFixedSize(width + margins + (scrolls ? scrollBar : 0),
                    std::min(height, tallest) + margins);
}

int ShowWithToolkit(const MessageBoxRequest& request) {
  QWidget* owner = AfxWidget(request.owner);
  QDialog box(owner);
  box.setObjectName(QStringLiteral("afx_msgbox"));
  box.setWindowTitle(AfxDisplayText(request.caption));
  box.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);

  auto* icon = new QLabel(&box);
  icon->setObjectName(QStringLiteral("afx_msgbox_icon"));
  const int iconSize = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
  icon->setPixmap(box.style()->standardIcon(IconOf(request.type), nullptr, &box).pixmap(iconSize));
  icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

  // Library strings pass through here: shown as plain text, never as markup.
  const QString content = AfxDisplayText(request.text);
  auto* text = new BoxText(content);
  text->setParent(&box);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setDefault(true);
  AfxMarkOperated(ok);
  // Its text for assistive technology and test drivers: the lines as given, not as laid out.
  box.setAccessibleDescription(content);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);

  auto* layout = new QGridLayout(&box);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(icon, 0, 0);
  layout->addWidget(text, 0, 1);
  layout->addWidget(buttons, 1, 0, 1, 2);

  QScreen* screen = owner != nullptr && owner->screen() != nullptr
                        ? owner->screen()
                        : QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
  const QMargins margins = layout->contentsMargins();
  SizeText(
      *text, content, area,
      margins.left() + margins.right() + iconSize + layout->horizontalSpacing(),
      margins.top() + margins.bottom() + buttons->sizeHint().height() + layout->verticalSpacing());
  ok->setFocus(Qt::OtherFocusReason);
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
