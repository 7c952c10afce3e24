#pragma once

#include "reader/epub/EpubReaderBuilder.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace folivo {

// The page direction of a book converted from the MOBI family. Old MOBI
// books record no direction at all (calibre drops the EPUB's), and its
// markup none either; such a book reads as its text and language say.
namespace MobiPageDirection {

// Whether a recorded book format ("mobi", "azw", "azw3") is one of the family.
bool isMobiFormat(const QString &format);

// Whether a language tag ("ar", "fa-IR", "und") is written right to left.
bool isRightToLeftLanguage(const QString &languageTag);

struct LetterCounts
{
    qint64 rightToLeft = 0;
    qint64 leftToRight = 0;
};
// The letters of a direction of their own in markup's text, outside tags
// and character references.
LetterCounts countLetters(QStringView markup);

// Right to left when most of the text's directional letters are, or, with
// a right-to-left language, when no more of them run left to right; else
// unstated (the reader's left to right).
EpubReaderBuilder::PageProgression
fromLanguageAndText(const std::optional<QString> &language,
                    const QList<EpubReaderBuilder::SpineDoc> &spine);

} // namespace MobiPageDirection

} // namespace folivo
