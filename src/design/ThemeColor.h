#pragma once

#include <QColor>
#include <QString>
#include <QStringView>

#include <optional>

namespace folivo {

// The appearance a colour is resolved against: the light or the dark scheme,
// and whether the desktop asks for increased contrast.
struct Appearance
{
    bool dark = false;
    bool increaseContrast = false;

    static Appearance light() { return { false, false }; }
    static Appearance darkScheme() { return { true, false }; }
    bool operator==(const Appearance &) const = default;
};

// A colour of the design system. It is either fixed (one sRGB value), dynamic
// (a dark and a light value) or adaptive (dark and light entries, each with an
// optional increased-contrast variant). It is resolved to a concrete QColor
// each time it is drawn, so a change of appearance shows on the next paint.
class ThemeColor
{
public:
    // One entry of an adaptive colour: a hex string and the opacity that
    // replaces the parsed alpha.
    struct Entry
    {
        QString hex;
        double opacity = 1.0;
    };

    enum class Kind { Fixed, Dynamic, Adaptive };

    // Fully transparent black (the "clear" colour).
    ThemeColor();
    ThemeColor(const QColor &fixed); // NOLINT: a plain colour is a theme colour

    // Parses a hex string: surrounding characters that are not letters or
    // digits are trimmed; the rest is scanned as a hexadecimal number (an
    // optional 0x/0X prefix, stopping at the first non-hex digit, 0 when
    // nothing can be read); its length picks the layout: 8 = AARRGGBB,
    // 6 = RRGGBB, 3 = RGB (each digit times 17), anything else opaque black.
    // Never fails.
    static QColor hex(QStringView text);
    static ThemeColor fromHex(QStringView text) { return ThemeColor(hex(text)); }
    // Dark value first, light value second; both parsed once, here.
    static ThemeColor dynamic(QStringView darkHex, QStringView lightHex);
    static ThemeColor dynamicColors(const QColor &dark, const QColor &light);
    // Entries kept as given and parsed at each resolution.
    static ThemeColor adaptive(const Entry &dark, const std::optional<Entry> &darkMoreContrast,
                               const Entry &light, const std::optional<Entry> &lightMoreContrast);

    // The same colour with its alpha multiplied by `opacity` (0...1) on
    // resolution, as a view colour's opacity modifier does.
    ThemeColor withOpacity(double opacity) const;

    QColor resolve(const Appearance &appearance) const;

    Kind kind() const { return m_kind; }

private:
    Kind m_kind = Kind::Fixed;
    QColor m_dark;
    QColor m_light;
    Entry m_adDark;
    std::optional<Entry> m_adDarkMore;
    Entry m_adLight;
    std::optional<Entry> m_adLightMore;
    double m_opacity = 1.0;
};

} // namespace folivo
