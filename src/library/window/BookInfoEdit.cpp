/*
 * Prepares text for a book's edit fields.
 */
#include "library/window/BookInfoEdit.h"

namespace folivo::BookInfoEdit {

QString initialAuthor(const QString &storedAuthor)
{
    // The placeholder becomes an empty field; the match is exact and case-sensitive.
    return storedAuthor == QLatin1String("Unknown") ? QString() : storedAuthor;
}

QString cleanText(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        // Each character is replaced one for one, so a CR LF pair becomes two spaces.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return out;
}

} // namespace folivo::BookInfoEdit
