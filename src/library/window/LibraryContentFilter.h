#pragma once

#include "service/LibraryBook.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace folivo {

// How far a book has been read.
enum class ReadingProgressFilter { all, reading, finished };
// Whether the service's whole-book processing ("Digest") left a complete index.
enum class TongduFilter { all, pending, ready };

// A named set of lower-case format names.
struct LibraryFormatGroup
{
    QString label;
    QSet<QString> values;

    // "EPUB" {epub}, "TXT" {txt}, "Word" {docx, doc}, "PDF" {pdf}, in this order.
    static const QList<LibraryFormatGroup> &standardGroups();
    // The standard groups that occur among the books' formats (lower-cased; a
    // book without a format counts as ""), in the standard order.
    static QList<LibraryFormatGroup> available(const QList<LibraryBook> &books);

    friend bool operator==(const LibraryFormatGroup &, const LibraryFormatGroup &) = default;
};

// What the loading found out about a book's files, so that filtering never
// reads them on the GUI thread.
struct LibraryBookFacts
{
    bool vectorReady = false; // a current, complete retrieval index
    bool locallyReadable = false; // opens from this device's files
    // A current index whose progress record names another chunker (or
    // cannot be read): the digest must be redone.
    bool vectorExpired = false;

    friend bool operator==(const LibraryBookFacts &, const LibraryBookFacts &) = default;
};

using LibraryFactsMap = QHash<QString, LibraryBookFacts>;

// The library's content filter: reading progress, Digest state and format.
struct LibraryContentFilter
{
    ReadingProgressFilter progress = ReadingProgressFilter::all;
    TongduFilter digest = TongduFilter::all;
    std::optional<LibraryFormatGroup> format;

    // Any criterion narrows the list.
    bool isActive() const;
    // The books passing all three criteria, in input order. A book missing
    // from `facts` counts as having no index.
    QList<LibraryBook> apply(const QList<LibraryBook> &books, const LibraryFactsMap &facts) const;
    bool passes(const LibraryBook &book, const LibraryFactsMap &facts) const;

    // The raw values ("All", "Reading", "Read"; "All", "Not Ready", "Digest Ready").
    static QString rawValue(ReadingProgressFilter filter);
    static QString rawValue(TongduFilter filter);
    // "All", "Reading", "Finished Reading"; "All", "Not Ready", "Digest Ready", translated.
    static QString title(ReadingProgressFilter filter);
    static QString title(TongduFilter filter);

    friend bool operator==(const LibraryContentFilter &, const LibraryContentFilter &) = default;
};

} // namespace folivo
