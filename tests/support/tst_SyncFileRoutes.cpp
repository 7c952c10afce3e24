// The double's file service over HTTP: the rules written at the top of
// SyncFileRoutes.h that the client's own tests do not reach.

#include "ClockDriver.h"
#include "ServiceFixture.h"

#include "platform/ManualClock.h"
#include "service/ServiceTransport.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace folivo;
using Endpoint = SyncFileState::Endpoint;
using Fault = SyncFileState::Fault;

namespace {

// The create answer must announce this size, and uploadLifecycle sends a body five bytes longer so
// that two parts are needed.
constexpr qint64 partSize = SyncFileState::partSize;

// toHex() writes lower-case digits. The create route refuses the same digest in upper case, as a
// row of createChecks shows.
QString digestOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A create request that is valid for the given bytes. The digest and size come from the bytes, so
// a test that later PUTs other bytes of the same length passes the size check and fails at
// completion.
QJsonObject createBody(const QByteArray &bytes, const QString &bookId = QStringLiteral("book-1"))
{
    return QJsonObject {
        { "bookId", bookId },          { "component", "original" },
        { "sha256", digestOf(bytes) }, { "byteSize", double(bytes.size()) },
        { "fileName", "b.epub" },      { "contentType", "application/octet-stream" },
        { "atomicPublication", true }
    };
}

// A reply without a JSON object gives an empty string, so a comparison with an error code fails
// instead of reading an empty optional.
QString errorOf(const ServiceResponse &r)
{
    return r.jsonObject().value_or(QJsonObject()).value("error").toString();
}

} // namespace

// Each test talks to the double over HTTP through call(), mostly by way of post(), address() and
// put(), and reaches into its state in-process through files() to set quotas, seed files, queue
// faults or recount totals. An upload runs create, part address, PUT, complete; storeFile() does
// all of it in one go. The fixture's double is started once and reset before each test. Program
// runs the double as a separate process instead, and the same call() reaches it by absolute
// address.
class tst_SyncFileRoutes : public QObject
{
    Q_OBJECT
    ServiceFixture m_fixture;
    // The owner of the seeded files and the account whose totals are recounted; init() makes a new
    // one before each test.
    QString m_user;
    // Sent by call() whenever a test passes no other token.
    QString m_token;

    // A reference into the running double, so a quota, fault or file set through it acts on the
    // requests that follow.
    SyncFileState &files() { return m_fixture.service().sync().files; }

