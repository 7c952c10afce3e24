// What the library asks of Recently Deleted: membership from the index, and a
// book's local files.

#include "TestHome.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "platform/Defaults.h"
#include "sync/journal/AccountSyncStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace folivo;

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

QJsonObject entryObject(const QString &id, const QString &pending = {})
{
    QJsonObject e { { "id", id },
                    { "title", "T" },
                    { "deletedAt", 790000000.5 },
                    { "purgeAfter", 790604800.5 },
                    { "synchronized", false },
                    { "defaults", QJsonObject() },
                    { "collectionIDs", QJsonArray { "c1" } } };
    if (!pending.isEmpty())
        e.insert("pending", pending);
    return e;
}

QByteArray entry(const QString &id, const QString &pending = {})
{
    return QJsonDocument(entryObject(id, pending)).toJson(QJsonDocument::Compact);
}

} // namespace

class tst_BookTrashStore : public QObject
{
    Q_OBJECT
    TestHome home;

    QString library() const { return AccountSyncStorage::localBooksDirectory(); }

private Q_SLOTS:
    void cleanupTestCase() { Defaults::standard().synchronize(); }
    void init()
    {
        QDir(QFileInfo(BookTrashStore::indexURL()).path()).removeRecursively();
        QDir(library()).removeRecursively();
    }

    void indexLivesBesideTheLibraryFolder()
    {
        QCOMPARE(BookTrashStore::indexURL(),
                 QFileInfo(library()).path() + QStringLiteral("/recently-deleted/index.json"));
    }

    void membership_data()
    {
        QTest::addColumn<QString>("pending");
        QTest::addColumn<bool>("member");
        QTest::newRow("nothing owed") << QString() << true;
        QTest::newRow("delete") << "delete" << true;
        QTest::newRow("permanent") << "permanent" << true;
        QTest::newRow("restore") << "restore" << false;
        QTest::newRow("reimport") << "reimport" << false;
        QTest::newRow("import") << "import" << false;
    }
    void membership()
    {
        QFETCH(QString, pending);
        QFETCH(bool, member);
        QVERIFY(writeFile(BookTrashStore::indexURL(),
                          '[' + entry(QStringLiteral("user-a"), pending) + ']'));
        QCOMPARE(BookTrashStore::isInRecentlyDeleted(QStringLiteral("user-a")), member);
        QVERIFY(!BookTrashStore::isInRecentlyDeleted(QStringLiteral("user-b")));
    }

    void indexChangesAreSeen()
    {
        QVERIFY(!BookTrashStore::isInRecentlyDeleted(QStringLiteral("user-a")));
        QVERIFY(writeFile(BookTrashStore::indexURL(), '[' + entry(QStringLiteral("user-a")) + ']'));
        QVERIFY(BookTrashStore::isInRecentlyDeleted(QStringLiteral("user-a")));
        // Rewritten (another size): the remembered answer is not served.
        QVERIFY(
            writeFile(BookTrashStore::indexURL(), '[' + entry(QStringLiteral("user-bb")) + ']'));
        QVERIFY(!BookTrashStore::isInRecentlyDeleted(QStringLiteral("user-a")));
        QVERIFY(BookTrashStore::isInRecentlyDeleted(QStringLiteral("user-bb")));
    }

    void oneBadEntrySpoilsTheIndex()
    {
        // The second entry lacks "collectionIDs".
        QJsonObject badEntry = entryObject(QStringLiteral("user-b"));
        badEntry.remove("collectionIDs");
        const QByteArray bad = QJsonDocument(badEntry).toJson(QJsonDocument::Compact);
        QVERIFY(writeFile(BookTrashStore::indexURL(),
                          '[' + entry(QStringLiteral("user-a")) + ',' + bad + ']'));
        QVERIFY(!BookTrashStore::isInRecentlyDeleted(QStringLiteral("user-a")));
        QVERIFY(BookTrashStore::loadIndex().isEmpty());
    }

    void entryRoundTrip()
    {
        QVERIFY(writeFile(BookTrashStore::indexURL(),
                          '[' + entry(QStringLiteral("user-a"), QStringLiteral("delete")) + ']'));
        const QList<BookTrashStore::Entry> entries = BookTrashStore::loadIndex();
        QCOMPARE(entries.size(), 1);
        const BookTrashStore::Entry &e = entries.first();
        QCOMPARE(e.pending, QStringLiteral("delete"));
        QCOMPARE(e.collectionIDs, QStringList { QStringLiteral("c1") });
        QVERIFY(!e.account);
        QVERIFY(!e.legacyMigration);
        const QJsonObject json = e.toJson();
        QVERIFY(!json.contains(QStringLiteral("account")));
        QCOMPARE(json.value(QStringLiteral("deletedAt")).toDouble(), 790000000.5);
    }

    void bookLocalFiles()
    {
        const QString lib = library();
        const QStringList mine = {
            lib + "/user-a.json",
            lib + "/user-a.meta.json",
            lib + "/pdf/user-a.pdf",
            lib + "/chunks/user-a_bge-en.json",
            lib + "/vectors/user-a_bge-en.progress.json",
        };
        const QStringList others = { lib + "/user-ab.json", lib + "/user-a", lib + "/xuser-a.json",
                                     lib + "/pdf/user-abc.pdf" };
        for (const QString &path : mine + others)
            QVERIFY(writeFile(path, "x"));
        QStringList found = BookTrashStore::bookLocalFiles(QStringLiteral("user-a"));
        found.sort();
        QStringList expected = mine;
        expected.sort();
        QCOMPARE(found, expected);
        QVERIFY(BookTrashStore::bookLocalFiles(QString()).isEmpty());
        QVERIFY(BookTrashStore::bookLocalFiles(QStringLiteral("..")).isEmpty());
    }

    void deletionErrorIsPublished()
    {
        BookTrashStore store;
        int changes = 0;
        connect(&store, &BookTrashStore::deletionErrorChanged, this, [&] { ++changes; });
        store.setDeletionError(QStringLiteral("disk full"));
        store.setDeletionError(QStringLiteral("disk full"));
        QCOMPARE(store.deletionError(), QStringLiteral("disk full"));
        QCOMPARE(changes, 1);
    }
};

QTEST_GUILESS_MAIN(tst_BookTrashStore)
#include "tst_BookTrashStore.moc"
