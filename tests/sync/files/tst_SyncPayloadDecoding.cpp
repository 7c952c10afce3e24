// Synced payloads read as the application's records under the sync date
// rule, and cancellations told apart from failures however they arrive.

#include "library/store/BookIOActor.h"
#include "library/store/BookSyncError.h"
#include "platform/Json.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/files/SyncPayloadDecoding.h"
#include "sync/transport/AccountSyncClient.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QTest>

using namespace folivo;

namespace {

// Wraps the text in an array and takes element 0, because QJsonDocument expects an object or array
// at the top, while some rows pass a bare string or number. The text must be valid JSON, since a
// parse error is not reported from here.
JSONValue payloadOf(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]", &error);
    return JSONValue::fromJson(document.array().at(0)).valueOr(JSONValue());
}

// The record's first date as milliseconds since 1970, or the error's reason.
struct Decoded
{
    // ok decides which of the other fields counts: dateMs when it is true, error when it is false.
    bool ok = false;
    qint64 dateMs = 0;
    JsonError error;
};

// Brings results of different record types into one form, so that a single test can compare them.
// The date argument is a plain function pointer, so the lambdas passed to it may not capture
// anything. Callers name T explicitly because it cannot be deduced from a lambda.
template <typename T> Decoded outcome(const JsonResult<T> &result, QDateTime (*date)(const T &))
{
    // date reads the decoded record, so it may be called only after this check.
    if (!result)
        return { false, 0, result.error() };
    return { true, date(*result).toMSecsSinceEpoch(), {} };
}

// Picks the decoder by the table's kind column, together with the date worth comparing: createdAt
// for bookmarks and turns, updatedAt for collections and threads.
Decoded decodeAs(const QString &kind, const JSONValue &payload)
{
    if (kind == QLatin1String("bookmark"))
        return outcome<BookmarkEntry>(decodeBookmarkPayload(payload),
                                      [](const BookmarkEntry &b) { return b.createdAt; });
    if (kind == QLatin1String("collection"))
        return outcome<BookCollection>(decodeCollectionPayload(payload),
                                       [](const BookCollection &c) { return c.updatedAt; });
    if (kind == QLatin1String("thread"))
        return outcome<DiscussThread>(decodeThreadPayload(payload),
                                      [](const DiscussThread &t) { return t.updatedAt; });
    if (kind == QLatin1String("turn"))
        return outcome<UiTurn>(decodeTurnPayload(payload),
                               [](const UiTurn &t) { return t.createdAt; });
    // Any kind not matched above ends up here, so a new kind needs its own branch before this
    // return. A vector description has no date; its rows give dateMs as 0, which the test does not
    // compare.
    return outcome<AccountSyncVectorInfo>(
        decodeVectorInfoPayload(payload),
        [](const AccountSyncVectorInfo &) { return QDateTime(); });
}

// 05:06:07 on 4 March 2026, taken in UTC so that the expected value does not depend on the time
// zone of the machine.
const qint64 march4 = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC).toMSecsSinceEpoch();
// One member without braces, to be joined into a turn object, either on its own or inside a
// thread.
const QByteArray turnId = "\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\"";

} // namespace

