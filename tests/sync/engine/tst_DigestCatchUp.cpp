// The run's catch-up of the account's processed results: books readable here
// adopt a local index that matches the account's instead of downloading it,
// a failed download ends only that book's turn, and a book whose digest is
// late has its files published again, once per spacing.

#include "../../library/store/StoreTestSupport.h"
#include "AccountBookPublisher.h"
#include "SyncEngineFixture.h"
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncCloudCopies.h"
#include "sync/engine/AccountSyncDigestCatchUp.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncRun.h"
#include "sync/engine/AccountSyncServiceStatus.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "cloud/transfers/DownloadProgressStore.h"
#include "library/store/LocalBookStore.h"
#include "sync/engine/AccountSyncRecorder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

using namespace folivo;

namespace {

QString fixtureFile(const QString &relative)
{
    return QStringLiteral(FOLIVO_FIXTURES_DIR "/") + relative;
}

} // namespace

class tst_DigestCatchUp : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    ServiceFixture &m_fixture = m_sync.fixture;
    QTemporaryDir m_made;
    std::optional<AccountBookFiles> m_epub;
    std::optional<AccountBookFiles> m_pdf;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }

    // The book in the account as its device put it there, and here as this
    // device downloaded it. Returns the payload.
    QJsonObject publishAndDownload(const AccountBookFiles &book, const QJsonObject &extra = {})
    {
        const Expected<QJsonObject> uploaded
            = m_sync.run(uploadAccountBook(*m_sync.client, m_sync.token, book));
        if (!uploaded)
            return {};
        QJsonObject payload = *uploaded;
        for (auto it = extra.begin(); it != extra.end(); ++it)
            payload.insert(it.key(), it.value());
        m_sync.otherDevice(QStringLiteral("book"), book.bookId, QStringLiteral("upsert"), payload);
        if (!m_sync.run(sync().bookFiles().downloadBook(book.bookId)))
            return {};
        LocalBookStore::invalidateCaches(book.bookId);
        return payload;
    }
    // This device's record of the book's index forgotten, as on a device
    // that made its own index before the account's arrived.
    void forgetInstalledIndex(const QString &bookId)
    {
        sync().journalKeeper().recordingState().installedFiles[bookId].remove("vectors");
        sync().journalKeeper().recordingState().installedFiles[bookId].remove("chunks");
        sync().journalKeeper().saveState();
    }
    int storageDownloads()
    {
        return m_fixture.service().requestCount("GET", "/storage/files/{ticket}")
            + m_fixture.service().requestCount("GET", "/api/sync/v1/files/{id}/content");
    }
    Expected<void> catchUp()
    {
        return m_sync.run(sync().digests().catchUpBookDigests(m_sync.user, m_sync.token));
    }
    // A run as the automatic sync makes one: the pull, then the run's body.
    Expected<void> runBody()
    {
        if (const Expected<void> pulled = m_sync.pull(); !pulled)
            return pulled;
        const Expected<QList<LibraryBook>> ran = m_sync.run(sync().run().runSyncBody(true));
        return ran ? Expected<void>() : Expected<void>(ran.error());
    }
    // The next run's catch-up finds nothing changed since its last walk.
    static void expectWalkLeftOut()
    {
        QTest::ignoreMessage(QtDebugMsg,
                             "[folivo:sync] catch-up: nothing changed since the last walk");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sync.start());
        m_epub = makeAccountBookFiles(fixtureFile("epub/tidewater-pandoc.epub"),
                                      m_made.filePath("epub"));
        m_pdf = makeAccountBookFiles(fixtureFile("pdf/reader-book.pdf"), m_made.filePath("pdf"));
        QVERIFY(m_epub && m_pdf);
    }
    void init()
    {
        QVERIFY(m_sync.reset());
        QVERIFY(m_sync.signInHere());
        sync().turnOn().setSyncClient(
            m_sync.client.get(), [token = m_sync.token] { return std::optional<QString>(token); });
        m_fixture.root().syncRecorder().accountChanged();
        sync().cloudCopies().setUserTransfersQuery({});
    }
    void cleanup()
    {
        QLoggingCategory::setFilterRules(QString());
        m_sync.end();
    }

    // The account's description against the local index: a match is adopted
    // without a download, anything else is downloaded.
    void localIndexAgainstAccount_data()
    {
        QTest::addColumn<bool>("userTransferRunning");
        QTest::addColumn<bool>("localIndexKept");
        QTest::addColumn<bool>("adopted");
        QTest::newRow("matching local index adopted") << false << true << true;
        QTest::newRow("no local index: downloaded") << false << false << false;
        QTest::newRow("the user's transfer first: nothing downloaded") << true << false << false;
    }
    void localIndexAgainstAccount()
    {
        QFETCH(bool, userTransferRunning);
        QFETCH(bool, localIndexKept);
        QFETCH(bool, adopted);
        const QJsonObject payload = publishAndDownload(*m_epub);
        QVERIFY(!payload.isEmpty());
        const QString id = m_epub->bookId;
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(id));
        forgetInstalledIndex(id);
        if (!localIndexKept)
            QVERIFY(QFile::remove(LocalBookStore::vectorsPath(id)));
        if (userTransferRunning)
            sync().cloudCopies().setUserTransfersQuery([] { return true; });
        m_fixture.service().clearRequests();

        QVERIFY_OK(catchUp());
        const bool fetched = !adopted && !userTransferRunning;
        QCOMPARE(storageDownloads() > 0, fetched);
        const QMap<QString, QString> installed
            = sync().journalKeeper().state().installedFiles.value(id);
        QCOMPARE(installed.value("vectors"),
                 adopted || fetched ? payload.value("vectorsFileId").toString() : QString());
        QCOMPARE(installed.value("chunks"),
                 adopted || fetched ? payload.value("chunksFileId").toString() : QString());
        QCOMPARE(LocalBookStore::hasCurrentVectorIndex(id), adopted || fetched);
        QVERIFY(!m_sync.library().downloads.state(id));
    }

    // One book's download fails: that book waits out its spacing, the other
    // book still comes, and the run goes on to its end.
    void failedDownloadEndsOnlyThatBooksTurn()
    {
        const QJsonObject failing = publishAndDownload(*m_epub);
        const QJsonObject coming = publishAndDownload(*m_pdf);
        QVERIFY(!failing.isEmpty() && !coming.isEmpty());
        for (const AccountBookFiles *book : { &*m_epub, &*m_pdf }) {
            forgetInstalledIndex(book->bookId);
            QVERIFY(QFile::remove(LocalBookStore::vectorsPath(book->bookId)));
        }
        // The storage's record of the EPUB's vectors no longer matches its bytes.
        const QString vectorsId = failing.value("vectorsFileId").toString();
        AccountSyncFile record = sync().journalKeeper().state().files.value(vectorsId);
        record.sha256 = QString::fromLatin1(
            QCryptographicHash::hash("not these bytes", QCryptographicHash::Sha256).toHex());
        sync().journalKeeper().recordingState().files.insert(vectorsId, record);
        m_fixture.service().clearRequests();

        const Expected<QList<LibraryBook>> ran = m_sync.run(sync().run().runSyncBody(true));
        QVERIFY2(ran, ran ? "" : qPrintable(ran.error().toString()));
        // The run reached its end: the migration was completed.
        QVERIFY(sync().journalKeeper().state().migrationCompleted);
        QCOMPARE(m_fixture.service().requestCount("POST", "/api/sync/v1/migration/complete"), 1);
        QCOMPARE(
            sync().journalKeeper().state().installedFiles.value(m_pdf->bookId).value("vectors"),
            coming.value("vectorsFileId").toString());
        QVERIFY(!sync()
                     .journalKeeper()
                     .state()
                     .installedFiles.value(m_epub->bookId)
                     .contains("vectors"));
        QVERIFY(sync().digests().digestRecoveryAttempts().contains(m_epub->bookId));
        QVERIFY(!m_sync.library().downloads.state(m_epub->bookId));
        // A book readable here is no problem of the account's library.
        QVERIFY(!sync().status().migrationProblems().contains(m_epub->bookId));

        // Within the spacing nothing is asked again; after it, it is.
        const QDateTime tried = sync().digests().digestRecoveryAttempts().value(m_epub->bookId).at;
        m_fixture.service().clearRequests();
        m_fixture.clock().advanceTo(tried.addSecs(599));
        QVERIFY_OK(catchUp());
        QCOMPARE(storageDownloads(), 0);
        m_fixture.clock().advanceTo(tried.addSecs(600));
        QVERIFY_OK(catchUp());
        QVERIFY(storageDownloads() > 0);
    }

    // A book readable here with a good index whose account digest does not
    // come: 120 s after its revision was first seen its files are published
    // again, and not again within 600 s at that revision.
    void lateDigestPublishedAgainOnce()
    {
        const QJsonObject payload
            = publishAndDownload(*m_epub, QJsonObject { { "digestReady", false } });
        QVERIFY(!payload.isEmpty());
        const QString id = m_epub->bookId;
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(id));
        QVERIFY(sync().journalKeeper().state().migratedBooks.contains(id));

        QVERIFY_OK(catchUp());
        m_fixture.clock().advance(std::chrono::seconds(100));
        QVERIFY_OK(catchUp());
        QVERIFY(sync().journalKeeper().state().migratedBooks.contains(id));
        m_fixture.clock().advance(std::chrono::seconds(30));
        QVERIFY_OK(catchUp());
        QVERIFY(!sync().journalKeeper().state().migratedBooks.contains(id));
        QCOMPARE(sync().journalKeeper().state().dirtyBooks.value(id), qint64(1));

        // Published meanwhile; the digest still does not come.
        sync().journalKeeper().recordingState().migratedBooks.insert(id);
        m_fixture.clock().advance(std::chrono::seconds(300));
        QVERIFY_OK(catchUp());
        QVERIFY(sync().journalKeeper().state().migratedBooks.contains(id));
        m_fixture.clock().advance(std::chrono::seconds(301));
        QVERIFY_OK(catchUp());
        QVERIFY(!sync().journalKeeper().state().migratedBooks.contains(id));
    }

    // Runs that find nothing new leave the catch-up's walk of the books out;
    // what comes after them is still caught up: the account's digest that
    // arrives is downloaded, and a digest that stays away is late after its
    // time, though nothing else changed.
    void caughtUpAfterRunsThatFoundNothing_data()
    {
        QTest::addColumn<bool>("digestArrives");
        QTest::newRow("the account's digest arrives") << true;
        QTest::newRow("the digest stays away past its time") << false;
    }
    void caughtUpAfterRunsThatFoundNothing()
    {
        QFETCH(bool, digestArrives);
        const QJsonObject payload
            = publishAndDownload(*m_epub, QJsonObject { { "digestReady", false } });
        QVERIFY(!payload.isEmpty());
        const QString id = m_epub->bookId;
        if (digestArrives) {
            // No index here: the account's is the one to come.
            forgetInstalledIndex(id);
            QVERIFY(QFile::remove(LocalBookStore::vectorsPath(id)));
        }
        QLoggingCategory::setFilterRules(QStringLiteral("folivo.sync.catchup.debug=true"));
        QVERIFY_OK(runBody());
        m_fixture.clock().advance(std::chrono::seconds(100));
        expectWalkLeftOut();
        QVERIFY_OK(runBody());
        expectWalkLeftOut();
        QVERIFY_OK(runBody());
        QVERIFY(sync().journalKeeper().state().migratedBooks.contains(id));
        m_fixture.service().clearRequests();

        if (digestArrives) {
            QVERIFY(!sync().journalKeeper().state().installedFiles.value(id).contains("vectors"));
            QJsonObject ready = payload;
            ready.insert("digestReady", true);
            m_sync.otherDevice(QStringLiteral("book"), id, QStringLiteral("upsert"), ready);
            QVERIFY_OK(runBody());
            QVERIFY(storageDownloads() > 0);
            QCOMPARE(sync().journalKeeper().state().installedFiles.value(id).value("vectors"),
                     payload.value("vectorsFileId").toString());
            QVERIFY(LocalBookStore::hasCurrentVectorIndex(id));
        } else {
            m_fixture.clock().advance(std::chrono::seconds(30));
            QVERIFY_OK(runBody());
            // The book's files go to the account again, at the next run.
            QVERIFY(!sync().journalKeeper().state().migratedBooks.contains(id));
            QCOMPARE(sync().journalKeeper().state().dirtyBooks.value(id), qint64(1));
            QVERIFY_OK(runBody());
            QVERIFY(sync().journalKeeper().state().migratedBooks.contains(id));
        }
    }
};

QTEST_GUILESS_MAIN(tst_DigestCatchUp)
#include "tst_DigestCatchUp.moc"
