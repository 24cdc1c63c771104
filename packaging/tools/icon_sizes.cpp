// Writes the application icon at the sizes of the desktop's icon theme:
//   ombrel_icon_sizes ICON.png OUTPUT_DIR NAME SIZE...
// gives OUTPUT_DIR/<size>x<size>/apps/NAME.png for each size, scaled smoothly.
#include <QDir>
#include <QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s ICON.png OUTPUT_DIR NAME SIZE...\n", argv[0]);
        return 2;
    }
    const QImage icon(QString::fromLocal8Bit(argv[1]));
    if (icon.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    for (int i = 4; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0) {
            std::fprintf(stderr, "not a size: %s\n", argv[i]);
            return 2;
        }
        const QString dir = QString("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        const QImage scaled = icon.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!QDir().mkpath(dir) || !scaled.save(dir + "/" + QString::fromLocal8Bit(argv[3]) + ".png", "PNG")) {
            std::fprintf(stderr, "cannot write the %dx%d icon under %s\n", size, size, argv[2]);
            return 1;
        }
    }
    return 0;
}
