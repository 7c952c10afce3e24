/*
 * Decides which books the library list shows under the chosen progress, digest and format
 * criteria, and supplies the texts of the choices. A book must pass all three criteria, and one
 * left at its default does not narrow the list. Index state comes from the facts map passed in, so
 * filtering opens no book file. Formats are compared in lower case on both sides: the standard
 * groups are written that way and a book's format is lowered before the lookup.
 */
#include "library/window/LibraryContentFilter.h"

#include "library/store/LocalBookStore.h"

#include <QCoreApplication>

#include <cmath>

namespace folivo {

namespace {

// Reading ends and finished begins at this fraction: 0.97 still counts as reading, 0.98 as
// finished.
constexpr double finishedFraction = 0.98;

bool passesProgress(ReadingProgressFilter filter, const LibraryBook &book)
{
    // A book without progress counts as 0.0. It is then neither reading, which needs more than 0,
    // nor finished, and shows only under `all`.
    const double fraction = book.progress ? book.progress->pct : 0.0;
    // NaN is turned away before the switch, so this applies whichever progress choice is set.
    if (std::isnan(fraction))
        return false;
    switch (filter) {
    case ReadingProgressFilter::all:
        return true;
    case ReadingProgressFilter::reading:
        return fraction > 0 && fraction < finishedFraction;
    case ReadingProgressFilter::finished:
        return fraction >= finishedFraction;
    }
    return true;
}

bool passesDigest(TongduFilter filter, const LibraryBook &book, const LibraryFactsMap &facts)
{
    // A book missing from the map yields default facts, so it counts as having no index.
    const bool vectorReady = facts.value(book.id).vectorReady;
    switch (filter) {
    case TongduFilter::all:
        return true;
    case TongduFilter::ready:
        return vectorReady;
    // A book whose id is not a user book's passes here whatever its facts say; a user book passes
    // only while its index is not ready.
    case TongduFilter::pending:
        // Only the user's own books can have been digested.
        return !(LocalBookStore::isUserBookId(book.id) && vectorReady);
    }
    return true;
}

} // namespace

const QList<LibraryFormatGroup> &LibraryFormatGroup::standardGroups()
{
    // Built once on the first call and kept for the life of the program, so the returned reference
    // stays valid. The values must stay lower case, or the lookups below would miss them.
    static const QList<LibraryFormatGroup> groups {
        { QStringLiteral("EPUB"), { QStringLiteral("epub") } },
        { QStringLiteral("TXT"), { QStringLiteral("txt") } },
        { QStringLiteral("Word"), { QStringLiteral("docx"), QStringLiteral("doc") } },
        { QStringLiteral("PDF"), { QStringLiteral("pdf") } },
    };
    return groups;
}

QList<LibraryFormatGroup> LibraryFormatGroup::available(const QList<LibraryBook> &books)
{
    QSet<QString> formats;
    // A book without a format adds an empty string, which matches none of the standard groups.
    for (const LibraryBook &book : books)
        formats.insert(book.format.value_or(QString()).toLower());
    QList<LibraryFormatGroup> present;
    for (const LibraryFormatGroup &group : standardGroups()) {
        // One shared format is enough. Books in "epub" and "DOC" give EPUB and Word, in the order
        // of the standard groups and not of the books.
        if (group.values.intersects(formats))
            present.append(group);
    }
    return present;
}

bool LibraryContentFilter::isActive() const
{
    return progress != ReadingProgressFilter::all || digest != TongduFilter::all
        || format.has_value();
}

bool LibraryContentFilter::passes(const LibraryBook &book, const LibraryFactsMap &facts) const
{
    if (!passesProgress(progress, book) || !passesDigest(digest, book, facts))
        return false;
    // With no format chosen the test passes. With Word chosen, "DOCX" is lowered to "docx" and
    // passes, while a book without a format does not.
    return !format || format->values.contains(book.format.value_or(QString()).toLower());
}

QList<LibraryBook> LibraryContentFilter::apply(const QList<LibraryBook> &books,
                                               const LibraryFactsMap &facts) const
{
    // With no criterion set the input is returned as it is, without testing a single book. QList
    // shares its data, so this copy is cheap.
    if (!isActive())
        return books;
    QList<LibraryBook> kept;
    for (const LibraryBook &book : books) {
        if (passes(book, facts))
            kept.append(book);
    }
    return kept;
}

// Fixed, untranslated strings, to be kept apart from the titles: finished is "Read" here but
// "Finished Reading" on screen. A value outside the enumeration falls back to "All".
QString LibraryContentFilter::rawValue(ReadingProgressFilter filter)
{
    switch (filter) {
    case ReadingProgressFilter::all:
        return QStringLiteral("All");
    case ReadingProgressFilter::reading:
        return QStringLiteral("Reading");
    case ReadingProgressFilter::finished:
        return QStringLiteral("Read");
    }
    return QStringLiteral("All");
}

QString LibraryContentFilter::rawValue(TongduFilter filter)
{
    switch (filter) {
    case TongduFilter::all:
        return QStringLiteral("All");
    case TongduFilter::pending:
        return QStringLiteral("Not Ready");
    case TongduFilter::ready:
        return QStringLiteral("Digest Ready");
    }
    return QStringLiteral("All");
}

// The texts are written out as literals in each call because Qt's translation tools collect them
// from the source. A value outside the enumeration gives an empty string, unlike rawValue.
QString LibraryContentFilter::title(ReadingProgressFilter filter)
{
    switch (filter) {
    case ReadingProgressFilter::all:
        return QCoreApplication::translate("ReadingProgressFilter", "All");
    case ReadingProgressFilter::reading:
        return QCoreApplication::translate("ReadingProgressFilter", "Reading");
    case ReadingProgressFilter::finished:
        return QCoreApplication::translate("ReadingProgressFilter", "Finished Reading");
    }
    return {};
}

// Uses its own translation context, so "All" can be translated differently here than for reading
// progress.
QString LibraryContentFilter::title(TongduFilter filter)
{
    switch (filter) {
    case TongduFilter::all:
        return QCoreApplication::translate("TongduFilter", "All");
    case TongduFilter::pending:
        return QCoreApplication::translate("TongduFilter", "Not Ready");
    case TongduFilter::ready:
        return QCoreApplication::translate("TongduFilter", "Digest Ready");
    }
    return {};
}

} // namespace folivo
