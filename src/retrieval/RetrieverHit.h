#pragma once

#include <QString>

#include <optional>

namespace folivo {

// One retrieved excerpt of a book: what a question is sent with and what its answer cites.
struct RetrieverHit
{
    qint64 page = 0; // the chunk's page (a unit order for chunks cut by units)
    QString uid; // the chunk's uid
    QString snippet; // at most 500 characters around the first query term, "…" in front when cut
    std::optional<QString> chapterId;
    std::optional<QString> unitUid;

    bool operator==(const RetrieverHit &) const = default;
};

} // namespace folivo
