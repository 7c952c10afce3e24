#pragma once

#include "platform/JsonFwd.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace folivo {

// A range of a page's text in UTF-16 code units, counted from the start of that page.
struct StringRange
{
    qint64 location = 0;
    qint64 length = 0;

    bool operator==(const StringRange &) const = default;

    static JsonResult<StringRange> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

// One retrieval chunk of a book: the element of the chunk file and of every retrieval index.
// Page-mode chunks carry `charRange`; unit-mode chunks carry `chapterId` and `unitUid`.
struct BookChunk
{
    QString uid; // unique within the book; "<book>-p0007-c0002" or "<book>-u0012"
    qint64 page = 0; // page number, or the order of the unit the chunk begins in
    QString text;
    std::optional<StringRange> charRange;
    std::optional<QString> chapterId;
    std::optional<QString> unitUid;

    bool operator==(const BookChunk &) const = default;

    // "uid", "page" and "text" are required; the optional keys may be missing or null.
    static JsonResult<BookChunk> fromJson(const QJsonObject &obj);
    // Absent optional fields are left out of the object.
    QJsonObject toJson() const;

    // The chunk file: one JSON array of chunks in chunk order. One bad element fails it all.
    static JsonResult<QList<BookChunk>> listFromJson(const QByteArray &bytes);
    static QByteArray listToJson(const QList<BookChunk> &chunks);

    // Moves a chunk whose unit uid ends in "-p<N>" from page N - 1 to page N when N is a
    // page of the document.
    static QList<BookChunk> repairPDFPages(const QList<BookChunk> &chunks,
                                           const QSet<qint64> &documentPages);
};

} // namespace folivo
