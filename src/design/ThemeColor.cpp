/*
 * Turns stored colour values into the QColor to paint with. Hex text is trimmed and scanned, and
 * its length then decides how the bits split into channels. Fixed and dynamic colours are parsed
 * before they are stored, whereas adaptive entries stay text until resolve() picks one for the
 * given appearance. An opacity gathered through withOpacity() travels with each copy and is
 * applied last, whichever kind was resolved.
 */
#include "design/ThemeColor.h"

#include "design/AppearanceManager.h"

#include <algorithm>

namespace folivo {

namespace {

bool isAlphanumeric(QChar c) { return c.isLetterOrNumber(); }

// The platform scanner's reading of a hexadecimal number: optional 0x/0X,
// then hex digits up to the first other character. No digit gives 0.
quint64 scanHex(QStringView text)
{
    qsizetype i = 0;
    if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
        i = 2;
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            break;
        // Each digit shifts the earlier ones up by four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
        value = (value << 4) | quint64(digit); // wraps like an unsigned 64-bit scan of long text
    }
    return value;
}

} // namespace

ThemeColor::ThemeColor()
    : m_dark(QColor(0, 0, 0, 0))
    , m_light(QColor(0, 0, 0, 0))
{
}

ThemeColor::ThemeColor(const QColor &fixed)
    : m_dark(fixed)
    , m_light(fixed)
{
}

QColor ThemeColor::hex(QStringView text)
{
    // Trimming comes before the length is taken, so "#708357" counts as six characters and gets
    // the RRGGBB layout.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && !isAlphanumeric(text[start]))
        ++start;
    while (end > start && !isAlphanumeric(text[end - 1]))
        --end;
    const QStringView trimmed = text.mid(start, end - start);
    const quint64 v = scanHex(trimmed);

    int a = 255, r = 0, g = 0, b = 0;
    switch (trimmed.size()) {
    case 8:
        // "80FF0000" gives alpha 128 and red 255; the shorter layouts keep alpha at 255.
        a = int((v >> 24) & 0xFF);
        r = int((v >> 16) & 0xFF);
        g = int((v >> 8) & 0xFF);
        b = int(v & 0xFF);
        break;
    case 6:
        r = int((v >> 16) & 0xFF);
        g = int((v >> 8) & 0xFF);
        b = int(v & 0xFF);
        break;
    case 3:
        // Times 17 repeats the digit, so F reaches the full 255: "F80" becomes 255, 136, 0.
        r = int((v >> 8) & 0xF) * 17;
        g = int((v >> 4) & 0xF) * 17;
        b = int(v & 0xF) * 17;
        break;
    // The length alone decides: "12345" scans to a number but still ends as opaque black.
    default:
        break;
    }
    return QColor(r, g, b, a);
}

ThemeColor ThemeColor::dynamic(QStringView darkHex, QStringView lightHex)
{
    return dynamicColors(hex(darkHex), hex(lightHex));
}

ThemeColor ThemeColor::dynamicColors(const QColor &dark, const QColor &light)
{
    ThemeColor c;
    c.m_kind = Kind::Dynamic;
    c.m_dark = dark;
    c.m_light = light;
    return c;
}

ThemeColor ThemeColor::adaptive(const Entry &dark, const std::optional<Entry> &darkMoreContrast,
                                const Entry &light, const std::optional<Entry> &lightMoreContrast)
{
    ThemeColor c;
    c.m_kind = Kind::Adaptive;
    c.m_adDark = dark;
    c.m_adDarkMore = darkMoreContrast;
    c.m_adLight = light;
    c.m_adLightMore = lightMoreContrast;
    return c;
}

ThemeColor ThemeColor::withOpacity(double opacity) const
{
    ThemeColor c = *this;
    // Factors multiply, so 0.5 applied twice gives 0.25. The clamp means a call can lower the
    // opacity but never raise it.
    c.m_opacity *= std::clamp(opacity, 0.0, 1.0);
    return c;
}

QColor ThemeColor::resolve(const Appearance &appearance) const
{
    QColor out;
    switch (m_kind) {
    case Kind::Fixed:
        // The constructors give both members the same value, so either would do here.
        out = m_light;
        break;
    case Kind::Dynamic:
        out = appearance.dark ? m_dark : m_light;
        break;
    case Kind::Adaptive: {
        const Entry *e;
        // A missing increased-contrast entry falls back to the plain entry of the same scheme,
        // never to the other scheme.
        if (appearance.dark)
            e = (appearance.increaseContrast && m_adDarkMore) ? &*m_adDarkMore : &m_adDark;
        else
            e = (appearance.increaseContrast && m_adLightMore) ? &*m_adLightMore : &m_adLight;
        out = hex(e->hex);
        // Replaces whatever alpha the text carried: "80FF0000" with opacity 1 comes out opaque.
        out.setAlphaF(float(std::clamp(e->opacity, 0.0, 1.0)));
        break;
    }
    }
    if (m_opacity < 1.0)
        out.setAlphaF(float(out.alphaF() * m_opacity));
    return out;
}

} // namespace folivo
