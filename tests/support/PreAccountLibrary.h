/*
 * Seeds a library with predictable data: build creates the collection, then has addBook store each
 * book before filing it there. addBook saves the content and the original first and gives up if
 * either fails, before the thread, bookmark and position are written. The struct only refers to
 * the services and defaults, so both must outlive it.
 */
#pragma once

// A device library as it stands before account storage is activated,
// written through the application's own stores: content files with text,
// originals and covers, a discussion thread, a bookmark and a reading
// position per book, and one collection holding them all.

#include "app/LibraryServices.h"
#include "discuss/engine/DiscussThread.h"
#include "library/store/Bookmarks.h"
#include "library/store/LocalBookStore.h"
#include "platform/Defaults.h"
#include "service/BookContentResponse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace folivo {

struct PreAccountLibrary
{
    LibraryServices &library;
    Defaults &defaults;

    // A short write counts as failure, while empty bytes succeed (0 == 0). The mkpath result needs
    // no check, as open fails when the folder is missing.
    static bool writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    bool addBook(const QString &id, const QString &title, int order = 0,
                 const QByteArray &original = "EPUB")
    {
        BookContentResponse content;
        content.book.id = id;
        content.book.title = title;
        content.book.author = QStringLiteral("A. Writer");
        content.book.format = QStringLiteral("txt");
        content.book.fileName = title + QStringLiteral(".txt");
        // Each step of order is one minute, so order 2 gives 09:02 UTC and build's books get
        // distinct, rising import times. The thread and bookmark reuse this time.
        content.book.importedAt
            = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC).addSecs(60 * order);
        Unit unit;
        unit.uid = id + QStringLiteral("-u1");
        unit.bookId = id;
        unit.chapterId = QStringLiteral("c1");
        unit.text = QStringLiteral("The first line of ") + title + QLatin1Char('.');
        content.units.append(unit);
        if (!LocalBookStore::saveContent(content))
            return false;
        if (!writeFile(LocalBookStore::txtPath(id), original))
            return false;
        DiscussThread thread;
        thread.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        thread.title = QStringLiteral("About ") + title;
        thread.updatedAt = content.book.importedAt.value();
        library.threads.saveWithoutSync(id, { thread });
        BookmarkEntry mark;
        mark.position = QStringLiteral("pos-1");
        mark.label = QStringLiteral("Where it begins");
        mark.createdAt = content.book.importedAt.value();
        Bookmarks::add(mark, id);
        // Keys come out as folivo.progress.user-pre-00.unitUid and the like; the stored uid is
        // that of the unit saved above, so the position points into the book's content.
        const QString progress = QStringLiteral("folivo.progress.") + id + QLatin1Char('.');
        defaults.setValue(progress + QStringLiteral("unitUid"), unit.uid);
        defaults.setValue(progress + QStringLiteral("pct"), 0.5);
        return true;
    }

    // Books "user-pre-00" ... in one collection "Pre-account shelf".
    QStringList build(int count)
    {
        QStringList ids;
        const BookCollection shelf
            = library.collections.create(QStringLiteral("Pre-account shelf"));
        for (int i = 0; i < count; ++i) {
            // Padded to two digits: i = 7 gives user-pre-07 with the title "Book 8", and i = 100
            // gives user-pre-100.
            const QString id = QStringLiteral("user-pre-%1").arg(i, 2, 10, QLatin1Char('0'));
            // One failure makes the whole result empty, though the collection and the earlier
            // books stay stored. A count of 0 also returns an empty list.
            if (!addBook(id, QStringLiteral("Book %1").arg(i + 1), i))
                return {};
            library.collections.addBook(id, shelf.id);
            ids.append(id);
        }
        return ids;
    }
};

} // namespace folivo
