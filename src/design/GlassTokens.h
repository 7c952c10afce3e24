#pragma once

#include "design/ThemeColor.h"

#include <QColor>
#include <QtGlobal>

#include <optional>

namespace folivo {

// Selects the material of the fallback drawing.
enum class LivoGlassThickness { thin, medium, thick };

// What a glass surface looks like. Build one from the defaults and change
// only what differs:  GlassTokens t; t.cornerRadius = 22; ...
struct GlassTokens
{
    qreal cornerRadius = 26;
    std::optional<ThemeColor> tint; // system glass tint; fill of the solid panel
    bool interactive = false; // system glass only
    ThemeColor rimColor = QColor(Qt::white); // rim of the system glass and the solid panel
    double rimOpacity = 0.16;
    qreal rimWidth = 1;
    bool forceMaterial = false; // the solid panel on every system
    bool fixedDark = false; // solid panel keeps the dark sheen and rim in light
    LivoGlassThickness fallbackMaterial = LivoGlassThickness::thin;
    ThemeColor strokeColor = QColor(Qt::white); // fallback hairline in dark appearance
    double strokeOpacity = 0.16;
    qreal strokeWidth = 1;
    ThemeColor fallbackTint = QColor(Qt::black); // fallback tint layer in dark appearance
    double fallbackTintOpacity = 0.18;
    ThemeColor shadowColor = QColor(Qt::black);
    double shadowOpacity = 0.28;
    qreal shadowRadius = 15;
    qreal shadowY = 8;

    ThemeColor resolvedRimColor() const { return rimColor.withOpacity(rimOpacity); }
    ThemeColor resolvedStrokeColor() const { return strokeColor.withOpacity(strokeOpacity); }
    ThemeColor resolvedFallbackTint() const
    {
        return fallbackTint.withOpacity(fallbackTintOpacity);
    }
};

namespace Theme::Glass {
// All defaults.
const GlassTokens &regular();
// Defaults with an opaque grey tint of white level 0.15, forceMaterial and fixedDark.
const GlassTokens &darkSolid();
const GlassTokens &panel(); // a copy of regular()
const GlassTokens &darkPanel(); // a copy of darkSolid()
// A solid card: `tint` as its fill, a rim of 0.12, the solid panel on every
// system; the rest as regular().
GlassTokens solidCard(qreal cornerRadius, const ThemeColor &tint);
// The card of a dialog: a solid card of 22 on surfaceCard.
const GlassTokens &dialogCard();
} // namespace Theme::Glass

} // namespace folivo
