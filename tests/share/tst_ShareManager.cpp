/*
 * Runs the real share manager against an in-process service and checks both the requests it sends
 * and the three collections it keeps: the ordered list, the map by thread and the set of shared
 * threads. Each test shapes the service's answers through m_state or a fixed reply, drives the
 * manager's coroutines to their end with run, then compares the collections. Failures have to
 * leave those collections as they were, except that a 404 on a look-up removes the thread from the
 * map and the set. The later tests change the session token and then announce the session, in that
 * order, to check what becomes of held shares and of replies still under way. init builds the
 * state anew for each test and data row, so tests do not depend on one another.
 */
#include "ClockDriver.h"
#include "EventLoopWait.h"
#include "ServiceFixture.h"
#include "ShareRoutes.h"
#include "TlsTestCertificate.h"

#include "account/AuthTokenStore.h"
#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "platform/Json.h"
#include "platform/ManualClock.h"
#include "share/ShareManager.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

using namespace folivo;

// The share manager against the modelled service on the double: what each
// operation sends, and what its collections hold after success and failure.
class TestShareManager : public QObject
{
    Q_OBJECT

    ServiceFixture m_fixture;
    // Bound to the fixture above, so it must stay declared after it: members are initialised in
    // the order of declaration.
    ServiceDouble &m_service = m_fixture.service();
    // Shared with the installed routes. Tests edit it directly to change what the service knows
    // without the manager hearing of it.
    std::shared_ptr<ShareServiceState> m_state;
    // Not owned. It points into the fixture's root and is fetched again in init after each reset.
    ShareManager *m_shares = nullptr;

    // Drives a coroutine to its end and moves out its result. A call that does not finish leaves
    // no T to return, so the whole program is ended instead of one test failing.
    template <typename T> T run(QCoro::Task<T> task)
    {
        auto result = ClockDriver::run(std::move(task), &m_fixture.clock());
        if (!result)
            qFatal("the call did not finish");
        return std::move(*result);
    }
    // The overload above needs a value to return, so a task without one is wrapped in a task that
    // gives true. The inner task is passed as a parameter, not captured, so it lives in the
    // wrapper's own coroutine frame.
    void run(QCoro::Task<void> task)
    {
        auto wrapped = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
            co_await std::move(t);
            co_return true;
        };
        (void)run(wrapped(std::move(task)));
    }

    // Builds a request with numbered turns: two pairs give Q0/A0 and Q1/A1. The book author, turn
    // ids and pages stay unset, which recordsLeaveOutAbsentKeys relies on.
    static CreateShareRequest request(const QString &threadId, int pairs)
    {
        CreateShareRequest r;
        r.threadId = threadId;
        r.bookTitle = QStringLiteral("Walden");
        r.title = QStringLiteral("On solitude");
        r.locale = QStringLiteral("en");
        for (int i = 0; i < pairs; ++i)
            r.turns.append({ std::nullopt, std::nullopt, QStringLiteral("Q%1").arg(i),
                             QStringLiteral("A%1").arg(i),
                             QStringLiteral("2026-12-17T02:14:58.123Z") });
        return r;
    }

    // Keeps order and duplicates, so a comparison also checks where an entry stands in the list.
    QStringList threadsOf(const QList<ShareItem> &items)
    {
        QStringList ids;
        for (const ShareItem &item : items)
            ids.append(item.threadId);
        return ids;
    }

    // Compares all three collections with copies taken earlier. A failing QCOMPARE returns only
    // from this helper: the test is marked as failed, but its remaining lines still run.
    void checkUnchanged(const QList<ShareItem> &shares, const QHash<QString, ShareItem> &byThread,
                        const QSet<QString> &threads)
    {
        QCOMPARE(m_shares->myShares(), shares);
        QCOMPARE(m_shares->sharesByThreadId(), byThread);
        QCOMPARE(m_shares->sharedThreadIds(), threads);
    }

