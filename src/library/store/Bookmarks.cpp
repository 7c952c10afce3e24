/*
 * Keeps each book's bookmark list and its record of removed bookmarks in the store's defaults,
 * under two separate account-scoped keys. Each change loads the stored value, alters it and writes
 * it back. Only add and remove announce a change; save and the removal functions write silently.
 * Adding or removing a bookmark does not touch the removal record, so callers update that
 * themselves.
 */
#include "library/store/Bookmarks.h"

#include "library/store/LocalBookStoreState.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/Json.h"

#include <QCoreApplication>

namespace folivo {

namespace {

const QString pagePrefix = QStringLiteral("page-");

// Tells the subscribers (account sync) that the book's user data changed.
void reportChange(const QString &bookId)
{
    Q_EMIT LocalBookStore::events().userDataChanged(bookId);
}

} // namespace

// Translates a label only when it names the same page as the position. At "page-12" the label
// "Page 12" is translated, while "Page 13" counts as the entry's own text and is returned as
// stored.
QString BookmarkEntry::displayLabel() const
{
    const std::optional<qint64> page = Bookmarks::pageNumber(position);
    if (!page || *page <= 0)
        return label;
    const QString n = QString::number(*page);
    if (label == QStringLiteral("Page ") + n
        || label == QStringLiteral("第 ") + n + QStringLiteral(" 页")
        || label == QStringLiteral("第") + n + QStringLiteral("页"))
        return QCoreApplication::translate("Bookmarks", "Page %1").arg(*page);
    return label;
}

JsonResult<BookmarkEntry> BookmarkEntry::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    BookmarkEntry e;
    e.position = r.required<QString>("position");
    e.label = r.required<QString>("label");
    e.createdAt = r.required<QDateTime>("createdAt");
    return r.result(std::move(e));
}

QJsonObject BookmarkEntry::toJson() const
{
    JsonWriter w;
    w.write("position", position);
    w.write("label", label);
    w.write("createdAt", createdAt);
    return w.object();
}

namespace Bookmarks {

// The key is built anew on each call and not kept, so each operation asks the storage for the
// scoped name again.
QString storageKey(const QString &bookId)
{
    return LocalBookStore::state().storage().scopedDefaultsKey(listKey(bookId).name);
}

QList<BookmarkEntry> load(const QString &bookId)
{
    const QByteArray data = LocalBookStore::state().defaults().data(storageKey(bookId));
    if (data.isNull())
        return {};
    // Data that does not decode counts as an empty list, so callers need no error path.
    return Json::fromBytes<QList<BookmarkEntry>>(data).valueOr({});
}

void save(const QList<BookmarkEntry> &bookmarks, const QString &bookId)
{
    // An entry without a valid date would be written as null and could not be
    // read back: such a list is not stored.
    for (const BookmarkEntry &entry : bookmarks)
        if (!entry.createdAt.isValid())
            return;
    LocalBookStore::state().defaults().setValue(storageKey(bookId),
                                                Json::toBytes(bookmarks, QJsonDocument::Compact));
}

QList<BookmarkEntry> add(const BookmarkEntry &entry, const QString &bookId)
{
    QList<BookmarkEntry> list = load(bookId);
    for (const BookmarkEntry &existing : list)
        if (existing.position == entry.position)
            return list;
    list.prepend(entry);
    save(list, bookId);
    // Reported after the save, so a subscriber that loads the list at once already finds the new
    // entry.
    reportChange(bookId);
    return list;
}

QList<BookmarkEntry> remove(const QString &position, const QString &bookId)
{
    QList<BookmarkEntry> kept = load(bookId);
    kept.removeIf([&](const BookmarkEntry &e) { return e.position == position; });
    save(kept, bookId);
    reportChange(bookId);
    return kept;
}

namespace {

QString removalsKey(const QString &bookId)
{
    return LocalBookStore::state().storage().scopedDefaultsKey(removalsKeyPrefix + bookId);
}

} // namespace

void recordRemoval(const QString &bookId, const QString &position, const QDateTime &at)
{
    if (!at.isValid())
        return;
    Defaults &defaults = LocalBookStore::state().defaults();
    const QString key = removalsKey(bookId);
    // Age is measured from the new removal, not from the clock. With a removal on 31 March at noon
    // UTC, records from 1 March at noon UTC or earlier are dropped, as the comparison below is
    // strict.
    const QDateTime cutoff = at.addSecs(-removalLifetimeSeconds);
    QVariantMap kept;
    const QVariantMap stored = defaults.dictionary(key);
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
        // The type test also drops values that are not dates.
        if (it.value().typeId() == QMetaType::QDateTime && it.value().toDateTime() > cutoff)
            kept.insert(it.key(), it.value());
    }
    // Replaces an earlier removal of the same position, so one time is kept for each.
    kept.insert(position, at.toUTC());
    defaults.setValue(key, kept);
}

std::optional<QDateTime> removalTime(const QString &bookId, const QString &position)
{
    const QVariant at
        = LocalBookStore::state().defaults().dictionary(removalsKey(bookId)).value(position);
    // An unknown position gives an invalid variant, which fails the type test too.
    if (at.typeId() != QMetaType::QDateTime || !at.toDateTime().isValid())
        return std::nullopt;
    return at.toDateTime();
}

void forgetRemovals(const QString &bookId, const QStringList &positions)
{
    Defaults &defaults = LocalBookStore::state().defaults();
    const QString key = removalsKey(bookId);
    QVariantMap stored = defaults.dictionary(key);
    qsizetype dropped = 0;
    for (const QString &position : positions)
        dropped += stored.remove(position);
    // Each remove() returns 0 or 1, so zero means that no position had a record and the stored
    // value can stay untouched.
    if (dropped == 0)
        return;
    // The key goes away with its last record, so no empty dictionary stays behind.
    if (stored.isEmpty())
        defaults.remove(key);
    else
        defaults.setValue(key, stored);
}

// "page-12" gives 12, "page-+3" gives 3 and "page--3" gives -3, while "page-", "page-+" and
// "page-1a" give nothing. Zero and negative numbers are returned, so callers that need a real page
// check the range, as displayLabel does.
std::optional<qint64> pageNumber(const QString &position)
{
    if (!position.startsWith(pagePrefix) || position.size() == pagePrefix.size())
        return std::nullopt;
    QStringView rest = QStringView(position).mid(pagePrefix.size());
    QStringView digits = rest;
    // front() needs a non-empty view, which the size check above ensures.
    if (digits.front() == QLatin1Char('+') || digits.front() == QLatin1Char('-'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    // Checked by hand because toLongLong() would also accept surrounding white space.
    for (QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    // toLongLong accepts a leading '+' or '-' and fails on overflow.
    bool ok = false;
    const qint64 value = rest.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// The inverse of pageNumber, which reads back any value written here.
QString pagePosition(qint64 page) { return pagePrefix + QString::number(page); }

} // namespace Bookmarks

} // namespace folivo
