#pragma once

#include <QString>

namespace folivo {

// Counting and cutting text the way readers see it. "Characters" are
// grapheme clusters (a letter with its accents, an emoji with its modifiers,
// a flag); "scalars" are Unicode code points; QString::size() counts UTF-16
// units and is right only where that is what is meant.
namespace TextCount {

qsizetype graphemes(const QString &text);
qsizetype codePoints(const QString &text);

// The first `count` grapheme clusters (all of the text when it has fewer).
QString prefixGraphemes(const QString &text, qsizetype count);
// The last `count` grapheme clusters.
QString suffixGraphemes(const QString &text, qsizetype count);
// The text when it has at most `maxCount` grapheme clusters; otherwise its
// first `maxCount` clusters followed by `ellipsis`.
QString truncatedGraphemes(const QString &text, qsizetype maxCount, const QString &ellipsis = {});
// The first `count` code points (never splitting a surrogate pair).
QString prefixCodePoints(const QString &text, qsizetype count);

} // namespace TextCount

} // namespace folivo
