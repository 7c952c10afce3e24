// What the library asks of Recently Deleted: membership from the index.

#include "LibraryTestRoot.h"
#include "library/trash/BookTrashStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"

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
    std::unique_ptr<LibraryTestRoot> root;

    QString library() const { return root->storage().localBooksDirectory(); }

private Q_SLOTS:
    void init() { root = std::make_unique<LibraryTestRoot>(); }
    void cleanup() { root.reset(); }

    void indexLivesBesideTheLibraryFolder()
    {
        QCOMPARE(root->services().trash.indexPath(),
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
        QVERIFY(writeFile(root->services().trash.indexPath(),
                          '[' + entry(QStringLiteral("user-a"), pending) + ']'));
        QCOMPARE(root->services().trash.isInRecentlyDeleted(QStringLiteral("user-a")), member);
        QVERIFY(!root->services().trash.isInRecentlyDeleted(QStringLiteral("user-b")));
    }

    void indexChangesAreSeen()
    {
        QVERIFY(!root->services().trash.isInRecentlyDeleted(QStringLiteral("user-a")));
        QVERIFY(writeFile(root->services().trash.indexPath(),
                          '[' + entry(QStringLiteral("user-a")) + ']'));
        QVERIFY(root->services().trash.isInRecentlyDeleted(QStringLiteral("user-a")));
        // Rewritten (another size): the remembered answer is not served.
        QVERIFY(writeFile(root->services().trash.indexPath(),
                          '[' + entry(QStringLiteral("user-bb")) + ']'));
        QVERIFY(!root->services().trash.isInRecentlyDeleted(QStringLiteral("user-a")));
        QVERIFY(root->services().trash.isInRecentlyDeleted(QStringLiteral("user-bb")));
    }

    void oneBadEntrySpoilsTheIndex()
    {
        // The second entry lacks "collectionIDs".
        QJsonObject badEntry = entryObject(QStringLiteral("user-b"));
        badEntry.remove("collectionIDs");
        const QByteArray bad = QJsonDocument(badEntry).toJson(QJsonDocument::Compact);
        QVERIFY(writeFile(root->services().trash.indexPath(),
                          '[' + entry(QStringLiteral("user-a")) + ',' + bad + ']'));
        QVERIFY(!root->services().trash.isInRecentlyDeleted(QStringLiteral("user-a")));
        QVERIFY(root->services().trash.loadIndex().isEmpty());
    }

    void entryRoundTrip()
    {
        QVERIFY(writeFile(root->services().trash.indexPath(),
                          '[' + entry(QStringLiteral("user-a"), QStringLiteral("delete")) + ']'));
        const QList<BookTrashStore::Entry> entries = root->services().trash.loadIndex();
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

    void deletionErrorIsPublished()
    {
        BookTrashStore store(root->storage());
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
