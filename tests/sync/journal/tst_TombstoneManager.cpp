// The local tombstone file of deleted and revived books.

#include "LibraryTestRoot.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "sync/journal/TombstoneManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <thread>

using namespace folivo;

namespace {

// Compares the count written with the size asked for, so a short write gives false as a failed
// open does. Tests wrap the call in QVERIFY, which stops them at the setup instead of blaming the
// manager for a file that was never there.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Opening a QFile for writing creates the file but not its folder. The account directory, for
    // one, need not exist when activationRetiresTheAccountFile writes into it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// A missing file and an empty one both come back as an empty array, so a test that compares two
// reads must first check that the first one holds something.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts back from the system's time, not from the test root's clock, and writes the date in the
// manager's own form, so that ages such as 181 days stay right whenever the test runs.
QString daysAgo(int days)
{
    return TombstoneManager::formatDate(QDateTime::currentDateTimeUtc().addDays(-days));
}

// Puts one date into both date fields, so entries made here differ in book, action and that date
// alone, and the comparison of entries cannot turn on a disagreement between the two.
TombstoneEntry entry(const QString &book, const QString &action, const QString &at)
{
    return TombstoneEntry { book, action, at, at };
}

} // namespace

// Drives the TombstoneManager of a LibraryTestRoot through its public calls and checks both its
// answers and the JSON file below them. Three pieces of state work together: the file at
// filePath(), the pending tombstones and revives kept in the defaults, and the activation flag,
// which decides which file is meant. Tests write the file by hand to stand for damage, outside
// changes and old records, and put a folder in its place to make a save fail.
class tst_TombstoneManager : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;

    // Flips the flag in the defaults that the manager already uses. No new manager is needed: the
    // tests call this in mid-test and expect the very next call to follow the new value.
    void setActivated(bool on)
    {
        root->defaults().setValue(AccountSyncStorage::storageActivatedKey, on);
    }

