#pragma once

#include "design/ThemeColor.h"

#include <QEasingCurve>
#include <QFont>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

class AppearanceManager;
class ThemeManager;

// The design tokens every view draws with. Skin-bound colours read the
// current skin of the ThemeManager given; every other token is fixed. Reading themes are in
// ThemeReading.h, glass token sets in GlassTokens.h.
namespace Theme {

namespace Colors {
// Skin-bound (built anew on each read).
ThemeColor background(const ThemeManager &themes);
ThemeColor canvas(const ThemeManager &themes);
ThemeColor surface(const ThemeManager &themes);
ThemeColor textPrimary(const ThemeManager &themes);
ThemeColor accent(const ThemeManager &themes);
ThemeColor onAccent(const ThemeManager &themes);
ThemeColor accentMuted(const ThemeManager &themes);
ThemeColor accentSoft(const ThemeManager &themes);
ThemeColor accentStrong(const ThemeManager &themes);
ThemeColor accentDeep(const ThemeManager &themes);
ThemeColor readInk(const ThemeManager &themes);

// Fixed dynamic tokens.
const ThemeColor &textSecondary();
const ThemeColor &textFaint();
const ThemeColor &surfaceElevated();
const ThemeColor &surfaceCard();
const ThemeColor &surfaceGrouped();
const ThemeColor &surfaceSunken();
const ThemeColor &surfaceDeep();
const ThemeColor &surfaceMuted();
const ThemeColor &windowBackground();
const ThemeColor &separator();
const ThemeColor &separatorSoft();
const ThemeColor &borderStrong();
const ThemeColor &borderMuted();
const ThemeColor &overlaySubtle();
const ThemeColor &overlay();
const ThemeColor &overlayStrong();

// Adaptive tokens (with increased-contrast entries).
const ThemeColor &textTertiary();
const ThemeColor &stroke();
const ThemeColor &strokeSoft();
const ThemeColor &strokeStrong();
const ThemeColor &strokeFocus();

// Constant tokens.
const ThemeColor &onMedia();
const ThemeColor &clear();

// Colour families: base, light and deep tones (fixed sRGB) and a tint
// (dynamic, for tinted backgrounds).
const ThemeColor &green();
const ThemeColor &greenDeep();
const ThemeColor &greenTint();
const ThemeColor &blue();
const ThemeColor &blueTint();
const ThemeColor &red();
const ThemeColor &redTint();

// Semantic tokens on the families.
const ThemeColor &brand();
const ThemeColor &brandDeep();
const ThemeColor &info();
const ThemeColor &highlight();
const ThemeColor &orangeAdaptive();
const ThemeColor &warning();
const ThemeColor &danger();
const ThemeColor &paperLightSunken();
const ThemeColor &paperDarkRaised();
} // namespace Colors

namespace CornerRadius {
inline constexpr qreal pill = 999;
inline constexpr qreal small = 8;
inline constexpr qreal large = 16;
inline constexpr qreal button = 8;
inline constexpr qreal field = 8;
inline constexpr qreal card = 16;
inline constexpr qreal sheet = 16;
} // namespace CornerRadius

namespace Spacing {
inline constexpr qreal xxs = 4;
inline constexpr qreal xs = 8;
inline constexpr qreal sm = 12;
inline constexpr qreal md = 16;
inline constexpr qreal lg = 20;
inline constexpr qreal xl = 28;
inline constexpr qreal xxl = 40;
} // namespace Spacing

namespace FontSize {
inline constexpr qreal display = 34;
inline constexpr qreal title = 26;
inline constexpr qreal heading = 20;
inline constexpr qreal body = 15;
inline constexpr qreal bodyLarge = 20;
inline constexpr qreal caption = 12;
inline constexpr qreal micro = 11;
} // namespace FontSize

namespace FontWeight {
inline constexpr QFont::Weight regular = QFont::Normal;
inline constexpr QFont::Weight medium = QFont::Medium;
inline constexpr QFont::Weight semibold = QFont::DemiBold;
inline constexpr QFont::Weight bold = QFont::Bold;
inline constexpr QFont::Weight heavy = QFont::ExtraBold;
} // namespace FontWeight

namespace Typography {
// The system font of `size` points (one point is one device-independent
// pixel, as in every metric of the design) at `weight`, in the serif design
// when `serif` is true.
QFont font(qreal size, QFont::Weight weight = FontWeight::regular, bool serif = false);
QFont display();
QFont title();
QFont heading();
QFont body();
QFont caption();
QFont micro();
// The reading font (ThemeReading.cpp): Literata, then LXGW WenKai Lite, then
// the serif system face for characters neither has.
QFont readingFont(qreal size);

// The faces that stand in for the platform's system fonts, in fallback order.
QStringList systemFamilies();
QStringList serifFamilies();
} // namespace Typography

namespace Animation {
struct Curve
{
    int durationMs;
    QEasingCurve easing;
};
// Ease-out over 0.18 s.
Curve quick();
// Ease-in-out over 0.28 s.
Curve standard();
// A spring of response 0.42 s, damping fraction 0.8, blend duration 0,
// as an easing curve over the time the spring takes to settle.
struct Spring
{
    double response = 0.42;
    double dampingFraction = 0.8;
    double blendDuration = 0;
};
Spring springParameters();
Curve spring();
// The ease-out of 0.12 s that hover and dialog transitions use.
Curve hover();
// A curve's duration, or 0 while the desktop asks for reduced motion.
int effectiveDuration(const Curve &curve, const AppearanceManager &appearance);
} // namespace Animation

namespace Icons {
inline constexpr const char *copy = "lucide_copy";
inline constexpr const char *edit = "lucide_pencil";
inline constexpr const char *thumbsUp = "lucide_thumbs-up";
inline constexpr const char *thumbsUpFilled = "lucide_thumbs-up";
inline constexpr const char *thumbsDown = "lucide_thumbs-down";
inline constexpr const char *thumbsDownFilled = "lucide_thumbs-down";
inline constexpr const char *retry = "lucide_rotate-cw";
inline constexpr const char *clear = "lucide_x-circle";
inline constexpr const char *add = "lucide_plus";
inline constexpr const char *history = "lucide_history";

inline constexpr qreal size = 13;
inline constexpr QFont::Weight weight = QFont::Normal;
QFont font();
// The two 8-point metrics: the side of a badge glyph laid over another icon,
// and the gap between an inline icon and its text.
inline constexpr qreal badgeSize = 8;
inline constexpr qreal inlineSpacing = 8;

// The 73 pairs from platform symbol names to asset names.
const QHash<QString, QString> &symbolMap();
// The asset an icon view draws for `symbol`: the mapped name, else the
// symbol itself when it begins with "lucide_"; none for any other symbol,
// which is drawn as a platform symbol (IconLibrary).
std::optional<QString> assetName(const QString &symbol);
} // namespace Icons

} // namespace Theme

} // namespace folivo
