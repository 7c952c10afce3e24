/*
 * Counts the pixels of an image near a given colour and returns them as a fraction from 0 to 1.
 */
#pragma once

#include "WidgetRender.h"
#include "design/AppAppearance.h"
#include "design/ThemeColor.h"
#include "design/widgets/WidgetAppearance.h"

#include <QDir>
#include <QImage>
#include <QLayout>
#include <QWidget>

namespace folivo {

// The share of pixels whose colour is close to `color`.
inline double shareOf(const QImage &image, const QColor &color, int tolerance = 12)
{
    qint64 hits = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Each channel is compared alone: at tolerance 12, red 100 accepts 88 to 112.
            if (std::abs(c.red() - color.red()) <= tolerance
                && std::abs(c.green() - color.green()) <= tolerance
                && std::abs(c.blue() - color.blue()) <= tolerance)
                ++hits;
        }
    }
    // An empty image gives 0, as the divisor is at least 1.
    return double(hits) / double(qMax<qint64>(1, qint64(image.width()) * image.height()));
}

} // namespace folivo
