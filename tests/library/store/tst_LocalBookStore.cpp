// The library folder: folder creation, the layout of per-book files, ids
// refused as file names, the locally-removed list, the caches, and the scope
// that follows the signed-in user and the activation flag.

#include "StoreTestSupport.h"
#include "TestHome.h"
#include "account/Keychain.h"
#include "cloud/bundles/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "sync/journal/AccountSyncStorage.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace folivo;

using namespace StoreTest;

class tst_LocalBookStore : public QObject
{
    Q_OBJECT
    TestHome home;

    QString library() const { return AccountSyncStorage::localBooksDirectory(); }

    void signIn(const QString &userId)
    {
        Keychain::shared().saveString(userId, Keychain::userIdKey);
        Keychain::shared().saveString(QStringLiteral("1"), Keychain::signedInKey);
    }
    void signOut()
    {
        Keychain::shared().deleteItem(Keychain::userIdKey);
        Keychain::shared().deleteItem(Keychain::signedInKey);
    }
    void setActivated(bool on)
    {
        Defaults::standard().setValue(AccountSyncStorage::storageActivatedKey, on);
    }

private Q_SLOTS:
    void cleanupTestCase() { Defaults::standard().synchronize(); }

    void init()
    {
        setActivated(false);
        signOut();
        resetLibrary();
    }

    // ---- Folders --------------------------------------------------------------

    void ensureDirectoryRemembersCreatedFolders()
    {
        const QString folder = home.path() + QStringLiteral("/made/deep/folder");
        LocalBookStore::ensureDirectory(folder);
        QVERIFY(QFileInfo(folder).isDir());

        // Removed from outside: remembered, so not made again...
        QVERIFY(QDir(folder).removeRecursively());
        LocalBookStore::ensureDirectory(folder);
        QVERIFY(!QFileInfo::exists(folder));

        // ...until the memory is cleared.
        LocalBookStore::clearDirectoryCache();
        LocalBookStore::ensureDirectory(folder);
        QVERIFY(QFileInfo(folder).isDir());
    }

    void failedFolderIsNotRemembered()
    {
        // A plain file stands where the folder's parent should be.
        const QString blocker = home.path() + QStringLiteral("/blocker");
        QVERIFY(writeFile(blocker, "x"));
        const QString folder = blocker + QStringLiteral("/child");
        LocalBookStore::ensureDirectory(folder);
        QVERIFY(!QFileInfo::exists(folder));

        // Once the obstacle is gone, the next call makes it: nothing stale was kept.
        QVERIFY(QFile::remove(blocker));
        LocalBookStore::ensureDirectory(folder);
        QVERIFY(QFileInfo(folder).isDir());
    }

    void hasContent()
    {
        const QString id = QStringLiteral("user-00000000000000aa");
        QVERIFY(!LocalBookStore::hasContent(id));
        QVERIFY(writeFile(LocalBookStore::contentURL(id), QByteArray()));
        QVERIFY(!LocalBookStore::hasContent(id));
        QVERIFY(writeFile(LocalBookStore::contentURL(id), "{}"));
        QVERIFY(LocalBookStore::hasContent(id));
    }

    // ---- Layout -----------------------------------------------------------------

    void pathsFollowTheLayout()
    {
        const QString id = QStringLiteral("user-0123456789abcdef");
        const QString root = library();
        QCOMPARE(LocalBookStore::contentURL(id), root + "/" + id + ".json");
        QCOMPARE(LocalBookStore::metaURL(id), root + "/" + id + ".meta.json");
        QCOMPARE(LocalBookStore::manifestURL(id), root + "/" + id + ".manifest.json");
        QCOMPARE(LocalBookStore::hashURL(id), root + "/" + id + ".hash");
        QCOMPARE(LocalBookStore::pdfURL(id), root + "/pdf/" + id + ".pdf");
        QCOMPARE(LocalBookStore::epubURL(id), root + "/epub/" + id + ".epub");
        QCOMPARE(LocalBookStore::docxURL(id), root + "/docx/" + id + ".docx");
        QCOMPARE(LocalBookStore::txtURL(id), root + "/txt/" + id + ".txt");
        QCOMPARE(LocalBookStore::mobiURL(id), root + "/epub/" + id + ".mobi");
        QCOMPARE(LocalBookStore::readerDocumentURL(id), root + "/epub/" + id + ".reader.xhtml");
        QCOMPARE(LocalBookStore::coverFileURL(id), root + "/covers/" + id + ".png");
        // The builders make their folders on the way.
        for (const char *folder : { "pdf", "epub", "docx", "txt", "covers" })
            QVERIFY2(QFileInfo(root + "/" + folder).isDir(), folder);
    }