private Q_SLOTS:
    // When this check fails, Qt Test skips the test functions altogether.
    void initTestCase() { QVERIFY(m_fixture.start()); }

    // The reset has to come first, because the routes, the token and the manager pointer are all
    // set up on what it leaves. The token is set without an announcement.
    void init()
    {
        m_fixture.reset();
        m_state = ShareRoutes::install(m_service);
        m_fixture.root().sessionToken().setToken(QStringLiteral("session-token"));
        m_shares = &m_fixture.root().shares();
    }
    void cleanup() { m_fixture.end(); }

    void recordsLeaveOutAbsentKeys()
    {
        CreateShareRequest r = request(QStringLiteral("t1"), 1);
        const QJsonObject body = r.toJson();
        QVERIFY(!body.contains("bookAuthor"));
        const QJsonObject turn = body.value("turns").toArray().first().toObject();
        QVERIFY(!turn.contains("turnId"));
        QVERIFY(!turn.contains("pdfPages"));
        // Holds an empty string, which is not the same as unset: the key must now be written.
        r.bookAuthor = QString();
        r.turns[0].turnId = QStringLiteral("srv-1");
        r.turns[0].pdfPages = QList<qint64> { 3, 4 };
        const QJsonObject full = r.toJson();
        // The default tells the two cases apart. Without it, a missing key would also read as an
        // empty string.
        QCOMPARE(full.value("bookAuthor").toString(QStringLiteral("absent")), QString());
        QCOMPARE(full.value("turns").toArray().first().toObject().value("pdfPages").toArray(),
                 QJsonArray({ 3, 4 }));
        // With the optional keys filled in, reading the JSON back must give an equal request.
        QCOMPARE(CreateShareRequest::fromJson(full).value(), r);
    }

    void shareItemDecoding_data()
    {
        QTest::addColumn<QJsonObject>("change"); // keys replaced; a null value removes the key
        QTest::addColumn<bool>("decodes");
        QTest::newRow("complete") << QJsonObject() << true;
        // The turn count is optional, while the next row shows that updatedAt is not.
        QTest::newRow("turnCount missing") << QJsonObject { { "turnCount", QJsonValue() } } << true;
        QTest::newRow("updatedAt missing")
            << QJsonObject { { "updatedAt", QJsonValue() } } << false;
        // A value of the wrong type fails the record and is not turned into text.
        QTest::newRow("url a number") << QJsonObject { { "url", 7 } } << false;
    }
    void shareItemDecoding()
    {
        QFETCH(QJsonObject, change);
        QFETCH(bool, decodes);
        // The changes go into this copy. The service's own record stays whole and is used again
        // below.
        QJsonObject item = m_state->add(QStringLiteral("t1"), QStringLiteral("T"), 2);
        for (auto it = change.begin(); it != change.end(); ++it) {
            if (it.value().isNull())
                item.remove(it.key());
            else
                item.insert(it.key(), it.value());
        }
        QCOMPARE(ShareItem::fromJson(item).ok(), decodes);
        QJsonObject nullCount = m_state->shares.first();
        // An explicit null is a separate case from a missing key. The table cannot express it,
        // since a null there removes the key. Both must decode to no count.
        nullCount.insert("turnCount", QJsonValue::Null);
        QVERIFY(ShareItem::fromJson(nullCount).ok());
        QCOMPARE(ShareItem::fromJson(nullCount).value().turnCount, std::optional<qint64>());
    }

    void serviceLinks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("service");
        QTest::addColumn<bool>("accepted");
        const QString api = QStringLiteral("https://api.folivo.test/");
        QTest::newRow("service origin") << "https://api.folivo.test/s/ab" << api << true;
        // Host names do not depend on case, so this is the same origin.
        QTest::newRow("host in capitals") << "https://API.folivo.test/s/ab" << api << true;
        QTest::newRow("plain http") << "http://api.folivo.test/s/ab" << api << false;
        QTest::newRow("other host") << "https://evil.test/s/ab" << api << false;
        // The service's address is a plain text prefix of this link, so comparing the beginnings
        // of the strings would accept it. The host has to be compared as a whole.
        QTest::newRow("look-alike host") << "https://api.folivo.test.evil.test/s" << api << false;
        // What stands before the "@" is user info; the host of this link is evil.test.
        QTest::newRow("user info") << "https://api.folivo.test@evil.test/s" << api << false;
        // The host matches, but the service's address names no port and so means 443, the https
        // default.
        QTest::newRow("other port") << "https://api.folivo.test:8443/s/ab" << api << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << api << false;
        QTest::newRow("file") << "file:///etc/passwd" << api << false;
        QTest::newRow("no scheme") << "api.folivo.test/s/ab" << api << false;
        // The service itself runs on plain http here, yet the link has to be https, and its port
        // may differ from the service's 8080.
        QTest::newRow("local service, https link") << "https://127.0.0.1/s/ab"
                                                   << "http://127.0.0.1:8080/" << true;
        // Scheme, host and port all equal the service's, and the link is still refused for being
        // plain http.
        QTest::newRow("local service, http link") << "http://127.0.0.1:8080/s/ab"
                                                  << "http://127.0.0.1:8080/" << false;
    }
    void serviceLinks()
    {
        QFETCH(QString, url);
        QFETCH(QString, service);
        QFETCH(bool, accepted);
        QCOMPARE(ShareItem::isServiceLink(url, QUrl(service)), accepted);
    }

    void loadReplacesEverythingInTheServiceOrder()
    {
        m_state->add(QStringLiteral("t1"), QStringLiteral("first"), 1);
        m_state->add(QStringLiteral("t2"), QStringLiteral("other"), 2);
        // The service now lists "later", "other", "first". Two entries share thread t1, which the
        // checks below need.
        m_state->add(QStringLiteral("t1"), QStringLiteral("later"), 3); // newest first
        QSignalSpy changed(m_shares, &ShareManager::sharesChanged);
        run(m_shares->loadMyShares());
        QCOMPARE(threadsOf(m_shares->myShares()), QStringList({ "t1", "t2", "t1" }));
        // The list keeps both entries of t1, but the map has room for one. It holds the entry that
        // comes last in the service's order, here the oldest.
        QCOMPARE(m_shares->sharesByThreadId().value("t1").title, QStringLiteral("first"));
        QCOMPARE(m_shares->sharedThreadIds(), QSet<QString>({ "t1", "t2" }));
        QVERIFY(!m_shares->isLoading());
        // One signal for the whole load, not one for each share.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(m_service.lastRequest().bearerToken(), QByteArray("session-token"));
        // The request carries no body, so it must not declare a type for one.
        QVERIFY(!m_service.lastRequest().hasHeader("Content-Type"));
    }

    // The first call is started but not yet driven to its end, so the second finds a load under
    // way. It must return without a request and without clearing the loading state that belongs to
    // the first.
    void overlappingLoadsSendOneRequest()
    {
        m_state->add(QStringLiteral("t1"), QStringLiteral("T"), 1);
        QSignalSpy loading(m_shares, &ShareManager::loadingChanged);
        QCoro::Task<void> first = m_shares->loadMyShares();
        QVERIFY(m_shares->isLoading());
        run(m_shares->loadMyShares()); // returns at once
        QVERIFY(m_shares->isLoading());
        run(std::move(first));
        QVERIFY(!m_shares->isLoading());
        QCOMPARE(m_service.requestCount("GET", QStringLiteral("/api/shares")), 1);
        // Once on and once off: the second call does not announce anything.
        QCOMPARE(loading.size(), 2);
        QCOMPARE(m_shares->sharedThreadIds(), QSet<QString>({ "t1" }));
    }

    void failedLoadKeepsThePreviousShares_data()
    {
        QTest::addColumn<ServiceReply>("reply");
        QTest::newRow("server error") << ServiceReply::error(500, QStringLiteral("internal"));
        // Valid JSON, but an object where the listing must be an array.
        QTest::newRow("not a list") << ServiceReply::json({ { "shares", QJsonArray() } });
        // Complete and with an acceptable link until updatedAt is removed, so the missing key
        // alone can make the load fail.
        QJsonObject partial = ShareItem { "x",
                                          "https://127.0.0.1/s/x",
                                          "t9",
                                          "T",
                                          "B",
                                          std::nullopt,
                                          "2026-01-01T00:00:00Z",
                                          "2026-01-01T00:00:00Z" }
                                  .toJson();
        partial.remove("updatedAt");
        QTest::newRow("an entry without updatedAt")
            << ServiceReply::json(200, QJsonArray { partial });
        // Every key is present here; only the host of the link is wrong. One such entry fails the
        // whole listing.
        const QJsonObject foreign = ShareItem { "y",
                                                "https://evil.test/s/y",
                                                "t9",
                                                "T",
                                                "B",
                                                std::nullopt,
                                                "2026-01-01T00:00:00Z",
                                                "2026-01-01T00:00:00Z" }
                                        .toJson();
        QTest::newRow("a link off the service") << ServiceReply::json(200, QJsonArray { foreign });
    }
    void failedLoadKeepsThePreviousShares()
    {
        QFETCH(ServiceReply, reply);
        m_state->add(QStringLiteral("t1"), QStringLiteral("T"), 1);
        run(m_shares->loadMyShares());
        // Plain auto takes copies, so these keep the old contents even if the getters return
        // references.
        const auto shares = m_shares->myShares();
        const auto byThread = m_shares->sharesByThreadId();
        const auto threads = m_shares->sharedThreadIds();
        QCOMPARE(shares.size(), 1);
        // From here on, this fixed reply answers the listing instead of the modelled service.
        m_service.reply("GET", QStringLiteral("/api/shares"), reply);
        run(m_shares->loadMyShares());
        checkUnchanged(shares, byThread, threads);
        QVERIFY(!m_shares->isLoading());
    }

    void createInsertsFirstAndUpdateReplacesInPlace()
    {
        m_state->add(QStringLiteral("old"), QStringLiteral("old"), 1);
        run(m_shares->loadMyShares());

        const APIResult<ShareItem> created = run(m_shares->createShare(request("t1", 2)));
        // The message may be built even when the check passes, so it reads the error only if there
        // is one.
        QVERIFY2(created.ok(), qPrintable(created.ok() ? QString() : created.error().debugText()));
        QCOMPARE(created.value().turnCount, std::optional<qint64>(2));
        QCOMPARE(m_service.lastRequest().header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(m_service.lastRequest().json().object(), request("t1", 2).toJson());
        // A thread new to the manager goes to the front, which matches the newest-first order of
        // the service's listing.
        QCOMPARE(threadsOf(m_shares->myShares()), QStringList({ "t1", "old" }));
        QVERIFY(m_shares->sharedThreadIds().contains("t1"));

        // The same thread again, with three pairs instead of two. The service answers with the
        // same id, so the list stays at two entries and the count changes in both the list and the
        // map.
        const APIResult<ShareItem> updated = run(m_shares->createShare(request("t1", 3)));
        QVERIFY(updated.ok());
        QCOMPARE(updated.value().id, created.value().id);
        QCOMPARE(m_shares->myShares().size(), 2);
        QCOMPARE(m_shares->myShares().first().turnCount, std::optional<qint64>(3));
        QCOMPARE(m_shares->sharesByThreadId().value("t1").turnCount, std::optional<qint64>(3));
    }

    void createKeysTheShareByTheRequestsThread()
    {
        // The reply names another thread than the request will, to see which of the two the
        // manager goes by.
        QJsonObject reply = m_state->add(QStringLiteral("someone-else"), QStringLiteral("T"), 1);
        m_service.reply("POST", QStringLiteral("/api/shares"), ServiceReply::json(reply));
        QVERIFY(run(m_shares->createShare(request("mine", 1))).ok());
        // The request's thread is the key in the set and the map. The stored record is left as the
        // service sent it, so key and record may differ.
        QCOMPARE(m_shares->sharedThreadIds(), QSet<QString>({ "mine" }));
        QCOMPARE(m_shares->sharesByThreadId().value("mine").threadId,
                 QStringLiteral("someone-else"));
    }

    void failedCreateChangesNothing_data()
    {
        QTest::addColumn<ServiceReply>("reply");
        QTest::addColumn<int>("kind");
        QTest::newRow("server error") << ServiceReply::error(500, QStringLiteral("internal"))
                                      << int(APIError::Kind::httpError);
        // The call succeeds as HTTP, but the reply is no share, which counts as a decoding error
        // and not as an HTTP error.
        QTest::newRow("no record")
            << ServiceReply::json({ { "ok", true } }) << int(APIError::Kind::decodingError);
        // A complete record for the requested thread and the right host. Only the http scheme is
        // wrong.
        const QJsonObject foreign = ShareItem { "z",
                                                "http://127.0.0.1/s/z",
                                                "t1",
                                                "T",
                                                "B",
                                                1,
                                                "2026-01-01T00:00:00Z",
                                                "2026-01-01T00:00:00Z" }
                                        .toJson();
        // A link that fails the service check is reported as a decoding error, like a malformed
        // record.
        QTest::newRow("plain-http link")
            << ServiceReply::json(foreign) << int(APIError::Kind::decodingError);
    }
    // Starts from a loaded share, so that a create which cleared or replaced the collections would
    // be noticed, not just one that added to them.
    void failedCreateChangesNothing()
    {
        QFETCH(ServiceReply, reply);
        QFETCH(int, kind);
        m_state->add(QStringLiteral("old"), QStringLiteral("old"), 1);
        run(m_shares->loadMyShares());
        const auto shares = m_shares->myShares();
        const auto byThread = m_shares->sharesByThreadId();
        const auto threads = m_shares->sharedThreadIds();
        m_service.reply("POST", QStringLiteral("/api/shares"), reply);
        const APIResult<ShareItem> created = run(m_shares->createShare(request("t1", 1)));
        QVERIFY(!created.ok());
        QCOMPARE(int(created.error().kind()), kind);
        checkUnchanged(shares, byThread, threads);
    }

    void lookUpByThread()
    {
        // A share that only the look-up knows enters the thread-keyed collections only.
        m_state->add(QStringLiteral("t1"), QStringLiteral("T"), 1);
        const std::optional<ShareItem> found = run(m_shares->fetchShare(QStringLiteral("t1")));
        QVERIFY(found);
        QCOMPARE(m_service.lastRequest().rawPath(), QByteArray("/api/shares/by-thread/t1"));
        // The look-up does not add to the list, so a share can be in the map and the set while the
        // list is empty.
        QVERIFY(m_shares->myShares().isEmpty());
        QVERIFY(m_shares->sharedThreadIds().contains("t1"));

        // A failure without an answer from the service gives the cached share.
        m_service.reply("GET", QStringLiteral("/api/shares/by-thread/{t}"),
                        ServiceReply::error(500, QStringLiteral("internal")));
        // t1 was cached by the look-up above and comes back unchanged. For t2 nothing is cached,
        // so the same failure gives no share.
        QCOMPARE(run(m_shares->fetchShare(QStringLiteral("t1"))), found);
        QCOMPARE(run(m_shares->fetchShare(QStringLiteral("t2"))), std::optional<ShareItem>());
        QVERIFY(m_shares->sharedThreadIds().contains("t1"));

        // 404: the thread has no share, even while the listing still names one.
        m_service.removeRoutes("GET", QStringLiteral("/api/shares/by-thread/{t}"));
        // Fills the list with t1, then the service forgets the share. The manager now holds an
        // entry that the next look-up contradicts.
        run(m_shares->loadMyShares());
        m_state->shares.clear();
        QCOMPARE(run(m_shares->fetchShare(QStringLiteral("t1"))), std::optional<ShareItem>());
        QVERIFY(!m_shares->sharedThreadIds().contains("t1"));
        QVERIFY(!m_shares->sharesByThreadId().contains("t1"));
        // The map and the set drop the thread, but the list keeps its entry. Code that asks
        // whether a thread is shared must therefore not go by the list.
        QCOMPARE(m_shares->myShares().size(), 1);
    }

    void lookUpReplacesTheListedEntry()
    {
        m_state->add(QStringLiteral("t1"), QStringLiteral("T"), 1);
        run(m_shares->loadMyShares());
        // Changes the count from 1 to 4 on the service only, so the manager can learn of it
        // through nothing but the look-up.
        m_state->shares[0].insert("turnCount", 4);
        QVERIFY(run(m_shares->fetchShare(QStringLiteral("t1"))));
        // The counterpart of lookUpByThread: an entry that is already listed is brought up to date
        // as well.
        QCOMPARE(m_shares->myShares().first().turnCount, std::optional<qint64>(4));
    }

    void deleteOne()
    {
        m_state->add(QStringLiteral("t1"), QStringLiteral("T"), 1);
        m_state->add(QStringLiteral("t2"), QStringLiteral("T"), 1);
        run(m_shares->loadMyShares());
        // Taken before the deletion, since the map no longer has the id afterwards.
        const QString t2share = m_shares->sharesByThreadId().value("t2").id;

        // Without a thread id, the thread comes from the listed share.
        QVERIFY(run(m_shares->deleteShare(t2share, std::nullopt)).ok());
        QCOMPARE(m_service.lastRequest().rawPath(), QByteArray("/api/shares/") + t2share.toUtf8());
        QCOMPARE(threadsOf(m_shares->myShares()), QStringList({ "t1" }));
        QCOMPARE(m_shares->sharedThreadIds(), QSet<QString>({ "t1" }));

        // Gone on the service already: the error arrives and the share stays.
        const QString t1share = m_shares->sharesByThreadId().value("t1").id;
        // Empties the service while the manager still holds t1, so the deletion is answered with
        // 404.
        m_state->shares.clear();
        const APIStatus missing = run(m_shares->deleteShare(t1share, QStringLiteral("t1")));
        QVERIFY(!missing.ok());
        QCOMPARE(missing.error().statusCode(), 404);
        // A 404 is treated like other failures here, unlike in fetchShare, where it removes the
        // thread.
        QCOMPARE(m_shares->sharedThreadIds(), QSet<QString>({ "t1" }));

        // A share the manager does not hold, without a thread: the threads stay.
        m_state->add(QStringLiteral("t9"), QStringLiteral("T"), 1);
        QVERIFY(
            run(m_shares->deleteShare(m_state->shares.first().value("id").toString(), std::nullopt))
                .ok());
        // With no thread given and no listed share to take it from, the manager cannot tell which
        // thread is meant. The deletion succeeds and t1 remains.
        QCOMPARE(m_shares->sharedThreadIds(), QSet<QString>({ "t1" }));

        // A 200 reply whose body is not JSON counts as done.
        m_state->add(QStringLiteral("t1"), QStringLiteral("T"), 1);
        m_service.reply("DELETE", QStringLiteral("/api/shares/{id}"),
                        ServiceReply::text(200, QStringLiteral("deleted")));
        // The fixed reply answers for any id, so the id from before the service was emptied still
        // serves. This time the thread is given and is removed from all three collections.
        QVERIFY(run(m_shares->deleteShare(t1share, QStringLiteral("t1"))).ok());
        QVERIFY(m_shares->myShares().isEmpty());
        QVERIFY(m_shares->sharedThreadIds().isEmpty());
    }

    void deleteAll()
    {
        m_state->add(QStringLiteral("t1"), QStringLiteral("T"), 1);
        run(m_shares->loadMyShares());
        m_service.reply("DELETE", QStringLiteral("/api/shares"),
                        ServiceReply::error(503, QStringLiteral("unavailable")));
        // A failed deletion of everything must not empty the collections ahead of the service.
        QVERIFY(!run(m_shares->deleteAllShares()).ok());
        QCOMPARE(m_shares->myShares().size(), 1);
        QCOMPARE(m_shares->sharedThreadIds().size(), 1);
        m_service.removeRoutes("DELETE", QStringLiteral("/api/shares"));
        m_state = ShareRoutes::install(m_service); // the modelled service's routes again
        QVERIFY(run(m_shares->deleteAllShares()).ok());
        QVERIFY(m_shares->myShares().isEmpty());
        QVERIFY(m_shares->sharesByThreadId().isEmpty());
        QVERIFY(m_shares->sharedThreadIds().isEmpty());
    }

    // Another person signs in on this computer: nothing of the first
    // account's shares stays, and a listing the first account asked for that
    // is answered only after the change is dropped.
    void accountChangeForgetsEverything_data()
    {
        // The manager learns of a change in two ways, a posted notification and the session's
        // signal. Each has to have the same effect.
        QTest::addColumn<bool>("bySignal");
        QTest::newRow("session refreshed") << false;
        QTest::newRow("signed in state changed") << true;
    }
    void accountChangeForgetsEverything()
    {
        QFETCH(bool, bySignal);
        m_state->add(QStringLiteral("a1"), QStringLiteral("Alice's"), 1);
        m_state->add(QStringLiteral("a2"), QStringLiteral("Alice's other"), 2);
        run(m_shares->loadMyShares());
        QCOMPARE(m_shares->sharedThreadIds(), QSet<QString>({ "a1", "a2" }));

        // A slow listing of the first account.
        m_state->holdListings = true;
        QCoro::Task<void> late = m_shares->loadMyShares();
        // Waits until the request has reached the service. Only then is it sure to belong to the
        // first account when the token changes below.
        QTRY_COMPARE(m_state->heldListings.size(), 1);
        QVERIFY(m_shares->isLoading());

        // Created after the first load, so it counts only what the change of account causes.
        QSignalSpy changed(m_shares, &ShareManager::sharesChanged);
        const QString bob = QStringLiteral("token-bob");
        // The token is replaced before the announcement, so the manager already finds the new one
        // when it is told.
        m_fixture.root().sessionToken().setToken(bob);
        if (bySignal)
            Q_EMIT m_fixture.root().session().signedInChanged(true);
        else
            m_fixture.center().post(AuthTokenStore::sessionRefreshedNotification);
        // No event loop turn lies between the announcement and this check, so the collections must
        // be emptied within the call itself.
        QCOMPARE(changed.size(), 1);
        QVERIFY(m_shares->myShares().isEmpty());
        QVERIFY(m_shares->sharesByThreadId().isEmpty());
        QVERIFY(m_shares->sharedThreadIds().isEmpty());
        // The first account's request is still held at the service, but it no longer counts as
        // loading. Otherwise the next load would return at once, as in
        // overlappingLoadsSendOneRequest.
        QVERIFY(!m_shares->isLoading());

        // The new account's listing runs at once, without waiting for the old one.
        m_state->holdListings = false;
        // The last argument files the share under the second token, so that only this account
        // lists it.
        m_state->add(QStringLiteral("b1"), QStringLiteral("Bob's"), 1, bob);
        run(m_shares->loadMyShares());
        QCOMPARE(threadsOf(m_shares->myShares()), QStringList({ "b1" }));

        // The first account's reply arrives last and changes nothing.
        QCOMPARE(m_state->releaseListings(), 1);
        // The old coroutine still has to finish. It must neither write its result nor disturb the
        // loading state of the new account.
        run(std::move(late));
        QCOMPARE(threadsOf(m_shares->myShares()), QStringList({ "b1" }));
        QCOMPARE(m_shares->sharedThreadIds(), QSet<QString>({ "b1" }));
        QVERIFY(!m_shares->isLoading());
    }

    // A second window's launch announces the same session again: the links
    // and marks stay, and a listing under way still lands.
    void theSameSessionAnnouncedAgainKeepsTheLinks()
    {
        // The first window's announcement of the session.
        m_fixture.center().post(AuthTokenStore::sessionRefreshedNotification);
        // Loaded before the second announcement, so there is something to lose if the manager
        // takes it for a change of account.
        m_state->add(QStringLiteral("a1"), QStringLiteral("Alice's"), 1);
        run(m_shares->loadMyShares());
        // Known to the service but not yet to the manager, so the held listing shows by this share
        // whether it was kept.
        m_state->add(QStringLiteral("a2"), QStringLiteral("Alice's other"), 2);
        m_state->holdListings = true;
        QCoro::Task<void> listing = m_shares->loadMyShares();
        QTRY_COMPARE(m_state->heldListings.size(), 1);

        QSignalSpy changed(m_shares, &ShareManager::sharesChanged);
        // The token is the same as at the first announcement. That makes the difference to
        // accountChangeForgetsEverything, where it was replaced beforehand.
        m_fixture.center().post(AuthTokenStore::sessionRefreshedNotification);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(m_shares->sharedThreadIds(), QSet<QString>({ "a1" }));
        QVERIFY(m_shares->isLoading());

        QCOMPARE(m_state->releaseListings(), 1);
        run(std::move(listing));
        // The reply held during the announcement is applied in full, newest first.
        QCOMPARE(threadsOf(m_shares->myShares()), QStringList({ "a2", "a1" }));
        QCOMPARE(m_shares->sharedThreadIds(), QSet<QString>({ "a1", "a2" }));
    }

    // The modelled service keeps links per account: a second device of the
    // same user lists them, another user does not.
    void linksBelongToTheAccountNotTheDevice()
    {
        DoubleAccounts &accounts = m_service.accounts();
        const QString ann = accounts.createAccount(QStringLiteral("ann@example.org"));
        const QString bob = accounts.createAccount(QStringLiteral("bob@example.org"));
        // Two sign-ins of one account give two tokens. Only the first is used to create the share.
        const QString laptop = accounts.signIn(ann, QStringLiteral("laptop"));
        const QString desktop = accounts.signIn(ann, QStringLiteral("desktop"));
        const QString bobs = accounts.signIn(bob, QStringLiteral("bobs"));
        m_fixture.root().sessionToken().setToken(laptop);
        QVERIFY(run(m_shares->createShare(request("t1", 1))).ok());
        // The second device must see the laptop's link, while the other user gets an empty list
        // from the same service.
        for (const auto &[token, listed] :
             { std::pair(desktop, QStringList({ "t1" })), std::pair(bobs, QStringList()) }) {
            m_fixture.root().sessionToken().setToken(token);
            // Each round switches the token and announces it before loading, so the listing is
            // asked for with the account under test.
            m_fixture.center().post(AuthTokenStore::sessionRefreshedNotification);
            run(m_shares->loadMyShares());
            QCOMPARE(threadsOf(m_shares->myShares()), listed);
        }
    }

    void repliesFromBeforeTheChangeAreNotKept()
    {
        // A share made and a look-up answered for the first account, after
        // the second has signed in.
        m_state->add(QStringLiteral("a1"), QStringLiteral("Alice's"), 1);
        // Both replies are delayed, so that the account can change while they are under way.
        m_service.reply("POST", QStringLiteral("/api/shares"),
                        ServiceReply::json(m_state->shares.first()).delayed(50));
        m_service.reply("GET", QStringLiteral("/api/shares/by-thread/{t}"),
                        ServiceReply::json(m_state->shares.first()).delayed(50));
        QCoro::Task<APIResult<ShareItem>> created = m_shares->createShare(request("a1", 1));
        QCoro::Task<std::optional<ShareItem>> found = m_shares->fetchShare(QStringLiteral("a1"));
        // Both requests must have arrived before the token changes, or they might be sent for the
        // second account.
        QTRY_COMPARE(m_service.requests().size(), 2);
        m_fixture.root().sessionToken().setToken(QStringLiteral("token-bob"));
        m_fixture.center().post(AuthTokenStore::sessionRefreshedNotification);
        // The service did make the share: its caller learns so.
        QVERIFY(run(std::move(created)).ok());
        // Here the late reply is dropped for the caller too: a share of the first account is no
        // answer for the second.
        QCOMPARE(run(std::move(found)), std::optional<ShareItem>());
        // The create reported success, and still nothing of it is stored under the new account.
        QVERIFY(m_shares->myShares().isEmpty());
        QVERIFY(m_shares->sharesByThreadId().isEmpty());
        QVERIFY(m_shares->sharedThreadIds().isEmpty());
    }

    // A link as the standalone double hands it out opens: it is an https
    // page on the service's host, which the manager lets the desktop open,
    // and the double's https listener serves the shared conversation there
    // as plain, escaped text.
    void aLinkOfTheDoubleOpensItsConversation()
    {
        // The listener has to be running first, because its address is needed for the links made
        // below.
        QVERIFY2(m_service.startTls(), qPrintable(m_service.errorString()));
        // The listener uses a test certificate. It must be trusted before the page is fetched, or
        // the TLS handshake would fail.
        QVERIFY(TlsTestCertificate::trust());
        // New links start with this base. It is set before the share is created, since the link is
        // fixed in the reply.
        m_state->pageBase = m_service.tlsBaseUrl();
        CreateShareRequest asked = request(QStringLiteral("t-open"), 1);
        // The angle brackets here and the ampersand in the answer are what the page has to escape.
        // Unescaped, the brackets would be read as a tag and the word would vanish from the text.
        asked.turns[0].question = QStringLiteral("Why <the> pond?");
        asked.turns[0].answer = QStringLiteral("For the quiet & the light.");
        const APIResult<ShareItem> made = run(m_shares->createShare(asked));
        QVERIFY(made.ok());
        const QUrl link(made.value().url);
        // The link leads to the https listener, not to the port the manager sends its own requests
        // to.
        QCOMPARE(link.port(), int(m_service.tlsPort()));
        // Uses the manager's own check, the one that decides whether a link may be handed to the
        // desktop.
        QVERIFY(m_shares->isServiceLink(made.value().url));

        // What the browser the desktop opens it in is served.
        QNetworkAccessManager browser;
        QNetworkReply *page = browser.get(QNetworkRequest(link));
        FOLIVO_TRY_VERIFY(page->isFinished());
        QCOMPARE(page->error(), QNetworkReply::NoError);
        // Only the beginning is compared, because a charset may follow the type.
        QVERIFY(
            page->header(QNetworkRequest::ContentTypeHeader).toString().startsWith("text/html"));
        const QString html = QString::fromUtf8(page->readAll());
        // The title comes from the request, and the whole page is printed if it is not there.
        QVERIFY2(html.contains(QStringLiteral("<h1>On solitude</h1>")), qPrintable(html));
        QVERIFY(html.contains(QStringLiteral("Why &lt;the&gt; pond?")));
        QVERIFY(html.contains(QStringLiteral("For the quiet &amp; the light.")));
        // The caller of get() is responsible for deleting the reply.
        delete page;
    }
};

// Gives this file a main of its own, so it builds as a separate test program. The core application
// it creates supplies the event loop that the network calls need.
QTEST_GUILESS_MAIN(TestShareManager)
#include "tst_ShareManager.moc"
