// The account's cloud space against the service double: the status record
// as it decodes, the published quota and use, the expiry of a book's cloud
// copy with its id as one path segment, and what is dropped when the
// account changes while a request is out.

#include "SyncEngineFixture.h"
#include "sync/engine/AccountSyncCloudSpace.h"
#include "sync/engine/AccountSyncServiceStatus.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "sync/engine/CloudSpaceStatus.h"

#include <QJsonDocument>
#include <QTest>

using namespace folivo;

// Drives the engine's cloud space calls against a service double whose account record the tests
// edit in place and whose replies they can replace. A fetch decodes the reply into a
// CloudSpaceStatus for the caller, and the coordinator takes quota and use from it, so tests read
// both the result and sync().quotaBytes(). An expiry posts the book's path and then pulls.
// signIn() has to run before a call that should reach the service, because it installs the client
// and token provider; init() resets the shared fixture before each data row.
class tst_CloudSpaceStatus : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    ServiceFixture &m_fixture = m_sync.fixture;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    // Returned by reference, so what a test assigns here is what the double answers with at the
    // next request.
    CloudSpaceState::Account &cloud() { return m_sync.service().cloudSpace.account(m_sync.user); }

    void signIn()
    {
        QVERIFY(m_sync.signInHere());
        // Copied, because the provider outlives this function and may be asked for the token long
        // after the local is gone.
        const QString token = m_sync.token;
        sync().turnOn().setSyncClient(m_sync.client.get(),
                                      [token] { return std::optional<QString>(token); });
    }
    Expected<CloudSpaceStatus> fetch()
    {
        // run() takes the coroutine and hands back its result, so a test can read the outcome on
        // the next line.
        return m_sync.run(sync().cloudSpace().fetchCloudSpaceStatus());
    }
    Expected<void> expire(const QString &bookId)
    {
        return m_sync.run(sync().cloudSpace().expireCloudCopy(bookId));
    }
    // The raw paths of the sync interface's requests, below "/api/sync/v1/".
    QStringList syncRequests()
    {
        QStringList out;
        const QByteArray prefix("/api/sync/v1/");
        for (const ServiceRequest &request : m_fixture.service().requests()) {
            // The raw path keeps the percent escapes. A decoded one would show "a%2Fb" as "a/b",
            // and expiryPath() could not tell one segment from two.
            if (request.rawPath().startsWith(prefix))
                out.append(QString::fromLatin1(request.method + ' '
                                               + request.rawPath().mid(prefix.size())));
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sync.start()); }
    void init() { QVERIFY(m_sync.reset()); }
    void cleanup() { m_sync.end(); }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<bool>("hasBreakdown");
        // Tells an absent list from an empty one: -1 stands for no list at all, 0 for a list
        // without books.
        QTest::addColumn<int>("books"); // -1: none

        // The explicit QByteArray matters: QTest stores a bare string literal as a QString, which
        // would not match the column's type.
        QTest::newRow("quota and use only")
            << QByteArray(R"({"quotaBytes":100,"usedBytes":40})") << true << false << -1;
        // Null counts as absent for both optional parts, so neither turns into an empty value.
        QTest::newRow("null breakdown and books")
            << QByteArray(R"({"quotaBytes":1,"usedBytes":0,"breakdown":null,"books":null})") << true
            << false << -1;
        QTest::newRow("the engine's own keys ignored")
            << QByteArray(R"({"quotaBytes":1,"usedBytes":0,"available":true,"mode":"full",)"
                          R"("breakdown":{"books":1,"digest":2,"chat":3,"temp":4},"books":[]})")
            << true << true << 0;
        // chatBytes and inTrash may be left out of a book. decoding() checks for this row that
        // they stay unset.
        QTest::newRow("book without chats and trash flag") << QByteArray(
            R"({"quotaBytes":1,"usedBytes":0,"books":[{"bookId":"b","title":"T","bytes":5}]})")
                                                           << true << false << 1;
        // 2^63 - 1, the largest qint64. A double has 53 bits of precision and would round it up to
        // 2^63, which no longer fits. The row checks that such sizes decode, not which values come
        // out.
        QTest::newRow("int64 maximum")
            << QByteArray(R"({"quotaBytes":9223372036854775807,"usedBytes":9223372036854775807})")
            << true << false << -1;
        // bytes is required in each book, and one incomplete book fails the whole status, not just
        // its own entry.
        QTest::newRow("book without bytes")
            << QByteArray(R"({"quotaBytes":1,"usedBytes":0,"books":[{"bookId":"b","title":"T"}]})")
            << false << false << -1;
        // The breakdown may be absent, but once it is there it needs all four of its numbers.
        QTest::newRow("breakdown missing temp") << QByteArray(
            R"({"quotaBytes":1,"usedBytes":0,"breakdown":{"books":1,"digest":2,"chat":3}})")
                                                << false << false << -1;
        // A number in quotes is not converted, even where the text would parse.
        QTest::newRow("quota as text")
            << QByteArray(R"({"quotaBytes":"1","usedBytes":0})") << false << false << -1;
        // Nor is 1 taken for true: an optional field that is present must still have the right
        // type.
        QTest::newRow("inTrash as number") << QByteArray(
            R"({"quotaBytes":1,"usedBytes":0,"books":[{"bookId":"b","title":"T","bytes":5,"inTrash":1}]})")
                                           << false << false << -1;
        QTest::newRow("no usedBytes") << QByteArray(R"({"quotaBytes":1})") << false << false << -1;
    }
    // A reply decodes whole or not at all.
    void decoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(bool, hasBreakdown);
        QFETCH(int, books);
        const JsonResult<CloudSpaceStatus> status
            = CloudSpaceStatus::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(bool(status), decodes);
        // There is no status to look into after a failure, so the last two columns of the failing
        // rows are never compared.
        if (!decodes)
            return;
        QCOMPARE(status->breakdown.has_value(), hasBreakdown);
        QCOMPARE(status->books ? int(status->books->size()) : -1, books);
        if (books == 1) {
            // Both are optionals, so this asks whether a value is present. A 0 or false filled in
            // by the decoder would fail here.
            QVERIFY(!status->books->first().chatBytes);
            QVERIFY(!status->books->first().inTrash);
        }
    }

    // The status by kind and by book; the engine publishes quota and use.
    void fetchPublishesQuotaAndUse()
    {
        signIn();
        cloud().quotaBytes = 100;
        // Use is a figure of its own, not the sum of the parts: the breakdown below adds up to 25
        // + 3 + 10 + 0 = 38, and 40 is still what gets published.
        cloud().usedBytes = 40;
        cloud().books
            = { { "b-1", "One", 30, 10, false }, { "b-2", "Two", 5, std::nullopt, true } };
        cloud().digestBytes = 3;
        const Expected<CloudSpaceStatus> status = fetch();
        QVERIFY2(status, status ? "" : qPrintable(status.error().toString()));
        QCOMPARE(status->quotaBytes, qint64(100));
        QCOMPARE(status->usedBytes, qint64(40));
        QVERIFY(status->breakdown);
        // A book's bytes include its chats, which the breakdown counts apart: books are (30 - 10)
        // + 5 = 25, chats 10, the digest 3.
        QCOMPARE(*status->breakdown, (CloudSpaceStatus::Breakdown { 25, 3, 10, 0 }));
        QVERIFY(status->books);
        QCOMPARE(status->books->size(), 2);
        // The first book was set up with a false trash flag, yet it arrives unset. Code that reads
        // inTrash has to treat unset as not in the trash.
        QCOMPARE(status->books->at(0),
                 (CloudSpaceStatus::Book { "b-1", "One", 30, 10, std::nullopt }));
        QCOMPARE(status->books->at(1),
                 (CloudSpaceStatus::Book { "b-2", "Two", 5, std::nullopt, true }));
        QCOMPARE(sync().quotaBytes(), qint64(100));
        QCOMPARE(sync().usedBytes(), qint64(40));
        // One request and no more: unlike an expiry, a fetch does not start a pull.
        QCOMPARE(syncRequests(), QStringList { "GET status" });
    }

    // A refusal reaches the caller as the HTTP error; the published values stay.
    void refusedFetchKeepsPublishedValues()
    {
        signIn();
        // Values no reply here carries, so a refused fetch that cleared or replaced them would
        // show.
        sync().status().setQuota(7, 3);
        // The queued reply serves the first fetch. The second one gets the double's status answer,
        // with the body set below.
        m_fixture.service().enqueue("GET", QStringLiteral("/api/sync/v1/status"),
                                    { ServiceReply::error(413, QStringLiteral("too_large")) });
        const Expected<CloudSpaceStatus> status = fetch();
        QVERIFY(!status);
        QCOMPARE(status.error().domain, QStringLiteral("folivo.sync.http"));
        QCOMPARE(status.error().code, 413);
        QCOMPARE(sync().quotaBytes(), qint64(7));
        QCOMPARE(sync().usedBytes(), qint64(3));

        // A reply that does not decode fails as a whole, also publishing nothing.
        m_sync.service().statusBody = QByteArray(R"({"quotaBytes":100,"usedBytes":"many"})");
        QVERIFY(!fetch());
        // The quota in that reply was valid. Had it been published before the use was decoded,
        // this would read 100.
        QCOMPARE(sync().quotaBytes(), qint64(7));
    }

    // Negative sizes are shown by the page, never taken in by the engine.
    void negativeSizesAreNotPublished()
    {
        signIn();
        sync().status().setQuota(7, 3);
        cloud().quotaBytes = -5;
        const Expected<CloudSpaceStatus> status = fetch();
        QVERIFY(status);
        // The caller still gets the negative number as sent; only the published quota is guarded.
        QCOMPARE(status->quotaBytes, qint64(-5));
        QCOMPARE(sync().quotaBytes(), qint64(7));
    }

    // An account can leave in two ways: the signed-in flag is cleared, or another user id takes
    // its place. Either must cancel the fetch.
    void accountChangesDuringTheFetch_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("sign-out") << true;
        QTest::newRow("another account") << false;
    }
    // The reply for the account that left is dropped with the cancellation.
    void accountChangesDuringTheFetch()
    {
        QFETCH(bool, signOut);
        signIn();
        cloud().quotaBytes = 100;
        Keychain &keychain = m_fixture.root().keychain();
        // The account changes at the moment the request reaches the service, which puts the change
        // after the sending and before the engine handles the reply.
        connect(&m_fixture.service(), &ServiceDouble::requestReceived, this,
                [&](const ServiceRequest &request) {
                    if (!request.path.endsWith(QLatin1String("/status")))
                        return;
                    if (signOut)
                        keychain.saveString(QStringLiteral("0"), Keychain::signedInKey);
                    else
                        keychain.saveString(QStringLiteral("someone-else"), Keychain::userIdKey);
                });
        const Expected<CloudSpaceStatus> status = fetch();
        // The lambda holds references to locals of this function, so it must not stay connected
        // when a later row sends its requests.
        disconnect(&m_fixture.service(), &ServiceDouble::requestReceived, this, nullptr);
        QVERIFY(!status);
        QVERIFY(AccountSyncCoordinator::isCancellation(status.error()));
        // The reply carried 100; publishing it late would show the old account's quota to whoever
        // came next.
        QCOMPARE(sync().quotaBytes(), qint64(0));
    }

    // Nobody signed in: the not-signed-in error and nothing sent.
    void nobodySignedIn()
    {
        // A client is set but its provider has no token, so the calls end at the missing sign-in
        // and not at a missing client.
        sync().turnOn().setSyncClient(m_sync.client.get(), [] { return std::optional<QString>(); });
        const Expected<CloudSpaceStatus> status = fetch();
        QVERIFY(!status);
        QCOMPARE(status.error().domain, QStringLiteral("CloudDigestError"));
        QVERIFY(!expire(QStringLiteral("b-1")));
        QVERIFY(syncRequests().isEmpty());
    }

    void expiryPath_data()
    {
        QTest::addColumn<QString>("bookId");
        QTest::addColumn<QString>("path");
        QTest::newRow("letters, digits, hyphens") << "Ab-12-cd"
                                                  << "books/Ab-12-cd/expire-cloud";
        QTest::newRow("space") << "a b"
                               << "books/a%20b/expire-cloud";
        QTest::newRow("slash") << "a/b"
                               << "books/a%2Fb/expire-cloud";
        // Unescaped, "?b" would start a query and "#c" a fragment, and the path would end after
        // "books/a".
        QTest::newRow("query and fragment") << "a?b#c"
                                            << "books/a%3Fb%23c/expire-cloud";
        // The percent sign itself must be escaped, or the service would read "%/e" as the start of
        // an escape.
        QTest::newRow("percent") << "50%"
                                 << "books/50%25/expire-cloud";
        // Escapes are made from the UTF-8 bytes: four letters of two bytes each give eight.
        QTest::newRow("right-to-left")
            << QString::fromUtf8("كتاب") << "books/%D9%83%D8%AA%D8%A7%D8%A8/expire-cloud";
    }
    // The id goes as one segment, whatever it holds, and reaches the service
    // as the same id; then the account's changes are pulled.
    void expiryPath()
    {
        QFETCH(QString, bookId);
        QFETCH(QString, path);
        // The path is first checked by itself, then as it was really sent, so an escape applied
        // twice on the way out would be caught below.
        QCOMPARE(AccountSyncCloudSpace::expireCloudCopyPath(bookId), path);
        signIn();
        // The double has to know the book; an unknown id is refused with 404, as refusedExpiry()
        // shows.
        cloud().books = { { bookId, "T", 10, std::nullopt, false } };
        const Expected<void> expired = expire(bookId);
        QVERIFY2(expired, expired ? "" : qPrintable(expired.error().toString()));
        // The service decoded the segment back to the very id that was passed in.
        QCOMPARE(cloud().expired, QStringList { bookId });
        const QStringList requests = syncRequests();
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.first(), QStringLiteral("POST ") + path);
        QVERIFY(requests.size() > 1); // the pull
        QVERIFY(requests.at(1).startsWith(QLatin1String("GET bootstrap")));
    }

    // The reply's content is not used, but it must be JSON; a failed pull
    // after the expiry does not fail it.
    void expiryReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("empty object") << QByteArray("{}") << true;
        QTest::newRow("a number") << QByteArray("1") << true;
        QTest::newRow("null") << QByteArray("null") << true;
        QTest::newRow("empty body") << QByteArray() << false;
        QTest::newRow("not JSON") << QByteArray("ok") << false;
    }
    void expiryReplies()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, succeeds);
        signIn();
        // Takes the place of the double's own handling, which is why no book is set up for "b-1"
        // in these rows.
        m_fixture.service().enqueue("POST", QStringLiteral("/api/sync/v1/books/{id}/expire-cloud"),
                                    { ServiceReply::raw(200, body, "application/json") });
        // Makes the pull fail in the rows that succeed. The copy has already expired by then, so
        // reporting an error would be wrong.
        m_fixture.service().enqueue("GET", QStringLiteral("/api/sync/v1/bootstrap"),
                                    { ServiceReply::error(400, QStringLiteral("bad_request")) });
        const Expected<void> expired = expire(QStringLiteral("b-1"));
        QCOMPARE(bool(expired), succeeds);
        // The status was 200, so the failure comes from reading the body and carries the decode
        // domain, not the HTTP one.
        if (!succeeds)
            QCOMPARE(expired.error().domain, QStringLiteral("folivo.sync.decode"));
    }

    // An unknown book is the service's refusal, passed on unchanged.
    void refusedExpiry()
    {
        signIn();
        const Expected<void> expired = expire(QStringLiteral("missing"));
        QVERIFY(!expired);
        QCOMPARE(expired.error().code, 404);
        QCOMPARE(AccountSyncCoordinator::userMessage(expired.error()),
                 QStringLiteral("Cloud sync incomplete (HTTP 404). Try again."));

        // An id that cannot be one segment is not sent at all.
        for (const QString &id : { QStringLiteral(".."), QStringLiteral("."), QString() }) {
            // Escaping cannot help these ids: dots are left as they are, so ".." would act as a
            // path step, and an empty id would leave "books//expire-cloud".
            const Expected<void> refused = expire(id);
            QVERIFY(!refused);
            QCOMPARE(refused.error().domain, QStringLiteral("folivo.sync.decode"));
        }
        // The one request is the POST for "missing"; the three ids in the loop added none.
        QCOMPARE(m_fixture.service().requestCount("POST", "/api/sync/v1/*"), 1);
    }
};

QTEST_GUILESS_MAIN(tst_CloudSpaceStatus)
#include "tst_CloudSpaceStatus.moc"
