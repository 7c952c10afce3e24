/*
 * Keeps the library's two view choices in the defaults and puts its books in order. A stored sort
 * key that cannot be read falls back to `recent` instead of failing. `sortedBooks` first looks in
 * a one-entry memo guarded by a mutex; on a miss `sortBooks` picks the field for the key and hands
 * it to the date sort or the text sort. Both sort pairs of a computed key and a list index, then
 * copy the books out in that order, so the caller's list is left as it was. `ProgressTime::parse`
 * supplies the reading times for the `recent` order.
 */
#include "library/window/LibraryPrefs.h"

#include "platform/Defaults.h"

#include <QCollator>
#include <QCoreApplication>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <utility>

namespace folivo {

namespace {

// One remembered call. The result holds only for this key and an equal input list, so the three
// are replaced together.
struct SortMemo
{
    LibrarySortKey key = LibrarySortKey::recent;
    QList<LibraryBook> input;
    QList<LibraryBook> result;
};

// A function-local static is built on first use, and C++ makes that safe when two threads arrive
// at once.
QMutex &memoLock()
{
    static QMutex lock;
    return lock;
}

// Hands out a reference to the shared entry, so hold `memoLock()` for as long as the reference is
// used.
std::optional<SortMemo> &memo()
{
    static std::optional<SortMemo> stored;
    return stored;
}

// The lowest value there is, so undated books come last in a descending order, even behind dates
// before 1970, whose milliseconds are negative.
constexpr qint64 distantPast = std::numeric_limits<qint64>::min();

qint64 instant(const std::optional<QDateTime> &date)
{
    return date && date->isValid() ? date->toMSecsSinceEpoch() : distantPast;
}

// Newest first, ties in input order.
QList<LibraryBook> byInstantDescending(const QList<LibraryBook> &books,
                                       qint64 (*instantOf)(const LibraryBook &))
{
    // Each instant is worked out once per book, which spares parsing a time stamp at every
    // comparison.
    std::vector<std::pair<qint64, qsizetype>> pairs;
    pairs.reserve(size_t(books.size()));
    for (qsizetype i = 0; i < books.size(); ++i)
        pairs.emplace_back(instantOf(books.at(i)), i);
    // The strict `>` makes equal instants equivalent, which lets the stable sort keep their order:
    // instants 5, 9, 5 at indexes 0, 1, 2 come out as 1, 0, 2.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<LibraryBook> sorted;
    sorted.reserve(books.size());
    for (const auto &pair : pairs)
        sorted.append(books.at(pair.second));
    return sorted;
}

// A progress time that is present but unreadable does not push the book to the end; it falls
// through to the import date.
qint64 recentInstant(const LibraryBook &book)
{
    if (book.progress && !book.progress->updatedAt.isEmpty()) {
        if (const std::optional<QDateTime> read = ProgressTime::parse(book.progress->updatedAt))
            return instant(read);
    }
    return instant(book.importedAt);
}

qint64 addedInstant(const LibraryBook &book) { return instant(book.importedAt); }

// `field` is a pointer to member, so title and author share one sort.
QList<LibraryBook> byText(const QList<LibraryBook> &books, QString LibraryBook::*field)
{
    // The locale is fixed, so the order does not change with the language of the system or the
    // application.
    QCollator collator(QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China));
    collator.setCaseSensitivity(Qt::CaseSensitive);
    collator.setIgnorePunctuation(false);
    // Digits are compared one by one, not as numbers: "Volume 10" comes before "Volume 2".
    collator.setNumericMode(false);
    // Sort keys once per book instead of collating at every comparison.
    std::vector<std::pair<QCollatorSortKey, qsizetype>> keyed;
    keyed.reserve(size_t(books.size()));
    for (qsizetype i = 0; i < books.size(); ++i)
        keyed.emplace_back(collator.sortKey(books.at(i).*field), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
    QList<LibraryBook> sorted;
    sorted.reserve(books.size());
    for (const auto &entry : keyed)
        sorted.append(books.at(entry.second));
    return sorted;
}

} // namespace

namespace LibraryPrefs {

QList<LibrarySortKey> allSortKeys()
{
    return { LibrarySortKey::recent, LibrarySortKey::added, LibrarySortKey::name,
             LibrarySortKey::author };
}

QString rawValue(LibrarySortKey key)
{
    switch (key) {
    case LibrarySortKey::recent:
        return QStringLiteral("recent");
    case LibrarySortKey::added:
        return QStringLiteral("added");
    case LibrarySortKey::name:
        return QStringLiteral("name");
    case LibrarySortKey::author:
        return QStringLiteral("author");
    }
    return QStringLiteral("recent");
}

// Searches by way of `rawValue`, so both directions use the same texts. A new key must also be in
// `allSortKeys()`, or its stored text reads back as nothing. The match is exact, case included.
std::optional<LibrarySortKey> sortKeyFromRawValue(const QString &raw)
{
    for (LibrarySortKey key : allSortKeys()) {
        if (rawValue(key) == raw)
            return key;
    }
    return std::nullopt;
}

QString title(LibrarySortKey key)
{
    switch (key) {
    case LibrarySortKey::recent:
        return QCoreApplication::translate("LibrarySortKey", "Recent");
    case LibrarySortKey::added:
        return QCoreApplication::translate("LibrarySortKey", "Date Added");
    case LibrarySortKey::name:
        return QCoreApplication::translate("LibrarySortKey", "Title");
    case LibrarySortKey::author:
        return QCoreApplication::translate("LibrarySortKey", "Author");
    }
    return {};
}

QString rawValue(LibraryViewMode mode)
{
    return mode == LibraryViewMode::grid ? QStringLiteral("grid") : QStringLiteral("list");
}

LibrarySortKey storedSortKey(const Defaults &defaults)
{
    const QVariant stored = defaults.value(sortKeyKey);
    // A value of another type is not converted to text first; a stored number gives `recent`.
    if (stored.typeId() != QMetaType::QString)
        return LibrarySortKey::recent;
    return sortKeyFromRawValue(stored.toString()).value_or(LibrarySortKey::recent);
}

void storeSortKey(Defaults &defaults, LibrarySortKey key)
{
    defaults.setValue(sortKeyKey, rawValue(key));
}

LibraryViewMode storedViewMode(const Defaults &defaults)
{
    return defaults.boolean(gridViewKey, false) ? LibraryViewMode::grid : LibraryViewMode::list;
}

// The mode is stored as a flag, not as the text from `rawValue(mode)`.
void storeViewMode(Defaults &defaults, LibraryViewMode mode)
{
    defaults.setValue(gridViewKey, mode == LibraryViewMode::grid);
}

QList<LibraryBook> sortBooks(LibrarySortKey key, const QList<LibraryBook> &books)
{
    switch (key) {
    case LibrarySortKey::recent:
        return byInstantDescending(books, &recentInstant);
    case LibrarySortKey::added:
        return byInstantDescending(books, &addedInstant);
    case LibrarySortKey::name:
        return byText(books, &LibraryBook::title);
    case LibrarySortKey::author:
        return byText(books, &LibraryBook::author);
    }
    return books;
}

QList<LibraryBook> sortedBooks(LibrarySortKey key, const QList<LibraryBook> &books)
{
    {
        // Held through the comparison and the copy of the result, since `stored` refers to the
        // shared entry.
        QMutexLocker locker(&memoLock());
        const std::optional<SortMemo> &stored = memo();
        if (stored && stored->key == key && stored->input == books)
            return stored->result;
    }
    // Sorted without the lock, so a long list does not hold up other threads. Two threads that
    // miss together both sort, and the later one's entry stays.
    QList<LibraryBook> result = sortBooks(key, books);
    QMutexLocker locker(&memoLock());
    memo() = SortMemo { key, books, result };
    return result;
}

} // namespace LibraryPrefs

namespace ProgressTime {

std::optional<QDateTime> parse(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Internet date and time: full date, "T", full time, a zone; the second
    // form allows fractional seconds.
    static const QRegularExpression whole(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:Z|[+-]\d{2}:\d{2})$)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression fractional(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d+(?:Z|[+-]\d{2}:\d{2})$)"),
        QRegularExpression::CaseInsensitiveOption);
    // The patterns check the shape only and insist on a zone. Month 13 gets past them and is
    // turned down by `isValid()` below.
    if (!whole.match(text).hasMatch() && !fractional.match(text).hasMatch())
        return std::nullopt;
    // The patterns ignore case, so a lower-case "t" or "z" is brought to the standard form before
    // parsing.
    const QDateTime date = QDateTime::fromString(text.toUpper(), Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

} // namespace ProgressTime

} // namespace folivo
