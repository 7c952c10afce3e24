// A book's file list from the service double through the typed sync request:
// ids the device would use as names are checked where the list comes in.

#include "ServiceFixture.h"
#include "SyncClockDriver.h"
#include "platform/ManualClock.h"
#include "sync/files/FileList.h"
#include "sync/transport/AccountSyncClient.h"
#include "sync/transport/AccountSyncRequestLimiter.h"

#include <QJsonArray>
#include <QTest>

using namespace folivo;

// One fixture serves the whole class: it is started once, then reset before and ended after each
// data row, so accounts and files have to be set up again in every row.
class tst_FileList : public QObject
{
    Q_OBJECT
    ServiceFixture m_fixture;

private Q_SLOTS:
    // If start() fails, Qt Test skips the test slots instead of running them without a service.
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void init() { m_fixture.reset(); }
    void cleanup() { m_fixture.end(); }

    void idsChecked_data()
    {
        QTest::addColumn<QString>("key"); // of the second file's record
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("decodes");
        // An empty key leaves the second record as it was seeded.
        QTest::newRow("as stored") << ""
                                   << "" << true;
        QTest::newRow("file id a/b") << "id"
                                     << "a/b" << false;
        QTest::newRow("file id ..") << "id"
                                    << ".." << false;
        // This row and the next fix the limit: 200 characters are accepted and 201 are not.
        QTest::newRow("file id of 201 characters") << "id" << QString(201, 'f') << false;
        QTest::newRow("file id of 200 characters") << "id" << QString(200, 'f') << true;
        QTest::newRow("file id with a blank") << "id"
                                              << "a b" << false;
    }
    void idsChecked()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, decodes);
        ServiceDouble &service = m_fixture.service();
        service.installDefaultRoutes();
        const QString user = service.accounts().createAccount(QStringLiteral("reader@example.org"));
        const QString token = service.accounts().signIn(user, QStringLiteral("device-A"));
        SyncFileState &files = service.sync().files;
        files.seedFile(user, "book-1", "original", "one", "2026-01-01T00:00:00.000Z");
        const QString second
            = files.seedFile(user, "book-1", "cover", "two", "2026-01-01T00:00:00.000Z")
                  .value("id")
                  .toString();
        // The file of book-2 must stay out of the listing, which is why two files are expected
        // below and not three.
        files.seedFile(user, "book-2", "original", "three", "2026-01-01T00:00:00.000Z");
        // Only the id inside the record changes; the entry stays under its old key in the service
        // double.
        if (!key.isEmpty())
            files.files[second].record.insert(key, value);

        AccountSyncRequestLimiter limiter(m_fixture.clock());
        AccountSyncClient client(m_fixture.transport(), limiter);
        const auto listed = SyncClockDriver::run(
            client.request<FileList>(QStringLiteral("books/book-1/files"), "GET", std::nullopt,
                                     token, CancellationToken()),
            m_fixture.clock(), m_fixture.root().network());
        // The first check asks whether the run produced a result at all, the second whether the
        // request succeeded.
        QVERIFY(listed);
        QCOMPARE(listed->ok(), decodes);
        if (!decodes) {
            // The domain shows that the list was refused while decoding, not that the transfer
            // failed. One bad id is enough to refuse it, although the first file's record is in
            // order.
            QCOMPARE(listed->failure().error.domain, QStringLiteral("folivo.sync.decode"));
            return;
        }
        QCOMPARE(listed->value().files.size(), 2);
        // The files are expected in the order of seeding, original and then cover, even when the
        // cover's id was replaced by 200 letters f.
        QCOMPARE(listed->value().files[1].component, QStringLiteral("cover"));
        QCOMPARE(listed->value().files[1].sha256.size(), 64);
    }
};

QTEST_GUILESS_MAIN(tst_FileList)
#include "tst_FileList.moc"
