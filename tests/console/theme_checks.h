// What the theme gives a widget as the application shows it: the colour its
// text is drawn in and the colour it paints at a point, read after the
// application's style sheet has polished it.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>

#include "widgets/theme.h"

namespace ombrel::test {

// Sets the console's look on the application, as the main window does.
inline void apply_console_theme() { theme::apply(*qApp); }

inline QColor text_colour(QWidget* widget) {
    widget->ensurePolished();
    return widget->palette().color(widget->foregroundRole());
}

// The colour painted at a point of the widget (its background where no text is).
inline QColor painted_at(QWidget* widget, QPoint point = {1, 1}) {
    widget->ensurePolished();
    const QImage image = widget->grab().toImage();
    return image.pixelColor(point * image.devicePixelRatio());
}

}  // namespace ombrel::test
