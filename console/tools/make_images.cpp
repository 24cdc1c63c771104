// Draws the console's images: the application icon (a rounded tile with the
// shield mark), the header logo (the shield mark alone, on a clear
// background) and the icon as a Windows .ico file (16, 32, 48 and 256
// pixels). They are committed under resources/; run this only to change
// them:  ombrel_make_images resources/
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <vector>

#include "tools/ico_file.h"

namespace {

// The shield outline inside a square of side s at (x, y).
QPainterPath shield_path(qreal x, qreal y, qreal s) {
    QPainterPath p;
    p.moveTo(x + s * 0.50, y + s * 0.04);
    p.cubicTo(x + s * 0.66, y + s * 0.13, x + s * 0.80, y + s * 0.16, x + s * 0.92, y + s * 0.16);
    p.cubicTo(x + s * 0.92, y + s * 0.52, x + s * 0.82, y + s * 0.80, x + s * 0.50, y + s * 0.97);
    p.cubicTo(x + s * 0.18, y + s * 0.80, x + s * 0.08, y + s * 0.52, x + s * 0.08, y + s * 0.16);
    p.cubicTo(x + s * 0.20, y + s * 0.16, x + s * 0.34, y + s * 0.13, x + s * 0.50, y + s * 0.04);
    p.closeSubpath();
    return p;
}

// The umbrella canopy with its scalloped rim, and the handle.
void draw_umbrella(QPainter& g, qreal x, qreal y, qreal s) {
    const qreal cx = x + s * 0.50;
    const qreal top = y + s * 0.26;
    const qreal rim = y + s * 0.50;
    const qreal half = s * 0.27;
    QPainterPath canopy;
    canopy.moveTo(cx - half, rim);
    canopy.cubicTo(cx - half, top + s * 0.02, cx - s * 0.08, top, cx, top);
    canopy.cubicTo(cx + s * 0.08, top, cx + half, top + s * 0.02, cx + half, rim);
    // Three scallops back to the left edge.
    const qreal w = 2 * half / 3;
    for (int i = 0; i < 3; ++i) {
        const qreal right = cx + half - i * w;
        canopy.quadTo(right - w / 2, rim - s * 0.06, right - w, rim);
    }
    canopy.closeSubpath();
    g.setPen(Qt::NoPen);
    g.setBrush(QColor("#ffffff"));
    g.drawPath(canopy);

    QPen handle(QColor("#ffffff"), s * 0.045, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    g.setPen(handle);
    g.setBrush(Qt::NoBrush);
    QPainterPath stick;
    stick.moveTo(cx, rim - s * 0.01);
    stick.lineTo(cx, y + s * 0.70);
    stick.arcTo(QRectF(cx - s * 0.10, y + s * 0.65, s * 0.10, s * 0.10), 0, -180);
    g.drawPath(stick);
}

// The check mark of a passed audit, at the shield's lower right.
void draw_check(QPainter& g, qreal x, qreal y, qreal s) {
    const QPointF centre(x + s * 0.71, y + s * 0.71);
    const qreal r = s * 0.15;
    g.setPen(QPen(QColor("#1b2733"), s * 0.025));
    g.setBrush(QColor("#4caf50"));
    g.drawEllipse(centre, r, r);
    QPen tick(QColor("#ffffff"), s * 0.035, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    g.setPen(tick);
    g.setBrush(Qt::NoBrush);
    QPainterPath p;
    p.moveTo(centre.x() - r * 0.50, centre.y() + r * 0.02);
    p.lineTo(centre.x() - r * 0.12, centre.y() + r * 0.40);
    p.lineTo(centre.x() + r * 0.52, centre.y() - r * 0.38);
    g.drawPath(p);
}

void draw_mark(QPainter& g, qreal x, qreal y, qreal s) {
    const QPainterPath shield = shield_path(x, y, s);
    QLinearGradient fill(QPointF(x, y), QPointF(x + s, y + s));
    fill.setColorAt(0.0, QColor("#2aa4f4"));
    fill.setColorAt(0.55, QColor("#007acc"));
    fill.setColorAt(1.0, QColor("#004e86"));
    g.setPen(QPen(QColor("#e8f4fd"), s * 0.03, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    g.setBrush(fill);
    g.drawPath(shield);
    // A soft highlight across the upper left half.
    g.save();
    g.setClipPath(shield);
    QRadialGradient shine(QPointF(x + s * 0.30, y + s * 0.15), s * 0.6);
    shine.setColorAt(0.0, QColor(255, 255, 255, 70));
    shine.setColorAt(1.0, QColor(255, 255, 255, 0));
    g.setPen(Qt::NoPen);
    g.setBrush(shine);
    g.drawRect(QRectF(x, y, s, s));
    g.restore();
    draw_umbrella(g, x, y, s);
    draw_check(g, x, y, s);
}

QImage make_icon(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QLinearGradient tile(QPointF(0, 0), QPointF(0, s));
    tile.setColorAt(0.0, QColor("#3c3f41"));
    tile.setColorAt(1.0, QColor("#1e1f20"));
    g.setPen(Qt::NoPen);
    g.setBrush(tile);
    g.drawRoundedRect(QRectF(s * 0.02, s * 0.02, s * 0.96, s * 0.96), s * 0.20, s * 0.20);
    draw_mark(g, s * 0.12, s * 0.10, s * 0.76);
    return img;
}

QImage make_logo(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    draw_mark(g, size * 0.02, size * 0.01, size * 0.96);
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // The Windows icon holds the icon at the sizes the shell shows.
    std::vector<QImage> sizes;
    for (const int size : {16, 32, 48, 256})
        sizes.push_back(make_icon(size));
    const QByteArray ico = ombrel::ico_file(sizes);
    QFile ico_out(folder + "/ombrelauditicon.ico");
    const bool ok = make_icon(256).save(folder + "/ombrelauditicon.png", "PNG") &&
                    make_logo(200).save(folder + "/ombrelapplogo.png", "PNG") && !ico.isEmpty() &&
                    ico_out.open(QIODevice::WriteOnly) && ico_out.write(ico) == ico.size() && ico_out.flush();
    if (!ok)
        std::fprintf(stderr, "could not write the images\n");
    return ok ? 0 : 1;
}
