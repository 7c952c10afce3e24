#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

class QPainter;

namespace folivo {

// The generated jacket of a book without a cover image: a two-colour
// gradient in the book's tone, a spine shade, the title and the author.
namespace BookJacket {

struct Colors
{
    QColor base;
    QColor highlight; // every channel 0.9 of the base
    QColor shade; // the base mixed 45 % toward the near-black (11, 11, 13)
};

// Everything measured from the size the jacket is drawn at.
struct Metrics
{
    qreal scale = 0.1; // width / 110, at least 0.1
    qreal titleSize = 6; // 22 x scale, at least 6
    qreal authorSize = 5; // 12 x scale, at least 5
    qreal spineWidth = 2; // 6 x scale, at least 2
    qreal ruleWidth = 8; // 24 x scale, at least 8
    qreal ruleHeight = 1; // 2 x scale, at least 1
    qreal ruleGap = 0; // 11 x scale above and below the rule
    qreal paddingTop = 0; // 20 x scale
    qreal paddingSide = 0; // 15 x scale
    qreal paddingBottom = 0; // 30 x scale
};

// The six tones a book without its own tone gets one of.
const QStringList &palette();
// h = h * 31 + u over the id's UTF-16 units, wrapping at 32 bits.
quint32 idHash(const QString &id);
// Six or three hex digits (an optional "#" and other trimmed punctuation);
// nothing for any other length.
std::optional<QColor> parseTone(const QString &text);
// The tone, else the palette entry of the id's hash; an unreadable tone is mid grey.
Colors colors(const QString &id, const std::optional<QString> &tone);
Metrics metrics(const QSizeF &size);

QFont titleFont(qreal pixelSize);
QFont authorFont(qreal pixelSize);
// `text` broken into at most `maxLines` lines of `width`; the last line
// ends in an ellipsis when the text goes on. An empty text is one empty line.
QStringList fitLines(const QString &text, const QFont &font, qreal width, int maxLines);
// The title's pixel size: `size`, made smaller (down to 0.4 of it, never
// below 6) until the longest word fits the width, so words are not split.
qreal fittedTitleSize(const QString &title, qreal size, qreal width);

// The text block of a jacket drawn in `rect`: the title (at most three
// lines), then the rule and the author (at most two lines). The author
// always shows: when the block is taller than the padded box, the title
// shrinks (to three quarters of its size), then gives up lines (ending in
// an ellipsis), and a two-line author keeps its first line.
struct TextLayout
{
    QFont titleFont;
    QStringList titleLines;
    qreal titleLineHeight = 0;
    QFont authorFont;
    QStringList authorLines; // empty without an author
    qreal authorLineHeight = 0;
    QPointF origin; // the block's top leading corner
    qreal height = 0; // the whole block
};
TextLayout layoutText(const QRectF &rect, const QString &title, const QString &author);

void paint(QPainter &painter, const QRectF &rect, const QString &title, const QString &author,
           const Colors &colors);

} // namespace BookJacket

} // namespace folivo