    // Sends one request and waits for its answer. HTTP errors come back with their status; a
    // request that got no whole answer comes back as a default response, whose status is 0.
    // faultsInOrder() relies on that for the cut answer.
    ServiceResponse call(const QByteArray &method, const QString &pathOrUrl,
                         std::optional<QByteArray> body = std::nullopt, bool withToken = true,
                         const QList<QPair<QByteArray, QByteArray>> &headers = {},
                         const QString &token = QString())
    {
        ServiceCall c;
        // Presigned addresses and those of a Program are complete and used as they are; anything
        // else is a path on the fixture's double.
        c.url = pathOrUrl.startsWith(QLatin1String("http")) ? QUrl(pathOrUrl)
                                                            : m_fixture.service().url(pathOrUrl);
        c.method = method;
        c.body = std::move(body);
        // Presigned addresses are called with no token, since their query carries the signature.
        // The missing-token check in createChecks() goes this way too.
        c.token = withToken ? ServiceCall::Token::Explicit : ServiceCall::Token::None;
        // An empty token means the fixture account's one, so an empty token cannot be sent on
        // purpose through this parameter.
        c.explicitToken = token.isEmpty() ? m_token : token;
        c.headers = headers;
        c.notices = ServiceCall::Notices::None;
        const auto sent
            = ClockDriver::run(m_fixture.transport().send(std::move(c)), &m_fixture.clock());
        if (!sent || !sent->ok())
            return ServiceResponse();
        return sent->value();
    }
    ServiceResponse post(const QString &path, const QJsonObject &body)
    {
        return call("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
    // Opens an upload for book-1 and returns its id. The answer must be a JSON object, as the
    // optional is dereferenced without a check.
    QString open(const QByteArray &bytes)
    {
        return post("/api/sync/v1/uploads", createBody(bytes)).jsonObject()->value("id").toString();
    }
    // The part's presigned address.
    QString address(const QString &id, int number)
    {
        // Every call asks the double for a new address; two calls for the same part give different
        // ones. A refused request yields an empty string, because indexing a missing "parts" gives
        // an undefined value.
        const ServiceResponse r = post("/api/sync/v1/uploads/" + id + "/parts",
                                       QJsonObject { { "partNumbers", QJsonArray { number } } });
        return r.jsonObject()
            .value_or(QJsonObject())
            .value("parts")[0]
            .toObject()
            .value("url")
            .toString();
    }
    // Returns the ETag with its quotes, the form in which completion expects it back.
    QByteArray put(const QString &url, const QByteArray &bytes, int *status = nullptr)
    {
        const ServiceResponse r = call("PUT", url, bytes, false);
        if (status)
            *status = r.statusCode;
        return r.header("ETag");
    }

    // The standalone program on a port of its own, stopped when it goes.
    struct Program
    {
        QProcess process;
        // Read from the program's output and ending in a slash, so relative paths such as
        // "api/sync/v1/uploads" resolve below it.
        QUrl base;
        // Stays empty when start() was given no device; a caller then has to bring a token from an
        // earlier run.
        QString token;
        // Returns true once the program has printed its address and, if a device was asked for,
        // the token of its sign-in. It gives up after five seconds of output and shows what was
        // printed.
        bool start(const QString &state, const QString &device = QString())
        {
            // Port 0 lets the system pick a free port, which is why the address has to be read
            // from the output.
            QStringList args { "--port", "0", "--quiet", "--state", state };
            if (!device.isEmpty())
                args << "--signed-in-device" << device;
            process.start(QStringLiteral(FOLIVO_SERVICE_DOUBLE_PROGRAM), args);
            if (!process.waitForStarted(5000))
                return false;
            // Output may arrive in pieces, so it is gathered here and the whole of it is searched
            // again on each turn.
            QByteArray out;
            const QRegularExpression listening(QStringLiteral("listening on (http://[^ \\n]+/)"));
            const QRegularExpression signedIn(QStringLiteral("--token ([^\\s]+)"));
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 5000) {
                const QString text = QString::fromUtf8(out);
                const QRegularExpressionMatch at = listening.match(text);
                const QRegularExpressionMatch tok = signedIn.match(text);
                // Without a device no token is waited for, as in the second start of the restart
                // test.
                if (at.hasMatch() && (device.isEmpty() || tok.hasMatch())) {
                    base = QUrl(at.captured(1));
                    token = tok.hasMatch() ? tok.captured(1) : QString();
                    return true;
                }
                // A short wait keeps the loop returning to its time limit. The result is ignored
                // because a quiet 100 ms is no failure.
                process.waitForReadyRead(100);
                out += process.readAllStandardOutput();
            }
            qWarning("%s", out.constData());
            return false;
        }
        // Asks the program to end and waits for it, so that a second Program opening the same
        // state file does not meet the first one still running. If five seconds are not enough,
        // the QProcess destructor kills it.
        ~Program()
        {
            process.terminate();
            process.waitForFinished(5000);
        }
    };
    // Uploads `bytes` as the book's original through the program's routes;
    // the stored file's id, or empty.
    QString storeFile(const QUrl &base, const QString &token, const QByteArray &bytes,
                      const QString &bookId)
    {
        const auto at
            = [&base](const QString &path) { return base.resolved(QUrl(path)).toString(); };
        // base and token together choose the double and the account, so the same steps serve the
        // fixture and a Program.
        const ServiceResponse made
            = call("POST", at("api/sync/v1/uploads"),
                   QJsonDocument(createBody(bytes, bookId)).toJson(), true, {}, token);
        const QString id = made.jsonObject().value_or(QJsonObject()).value("id").toString();
        // A refused create has no id, and the remaining routes cannot be addressed without one.
        if (id.isEmpty())
            return {};
        // Part 1 is the only part asked for, so the bytes must fit into a single part.
        const ServiceResponse parts
            = call("POST", at("api/sync/v1/uploads/" + id + "/parts"),
                   QJsonDocument(QJsonObject { { "partNumbers", QJsonArray { 1 } } }).toJson(),
                   true, {}, token);
        const QString url = parts.jsonObject()
                                .value_or(QJsonObject())
                                .value("parts")[0]
                                .toObject()
                                .value("url")
                                .toString();
        if (call("PUT", url, bytes, false).statusCode != 200)
            return {};
        // The part list is read back from the upload and returned unchanged, so its numbers and
        // etags are those the double stored.
        const QJsonArray listed
            = call("GET", at("api/sync/v1/uploads/" + id), std::nullopt, true, {}, token)
                  .jsonObject()
                  .value_or(QJsonObject())
                  .value("parts")
                  .toArray();
        // The file is in this answer only if verification ends at once. With verifyingPolls set as
        // in uploadLifecycle(), the answer would say "verifying" without a file, and the returned
        // id would be empty.
        const ServiceResponse done
            = call("POST", at("api/sync/v1/uploads/" + id + "/complete"),
                   QJsonDocument(QJsonObject { { "parts", listed } }).toJson(), true, {}, token);
        return done.jsonObject()
            .value_or(QJsonObject())
            .value("file")
            .toObject()
            .value("id")
            .toString();
    }

private Q_SLOTS:
    // One server for the whole run; init() puts its state back between tests.
    void initTestCase() { QVERIFY(m_fixture.start()); }
    // Runs before each test function and before each data row. The reset comes first, so the
    // routes, account and token made after it are the ones the test works with.
    void init()
    {
        m_fixture.reset();
        m_fixture.service().installDefaultRoutes();
        m_user = m_fixture.service().accounts().createAccount(QStringLiteral("reader@example.org"));
        m_token = m_fixture.service().accounts().signIn(m_user, QStringLiteral("device-A"));
    }
    void cleanup() { m_fixture.end(); }

    // Each row replaces one key of a valid body, so a refusal can be traced to that key alone.
    void createChecks_data()
    {
        QTest::addColumn<QString>("key");
        // A JSON value rather than a text or number column, so that a row can hold the wrong type
        // as well as a wrong value.
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("status");
        QTest::newRow("valid") << "fileName" << QJsonValue("x.epub") << 200;
        // Book ids become a path segment in the listing route, where a slash would split them.
        QTest::newRow("book id a/b") << "bookId" << QJsonValue("a/b") << 400;
        QTest::newRow("book id of 201 characters")
            << "bookId" << QJsonValue(QString(201, 'b')) << 400;
        QTest::newRow("unknown component") << "component" << QJsonValue("book") << 400;
        // The digest is right for the body's bytes; its letter case is the one thing wrong.
        QTest::newRow("upper-case digest")
            << "sha256" << QJsonValue(digestOf("x").toUpper()) << 400;
        QTest::newRow("byteSize -1") << "byteSize" << QJsonValue(-1) << 400;
        QTest::newRow("byteSize 1.5") << "byteSize" << QJsonValue(1.5) << 400;
        // One byte above 500,000,000. No bytes of that size are sent, since the declared number is
        // enough for the refusal.
        QTest::newRow("byteSize 500,000,001") << "byteSize" << QJsonValue(500'000'001) << 400;
        // The body is the single byte "x", so the value is correct and the type is what gets
        // refused.
        QTest::newRow("byteSize as text") << "byteSize" << QJsonValue("1") << 400;
    }
    void createChecks()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(int, status);
        QJsonObject body = createBody("x");
        // insert() overwrites the key that createBody() already set; the other fields stay valid.
        body.insert(key, value);
        const ServiceResponse r = post("/api/sync/v1/uploads", body);
        QCOMPARE(r.statusCode, status);
        if (status == 400)
            QCOMPARE(errorOf(r), QStringLiteral("invalid_upload"));
        else
            QCOMPARE(r.jsonObject()->value("partSize").toInteger(), partSize);
        // "{}" would be a bad body too, so the 401 shows that the missing token is answered before
        // the body is judged.
        QCOMPARE(call("POST", "/api/sync/v1/uploads", "{}", false).statusCode, 401);
    }

