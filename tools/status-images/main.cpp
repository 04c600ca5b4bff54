// Draws the settings page's three status images into a folder:
//   status-connected.png           green disc with a check mark   (connected, password accepted)
//   status-password-refused.png    amber disc with an exclamation (connected, password refused)
//   status-not-connected.png       red disc with a cross          (not connected)
// The marks keep the states apart for people who do not tell the colours apart. The images in
// src/ui/Resources were made with this tool:
//   cmake --build build --target cg3-status-images
//   build/bin/cg3-status-images src/ui/Resources
#include <cstdio>

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

namespace {

constexpr int kSize = 64;

enum class Mark { Check, Exclamation, Cross };

QImage draw(QColor base, Mark mark) {
  QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  const QRectF disc(3, 3, kSize - 6, kSize - 6);
  QRadialGradient fill(disc.center() - QPointF(8, 10), kSize * 0.62);
  fill.setColorAt(0.0, base.lighter(135));
  fill.setColorAt(1.0, base.darker(112));
  p.setPen(QPen(base.darker(150), 2.0));
  p.setBrush(fill);
  p.drawEllipse(disc);

  QPen pen(Qt::white, 7.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (mark) {
    case Mark::Check: {
      QPainterPath path;
      path.moveTo(19, 33);
      path.lineTo(28, 42);
      path.lineTo(45, 23);
      p.drawPath(path);
      break;
    }
    case Mark::Exclamation:
      p.drawLine(QPointF(32, 17), QPointF(32, 36));
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(32, 46.5), 4.2, 4.2);
      break;
    case Mark::Cross:
      p.drawLine(QPointF(22, 22), QPointF(42, 42));
      p.drawLine(QPointF(42, 22), QPointF(22, 42));
      break;
  }
  p.end();
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: cg3-status-images <folder>\n");
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  const struct {
    const char* name;
    QColor colour;
    Mark mark;
  } images[] = {
      {"status-connected.png", QColor(0x2e, 0xa0, 0x43), Mark::Check},
      {"status-password-refused.png   ", QColor(0xe8, 0xa3, 0x17), Mark::Exclamation},
      {"status-not-connected.png", QColor(0xd0, 0x33, 0x2b), Mark::Cross},
  };
  for (const auto& image : images) {
    const QString path = folder.filePath(QString::fromLatin1(image.name));
    if (!draw(image.colour, image.mark).save(path, "PNG")) {
      std::fprintf(stderr, "cg3-status-images: cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