    void unsafeIdsAreRefused_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("parent") << "..";
        QTest::newRow("climbing") << "../../etc/passwd";
        QTest::newRow("separator") << "a/b";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("embedded dots") << "user-..x";
        QTest::newRow("empty") << "";
        QTest::newRow("space") << "a b";
        QTest::newRow("non-ASCII") << QString::fromUtf8("bücher");
    }
    void unsafeIdsAreRefused()
    {
        QFETCH(QString, id);
        QVERIFY(!LocalBookStore::isValidBookId(id));
        QVERIFY(LocalBookStore::contentURL(id).isEmpty());
        QVERIFY(LocalBookStore::pdfURL(id).isEmpty());
        QVERIFY(!LocalBookStore::coverURL(id));
        QVERIFY(!LocalBookStore::hasContent(id));
        QVERIFY(!LocalBookStore::readManifest(id));
        LocalBookStore::writeReaderDocument(QStringLiteral("x"), id);
        QVERIFY(!LocalBookStore::readReaderDocument(id));

        BookContentResponse c = content(QStringLiteral("placeholder"));
        c.book.id = id;
        const Expected<void> saved = LocalBookStore::saveContent(c);
        QVERIFY(!saved);
        // Nothing was written anywhere near the library.
        QCOMPARE(QDir(library()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    }

    void safeIdsAreKeptVerbatim()
    {
        for (const QString &id : { QStringLiteral("user-0123456789abcdef"),
                                   QStringLiteral("builtin_7"), QStringLiteral("A.b-c_d") })
            QVERIFY2(LocalBookStore::isValidBookId(id), qPrintable(id));
        QVERIFY(LocalBookStore::isUserBookId(QStringLiteral("user-x")));
        QVERIFY(!LocalBookStore::isUserBookId(QStringLiteral("builtin-x")));
        // Model ids join book ids with "_" in index file names, so they may not hold one.
        QVERIFY(LocalBookStore::isValidModelId(QStringLiteral("bge-en")));
        QVERIFY(!LocalBookStore::isValidModelId(QStringLiteral("bge_en")));
        QVERIFY(!LocalBookStore::isValidModelId(QStringLiteral("../x")));
    }

    void coverLookupIsRemembered()
    {
        const QString id = QStringLiteral("user-00000000000000c0");
        QVERIFY(!LocalBookStore::coverURL(id));
        // A cover that appears later stays invisible until the entry is dropped.
        QVERIFY(writeFile(LocalBookStore::coverFileURL(id), "png"));
        QVERIFY(!LocalBookStore::coverURL(id));
        LocalBookStore::invalidateCaches(id);
        QCOMPARE(LocalBookStore::coverURL(id), LocalBookStore::coverFileURL(id));
        // And a cover removed from outside is still answered until then.
        QVERIFY(QFile::remove(LocalBookStore::coverFileURL(id)));
        QVERIFY(LocalBookStore::coverURL(id));
        LocalBookStore::resetCaches();
        QVERIFY(!LocalBookStore::coverURL(id));
    }

    void invalidatingOneBookKeepsOthers()
    {
        const QString a = QStringLiteral("user-00000000000000a1");
        const QString b = QStringLiteral("user-00000000000000b1");
        QVERIFY(!LocalBookStore::coverURL(a));
        QVERIFY(!LocalBookStore::coverURL(b));
        QVERIFY(writeFile(LocalBookStore::coverFileURL(a), "png"));
        QVERIFY(writeFile(LocalBookStore::coverFileURL(b), "png"));
        LocalBookStore::invalidateCaches(a);
        QVERIFY(LocalBookStore::coverURL(a));
        QVERIFY(!LocalBookStore::coverURL(b));
        LocalBookStore::invalidateCaches();
        QVERIFY(LocalBookStore::coverURL(b));
    }

    void manifestWriteMergesAndFeedsTheFormatCache()
    {
        const QString id = QStringLiteral("user-00000000000000d0");
        QVERIFY(writeFile(LocalBookStore::manifestURL(id),
                          R"({"formatVersion":2,"title":"Old","custom":{"k":1},"vectors":)"
                          R"({"modelId":"bge-en","dim":384,"chunkerVersion":2,"updatedAt":"x"}})"));
        BundleManifest manifest;
        manifest.title = QStringLiteral("New");
        manifest.format = QStringLiteral("docx");
        LocalBookStore::writeManifest(manifest, id);

        const QJsonObject written
            = QJsonDocument::fromJson(readFile(LocalBookStore::manifestURL(id))).object();
        QCOMPARE(written.value("title").toString(), QStringLiteral("New"));
        QCOMPARE(written.value("formatVersion").toInt(), 2); // not the manifest's to remove
        QVERIFY(written.contains("custom")); // unknown keys survive
        QVERIFY(!written.contains("vectors")); // owned and left out: removed

        const std::optional<BundleManifest> read = LocalBookStore::readManifest(id);
        QVERIFY(read);
        QCOMPARE(read->format, QStringLiteral("docx"));

        // A manifest that does not decode counts as absent.
        QVERIFY(writeFile(LocalBookStore::manifestURL(id), R"({"failed":1})"));
        QVERIFY(!LocalBookStore::readManifest(id));
    }

    void readerDocumentAndMobiOriginal()
    {
        const QString id = QStringLiteral("user-00000000000000e0");
        QVERIFY(!LocalBookStore::hasReaderDocument(id));
        LocalBookStore::writeReaderDocument(QString::fromUtf8("<p>héllo</p>"), id);
        QVERIFY(LocalBookStore::hasReaderDocument(id));
        QCOMPARE(LocalBookStore::readReaderDocument(id), QString::fromUtf8("<p>héllo</p>"));
        QVERIFY(writeFile(LocalBookStore::readerDocumentURL(id), "\xff\xfe bad"));
        QVERIFY(!LocalBookStore::readReaderDocument(id));

        const QString source = home.path() + QStringLiteral("/book.mobi");
        QVERIFY(writeFile(source, "mobi bytes"));
        QVERIFY(writeFile(LocalBookStore::mobiURL(id), "older copy"));
        LocalBookStore::installMobiOriginal(source, id);
        QCOMPARE(readFile(LocalBookStore::mobiURL(id)), QByteArray("mobi bytes"));

        QVERIFY(!LocalBookStore::hasPdfOriginal(id));
        QVERIFY(writeFile(LocalBookStore::pdfURL(id), "%PDF"));
        QVERIFY(LocalBookStore::hasPdfOriginal(id));
    }

    // ---- Locally-removed list ----------------------------------------------------

    void locallyRemovedList()
    {
        const QString key = QStringLiteral("folivo.locally_removed_book_ids");
        LocalBookStore::markLocallyRemoved(QStringLiteral("a"));
        LocalBookStore::markLocallyRemoved(QStringLiteral("a"));
        LocalBookStore::markLocallyRemoved(QStringLiteral("b"));
        QCOMPARE(Defaults::standard().stringList(key), QStringList({ "a", "b" }));
        QVERIFY(LocalBookStore::isLocallyRemoved(QStringLiteral("a")));

        // Clearing an id that is not listed writes nothing.
        QSignalSpy changes(&Defaults::standard(), &Defaults::changed);
        LocalBookStore::clearLocallyRemoved(QStringLiteral("zzz"));
        QCOMPARE(changes.size(), 0);
        LocalBookStore::clearLocallyRemoved(QStringLiteral("a"));
        QCOMPARE(changes.size(), 1);
        QVERIFY(!LocalBookStore::isLocallyRemoved(QStringLiteral("a")));
        QVERIFY(LocalBookStore::isLocallyRemoved(QStringLiteral("b")));
        LocalBookStore::clearLocallyRemoved(QStringLiteral("b"));
    }

    void locallyRemovedFollowsTheAccount()
    {
        setActivated(true);
        signIn(QStringLiteral("u1"));
        LocalBookStore::markLocallyRemoved(QStringLiteral("book"));
        QVERIFY(LocalBookStore::isLocallyRemoved(QStringLiteral("book")));
        signIn(QStringLiteral("u2"));
        QVERIFY(!LocalBookStore::isLocallyRemoved(QStringLiteral("book")));
        signIn(QStringLiteral("u1"));
        QVERIFY(LocalBookStore::isLocallyRemoved(QStringLiteral("book")));
        // The device-wide list never saw it.
        setActivated(false);
        QVERIFY(!LocalBookStore::isLocallyRemoved(QStringLiteral("book")));
    }

    // ---- Scope -------------------------------------------------------------------------

    void libraryFolderFollowsUserAndActivation()
    {
        const QString root = AccountSyncStorage::stateRoot();
        QCOMPARE(LocalBookStore::libraryDirectory(), root + "/localBooks");
        signIn(QStringLiteral("u1"));
        QCOMPARE(LocalBookStore::libraryDirectory(), root + "/localBooks");

        setActivated(true);
        const QString u1
            = root + "/accounts/" + AccountSyncStorage::sha256Hex("u1") + "/localBooks";
        QCOMPARE(LocalBookStore::libraryDirectory(), u1);
        QVERIFY(QFileInfo(u1).isDir());
        QCOMPARE(LocalBookStore::contentURL("b"), u1 + "/b.json");

        signIn(QStringLiteral("u2"));
        QCOMPARE(LocalBookStore::libraryDirectory(),
                 root + "/accounts/" + AccountSyncStorage::sha256Hex("u2") + "/localBooks");
        signOut();
        QCOMPARE(LocalBookStore::libraryDirectory(),
                 root + "/accounts/" + AccountSyncStorage::sha256Hex("signed-out") + "/localBooks");

        // A book saved for one account is not present for another.
        signIn(QStringLiteral("u1"));
        QVERIFY(LocalBookStore::saveContent(content(QStringLiteral("user-00000000000000f0"))));
        QVERIFY(LocalBookStore::hasContent(QStringLiteral("user-00000000000000f0")));
        signIn(QStringLiteral("u2"));
        QVERIFY(!LocalBookStore::hasContent(QStringLiteral("user-00000000000000f0")));
    }

    void stateFollowsTheTestHome()
    {
        const QString id = QStringLiteral("user-00000000000000c1");
        QVERIFY(!LocalBookStore::coverURL(id)); // remembered as absent here
        {
            TestHome other;
            QVERIFY(LocalBookStore::libraryDirectory().startsWith(other.path()));
            QVERIFY(writeFile(LocalBookStore::coverFileURL(id), "png"));
            // Another home is another library: nothing learnt about the first counts.
            QCOMPARE(LocalBookStore::coverURL(id), LocalBookStore::coverFileURL(id));
            Defaults::standard().synchronize();
        }
        QVERIFY(LocalBookStore::libraryDirectory().startsWith(home.path()));
        QVERIFY(!LocalBookStore::coverURL(id));
    }

    void resetCachesForgetsFolders()
    {
        const QString folder = library() + QStringLiteral("/pdf");
        LocalBookStore::pdfURL(QStringLiteral("x"));
        QVERIFY(QDir(folder).removeRecursively());
        LocalBookStore::pdfURL(QStringLiteral("x"));
        QVERIFY(!QFileInfo::exists(folder));
        LocalBookStore::resetCaches();
        LocalBookStore::pdfURL(QStringLiteral("x"));
        QVERIFY(QFileInfo(folder).isDir());
    }
};

QTEST_GUILESS_MAIN(tst_LocalBookStore)
#include "tst_LocalBookStore.moc"