    // Parts, addresses and completion of a two-part upload, step by step.
    void uploadLifecycle()
    {
        // The first byte differs from the filler, so parts joined in the wrong order would move
        // the 'z' to offset 5 and change the digest.
        QByteArray bytes(partSize + 5, 'a');
        bytes[0] = 'z';
        const QString id = open(bytes);
        QVERIFY(!id.isEmpty());
        // partSize + 5 bytes make parts 1 and 2; number 3 lies outside.
        QCOMPARE(post("/api/sync/v1/uploads/" + id + "/parts",
                      QJsonObject { { "partNumbers", QJsonArray { 3 } } })
                     .statusCode,
                 400);
        // Each entry is a valid number for this upload, so the refusal is about the list of 21 as
        // a whole.
        QJsonArray many;
        for (int i = 0; i < 21; ++i)
            many.append(1);
        QCOMPARE(
            post("/api/sync/v1/uploads/" + id + "/parts", QJsonObject { { "partNumbers", many } })
                .statusCode,
            400);

        // Kept for later: this address is used after a newer one for the same part has been
        // issued.
        const QString first = address(id, 1);
        QVERIFY(QUrl(first).host() == QLatin1String("127.0.0.1"));
        const QString again = address(id, 1);
        QVERIFY(first != again);
        int status = 0;
        // The refused PUT must not use up the address, which stores the real part further down.
        put(first, bytes.left(10), &status);
        QCOMPARE(status, 400); // not the part's size
        // Path and body size are right and only the query is changed, so the 403 comes from the
        // signature.
        QUrl forged(first);
        forged.setQuery("sig=forged");
        put(forged.toString(), bytes.left(partSize), &status);
        QCOMPARE(status, 403);
        // Part 2 is stored before part 1. The read below still lists them by number, with the
        // five-byte part second.
        put(address(id, 2), bytes.mid(partSize), &status); // the other part's signature
        QCOMPARE(status, 200);
        const QByteArray tag1
            = put(first, bytes.left(partSize), &status); // an older address still works
        QCOMPARE(status, 200);
        QVERIFY(tag1.startsWith('"'));

        // The read lists the stored parts; the open upload is reserved.
        const QJsonObject read = call("GET", "/api/sync/v1/uploads/" + id).jsonObject().value();
        QCOMPARE(read.value("parts").toArray().size(), 2);
        QCOMPARE(read.value("parts")[1].toObject().value("size").toInteger(), 5);
        // The reservation is the size declared at create, partSize + 5.
        QCOMPARE(
            call("GET", "/api/sync/v1/status").jsonObject()->value("reservedBytes").toInteger(),
            bytes.size());

        // Sent back as read for the completion that must succeed; the two refused ones before it
        // drop a part and alter an etag.
        const QJsonArray listed = read.value("parts").toArray();
        // Refusing an incomplete list leaves the upload open, as does the wrong etag after it; the
        // same upload is completed below.
        const ServiceResponse short_ = post("/api/sync/v1/uploads/" + id + "/complete",
                                            QJsonObject { { "parts", QJsonArray { listed[0] } } });
        QCOMPARE(short_.statusCode, 400);
        QJsonObject wrongTag = listed[1].toObject();
        wrongTag.insert("etag", "\"other\"");
        QCOMPARE(post("/api/sync/v1/uploads/" + id + "/complete",
                      QJsonObject { { "parts", QJsonArray { listed[0], wrongTag } } })
                     .statusCode,
                 400);
        // Set before completion, because it decides how long the upload stays "verifying". With 2,
        // the completion answer and the first read carry no file, and the second read is ready.
        files().verifyingPolls = 2;
        const ServiceResponse done
            = post("/api/sync/v1/uploads/" + id + "/complete", QJsonObject { { "parts", listed } });
        QCOMPARE(done.statusCode, 200);
        QCOMPARE(done.jsonObject()->value("status").toString(), QStringLiteral("verifying"));
        QVERIFY(!done.jsonObject()->contains("file"));
        // This read counts as one of the polls. Another request for this upload added before it
        // would bring the ready state forward and break the check.
        QVERIFY(!call("GET", "/api/sync/v1/uploads/" + id).jsonObject()->contains("file"));
        const QJsonObject ready = call("GET", "/api/sync/v1/uploads/" + id).jsonObject().value();
        QCOMPARE(ready.value("status").toString(), QStringLiteral("ready"));
        const QJsonObject file = ready.value("file").toObject();
        QCOMPARE(file.value("sha256").toString(), digestOf(bytes));
        QCOMPARE(file.value("status").toString(), QStringLiteral("ready"));

        // Stored: counted as used, no longer reserved, listed with its book,
        // and the same file again is the existing one.
        const QJsonObject status2 = call("GET", "/api/sync/v1/status").jsonObject().value();
        // The same bytes move from reserved to used, so they are not counted twice.
        QCOMPARE(status2.value("reservedBytes").toInteger(), 0);
        QCOMPARE(status2.value("usedBytes").toInteger(), bytes.size());
        const QJsonArray bookFiles
            = call("GET", "/api/sync/v1/books/book-1/files").jsonObject()->value("files").toArray();
        QCOMPARE(bookFiles.size(), 1);
        // A book without files gives an empty list.
        QCOMPARE(call("GET", "/api/sync/v1/books/book-2/files")
                     .jsonObject()
                     ->value("files")
                     .toArray()
                     .size(),
                 0);
        // The same book, component and digest are answered with the stored file's record, equal to
        // the one the finished upload showed.
        const QJsonObject existing
            = post("/api/sync/v1/uploads", createBody(bytes)).jsonObject().value();
        QCOMPARE(existing.value("existingFile").toObject(), file);
    }

