// Writes the program's icon for desktops, from the same drawings the window uses: PNG at
// 32 x 32 and 16 x 16, and the 32 x 32 drawing as SVG, square for square, for the scalable size.
// Usage: icon-export DIR   (writes DIR/32x32.png, DIR/16x16.png, DIR/scalable.svg)
#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>
#include <cstdio>

#include "IconImages.inc"

namespace {

bool WriteSvg(const QImage& image, const QString& path) {
  QString svg = QString(
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                    "viewBox=\"0 0 %1 %2\" shape-rendering=\"crispEdges\">\n")
                    .arg(image.width())
                    .arg(image.height());
  // One rectangle for each run of a colour along a row.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width();) {
      const QColor colour = image.pixelColor(x, y);
      int end = x + 1;
      while (end < image.width() && image.pixelColor(end, y) == colour) ++end;
      if (colour.alpha() != 0)
        svg += QString("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"1\" fill=\"%4\"/>\n")
                   .arg(x)
                   .arg(y)
                   .arg(end - x)
                   .arg(colour.name());
      x = end;
    }
  }
  svg += "</svg>\n";
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(svg.toUtf8()) == svg.toUtf8().size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: icon-export DIR\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  const QImage big(kIcon32), small(kIcon16);
  if (big.size() != QSize(32, 32) || small.size() != QSize(16, 16)) {
    std::fprintf(stderr, "icon-export: the icon drawings do not decode\n");
    return 1;
  }
  if (!big.save(dir + "/32x32.png", "PNG") || !small.save(dir + "/16x16.png", "PNG") ||
      !WriteSvg(big, dir + "/scalable.svg")) {
    std::fprintf(stderr, "icon-export: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
