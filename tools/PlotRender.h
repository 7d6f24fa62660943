// The picture capture-plot draws: each channel against time over a grid, axes in microseconds
// and volts, the 0 V line and a legend of each channel's minimum, maximum and mean.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include "tools/PlotData.h"

class QPainter;

namespace plot {

inline constexpr int kWidth = 1000;
inline constexpr int kHeight = 600;

// Traces are drawn without smoothing, so each pixel of a trace is exactly its channel's colour.
inline const QColor kChannelColours[] = {QColor(0xc8, 0x96, 0x00), QColor(0x00, 0x50, 0xc8)};
inline const QColor kZeroLineColour = QColor(0, 0, 0);
inline const QColor kGridColour = QColor(0xdc, 0xdc, 0xdc);

// Where the traces go inside a picture of the given size.
QRect PlotArea(int width, int height);

// Paints the whole picture: title, legend, grid, axes and one path per channel.
void PaintPlot(QPainter& painter, int width, int height, const Series& series,
               const QString& title);

}  // namespace plot