    void failedAndForeignUploads()
    {
        // Both texts are 14 bytes long. The PUT therefore passes the size check, and the wrong
        // digest comes out at completion as a 422.
        const QByteArray bytes("the real bytes");
        const QString id = open(bytes);
        const QByteArray tag = put(address(id, 1), "the fake bytes");
        const ServiceResponse failed = post(
            "/api/sync/v1/uploads/" + id + "/complete",
            QJsonObject {
                { "parts",
                  QJsonArray { QJsonObject { { "partNumber", 1 }, { "etag", QString(tag) } } } } });
        QCOMPARE(failed.statusCode, 422);
        // A failed upload can still be read, and its status tells the client why nothing was
        // stored.
        QCOMPARE(call("GET", "/api/sync/v1/uploads/" + id).jsonObject()->value("status").toString(),
                 QStringLiteral("failed"));

        const QString other
            = m_fixture.service().accounts().createAccount(QStringLiteral("other@example.org"));
        const QString otherToken
            = m_fixture.service().accounts().signIn(other, QStringLiteral("device-B"));
        // The same bytes open a new upload, since the failed one left no file to be named as
        // existing.
        const QString second = open(bytes);
        // Another account's valid token gets 404, as if the upload did not exist.
        QCOMPARE(call("GET", "/api/sync/v1/uploads/" + second, std::nullopt, true, {}, otherToken)
                     .statusCode,
                 404);
        // An expired upload still answers a read of its status, while a request for part addresses
        // gets 410.
        files().expireUpload(second);
        QCOMPARE(
            call("GET", "/api/sync/v1/uploads/" + second).jsonObject()->value("status").toString(),
            QStringLiteral("expired"));
        QCOMPARE(post("/api/sync/v1/uploads/" + second + "/parts",
                      QJsonObject { { "partNumbers", QJsonArray { 1 } } })
                     .statusCode,
                 410);

        // The body below is 19 bytes, over the limit of 10 even with nothing stored.
        files().quotaBytes = 10;
        const ServiceResponse full
            = post("/api/sync/v1/uploads", createBody("more than ten bytes"));
        QCOMPARE(full.statusCode, 413);
        QCOMPARE(errorOf(full), QStringLiteral("sync_quota_exceeded"));
    }

