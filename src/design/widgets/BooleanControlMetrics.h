#pragma once

#include "design/AppearanceManager.h"

#include <QtGlobal>

namespace folivo {

// Sizes shared by the Boolean controls, in points.
namespace BooleanControlMetrics {
inline constexpr qreal rowMinHeight = 56;
inline constexpr qreal controlWidth = 44;
inline constexpr qreal selectionSize = 28;
} // namespace BooleanControlMetrics

// A metric that follows the desktop's text size (the body and caption text
// styles scale alike here).
inline qreal scaledMetric(qreal base, const AppearanceManager &appearance)
{
    return base * appearance.textScale();
}

} // namespace folivo
