/*
 * Turns a book id into title bar text in steps: lookUp() reads the metadata, bookTitle() and
 * bookSubtitle() pick the two texts from it, and windowTitle() joins them.
 */
#include "app/BookWindowTitle.h"

#include "library/store/BookMeta.h"
#include "library/store/LocalBookStore.h"

namespace folivo {

QString BookWindowTitle::bookTitle(const std::optional<LocalBookStore::BookMeta> &meta)
{
    return meta ? meta->title : QString();
}

QString BookWindowTitle::bookSubtitle(const std::optional<LocalBookStore::BookMeta> &meta)
{
    if (!meta)
        return QString();
    // The comparison is exact, so an author stored as "unknown" is shown as it stands.
    if (meta->author.isEmpty() || meta->author == u"Unknown")
        return tr("Unknown Author");
    return meta->author;
}

std::optional<LocalBookStore::BookMeta>
BookWindowTitle::lookUp(const std::optional<QString> &bookId)
{
    if (!bookId || bookId->isEmpty())
        return std::nullopt;
    // The content file lies in the library folder, which is made sure to exist.
    return LocalBookStore::loadOrRebuildMeta(*bookId, LocalBookStore::contentPath(*bookId));
}

QString BookWindowTitle::windowTitle(const QString &title, const QString &subtitle)
{
    // Without a title the subtitle is dropped too, even "Unknown Author".
    if (title.isEmpty())
        return QStringLiteral("Folivo");
    if (subtitle.isEmpty())
        return title;
    return title + QStringLiteral(" — ") + subtitle;
}

} // namespace folivo