    // The quota counts what a walk of the stored files and open uploads
    // would: through files stored, replaced, of another account, uploads
    // expired or finished and an account forgotten; the upload that fills
    // the quota exactly is opened, one byte more is refused.
    void quotaTotalsFollowTheFiles()
    {
        // The expected totals are recounted from the stored entries on every call, independently
        // of what usedBytes() answers. std::as_const keeps the loop from detaching the Qt
        // container.
        const auto walkedUsed = [this] {
            qint64 used = 0;
            for (const SyncFileState::File &file : std::as_const(files().files))
                used += file.userId == m_user ? file.bytes.size() : 0;
            return used;
        };
        const auto walkedReserved = [this] {
            // Uploads still pending or verifying hold a reservation; ready, failed and expired
            // ones do not.
            qint64 reserved = 0;
            for (const SyncFileState::Upload &upload : std::as_const(files().uploads)) {
                if (upload.userId == m_user
                    && (upload.status == QLatin1String("pending")
                        || upload.status == QLatin1String("verifying")))
                    reserved += upload.byteSize();
            }
            return reserved;
        };
        // Checks m_user's totals only; those of the other account are compared with fixed numbers
        // below.
        const auto totalsMatch = [&] {
            return files().usedBytes(m_user) == walkedUsed()
                && files().reservedBytes(m_user) == walkedReserved();
        };
        const QUrl base = m_fixture.service().url(QStringLiteral("/"));
        QVERIFY(!storeFile(base, m_token, "0123456789", "book-1").isEmpty());
        QCOMPARE(files().usedBytes(m_user), 10);
        const QString open1 = open("abcdef");
        QVERIFY(!open1.isEmpty());
        QCOMPARE(files().reservedBytes(m_user), 6);

        const QString other
            = m_fixture.service().accounts().createAccount(QStringLiteral("other@example.org"));
        const QString otherToken
            = m_fixture.service().accounts().signIn(other, QStringLiteral("device-B"));
        // Seven bytes for another account must leave m_user at 10 used and 6 reserved.
        QVERIFY(!storeFile(base, otherToken, "seven!!", "book-9").isEmpty());
        QCOMPARE(files().usedBytes(other), 7);
        QVERIFY(totalsMatch());

        // Seeding bypasses the upload routes but has to be counted as well: 10 + 5 = 15.
        const QString seeded = files()
                                   .seedFile(m_user, "book-2", "cover", "12345",
                                             QStringLiteral("2026-12-01T10:00:00Z"))
                                   .value("id")
                                   .toString();
        QVERIFY(totalsMatch());
        // Keeping a file under an id already in use has to take off the old size before adding the
        // new one: 15 - 5 + 3 = 13. Adding alone would give 18.
        SyncFileState::File smaller = files().files.value(seeded);
        smaller.bytes = "123";
        files().keepFile(seeded, smaller);
        QCOMPARE(files().usedBytes(m_user), 13);
        QVERIFY(totalsMatch());
        // Expiry releases the six reserved bytes without any request from the client.
        files().expireUpload(open1);
        QCOMPARE(files().reservedBytes(m_user), 0);
        QVERIFY(totalsMatch());

        // The limit becomes 13 + 4 = 17. "four" brings used plus reserved to exactly 17 and is
        // opened; the single byte after it would make 18 and is refused.
        files().quotaBytes = files().usedBytes(m_user) + 4;
        const QString filling = open("four");
        QVERIFY(!filling.isEmpty());
        const ServiceResponse over = post("/api/sync/v1/uploads", createBody("1", "book-3"));
        QCOMPARE(over.statusCode, 413);
        QCOMPARE(errorOf(over), QStringLiteral("sync_quota_exceeded"));
        QVERIFY(totalsMatch());

        // Forgetting one account clears its files and reservations and leaves the other's seven
        // bytes.
        files().forgetAccount(m_user);
        QCOMPARE(files().usedBytes(m_user), 0);
        QCOMPARE(files().reservedBytes(m_user), 0);
        QCOMPARE(files().usedBytes(other), 7);
        QVERIFY(totalsMatch());
    }

