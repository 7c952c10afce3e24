/*
 * Builds the values the library window tests feed in and compare: a listing entry from positional
 * arguments, a whole-hour UTC time, and the ids of a book list in its own order. The functions are
 * inline, so several test sources can include the header without clashing definitions.
 */
#pragma once

#include "service/LibraryBook.h"

#include <QDateTime>
#include <QStringList>

#include <optional>

namespace folivo {

// A listing entry with the fields the library's orders and filters read.
inline LibraryBook libraryBook(const QString &id, const QString &title,
                               const QString &author = QString(),
                               std::optional<QDateTime> importedAt = std::nullopt,
                               std::optional<double> pct = std::nullopt,
                               const QString &progressAt = QString(),
                               std::optional<QString> format = std::nullopt)
{
    LibraryBook book;
    book.id = id;
    book.title = title;
    book.author = author;
    book.importedAt = importedAt;
    // Without a percentage the book has no progress at all and progressAt is dropped; 0.0 still
    // creates a progress.
    if (pct)
        book.progress = BookProgress { *pct, std::nullopt, progressAt };
    book.format = format;
    return book;
}

inline QDateTime utc(int year, int month, int day, int hour = 12)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), Qt::UTC);
}

inline QStringList idsOf(const QList<LibraryBook> &books)
{
    QStringList ids;
    for (const LibraryBook &book : books)
        ids.append(book.id);
    return ids;
}

} // namespace folivo
