/*
 * Builds the filter values and answers what to show for them. Each factory starts from the
 * default, which is All with empty strings, and sets only the kind and the payload that kind uses.
 * The label, the icon and the comparison then switch on kind and read just that payload.
 */
#include "library/store/LibraryFilter.h"

#include <QCoreApplication>

namespace folivo {

LibraryFilter LibraryFilter::byFormat(const QString &format)
{
    LibraryFilter f;
    f.kind = Kind::Format;
    f.format = format;
    return f;
}

LibraryFilter LibraryFilter::byCollection(const QString &id, const QString &name)
{
    LibraryFilter f;
    f.kind = Kind::Collection;
    f.collectionId = id;
    f.collectionName = name;
    return f;
}

LibraryFilter LibraryFilter::all() { return {}; }

LibraryFilter LibraryFilter::downloaded()
{
    LibraryFilter f;
    f.kind = Kind::Downloaded;
    return f;
}

LibraryFilter LibraryFilter::notDownloaded()
{
    LibraryFilter f;
    f.kind = Kind::NotDownloaded;
    return f;
}

QString LibraryFilter::label() const
{
    switch (kind) {
    case Kind::Format:
        return format;
    case Kind::Collection:
        return collectionName;
    case Kind::All:
        return QCoreApplication::translate("LibraryFilter", "All");
    case Kind::Downloaded:
        return QCoreApplication::translate("LibraryFilter", "Downloaded");
    case Kind::NotDownloaded:
        return QCoreApplication::translate("LibraryFilter", "Not Downloaded");
    }
    // Reached only when kind holds a value outside the enum. With no default in the switch, a
    // compiler can warn about a Kind left out.
    return {};
}

QString LibraryFilter::symbolName() const
{
    switch (kind) {
    case Kind::Format:
        return QStringLiteral("doc.text");
    case Kind::Collection:
        return QStringLiteral("folder");
    case Kind::All:
        return QStringLiteral("books.vertical");
    case Kind::Downloaded:
        return QStringLiteral("arrow.down.circle");
    case Kind::NotDownloaded:
        return QStringLiteral("icloud.and.arrow.down");
    }
    return {};
}

bool LibraryFilter::operator==(const LibraryFilter &other) const
{
    if (kind != other.kind)
        return false;
    // Payloads of other kinds are ignored: two Downloaded filters are equal even if their formats
    // differ. A collection must match in name too, so a renamed one no longer equals its old
    // filter.
    switch (kind) {
    case Kind::Format:
        return format == other.format;
    case Kind::Collection:
        return collectionId == other.collectionId && collectionName == other.collectionName;
    default:
        return true;
    }
}

} // namespace folivo
