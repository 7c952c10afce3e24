#pragma once

#include "platform/JsonFwd.h"
#include "service/Book.h"
#include "service/BookProgress.h"
#include "service/JSONValue.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace folivo {

// One entry of the library listing, identified by `id` (equal to Book::id).
struct LibraryBook
{
    QString id;
    QString title;
    QString author;
    BookSource source = BookSource::User;
    std::optional<QString> tone;
    // Free-form cover metadata. A JSON null under the key reads as absent, not as the
    // null case; a present null case is written as null and so reads back absent.
    std::optional<JSONValue> coverMeta;
    std::optional<BookProgress> progress;
    std::optional<QString> format;
    std::optional<QString> fileName;
    std::optional<qint64> fileSize;
    std::optional<QDateTime> importedAt;
    // What this device holds where it differs from the record: a MOBI, AZW or
    // AZW3 book that came from the account is here only as the EPUB the account
    // keeps. Read from the files at each listing; never written back, so the
    // record (and what is published from it) stays the original's.
    std::optional<QString> heldFormat;
    std::optional<qint64> heldFileSize;

    // The format and size the library shows for the book.
    std::optional<QString> shownFormat() const { return heldFormat ? heldFormat : format; }
    std::optional<qint64> shownFileSize() const { return heldFormat ? heldFileSize : fileSize; }

    static JsonResult<LibraryBook> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;

    // Every field equal, in field order; the views rely on it to tell whether an entry changed.
    friend bool operator==(const LibraryBook &, const LibraryBook &) = default;
};

} // namespace folivo