class tst_SyncPayloadDecoding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decoding_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("error"); // -1 decodes, else the JsonError kind
        QTest::addColumn<QString>("reason"); // part of the error's text
        QTest::addColumn<qint64>("dateMs"); // of a decoded date; 0 not compared

        // The text stops after "createdAt":, so each row adds its date and the closing brace.
        // Bookmark rows built on it differ in nothing but the date.
        const QByteArray bm = "{\"position\":\"page-3\",\"label\":\"Page 3\",\"createdAt\":";
        QTest::newRow("bookmark, whole seconds")
            << "bookmark" << bm + "\"2026-03-04T05:06:07Z\"}" << -1 << "" << march4;
        QTest::newRow("bookmark, fractional seconds")
            << "bookmark" << bm + "\"2026-03-04T05:06:07.000Z\"}" << -1 << "" << march4;
        // .250000000 is a quarter of a second, hence march4 + 250; the digits beyond milliseconds
        // must not make the date unreadable.
        QTest::newRow("bookmark, nine fraction digits")
            << "bookmark" << bm + "\"2026-03-04T05:06:07.250000000Z\"}" << -1 << "" << march4 + 250;
        // 07:06:07 at two hours ahead of UTC is 05:06:07 UTC, the same instant as march4.
        QTest::newRow("bookmark, numeric offset")
            << "bookmark" << bm + "\"2026-03-04T07:06:07+02:00\"}" << -1 << "" << march4;
        // 1 January 2001 UTC is 978307200000 ms after 1970, and 1.5 seconds add 1500, which gives
        // 978307201500. Plain numbers are thus still read as dates beside the ISO text.
        QTest::newRow("bookmark, this application's seconds since 2001")
            << "bookmark" << bm + "1.5}" << -1 << "" << qint64(978307201500);
        QTest::newRow("bookmark, not ISO 8601")
            << "bookmark" << bm + "\"4 March 2026\"}" << int(JsonError::Kind::InvalidValue)
            << "createdAt: Invalid sync date" << qint64(0);
        // An empty string is an invalid date and is not treated as an absent one.
        QTest::newRow("bookmark, empty date")
            << "bookmark" << bm + "\"\"}" << int(JsonError::Kind::InvalidValue)
            << "Invalid sync date" << qint64(0);
        // A boolean is neither text nor a number, so the error is WrongType. InvalidValue is kept
        // for text that cannot be read as a date.
        QTest::newRow("bookmark, date as a boolean")
            << "bookmark" << bm + "true}" << int(JsonError::Kind::WrongType) << "createdAt"
            << qint64(0);
        QTest::newRow("bookmark payload a string")
            << "bookmark" << QByteArray("\"page-3\"") << int(JsonError::Kind::WrongType)
            << "an object" << qint64(0);
        QTest::newRow("collection payload a number")
            << "collection" << QByteArray("12") << int(JsonError::Kind::WrongType) << "an object"
            << qint64(0);
        // The array holds an object with an id, but the decoder must not unwrap it.
        QTest::newRow("thread payload an array")
            << "thread" << QByteArray("[{\"id\":\"t\"}]") << int(JsonError::Kind::WrongType)
            << "an object" << qint64(0);
        // Only updatedAt is compared for a collection. The single fraction digit in createdAt is
        // there to show that it decodes too.
        QTest::newRow("collection, both dates with fractions")
            << "collection"
            << QByteArray("{\"id\":\"c1\",\"name\":\"Shelf\",\"bookIds\":[\"b1\"],"
                          "\"createdAt\":\"2026-01-01T00:00:00.5Z\","
                          "\"updatedAt\":\"2026-03-04T05:06:07.000Z\"}")
            << -1 << "" << march4;
        // The text has the ISO shape, but month 13 and day 40 do not exist. createdAt is valid, so
        // the error has to name updatedAt.
        QTest::newRow("collection, bad update date")
            << "collection"
            << QByteArray(
                   "{\"id\":\"c1\",\"name\":\"Shelf\",\"bookIds\":[],"
                   "\"createdAt\":\"2026-01-01T00:00:00Z\",\"updatedAt\":\"2026-13-40T00:00:00Z\"}")
            << int(JsonError::Kind::InvalidValue) << "updatedAt: Invalid sync date" << qint64(0);
        // Neither turns nor createdAt is given, and the thread still decodes.
        QTest::newRow("thread")
            << "thread"
            << QByteArray("{\"id\":\"t1\",\"title\":\"Q\",\"updatedAt\":\"2026-03-04T05:06:07Z\"}")
            << -1 << "" << march4;
        // The bad date sits in a turn inside the thread's list, so the date rule has to reach
        // nested records and one bad turn fails the whole thread.
        QTest::newRow("thread, a turn's bad date inside")
            << "thread"
            << QByteArray("{\"id\":\"t1\",\"turns\":[{" + turnId
                          + ",\"role\":\"user\",\"content\":\"hi\",\"isThinking\":false,"
                            "\"createdAt\":\"later\"}]}")
            << int(JsonError::Kind::InvalidValue) << "Invalid sync date" << qint64(0);
        QTest::newRow("turn without isThinking")
            << "turn"
            << QByteArray("{" + turnId
                          + ",\"role\":\"assistant\",\"content\":\"An answer\","
                            "\"createdAt\":\"2026-03-04T05:06:07.000000Z\"}")
            << -1 << "" << march4;
        QTest::newRow("vector description")
            << "vector"
            << QByteArray("{\"modelId\":\"bge\",\"dim\":384,\"chunkerVersion\":2,\"chunkCount\":9}")
            << -1 << "" << qint64(0);
        QTest::newRow("vector description without chunkCount")
            << "vector" << QByteArray("{\"modelId\":\"bge\",\"dim\":384,\"chunkerVersion\":2}")
            << int(JsonError::Kind::Missing) << "chunkCount" << qint64(0);
        // The text "384" must not be converted to a number.
        QTest::newRow("vector description, dim as text")
            << "vector"
            << QByteArray(
                   "{\"modelId\":\"bge\",\"dim\":\"384\",\"chunkerVersion\":2,\"chunkCount\":9}")
            << int(JsonError::Kind::WrongType) << "dim" << qint64(0);
    }
    void decoding()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, payload);
        QFETCH(int, error);
        QFETCH(QString, reason);
        QFETCH(qint64, dateMs);
        const JSONValue value = payloadOf(payload);
        const Decoded decoded = decodeAs(kind, value);
        // -1 stands for success, so the error kinds stored in this column must not be negative.
        QCOMPARE(decoded.ok, error < 0);
        if (!decoded.ok) {
            QCOMPARE(int(decoded.error.kind), error);
            // The table gives only a part of the text, such as the member's name. On a mismatch
            // the full text is printed, as the row alone would not show what was reported.
            QVERIFY2(decoded.error.toString().contains(reason),
                     qPrintable(decoded.error.toString()));
        } else if (dateMs) {
            QCOMPARE(decoded.dateMs, dateMs);
        }
    }

    // The payload says isThinking is true and the decoded turn must say false: the member is
    // overruled, not refused. The turn also has no createdAt and decodes all the same.
    void syncedTurnsAreNeverThinking()
    {
        const JSONValue payload = payloadOf("{" + turnId
                                            + ",\"role\":\"assistant\",\"content\":\"x\","
                                              "\"isThinking\":true}");
        const JsonResult<UiTurn> turn = decodeTurnPayload(payload);
        QVERIFY(turn);
        QVERIFY(!turn->isThinking);
    }

    // The sync date rule holds only while a payload decodes: the
    // application's own files keep their date form, on every thread.
    void theRuleEndsWithTheDecoding()
    {
        const QByteArray iso
            = "{\"position\":\"p\",\"label\":\"l\",\"createdAt\":\"2026-03-04T05:06:07Z\"}";
        // The same bytes are read twice, and the order matters. The sync decoder runs first, so if
        // its date rule stayed in force afterwards, the plain read on the next line would succeed
        // and fail the test.
        QVERIFY(decodeBookmarkPayload(payloadOf(iso)));
        QVERIFY(!Json::fromBytes<BookmarkEntry>(iso));
        // Outside sync decoding a number is still accepted as a date.
        QVERIFY(
            Json::fromBytes<BookmarkEntry>("{\"position\":\"p\",\"label\":\"l\",\"createdAt\":3}"));
    }

    void cancellations_data()
    {
        QTest::addColumn<QList<Error>>("errors");
        QTest::addColumn<bool>("cancelled");
        // The time-out and the network cancel share the domain "QNetworkReply" and differ in code
        // and message, so the domain alone cannot tell a cancellation.
        const Error timeout(QStringLiteral("QNetworkReply"), int(QNetworkReply::TimeoutError),
                            QStringLiteral("timed out"));
        const Error networkCancel(QStringLiteral("QNetworkReply"),
                                  int(QNetworkReply::OperationCanceledError),
                                  QStringLiteral("Operation canceled"));
        QTest::newRow("none") << QList<Error>() << false;
        QTest::newRow("time-outs only") << QList<Error> { timeout, timeout } << false;
        // One cancellation is enough, even with failures on both sides of it.
        QTest::newRow("a network cancel among failures")
            << QList<Error> { timeout, networkCancel, timeout } << true;
        QTest::newRow("the engine's cancellation")
            << QList<Error> { AccountSyncCoordinator::cancellationError() } << true;
        QTest::newRow("the index writer's cancellation")
            << QList<Error> { timeout, BookIOActor::cancellationError() } << true;
        QTest::newRow("a book sync error")
            << QList<Error> { makeBookSyncError(BookSyncError::Removed) } << false;
    }
    // Checks both overloads on the same errors, once as plain errors and once converted by
    // AccountSyncFailure::fromError, so that the conversion cannot lose a cancellation.
    void cancellations()
    {
        QFETCH(QList<Error>, errors);
        QFETCH(bool, cancelled);
        // Each error gets its own name as key, because a repeated key would overwrite an earlier
        // entry. The five names allow at most five errors in a row.
        const QStringList components { "original", "content", "chunks", "vectors", "cover" };
        QMap<QString, Error> failures;
        QMap<QString, AccountSyncFailure> transfers;
        for (qsizetype i = 0; i < errors.size(); ++i) {
            failures.insert(components[i], errors[i]);
            transfers.insert(components[i], AccountSyncFailure::fromError(errors[i]));
        }
        QCOMPARE(containsCancellationError(failures), cancelled);
        QCOMPARE(containsCancellationError(transfers), cancelled);
    }

    // Covers failures that do not start from an Error: an HTTP status 503 is no cancellation,
    // while one made by cancel() is. The 503 stays in the map, so the second check also sees a
    // mixed set.
    void transferFailuresMarkedCancelled()
    {
        QMap<QString, AccountSyncFailure> transfers;
        AccountSyncHTTPError unavailable;
        unavailable.status = 503;
        transfers.insert(QStringLiteral("original"), AccountSyncFailure::fromHttp(unavailable));
        QVERIFY(!containsCancellationError(transfers));
        transfers.insert(QStringLiteral("cover"), AccountSyncFailure::cancel());
        QVERIFY(containsCancellationError(transfers));
    }
};

QTEST_GUILESS_MAIN(tst_SyncPayloadDecoding)
#include "tst_SyncPayloadDecoding.moc"
