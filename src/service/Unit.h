#pragma once

#include "platform/JsonFwd.h"

#include <QString>

#include <optional>

namespace folivo {

// What a text unit is.
enum class UnitKind { Para, Sentence, Head };

// Raw values ("para", "sentence", "head"; case matters); any other text gives no value.
QString unitKindToString(UnitKind kind);
std::optional<UnitKind> unitKindFromString(QStringView text);

template <>
struct JsonCodec<UnitKind> : JsonEnumCodec<UnitKind, &unitKindFromString, &unitKindToString>
{
};

// One text unit, the smallest addressable piece of a book's text, identified by `uid`.
// A book shown as pages has one unit per page with uid "<bookId>-p%04d" (pageUnitUid).
struct Unit
{
    QString uid;
    QString bookId; // read leniently: absent or null gives the empty text; always written
    QString chapterId;
    qint64 order = 0;
    UnitKind kind = UnitKind::Para;
    QString text;

    // The uid of the unit that holds page `page` (1-based) of a paged book: "<id>-p0007".
    static QString pageUnitUid(const QString &bookId, qint64 page);

    static JsonResult<Unit> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

} // namespace folivo
