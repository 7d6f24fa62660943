/*
 * Paints a whole capture picture in one pass, from white background to traces. The two axis ranges
 * are taken once, and two small mappings turn a time or a voltage into a pixel; grid, ticks, zero
 * line and traces all use them, so they line up. Later steps cover earlier ones: the grid lies
 * lowest, then the frame and the zero line, and the traces come last, clipped to the plot area.
 */
#include "tools/PlotRender.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace plot {

namespace {

// Margins in pixels. The top one holds the title and legend, the left one the turned axis title
// and the volt labels, the bottom one the time labels and their title. A picture of 1000 by 600
// leaves an area of 896 by 472.
constexpr int kLeft = 80, kRight = 24, kTop = 72, kBottom = 56;

QString Number(double value, int decimals) {
  return QString::fromStdString(TickLabel(value, decimals));
}

}  // namespace

QRect PlotArea(int width, int height) {
  return QRect(kLeft, kTop, width - kLeft - kRight, height - kTop - kBottom);
}

void PaintPlot(QPainter& painter, int width, int height, const Series& series,
               const QString& title) {
  const QRect area = PlotArea(width, height);
  const Range time = TimeRange(series);
  const Range volts = VoltRange(series);
  // The last column is left() + width() - 1, hence the - 1: with a width of 896, fraction 0 lands
  // on column 80 and fraction 1 on column 975.
  auto x = [&](double t) { return area.left() + Fraction(time, t) * (area.width() - 1); };
  // Rows grow downwards, so volts count up from the bottom: with a height of 472, the low end is
  // row 543 and the high end row 72.
  auto y = [&](double v) { return area.bottom() - Fraction(volts, v) * (area.height() - 1); };

  painter.fillRect(QRect(0, 0, width, height), Qt::white);
  QFont font("DejaVu Sans");
  font.setPixelSize(13);
  painter.setFont(font);
  const QFontMetrics metrics(font);
  painter.setPen(Qt::black);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setRenderHint(QPainter::Antialiasing, false);

  QFont bold = font;
  bold.setBold(true);
  painter.setFont(bold);
  painter.drawText(QPoint(kLeft, 22), title);
  painter.setFont(font);

  // Legend: a swatch and the channel's figures, side by side.
  int legendX = kLeft;
  for (size_t c = 0; c < series.channels.size(); ++c) {
    const Stats stats = StatsOf(series.channels[c].volts);
    const QString text =
        QString("%1   min %2 V   max %3 V   mean %4 V")
            .arg(QString::fromStdString(series.channels[c].name), Number(stats.min, 3),
                 Number(stats.max, 3), Number(stats.mean, 3));
    // The remainder keeps the index inside the two-colour table; the traces below pick their
    // colour the same way, so swatch and trace match.
    painter.fillRect(QRect(legendX, 42, 24, 4), kChannelColours[c % 2]);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(legendX + 32, 49), text);
    legendX += 32 + metrics.horizontalAdvance(text) + 40;
  }

  // Grid and tick labels.
  const Ticks timeTicks = NiceTicks(time.low, time.high, 11);
  // With no usable step the count is 0, and the loop below draws neither lines nor labels for that
  // axis.
  const Ticks voltTicks = NiceTicks(volts.low, volts.high, 9);
  for (int i = 0; i < timeTicks.count; ++i) {
    const int px = static_cast<int>(std::lround(x(timeTicks.At(i))));
    painter.setPen(kGridColour);
    painter.drawLine(px, area.top(), px, area.bottom());
    painter.setPen(Qt::black);
    painter.drawLine(px, area.bottom() + 1, px, area.bottom() + 5);
    const QString label = Number(timeTicks.At(i), timeTicks.decimals);
    painter.drawText(QPoint(px - metrics.horizontalAdvance(label) / 2, area.bottom() + 20), label);
  }
  for (int i = 0; i < voltTicks.count; ++i) {
    const int py = static_cast<int>(std::lround(y(voltTicks.At(i))));
    painter.setPen(kGridColour);
    painter.drawLine(area.left(), py, area.right(), py);
    painter.setPen(Qt::black);
    painter.drawLine(area.left() - 5, py, area.left() - 1, py);
    const QString label = Number(voltTicks.At(i), voltTicks.decimals);
    painter.drawText(
        QPoint(area.left() - 9 - metrics.horizontalAdvance(label), py + metrics.ascent() / 2 - 1),
        label);
  }
  painter.setPen(Qt::black);
  const QString timeLabel = QString::fromUtf8("Time (\xc2\xb5s)");
  painter.drawText(
      QPoint(area.center().x() - metrics.horizontalAdvance(timeLabel) / 2, height - 12), timeLabel);
  // The turn makes text run up the page around the area's middle row. It must be undone before the
  // frame and traces, which use unturned coordinates.
  painter.save();
  painter.translate(18, area.center().y());
  painter.rotate(-90);
  const QString voltLabel = "Voltage (V)";
  painter.drawText(QPoint(-metrics.horizontalAdvance(voltLabel) / 2, 0), voltLabel);
  painter.restore();

  // The frame, then the 0 V line across the whole area.
  painter.setPen(QColor(0x80, 0x80, 0x80));
  // An outline one pixel wide reaches one pixel beyond its rectangle's right() and bottom(), so
  // this frame sits just outside the area on all four sides and hides no trace pixel.
  painter.drawRect(area.adjusted(-1, -1, 0, 0));
  painter.setPen(kZeroLineColour);
  // VoltRange takes in 0 V, so this row lies inside the area even when every sample is positive.
  const int zero = static_cast<int>(std::lround(y(0)));
  painter.drawLine(area.left(), zero, area.right(), zero);

  // One path per channel, in file order.
  painter.setClipRect(area);
  for (size_t c = 0; c < series.channels.size(); ++c) {
    const std::vector<double>& values = series.channels[c].volts;
    QPainterPath path;
    for (size_t i = 0; i < values.size(); ++i) {
      // Relies on timesUs holding a time for each volt value; the index is not checked.
      const QPointF point(x(series.timesUs[i]), y(values[i]));
      if (i == 0)
        path.moveTo(point);
      else
        path.lineTo(point);
    }
    QPen pen(kChannelColours[c % 2], 2);
    // A cosmetic pen stays 2 pixels wide whatever scale the painter has.
    pen.setCosmetic(true);
    painter.setPen(pen);
    // drawPath also fills with the current brush, so one left set by the caller would colour in
    // the trace.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    // A lone sample makes a path of no length: it is shown as its point.
    if (values.size() == 1) painter.drawPoint(QPointF(x(series.timesUs[0]), y(values[0])));
  }
  painter.setClipping(false);
}

}  // namespace plot