    // A book's listing and the duplicate check of an upload answer what a
    // walk of every stored file would, through files stored, seeded, moved
    // to another book under their id, another account's, and files changed
    // from outside the double (edited in place, inserted, removed, cleared).
    void bookQuestionsFollowTheFiles()
    {
        // The expected listing, found by visiting every stored file. The map sorts the ids by
        // revision, which is the order the route must answer in; two files of one book with equal
        // revisions would overwrite each other here.
        const auto walked = [this](const QString &bookId) {
            QMap<qint64, QString> byRevision;
            for (const SyncFileState::File &file : std::as_const(files().files)) {
                if (file.userId == m_user && file.record.value("bookId").toString() == bookId)
                    byRevision.insert(file.record.value("revision").toInteger(),
                                      file.record.value("id").toString());
            }
            return byRevision.values();
        };
        // A failed request gives a marker that matches no walked list. Returning an empty list
        // would look like a correct answer for a book without files.
        const auto listed = [this](const QString &bookId) {
            QStringList ids;
            const ServiceResponse r = call("GET", "/api/sync/v1/books/" + bookId + "/files");
            for (const QJsonValue &file :
                 r.jsonObject().value_or(QJsonObject()).value("files").toArray())
                ids.append(file.toObject().value("id").toString());
            return r.statusCode == 200 ? ids : QStringList { QStringLiteral("(failed)") };
        };
        const QStringList books { "book-1", "book-2", "book-3" };
        // Compares every book after each change, so a file that shows up in its new book but also
        // stays in the old one is noticed. Order counts as well as content.
        const auto listingsMatch = [&] {
            for (const QString &book : books) {
                if (listed(book) != walked(book)) {
                    qWarning() << book << "listed" << listed(book) << "walked" << walked(book);
                    return false;
                }
            }
            return true;
        };
        // The id of the stored file the create answer names (empty: an upload was opened).
        const auto existing = [this](const QByteArray &bytes, const QString &bookId) {
            // Asking has a side effect: when no stored file matches, the create opens an upload
            // that holds a reservation.
            return post("/api/sync/v1/uploads", createBody(bytes, bookId))
                .jsonObject()
                .value_or(QJsonObject())
                .value("existingFile")
                .toObject()
                .value("id")
                .toString();
        };
        const QUrl base = m_fixture.service().url(QStringLiteral("/"));
        const QString one = storeFile(base, m_token, "one", "book-1");
        QVERIFY(!one.isEmpty());
        const QString other
            = m_fixture.service().accounts().createAccount(QStringLiteral("other@example.org"));
        const QString otherToken
            = m_fixture.service().accounts().signIn(other, QStringLiteral("device-B"));
        // The same bytes and book id under another account are stored as a separate file, which
        // must not appear in m_user's listing.
        QVERIFY(!storeFile(base, otherToken, "one", "book-1").isEmpty());
        const QString cover
            = files()
                  .seedFile(m_user, "book-1", "cover", "two", "2026-12-01T10:00:00Z")
                  .value("id")
                  .toString();
        const QString three
            = files()
                  .seedFile(m_user, "book-2", "original", "three", "2026-12-01T10:00:00Z")
                  .value("id")
                  .toString();
        QVERIFY(listingsMatch());
        QCOMPARE(listed("book-1").size(), 2);
        QCOMPARE(existing("one", "book-1"), one);
        QCOMPARE(existing("three", "book-2"), three);
        // The book is part of the duplicate check: the same bytes for book-2 open an upload.
        QVERIFY(existing("one", "book-2").isEmpty());

        // The id stays and the book changes, so the file must leave book-1's listing and join
        // "three" in book-2's.
        SyncFileState::File moved = files().files.value(cover);
        moved.record.insert("bookId", "book-2");
        files().keepFile(cover, moved);
        QVERIFY(listingsMatch());
        QCOMPARE(listed("book-2").size(), 2);

        // From outside: an edit in place takes "three" to book-3.
        files().files[three].record.insert("bookId", "book-3");
        QVERIFY(listingsMatch());
        QCOMPARE(existing("three", "book-3"), three);
        QVERIFY(existing("three", "book-2").isEmpty());

        // The listing takes the id from the record, so that is changed along with the key.
        // Revision 100 is above the others and puts the copy last.
        SyncFileState::File copy = files().files.value(one);
        copy.record.insert("id", "outside");
        copy.record.insert("revision", 100);
        files().files.insert(QStringLiteral("outside"), copy);
        QVERIFY(listingsMatch());
        QCOMPARE(listed("book-1"), QStringList({ one, QStringLiteral("outside") }));
        // The copy has the same digest and book, so the duplicate check must now name it in place
        // of the removed file.
        files().files.remove(one);
        QVERIFY(listingsMatch());
        QCOMPARE(existing("one", "book-1"), QStringLiteral("outside"));

        files().forgetAccount(other);
        QVERIFY(listingsMatch());
        // The listing and the duplicate check must both forget the removed files, and the file
        // seeded next must be found again.
        files().files.clear();
        QVERIFY(listingsMatch());
        QVERIFY(existing("one", "book-1").isEmpty());
        QVERIFY(
            !files().seedFile(m_user, "book-3", "cover", "four", "2026-12-01T10:00:00Z").isEmpty());
        QVERIFY(listingsMatch());
        QCOMPARE(listed("book-3").size(), 1);
    }

