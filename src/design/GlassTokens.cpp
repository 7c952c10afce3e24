/*
 * Builds the named glass presets, each a set of defaults with a few fields changed. The shared
 * ones are function-local statics, created on first use, so one preset can start from another
 * without depending on initialisation order.
 */
#include "design/GlassTokens.h"

#include "design/Theme.h"

namespace folivo {

namespace Theme::Glass {

const GlassTokens &regular()
{
    static const GlassTokens tokens;
    return tokens;
}

const GlassTokens &darkSolid()
{
    static const GlassTokens tokens = [] {
        GlassTokens t;
        t.tint = ThemeColor(QColor::fromRgbF(0.15f, 0.15f, 0.15f));
        t.forceMaterial = true;
        t.fixedDark = true;
        return t;
    }();
    return tokens;
}

const GlassTokens &panel()
{
    // A separate object, so the panel can be given its own values later without changing
    // regular().
    static const GlassTokens tokens = regular();
    return tokens;
}

const GlassTokens &darkPanel()
{
    static const GlassTokens tokens = darkSolid();
    return tokens;
}

// Returned by value because the result depends on the arguments; dialogCard() keeps one such
// result.
GlassTokens solidCard(qreal cornerRadius, const ThemeColor &tint)
{
    GlassTokens t;
    t.cornerRadius = cornerRadius;
    t.tint = tint;
    t.rimOpacity = 0.12;
    t.forceMaterial = true;
    return t;
}

const GlassTokens &dialogCard()
{
    static const GlassTokens tokens = solidCard(22, Theme::Colors::surfaceCard());
    return tokens;
}

} // namespace Theme::Glass

} // namespace folivo
