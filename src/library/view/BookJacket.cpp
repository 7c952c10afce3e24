/*
 * Turns a book's id, tone, title and author into a drawn cover. The colours come from the tone or
 * from a hash of the id, and metrics derives the lengths from the width of the target rectangle.
 * paint fills the background and the spine, then takes fonts, broken lines and an origin from
 * layoutText and draws them as given, without fitting anything again. layoutText relies on
 * fittedTitleSize and fitLines, which share one way of breaking lines, so a size is tested with
 * the same breaking it is drawn with. Nothing is kept between calls except the constant palette.
 */
#include "library/view/BookJacket.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace folivo {

const QStringList &BookJacket::palette()
{
    // The order matters: colors indexes this list by hash, so moving an entry gives books another
    // tone, and adding or removing one means changing the 6u there as well.
    static const QStringList tones { QStringLiteral("#8A281F"), QStringLiteral("#4C5A3A"),
                                     QStringLiteral("#33485C"), QStringLiteral("#463F5C"),
                                     QStringLiteral("#7A5228"), QStringLiteral("#5E3E30") };
    return tones;
}

// The value has to stay the same for a given id, because it decides the book's tone on every draw.
// For "ab" it is 97 * 31 + 98 = 3105, and 3105 % 6 = 3 picks the fourth tone.
quint32 BookJacket::idHash(const QString &id)
{
    quint32 h = 0;
    for (const QChar unit : id)
        h = h * 31u + unit.unicode();
    return h;
}

