#pragma once

#include "design/AppAppearance.h"
#include "design/ThemeColor.h"
#include "design/widgets/WidgetAppearance.h"

#include <QDir>
#include <QImage>
#include <QLayout>
#include <QWidget>

namespace folivo {

// Writes the widget (laid out at its size) as "<name>-<light|dark>.png" in
// the build folder's ui-renders/, at twice the pixel density, and returns
// the image.
inline QImage renderWidget(QWidget *widget, const QString &name, bool dark)
{
    widget->ensurePolished();
    if (widget->layout())
        widget->layout()->activate();
    QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(),
                   QWidget::DrawChildren | QWidget::DrawWindowBackground);
    const QDir out(QStringLiteral(FOLIVO_RENDER_DIR));
    out.mkpath(QStringLiteral("."));
    image.save(
        out.filePath(name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"))));
    return image;
}

// The share of pixels whose colour is close to `color`.
inline double shareOf(const QImage &image, const QColor &color, int tolerance = 12)
{
    qint64 hits = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) <= tolerance
                && std::abs(c.green() - color.green()) <= tolerance
                && std::abs(c.blue() - color.blue()) <= tolerance)
                ++hits;
        }
    }
    return double(hits) / double(qMax<qint64>(1, qint64(image.width()) * image.height()));
}

} // namespace folivo
