#pragma once

#include <QString>
#include <QUuid>

namespace folivo {

// A one-shot request to scroll the library to one book and outline it. Each
// request has a fresh id, so asking twice for the same book gives two
// different values; holders keep an optional of it.
struct LibraryBookHighlight
{
    QUuid requestID;
    QString bookID;

    static LibraryBookHighlight make(const QString &bookID)
    {
        return LibraryBookHighlight { QUuid::createUuid(), bookID };
    }
    bool operator==(const LibraryBookHighlight &) const = default;
};

} // namespace folivo