// Trims both ends up to the first letter or digit, so "#8A281F" gives (138, 40, 31). Text made
// only of punctuation trims to nothing and fails the length check, and a letter beyond F makes
// toUInt report failure.
std::optional<QColor> BookJacket::parseTone(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && !text.at(start).isLetterOrNumber())
        ++start;
    while (end > start && !text.at(end - 1).isLetterOrNumber())
        --end;
    const QString hex = text.mid(start, end - start);
    if (hex.size() != 6 && hex.size() != 3)
        return std::nullopt;
    bool ok = false;
    const uint value = hex.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    if (hex.size() == 6)
        return QColor((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
    // Multiplying by 17 repeats a hex digit, as 0xf * 17 = 255 does: "a3c" becomes (170, 51, 204).
    return QColor(((value >> 8) & 0xf) * 17, ((value >> 4) & 0xf) * 17, (value & 0xf) * 17);
}

BookJacket::Colors BookJacket::colors(const QString &id, const std::optional<QString> &tone)
{
    // The remainder is taken while the hash is still unsigned, so the index stays within 0 to 5
    // even for hashes too large for an int.
    const QString text = tone ? *tone : palette().at(int(idHash(id) % 6u));
    const QColor base = parseTone(text).value_or(QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    const float r = base.redF();
    const float g = base.greenF();
    const float b = base.blueF();
    Colors out;
    out.base = base;
    out.highlight = QColor::fromRgbF(0.9f * r, 0.9f * g, 0.9f * b);
    // The added constants are 0.45 * 11 / 255 and 0.45 * 13 / 255. A base red of 138 gives about
    // 124 in the highlight and 81 here.
    out.shade
        = QColor::fromRgbF(0.55f * r + 0.019411764705882354f, 0.55f * g + 0.019411764705882354f,
                           0.55f * b + 0.022941176470588236f);
    return out;
}

// Only the width counts; the height never changes a length. At 55 wide the scale is 0.5, which
// gives an 11 pixel title, a 6 pixel author and side padding of 7.5. The gap and the paddings have
// no minimum of their own, only that of the scale.
BookJacket::Metrics BookJacket::metrics(const QSizeF &size)
{
    Metrics m;
    m.scale = std::max(size.width() / 110.0, 0.1);
    const qreal s = m.scale;
    m.titleSize = std::max(22 * s, 6.0);
    m.authorSize = std::max(12 * s, 5.0);
    m.spineWidth = std::max(6 * s, 2.0);
    m.ruleWidth = std::max(24 * s, 8.0);
    m.ruleHeight = std::max(2 * s, 1.0);
    m.ruleGap = 11 * s;
    m.paddingTop = 20 * s;
    m.paddingSide = 15 * s;
    m.paddingBottom = 30 * s;
    return m;
}

QFont BookJacket::titleFont(qreal pixelSize)
{
    QFont font(QStringLiteral("Literata"));
    font.setStyleHint(QFont::Serif);
    // Pixel sizes are whole numbers of at least 1, so two sizes that round alike give the same
    // font.
    font.setPixelSize(std::max(1, qRound(pixelSize)));
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont BookJacket::authorFont(qreal pixelSize)
{
    QFont font;
    font.setPixelSize(std::max(1, qRound(pixelSize)));
    font.setWeight(QFont::Medium);
    return font;
}

QStringList BookJacket::fitLines(const QString &text, const QFont &font, qreal width, int maxLines)
{
    if (text.isEmpty() || maxLines <= 0)
        return { QString() };
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A jacket narrower than its paddings gives a negative width, so the line is laid out at 1
        // or more.
        line.setLineWidth(std::max(width, 1.0));
        // The layout is only asked where this line starts. Everything from there on is elided as
        // one string, so with three lines allowed, a text needing five keeps two whole lines and a
        // shortened third. With one line allowed, the whole text is elided.
        if (lines.size() == maxLines - 1) {
            // The last line takes the rest of the text, elided to the width.
            const QString rest = text.mid(line.textStart()).simplified();
            lines.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

// Returns the size unchanged when every word already fits or the title has no words. Otherwise it
// may return the lower bound without the longest word fitting, and fitLines then breaks inside
// that word.
qreal BookJacket::fittedTitleSize(const QString &title, qreal size, qreal width)
{
    const QStringList words = title.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A word fits when the line breaking keeps it on one line.
    const auto fitsAt = [&words, width](qreal pixelSize) {
        // Two lines are allowed so that a word that breaks shows up as a second line; with one, it
        // would be elided and seem to fit.
        const QFont font = titleFont(pixelSize);
        for (const QString &word : words)
            if (fitLines(word, font, width, 2).size() > 1)
                return false;
        return true;
    };
    if (words.isEmpty() || fitsAt(size))
        return size;
    // From the estimate by the widest word, a pixel at a time (glyph widths
    // do not scale exactly with the size).
    qreal longest = 0;
    const QFontMetricsF fm(titleFont(size));
    for (const QString &word : words)
        longest = std::max(longest, fm.horizontalAdvance(word));
    // Small jackets (list rows) go below 6 pixels rather than split a word.
    const qreal floor = std::max(4.0, std::ceil(size * 0.4));
    // Starts at least a pixel below the size that has just failed. For size 22, width 80 and a
    // longest word of 100, the estimate is floor(17.6) = 17, and the loop may go down to ceil(8.8)
    // = 9.
    qreal fitted
        = std::max(floor, std::min(std::floor(size) - 1, std::floor(size * width / longest)));
    while (fitted > floor && !fitsAt(fitted))
        fitted -= 1;
    return fitted;
}

BookJacket::TextLayout BookJacket::layoutText(const QRectF &rect, const QString &title,
                                              const QString &author)
{
    const Metrics m = metrics(rect.size());
    const qreal width = rect.width() - 2 * m.paddingSide;
    const QRectF box = rect.adjusted(m.paddingSide, m.paddingTop, -m.paddingSide, -m.paddingBottom);
    TextLayout out;
    out.authorFont = authorFont(m.authorSize);
    out.authorLineHeight = QFontMetricsF(out.authorFont).lineSpacing();
    // The author is broken first, because the height tests for the title below already include
    // these lines.
    if (!author.isEmpty())
        out.authorLines = fitLines(author, out.authorFont, width, 2);
    const auto authorHeight = [&out, &m] {
        return out.authorLines.isEmpty()
            ? 0.0
            : 2 * m.ruleGap + m.ruleHeight + out.authorLines.size() * out.authorLineHeight;
    };
    const auto blockHeight = [&out, &authorHeight] {
        return out.titleLines.size() * out.titleLineHeight + authorHeight();
    };
    // Font, line height and lines are replaced together, so blockHeight measures the title as it
    // will be drawn.
    const auto setTitle = [&out, &title, width](qreal size, int maxLines) {
        out.titleFont = titleFont(size);
        out.titleLineHeight = QFontMetricsF(out.titleFont).lineSpacing();
        out.titleLines = fitLines(title, out.titleFont, width, maxLines);
    };

    // A long title shrinks first, a pixel at a time...
    const qreal fitted = fittedTitleSize(title, m.titleSize, width);
    // A fitted size of 22 may shrink to 16. At 6 or less the bound equals the fitted size, so
    // small jackets skip the shrinking and go straight to dropping lines.
    const qreal smallest = std::max(std::min(fitted, 6.0), std::floor(fitted * 0.75));
    qreal size = fitted;
    setTitle(size, 3);
    while (blockHeight() > box.height() && size - 1 >= smallest) {
        size -= 1;
        setTitle(size, 3);
    }
    // ...then gives up lines, the last one ending in an ellipsis...
    for (int lines = int(out.titleLines.size()) - 1; blockHeight() > box.height() && lines >= 1;
         --lines)
        setTitle(size, lines);
    // ...and a two-line author keeps its first line.
    if (blockHeight() > box.height() && out.authorLines.size() > 1)
        out.authorLines = fitLines(author, out.authorFont, width, 1);

    out.height = blockHeight();
    // The block sits in the middle of the padded box; one taller than the
    // box (the smallest jackets) keeps its foot, with the author, inside the jacket.
    qreal top = box.top() + std::max(0.0, (box.height() - out.height) / 2);
    // On a 110 by 165 jacket the padded box starts at 20 and is 115 high. A block of 50 starts at
    // 52.5; one of 150 would end at 170, so it moves up to 15.
    if (top + out.height > rect.bottom())
        top = rect.bottom() - out.height;
    out.origin = QPointF(box.left(), top);
    return out;
}

void BookJacket::paint(QPainter &painter, const QRectF &rect, const QString &title,
                       const QString &author, const Colors &colors)
{
    painter.save();
    // Intersecting keeps any clip the caller has set, and text that is too tall or wide stays
    // inside the jacket.
    painter.setClipRect(rect, Qt::IntersectClip);
    QLinearGradient body(rect.topRight(), rect.bottomLeft());
    body.setColorAt(0, colors.highlight);
    body.setColorAt(1, colors.shade);
    painter.fillRect(rect, body);

    const Metrics m = metrics(rect.size());
    const QRectF spine(rect.left(), rect.top(), m.spineWidth, rect.height());
    QLinearGradient spineShade(spine.topLeft(), spine.topRight());
    spineShade.setColorAt(0, QColor(0, 0, 0, qRound(0.36 * 255)));
    spineShade.setColorAt(1, Qt::transparent);
    painter.fillRect(spine, spineShade);

    const TextLayout text = layoutText(rect, title, author);
    const QFontMetricsF tm(text.titleFont);
    const QFontMetricsF am(text.authorFont);
    qreal y = text.origin.y();
    const qreal x = text.origin.x();

    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(text.titleFont);
    const QPointF shadowOffset(0, std::max(m.scale, 0.5));
    for (const QString &line : text.titleLines) {
        // drawText takes the baseline, while y runs along the top of each line, hence the ascent.
        const qreal baseline = y + tm.ascent();
        painter.setPen(QColor(0, 0, 0, qRound(0.3 * 255)));
        painter.drawText(QPointF(x, baseline) + shadowOffset, line);
        painter.setPen(Qt::white);
        painter.drawText(QPointF(x, baseline), line);
        y += text.titleLineHeight;
    }
    if (!text.authorLines.isEmpty()) {
        // These steps add up to authorHeight in layoutText; changing a gap in one place only would
        // put the block off centre.
        y += m.ruleGap;
        painter.fillRect(QRectF(x, y, m.ruleWidth, m.ruleHeight), QColor(255, 255, 255, 128));
        y += m.ruleHeight + m.ruleGap;
        painter.setFont(text.authorFont);
        painter.setPen(QColor(255, 255, 255, qRound(0.8 * 255)));
        for (const QString &line : text.authorLines) {
            painter.drawText(QPointF(x, y + am.ascent()), line);
            y += text.authorLineHeight;
        }
    }
    painter.restore();
}

} // namespace folivo
