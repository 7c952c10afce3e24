#pragma once

#include <QString>

namespace folivo {

// A choice of books in the library: by format, by collection, all of them,
// or by whether they are downloaded. Equal when the same case with equal
// payloads.
struct LibraryFilter
{
    enum class Kind { Format, Collection, All, Downloaded, NotDownloaded };

    Kind kind = Kind::All;
    QString format; // Format: the format name
    QString collectionId; // Collection
    QString collectionName; // Collection

    static LibraryFilter byFormat(const QString &format);
    static LibraryFilter byCollection(const QString &id, const QString &name);
    static LibraryFilter all();
    static LibraryFilter downloaded();
    static LibraryFilter notDownloaded();

    // The format name or the collection's name as given; "All", "Downloaded",
    // "Not Downloaded" translated.
    QString label() const;
    // The icon of the case: "doc.text", "folder", "books.vertical",
    // "arrow.down.circle", "icloud.and.arrow.down".
    QString symbolName() const;

    bool operator==(const LibraryFilter &other) const;
};

} // namespace folivo
