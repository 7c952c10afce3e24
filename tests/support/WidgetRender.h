#pragma once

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

} // namespace folivo
