#pragma once

#include "platform/JsonFwd.h"
#include "service/Book.h"
#include "service/BookCover.h"
#include "service/BookPageText.h"
#include "service/Chapter.h"
#include "service/Unit.h"

#include <QList>

#include <optional>

namespace folivo {

// The whole content of one book: what every importer produces and the content store keeps.
// One bad chapter, unit or page fails the whole document; nothing is skipped.
struct BookContentResponse
{
    Book book;
    QList<Chapter> chapters; // may be empty
    QList<Unit> units; // may be empty
    std::optional<QList<BookPageText>> pages; // absent and empty are different values
    std::optional<BookCover> cover;

    static JsonResult<BookContentResponse> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;

    // Reads only the `book` member of a content document, for callers that need just the
    // descriptive record of a large document.
    static JsonResult<Book> bookFromJson(const QJsonObject &obj);
};

} // namespace folivo
