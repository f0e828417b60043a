// voxlet-icon-render SVG OUTDIR SIZE...
// Writes OUTDIR/<SIZE>x<SIZE>/apps/<name>.png for each size, <name> being the
// SVG's file name without its extension: the layout of an icon theme.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: voxlet-icon-render SVG OUTDIR SIZE...\n");
        return 2;
    }
    // No display is needed to draw into an image; a build host may have none.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString svg = QString::fromLocal8Bit(argv[1]);
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "voxlet-icon-render: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString name = QFileInfo(svg).completeBaseName();
    for (int i = 3; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLatin1(argv[i]).toInt(&ok);
        if (!ok || size <= 0 || size > 4096) {
            std::fprintf(stderr, "voxlet-icon-render: not a size: %s\n", argv[i]);
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        if (!QDir().mkpath(folder)) {
            std::fprintf(stderr, "voxlet-icon-render: cannot create %s\n", qPrintable(folder));
            return 1;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        const QString out = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!image.save(out, "PNG")) {
            std::fprintf(stderr, "voxlet-icon-render: cannot write %s\n", qPrintable(out));
            return 1;
        }
    }
    return 0;
}
