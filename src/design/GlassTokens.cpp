#include "design/GlassTokens.h"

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
    static const GlassTokens tokens = regular();
    return tokens;
}

const GlassTokens &darkPanel()
{
    static const GlassTokens tokens = darkSolid();
    return tokens;
}

} // namespace Theme::Glass

} // namespace folivo
