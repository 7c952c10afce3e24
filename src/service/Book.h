#pragma once

#include "platform/JsonFwd.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace folivo {

// Where a book came from: `User` for one the user imported; `Builtin` is read and kept alike.
enum class BookSource { Builtin, User };
// How a book is shown: `Pdf` as fixed pages, `Reflow` as text laid out by the reader.
enum class RenderMode { Reflow, Pdf };

// Raw values ("builtin", "user", "reflow", "pdf"); any other text gives no value.
QString bookSourceToString(BookSource source);
std::optional<BookSource> bookSourceFromString(QStringView text);
QString renderModeToString(RenderMode mode);
std::optional<RenderMode> renderModeFromString(QStringView text);

template <>
struct JsonCodec<BookSource> : JsonEnumCodec<BookSource, &bookSourceFromString, &bookSourceToString>
{
};
template <>
struct JsonCodec<RenderMode> : JsonEnumCodec<RenderMode, &renderModeFromString, &renderModeToString>
{
};

// The descriptive record of a book, identified by `id`.
struct Book
{
    QString id; // "user-" + 16 hex digits for a book imported from a local file
    BookSource source = BookSource::User;
    QString title;
    QString author;
    QString format; // lower case: "pdf", "epub", "mobi", "docx", "txt"...
    std::optional<RenderMode> renderMode;
    std::optional<QString> tone; // carried unchanged into the meta file and library entry
    std::optional<QString> fileName;
    std::optional<qint64> fileSize;
    std::optional<QDateTime> importedAt;
    std::optional<bool> isScanned; // absent: not yet decided
    std::optional<QString> modelId; // embedding model of the retrieval index
    std::optional<QString> detectedLang;

    static JsonResult<Book> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

} // namespace folivo