    void ticketsAndRanges_data()
    {
        QTest::addColumn<QString>("where"); // "storage" or "content"
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange");
        // The presigned storage address and the content route must answer ranges alike, so the
        // same four cases run against both.
        for (const QString where : { "storage", "content" }) {
            // A null range means that no Range header is sent, and an empty expected value that no
            // Content-Range comes back.
            QTest::addRow("%s whole", qPrintable(where))
                << where << QByteArray() << 200 << QByteArray();
            // Ten bytes have offsets 0 to 9, so an open range from 4 ends at 9.
            QTest::addRow("%s open range", qPrintable(where))
                << where << QByteArray("bytes=4-") << 206 << QByteArray("bytes 4-9/10");
            QTest::addRow("%s closed range", qPrintable(where))
                << where << QByteArray("bytes=0-3") << 206 << QByteArray("bytes 0-3/10");
            QTest::addRow("%s past the end", qPrintable(where))
                << where << QByteArray("bytes=10-") << 416 << QByteArray("bytes */10");
        }
    }
    void ticketsAndRanges()
    {
        QFETCH(QString, where);
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, contentRange);
        const QByteArray bytes("0123456789");
        const QString id
            = files().seedFile(m_user, "book-1", "original", bytes, "t").value("id").toString();
        QCOMPARE(call("GET", "/api/sync/v1/files/nope/download").statusCode, 404);
        // The ticket carries the digest and size along with the address.
        const QJsonObject ticket
            = call("GET", "/api/sync/v1/files/" + id + "/download").jsonObject().value();
        QCOMPARE(ticket.value("sha256").toString(), digestOf(bytes));
        QCOMPARE(ticket.value("byteSize").toInteger(), 10);
        QCOMPARE(QUrl(ticket.value("url").toString()).host(), QStringLiteral("127.0.0.1"));
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!range.isNull())
            headers.append({ "Range", range });
        // The storage address is called without a token, as its signature stands in for one; the
        // content route needs the account's token.
        const ServiceResponse r = where == QLatin1String("storage")
            ? call("GET", ticket.value("url").toString(), std::nullopt, false, headers)
            : call("GET", "/api/sync/v1/files/" + id + "/content", std::nullopt, true, headers);
        QCOMPARE(r.statusCode, status);
        QCOMPARE(r.header("Content-Range"), contentRange);
        if (status == 200)
            QCOMPARE(r.body, bytes);
    }

    // Faults are taken one per request, in order; a pass lets one through.
    void faultsInOrder()
    {
        // Long enough that a cut after 100 bytes falls inside the body.
        const QString id = files()
                               .seedFile(m_user, "book-1", "original", QByteArray(1000, 'q'), "t")
                               .value("id")
                               .toString();
        const QString content = "/api/sync/v1/files/" + id + "/content";
        // A pass takes up a place in the queue. Four requests therefore see 200, 429, the cut
        // answer and, with the queue empty, 200 again.
        files().addFault(Endpoint::Content, Fault::pass());
        files().addFault(Endpoint::Content, Fault::with(ServiceReply::error(429, "slow_down")));
        files().addFault(Endpoint::Content, Fault::cut(100));
        QCOMPARE(call("GET", content).statusCode, 200);
        QCOMPARE(call("GET", content).statusCode, 429);
        QCOMPARE(call("GET", content).statusCode, 0); // cut: no whole answer
        QCOMPARE(call("GET", content).statusCode, 200);

        // A PUT answered by a fault is not stored.
        const QString upload = open("abc");
        // The upload and its address are obtained before the fault is queued; the fault is for the
        // PUT alone.
        const QString url = address(upload, 1);
        files().addFault(Endpoint::Put, Fault::with(ServiceReply::error(502, "bad_gateway")));
        int status = 0;
        put(url, "abc", &status);
        QCOMPARE(status, 502);
        // Looks into the state directly, because the 502 alone would not show whether the part had
        // been kept.
        QVERIFY(files().uploads[upload].parts.isEmpty());
    }

    // The standalone double with --state, stopped and started again: a file
    // stored before serves the same bytes under the same id, the account's
    // book record still names it, and the next file gets an id never used.
    void theProgramKeepsFilesAndIdsAcrossARestart()
    {
        // Declared before the programs, so it is destroyed after them and the state file outlives
        // both runs.
        QTemporaryDir dir;
        const QString state = dir.filePath(QStringLiteral("double.json"));
        // Kept outside the block because the second run is used with the first run's sign-in.
        QString token;
        const QByteArray first("the first book's bytes");
        QString firstId;
        {
            // The end of this block stops the program, which has to happen before the next one
            // starts on the same state.
            Program program;
            QVERIFY(program.start(state, QStringLiteral("keeper@example.org:DEV-A")));
            token = program.token;
            firstId = storeFile(program.base, token, first, QStringLiteral("book-1"));
            QVERIFY(!firstId.isEmpty());
        }
        Program again;
        // No device is passed, so this run issues no token of its own; the old one must have
        // survived the restart.
        QVERIFY(again.start(state));
        const ServiceResponse content = call(
            "GET",
            again.base.resolved(QUrl("api/sync/v1/files/" + firstId + "/content")).toString(),
            std::nullopt, true, {}, token);
        QCOMPARE(content.statusCode, 200);
        QCOMPARE(content.body, first);
        const ServiceResponse listed
            = call("GET", again.base.resolved(QUrl("api/sync/v1/books/book-1/files")).toString(),
                   std::nullopt, true, {}, token);
        QCOMPARE(listed.statusCode, 200);
        QVERIFY(listed.body.contains(firstId.toUtf8()));

        // If ids were counted from the start again after a restart, this upload could take the
        // first file's id and replace its bytes. The last check reads the old id once more for
        // that reason.
        const QString secondId
            = storeFile(again.base, token, "another book", QStringLiteral("book-2"));
        QVERIFY(!secondId.isEmpty());
        QVERIFY2(secondId != firstId, qPrintable(secondId));
        // The old id still names the old bytes.
        QCOMPARE(
            call("GET",
                 again.base.resolved(QUrl("api/sync/v1/files/" + firstId + "/content")).toString(),
                 std::nullopt, true, {}, token)
                .body,
            first);
    }
};

// Runs without a GUI, but with the application object that the sockets and the child process need.
QTEST_GUILESS_MAIN(tst_SyncFileRoutes)
#include "tst_SyncFileRoutes.moc"
