// Renders an SVG picture into a square PNG of a given size: the program's
// icon for icon themes that want bitmaps beside the scalable one.
//
//   pelora-iconrender SVG SIZE PNG
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QTextStream>

namespace {
// Larger than any size an icon theme asks for, small enough that a typo
// cannot ask for gigabytes.
constexpr int kMaxSize = 1024;
}  // namespace

int main(int argc, char* argv[]) {
    // No QGuiApplication: the build may run without a display, and an icon
    // has no text that would need the font database.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        QTextStream(stderr) << "usage: pelora-iconrender SVG SIZE PNG\n";
        return 2;
    }
    bool isNumber = false;
    const int size = args[2].toInt(&isNumber);
    if (!isNumber || size < 1 || size > kMaxSize) {
        QTextStream(stderr) << "size must be 1 to " << kMaxSize << ": " << args[2] << '\n';
        return 2;
    }
    QSvgRenderer svg(args[1]);
    if (!svg.isValid()) {
        QTextStream(stderr) << "cannot read the SVG picture " << args[1] << '\n';
        return 1;
    }
    // A picture that is not square is centred rather than stretched.
    svg.setAspectRatioMode(Qt::KeepAspectRatio);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        svg.render(&painter, QRectF(0, 0, size, size));
    }
    // Written aside and renamed: a failed run leaves no cut file that the
    // build would take as up to date.
    QSaveFile file(args[3]);
    if (!file.open(QIODevice::WriteOnly) ||
        !image.convertToFormat(QImage::Format_ARGB32).save(&file, "PNG") || !file.commit()) {
        QTextStream(stderr) << "cannot write " << args[3] << '\n';
        return 1;
    }
    return 0;
}
