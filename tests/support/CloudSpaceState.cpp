/*
 * Keeps each account's books and amounts and turns them into the figures of a status reply.
 * `describe` takes the listing from `listedBooks`, which overlays the sync records on the stored
 * books, and sums it without overflowing. `expire` and `clearChats` edit the stored books
 * themselves, so the next status shows their effect.
 */
#include "CloudSpaceState.h"

#include <QJsonArray>

#include <limits>

namespace folivo {

namespace {

// An addition overflows only when both operands have the same sign, so the sign of `b` tells which
// end was passed: maximum + 1 stays at the maximum.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

// The ends are swapped against the addition: taking away a negative `b` can only overflow upwards,
// so 0 - minimum gives the maximum.
qint64 saturatingSub(qint64 a, qint64 b)
{
    qint64 difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference))
        return difference;
    return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

} // namespace

QList<CloudSpaceState::Book>
CloudSpaceState::listedBooks(const QString &userId, const QMap<QString, QJsonObject> &entities)
{
    QList<Book> out;
    // Each book is a copy, so setting `inTrash` below leaves the stored one alone.
    for (Book book : std::as_const(account(userId).books)) {
        const auto record = entities.constFind(QStringLiteral("book:") + book.bookId);
        if (record != entities.constEnd()) {
            // A null `deletedAt` counts as live.
            const bool deleted = record->contains(QLatin1String("deletedAt"))
                && !record->value(QLatin1String("deletedAt")).isNull();
            const bool purgeable = record->contains(QLatin1String("purgeAfter"));
            if (deleted && !purgeable)
                continue; // purged
            // The record wins in both directions: a live one clears a flag set on the stored book.
            book.inTrash = deleted;
        }
        out.append(book);
    }
    return out;
}

void CloudSpaceState::describe(QJsonObject &status, const QString &userId,
                               const QMap<QString, QJsonObject> &entities)
{
    // This reference survives the call below, which looks up the same account and so inserts
    // nothing.
    const Account &a = account(userId);
    const QList<Book> books = listedBooks(userId, entities);
    qint64 bookBytes = 0;
    qint64 chatBytes = 0;
    QJsonArray listed;
    for (const Book &book : books) {
        const qint64 chats = book.chatBytes.value_or(0);
        // A book of 100 bytes with 30 of chats adds 70 to the books and 30 to the chats.
        bookBytes = saturatingAdd(bookBytes, saturatingSub(book.bytes, chats));
        chatBytes = saturatingAdd(chatBytes, chats);
        QJsonObject entry { { QStringLiteral("bookId"), book.bookId },
                            { QStringLiteral("title"), book.title },
                            { QStringLiteral("bytes"), book.bytes } };
        // Left out when unset, which differs from the 0 sent after the chats were cleared.
        if (book.chatBytes)
            entry.insert(QStringLiteral("chatBytes"), *book.chatBytes);
        if (book.inTrash)
            entry.insert(QStringLiteral("inTrash"), true);
        listed.append(entry);
    }
    status.insert(QStringLiteral("breakdown"),
                  QJsonObject { { QStringLiteral("books"), bookBytes },
                                { QStringLiteral("digest"), a.digestBytes },
                                { QStringLiteral("chat"), chatBytes },
                                { QStringLiteral("temp"), a.tempBytes } });
    status.insert(QStringLiteral("books"), listed);
    if (a.quotaBytes)
        status.insert(QStringLiteral("quotaBytes"), *a.quotaBytes);
    if (a.usedBytes) {
        status.insert(QStringLiteral("usedBytes"), *a.usedBytes);
    } else {
        // The caller must have put the sync files' use in `status` beforehand; a missing one reads
        // as 0. With 1000 there, books 70, chats 30, digest 5 and temp 2 the result is 1107. A
        // second call on the same object would add them again.
        qint64 used = status.value(QStringLiteral("usedBytes")).toInteger();
        used = saturatingAdd(used, saturatingAdd(bookBytes, chatBytes));
        used = saturatingAdd(used, saturatingAdd(a.digestBytes, a.tempBytes));
        status.insert(QStringLiteral("usedBytes"), used);
    }
}

bool CloudSpaceState::expire(const QString &userId, const QString &bookId)
{
    Account &a = account(userId);
    for (qsizetype i = 0; i < a.books.size(); ++i) {
        if (a.books.at(i).bookId == bookId) {
            a.books.removeAt(i);
            a.expired.append(bookId);
            return true;
        }
    }
    return false;
}

bool CloudSpaceState::clearChats(const QString &userId, const QString &bookId)
{
    Account &a = account(userId);
    for (Book &book : a.books) {
        if (book.bookId == bookId) {
            // Must come before the reset below, which loses the amount: 100 bytes with 30 of chats
            // become 70 and 0. A repeat takes away 0 but is logged again.
            book.bytes = saturatingSub(book.bytes, book.chatBytes.value_or(0));
            book.chatBytes = 0;
            a.chatsCleared.append(bookId);
            return true;
        }
    }
    return false;
}

} // namespace folivo