private Q_SLOTS:
    // QTest runs this before each test function and each data row, so every one starts without a
    // tombstone file, pending entries or activation. unsafeIdsAreRefused relies on that when it
    // checks that no file exists.
    void init() { root = std::make_unique<LibraryTestRoot>(); }
    void cleanup() { root.reset(); }

    void fileLivesInTheBundlesRootUntilActivation()
    {
        QCOMPARE(root->services().tombstones.filePath(),
                 root->storage().bundlesRootPath() + QStringLiteral("/deleted.json"));
        root->signIn(QStringLiteral("u1"));
        setActivated(true);
        QCOMPARE(root->services().tombstones.filePath(),
                 root->storage().accountDirectory(QStringLiteral("u1")) + "/deleted.json");
        // The user id is still given but the second argument is empty, and the path moves to the
        // signed-out folder: an id alone does not select that account's directory.
        root->setSignInState(QStringLiteral("u1"), std::nullopt);
        QCOMPARE(root->services().tombstones.filePath(),
                 root->storage().accountDirectory(QStringLiteral("signed-out")) + "/deleted.json");
    }

    void dates()
    {
        QCOMPARE(TombstoneManager::formatDate(QDateTime::fromSecsSinceEpoch(0, Qt::UTC)),
                 QStringLiteral("1970-01-01T00:00:00Z"));
        QVERIFY(TombstoneManager::parseDate(QStringLiteral("2026-01-05T10:00:00Z")));
        // A fraction of a second and a numeric offset are valid in ISO 8601 but refused here. What
        // parses is the form formatDate writes, whole seconds with a closing Z.
        QVERIFY(!TombstoneManager::parseDate(QStringLiteral("2026-01-05T10:00:00.500Z")));
        QVERIFY(!TombstoneManager::parseDate(QStringLiteral("2026-01-05T10:00:00+01:00")));
        // Right in shape, but there is no month 13 and no day 45, so matching the pattern alone
        // would not be enough.
        QVERIFY(!TombstoneManager::parseDate(QStringLiteral("2026-13-45T10:00:00Z")));
    }

    void deleteReviveDelete()
    {
        const QString book = QStringLiteral("user-0000000000000001");
        QVERIFY(!root->services().tombstones.isDeleted(book));
        root->services().tombstones.markDeleted(book);
        QVERIFY(root->services().tombstones.isDeleted(book));
        QVERIFY(root->services().tombstones.markRevived(book));
        QVERIFY(
            !root->services().tombstones.isDeleted(book)); // same second: "revived" wins the tie
        // This deletion may fall into the same second as the revive, and a revive wins a tie. It
        // can take effect only if the older revived entry does not stay beside it in the file.
        root->services().tombstones.markDeleted(book);
        QVERIFY(root->services().tombstones.isDeleted(book));

        const QList<TombstoneEntry> entries = root->services().tombstones.loadEntries();
        // Three marks of one book leave one entry: a mark replaces what was recorded for its book
        // instead of adding to it.
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().action, QStringLiteral("deleted"));
        QCOMPARE(entries.first().at, entries.first().deletedAt);
    }

    // Six records go in and four come out, in file order. Dropped are the one without a date and
    // the one of 181 days; a record lacking just its action or its "at" is completed.
    void loadNormalisesAndExpires()
    {
        QVERIFY(writeFile(
            root->services().tombstones.filePath(),
            QJsonDocument(
                QJsonArray {
                    QJsonObject { { "bookId", "no-action" }, { "at", daysAgo(1) } },
                    QJsonObject { { "bookId", "only-deletedAt" }, { "deletedAt", daysAgo(2) } },
                    QJsonObject { { "bookId", "undated" } },
                    QJsonObject { { "bookId", "old" }, { "at", daysAgo(181) } },
                    QJsonObject { { "bookId", "fraction" }, { "at", "2026-01-05T10:00:00.500Z" } },
                    QJsonObject {
                        { "bookId", "nulls" }, { "action", QJsonValue() }, { "at", daysAgo(3) } },
                })
                .toJson()));
        const QList<TombstoneEntry> entries = root->services().tombstones.loadEntries();
        QStringList ids;
        for (const TombstoneEntry &e : entries)
            ids << e.bookId;
        // "fraction" stays although parseDate refuses its date: with no readable date there is no
        // age by which it could expire. A record with no date at all is treated differently and
        // dropped.
        QCOMPARE(ids, QStringList({ "no-action", "only-deletedAt", "fraction", "nulls" }));
        QCOMPARE(entries.at(0).action, QStringLiteral("deleted"));
        // The record carried "deletedAt" alone, and the loader copied that date into the field by
        // which entries are compared.
        QCOMPARE(entries.at(1).at, daysAgo(2));
        QVERIFY(root->services().tombstones.isDeleted(QStringLiteral("no-action")));
        QVERIFY(!root->services().tombstones.isDeleted(QStringLiteral("old")));
        QVERIFY(!root->services().tombstones.isDeleted(QStringLiteral("undated")));
    }

    void latestEntryPerBook()
    {
        using E = QList<TombstoneEntry>;
        const QString t1 = QStringLiteral("2026-01-05T10:00:00Z");
        // One second after t1, the smallest step the date form can express.
        const QString t2 = QStringLiteral("2026-01-05T10:00:01Z");
        auto latest = [](const E &list) { return TombstoneManager::latestEntryPerBook(list); };

        // The later date decides before the action is looked at: a deletion at 10:00:01 beats a
        // revive at 10:00:00, although it comes first in the list.
        QCOMPARE(latest({ entry("a", "deleted", t2), entry("a", "revived", t1) }).first().action,
                 QStringLiteral("deleted"));
        // This tie and the next hold the same two entries in opposite order. Both must give
        // "revived", so the preference cannot be a side effect of list position.
        QCOMPARE(latest({ entry("a", "revived", t1), entry("a", "deleted", t1) }).first().action,
                 QStringLiteral("revived"));
        QCOMPARE(latest({ entry("a", "deleted", t1), entry("a", "revived", t1) }).first().action,
                 QStringLiteral("revived"));
        // A fractional date does not parse and loses against any parsable one.
        QCOMPARE(
            latest({ entry("a", "deleted", "2026-01-05T10:00:00.500Z"), entry("a", "revived", t1) })
                .first()
                .action,
            QStringLiteral("revived"));
        // Two non-revived entries with equal dates: the later one in the list.
        TombstoneEntry first = entry("a", "deleted", t1);
        // An action that is neither of the two known ones, so that the result tells which of the
        // equally dated entries was taken.
        TombstoneEntry second = entry("a", "other", t1);
        QCOMPARE(latest({ first, second }).first().action, QStringLiteral("other"));
        QCOMPARE(latest({ entry("a", "deleted", t1), entry("b", "revived", t1) }).size(), 2);
    }

    void unreadableFileIsEmpty()
    {
        QVERIFY(writeFile(root->services().tombstones.filePath(), "not json"));
        // Content that is not JSON reads as an empty list and not as an error, so no book counts
        // as deleted because of a damaged file.
        QVERIFY(root->services().tombstones.loadEntries().isEmpty());
        QVERIFY(!root->services().tombstones.isDeleted(QStringLiteral("a")));
        // The next save replaces it with what was recorded since.
        root->services().tombstones.markDeleted(QStringLiteral("a"));
        QCOMPARE(root->services().tombstones.loadEntries().size(), 1);
    }

    // After the manager has written and read the file itself, the file is replaced behind its
    // back. A later question must be answered from the new content: "a" is gone and "b" is
    // deleted.
    void fileChangedOutsideIsReloaded()
    {
        root->services().tombstones.markDeleted(QStringLiteral("a"));
        QVERIFY(root->services().tombstones.isDeleted(QStringLiteral("a")));
        QVERIFY(writeFile(
            root->services().tombstones.filePath(),
            QJsonDocument(QJsonArray { QJsonObject { { "bookId", "b" }, { "at", daysAgo(0) } } })
                .toJson()));
        QFile file(root->services().tombstones.filePath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Both writes can fall within one tick of the file system's time stamps. Moving the time
        // five seconds ahead makes the change visible to a manager that compares modification
        // times; setFileTime needs the file open, hence the open above.
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(5),
                                 QFileDevice::FileModificationTime));
        file.close();
        QVERIFY(!root->services().tombstones.isDeleted(QStringLiteral("a")));
        QVERIFY(root->services().tombstones.isDeleted(QStringLiteral("b")));
    }

    void revivesAndPendingRevives()
    {
        const QString book = QStringLiteral("b");
        root->services().tombstones.setPendingRevives({ book, QStringLiteral("other") });
        root->services().tombstones.markDeleted(book);
        // Deleting a book withdraws its own pending revive and leaves the others: { b, other }
        // becomes { other }. Otherwise the older revive could later undo the newer deletion.
        QCOMPARE(root->services().tombstones.pendingRevives(), QSet<QString>({ "other" }));

        // Re-import of a tombstoned book revives it.
        root->services().tombstones.clearTombstoneOnReimport(book);
        QVERIFY(!root->services().tombstones.isDeleted(book));

        // Of a book that is not tombstoned: nothing is written.
        const QByteArray before = readFile(root->services().tombstones.filePath());
        // readFile gives an empty array on failure too, so without this check two failed reads
        // would pass as an unchanged file.
        QVERIFY(!before.isEmpty());
        root->services().tombstones.clearTombstoneOnReimport(QStringLiteral("never-deleted"));
        QCOMPARE(readFile(root->services().tombstones.filePath()), before);
    }

    // Each mark reads the list, changes it and saves it whole. Two threads that start from the
    // same list would overwrite each other's entry, so fewer than 4 × 10 = 40 entries at the end
    // means the marks were not serialised.
    void concurrentMarksKeepEveryEntry()
    {
        std::vector<std::thread> threads;
        TombstoneManager &tombstones = root->services().tombstones;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t, &tombstones] {
                for (int i = 0; i < 10; ++i)
                    tombstones.markDeleted(QStringLiteral("book-%1-%2").arg(t).arg(i));
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(root->services().tombstones.loadEntries().size(), 40);
    }

    // Ids that could not serve as one plain path component: a step to the parent, a separator, the
    // current folder and nothing at all.
    void unsafeIdsAreRefused_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("parent") << QStringLiteral("../x");
        QTest::newRow("slash") << QStringLiteral("a/b");
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("empty") << QString();
    }
    void unsafeIdsAreRefused()
    {
        QFETCH(QString, id);
        TombstoneManager &tombstones = root->services().tombstones;
        tombstones.markDeleted(id);
        QVERIFY(!QFileInfo::exists(tombstones.filePath()));
        QVERIFY(!tombstones.isDeleted(id));
        QVERIFY(!tombstones.markRevived(id));
        // The id must not slip into the pending set either, from where a later save would carry it
        // into the file.
        QVERIFY(tombstones.pendingTombstones().isEmpty());

        // Read from the file, such an entry is nobody's.
        QVERIFY(writeFile(
            tombstones.filePath(),
            QJsonDocument(QJsonArray { QJsonObject { { "bookId", id }, { "at", daysAgo(1) } },
                                       QJsonObject { { "bookId", "kept" }, { "at", daysAgo(1) } } })
                .toJson()));
        // The neighbour "kept" shows that the file was read and that just the bad record was left
        // out, not the whole list.
        const QList<TombstoneEntry> entries = tombstones.loadEntries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().bookId, QStringLiteral("kept"));
        QVERIFY(!tombstones.isDeleted(id));
    }

    void aDeletionWhoseSaveFailsIsKeptPending()
    {
        TombstoneManager &tombstones = root->services().tombstones;
        const QString path = tombstones.filePath();
        tombstones.markDeleted(QStringLiteral("earlier"));
        QVERIFY(QFile::remove(path));
        // A folder in the file's place: the atomic write cannot replace it.
        QVERIFY(QDir().mkpath(path));
        tombstones.markDeleted(QStringLiteral("lost-save"));
        QVERIFY(tombstones.isDeleted(QStringLiteral("lost-save")));
        QVERIFY(tombstones.pendingTombstones().contains(QStringLiteral("lost-save")));
        // A pending tombstone keeps its date beside the id, in the form the file uses, so the
        // later save can write the time of deletion and not the time of saving.
        QVERIFY(TombstoneManager::parseDate(tombstones.pendingTombstones().value("lost-save")));

        // Another manager over the same defaults (the next launch) still
        // knows it.
        {
            // Shares nothing with the first manager but defaults, storage and clock, and the
            // folder still blocks the file, so the answer can come only from what was put into the
            // defaults.
            TombstoneManager next(root->defaults(), root->storage(), root->clock());
            QVERIFY(next.isDeleted(QStringLiteral("lost-save")));
        }

        // The next successful save writes it into the file.
        QVERIFY(QDir(path).removeRecursively());
        tombstones.markDeleted(QStringLiteral("after"));
        QVERIFY(tombstones.pendingTombstones().isEmpty());
        QStringList written;
        for (const QJsonValue &v : QJsonDocument::fromJson(readFile(path)).array())
            written << v.toObject().value("bookId").toString();
        written.sort();
        // "earlier" is missing because its file was removed above: a save starts from what is on
        // disk plus the pending entries, not from a remembered copy of the old list.
        QCOMPARE(written, QStringList({ "after", "lost-save" }));
        QVERIFY(tombstones.isDeleted(QStringLiteral("lost-save")));
    }

    void aPendingTombstoneIsRevivedByReimport()
    {
        TombstoneManager &tombstones = root->services().tombstones;
        const QString path = tombstones.filePath();
        QVERIFY(QDir().mkpath(path));
        tombstones.markDeleted(QStringLiteral("book"));
        QVERIFY(tombstones.isDeleted(QStringLiteral("book")));
        // While the file still cannot be written, the revive fails and the
        // book stays deleted, its revive pending.
        tombstones.clearTombstoneOnReimport(QStringLiteral("book"));
        QVERIFY(tombstones.isDeleted(QStringLiteral("book")));
        QCOMPARE(tombstones.pendingRevives(), QSet<QString>({ "book" }));
        QVERIFY(QDir(path).removeRecursively());
        // With the path free again, the same call succeeds and clears both pending sets; if either
        // kept the book, a later save could bring the settled state back.
        tombstones.clearTombstoneOnReimport(QStringLiteral("book"));
        QVERIFY(!tombstones.isDeleted(QStringLiteral("book")));
        QVERIFY(tombstones.pendingTombstones().isEmpty());
        QVERIFY(tombstones.pendingRevives().isEmpty());
    }

    void activationRetiresTheAccountFile()
    {
        const QString book = QStringLiteral("tombstoned");
        root->services().tombstones.markDeleted(book);
        QVERIFY(root->services().tombstones.isDeleted(book));

        setActivated(true);
        const QString accountFile = root->services().tombstones.filePath();
        const QString folder = QFileInfo(accountFile).absolutePath();
        QVERIFY(writeFile(accountFile, "[]"));
        // While activated, the question itself moves the account file aside to
        // deleted.legacy.json, and the book counts as not deleted although the device file still
        // lists it.
        QVERIFY(!root->services().tombstones.isDeleted(book));
        QVERIFY(!QFileInfo::exists(accountFile));
        QVERIFY(QFileInfo::exists(folder + "/deleted.legacy.json"));

        // The next one takes a time-stamped name.
        QVERIFY(writeFile(accountFile, "[]"));
        QVERIFY(root->services().tombstones.loadEntries().isEmpty());
        QVERIFY(!QFileInfo::exists(accountFile));
        // The pattern needs something between "legacy." and ".json", so the plain
        // deleted.legacy.json from the first round does not match and the count is one.
        const QStringList stamped
            = QDir(folder).entryList({ "deleted.legacy.*.json" }, QDir::Files);
        QCOMPARE(stamped.size(), 1);

        // Nothing is recorded while active; the device file stays where it was.
        root->services().tombstones.markDeleted(QStringLiteral("later"));
        QVERIFY(!QFileInfo::exists(accountFile));
        // Switching back makes the device file count again: it still holds the first book, and
        // "later", marked during activation, was recorded nowhere.
        setActivated(false);
        QVERIFY(root->services().tombstones.isDeleted(book));
        QVERIFY(!root->services().tombstones.isDeleted(QStringLiteral("later")));
        QDir(folder).removeRecursively();
    }
};

QTEST_GUILESS_MAIN(tst_TombstoneManager)
#include "tst_TombstoneManager.moc"
