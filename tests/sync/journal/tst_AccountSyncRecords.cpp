// The sync records, sync dates and the journal state's JSON form.

#include "platform/Json.h"
#include "sync/journal/AccountSyncState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace folivo;

namespace {

// Text that doesn't parse gives a null document, whose object() is empty. A typo in a literal
// therefore shows up as a failed decode, not as a parse error.
QJsonObject object(const char *json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// Decodes the record the name says and writes it back; a failed decode gives "".
QByteArray roundTrip(const QString &record, const QJsonObject &input)
{
    // Generic so that one lambda serves the result type of every record. The result is tested
    // before it is dereferenced.
    const auto out = [](const auto &decoded) -> QByteArray {
        if (!decoded)
            return {};
        return QJsonDocument(decoded->toJson()).toJson(QJsonDocument::Compact);
    };
    if (record == QLatin1String("entity"))
        return out(AccountSyncEntity::fromJson(input));
    if (record == QLatin1String("mutation"))
        return out(AccountSyncMutation::fromJson(input));
    if (record == QLatin1String("file"))
        return out(AccountSyncFile::fromJson(input));
    if (record == QLatin1String("snapshot"))
        return out(AccountSyncSnapshot::fromJson(input));
    if (record == QLatin1String("status"))
        return out(AccountSyncStatus::fromJson(input));
    if (record == QLatin1String("plan"))
        return out(AccountSyncRetentionPlan::fromJson(input));
    // An unlisted name gives the same "" as a failed decode, so a row that expects failure would
    // pass with a misspelt name. Add a branch here for each new record.
    return {};
}

// The size is above 2^32 (4294967296); cut to 32 bits it would read 1705032704. Two tests edit
// this text by replacing exact substrings, the createdAt pair and the status pair, and replace()
// does nothing when the substring isn't found, so keep them in step.
const char *fileJson
    = "{\"id\":\"f1\",\"bookId\":\"b1\",\"component\":\"original\",\"sha256\":\"ab\",\"byteSize\":"
      "6000000000,\"fileName\":\"a.epub\",\"contentType\":\"application/"
      "epub+zip\",\"revision\":2,\"status\":\"ready\",\"createdAt\":\"2026-01-01T00:00:00Z\"}";

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row and reads the columns with QFETCH by name and type.
class tst_AccountSyncRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each record decodes what its table allows and writes no nulls.
    void recordsRoundTrip_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output"); // empty: the decode fails

        // For an entity a missing payload is an error, while the next row shows that an explicit
        // null is a value.
        QTest::newRow("entity without payload fails")
            << "entity" << QByteArray("{\"kind\":\"book\",\"id\":\"a\",\"revision\":1}")
            << QByteArray();
        // The null payload is written back because it is part of the entity, but the null
        // deletedAt is dropped like any unset optional field.
        QTest::newRow("entity with null payload")
            << "entity"
            << QByteArray("{\"kind\":\"book\",\"id\":\"a\",\"revision\":1,\"payload\":null,"
                          "\"deletedAt\":null}")
            << QByteArray("{\"id\":\"a\",\"kind\":\"book\",\"payload\":null,\"revision\":1}");
        // Numbers are not coerced from text: "1" is not accepted as revision 1.
        QTest::newRow("entity revision as text fails")
            << "entity"
            << QByteArray("{\"kind\":\"book\",\"id\":\"a\",\"revision\":\"1\",\"payload\":{}}")
            << QByteArray();
        // Unlike an entity, a mutation reads a null payload as no payload, so the key is gone from
        // the output.
        QTest::newRow("mutation with null payload has none")
            << "mutation"
            << QByteArray("{\"operationId\":\"O\",\"kind\":\"book\",\"id\":\"a\",\"baseRevision\":"
                          "0,\"action\":\"delete\",\"payload\":null}")
            << QByteArray("{\"action\":\"delete\",\"baseRevision\":0,\"id\":\"a\",\"kind\":"
                          "\"book\",\"operationId\":\"O\"}");
        QTest::newRow("mutation keeps a payload")
            << "mutation"
            << QByteArray(
                   "{\"operationId\":\"O\",\"kind\":\"bookmark\",\"id\":\"k\",\"bookId\":\"b\","
                   "\"baseRevision\":3,\"action\":\"upsert\",\"payload\":{\"a\":[1,\"x\"]}}")
            << QByteArray(
                   "{\"action\":\"upsert\",\"baseRevision\":3,\"bookId\":\"b\",\"id\":\"k\","
                   "\"kind\":\"bookmark\",\"operationId\":\"O\",\"payload\":{\"a\":[1,\"x\"]}}");
        // The input is also the expected output, so an absent vectorInfo must not come back as an
        // extra key.
        QTest::newRow("file above 4 GiB without vectorInfo")
            << "file" << QByteArray(fileJson) << QByteArray(fileJson);
        // QByteArray(fileJson) is a temporary copy, so replace() leaves the shared text unchanged
        // for other rows.
        QTest::newRow("file without createdAt fails")
            << "file" << QByteArray(fileJson).replace(",\"createdAt\":\"2026-01-01T00:00:00Z\"", "")
            << QByteArray();
        // An absent hasMore stays absent and is not written as false.
        QTest::newRow("snapshot without hasMore")
            << "snapshot" << QByteArray("{\"cursor\":\"c\",\"entities\":[],\"files\":[]}")
            << QByteArray("{\"cursor\":\"c\",\"entities\":[],\"files\":[]}");
        // The entity here is valid, so the missing files list alone causes the failure.
        QTest::newRow("snapshot without files fails")
            << "snapshot"
            << QByteArray("{\"cursor\":\"c\",\"entities\":[{\"kind\":\"book\",\"id\":\"a\","
                          "\"revision\":1,\"payload\":{}}]}")
            << QByteArray();
        // One entity without id, revision and payload fails the whole snapshot; it is not skipped.
        QTest::newRow("snapshot with a bad entity fails")
            << "snapshot"
            << QByteArray("{\"cursor\":\"c\",\"entities\":[{\"kind\":\"book\"}],\"files\":[]}")
            << QByteArray();
        // 4294967297 is 2^32 + 1, which would turn into 1 if it passed through a 32-bit integer.
        QTest::newRow("status keeps large sizes")
            << "status"
            << QByteArray("{\"available\":true,\"enabled\":false,\"mode\":\"full\",\"quotaBytes\":"
                          "10000000000,\"usedBytes\":5000000000,\"reservedBytes\":4294967297}")
            << QByteArray("{\"available\":true,\"enabled\":false,\"mode\":\"full\",\"quotaBytes\":"
                          "10000000000,\"reservedBytes\":4294967297,\"usedBytes\":5000000000}");
        QTest::newRow("retention plan without grace")
            << "plan" << QByteArray("{\"keepBookIds\":[\"a\"],\"purgeBookIds\":[],\"revision\":4}")
            << QByteArray("{\"keepBookIds\":[\"a\"],\"purgeBookIds\":[],\"revision\":4}");
    }
    void recordsRoundTrip()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        const QByteArray written = roundTrip(record, QJsonDocument::fromJson(input).object());
        // An empty output column means the decode must fail, and the message then shows what was
        // written instead.
        if (output.isEmpty())
            QVERIFY2(written.isEmpty(), written.constData());
        else
            QCOMPARE(QJsonDocument::fromJson(written), QJsonDocument::fromJson(output));
    }

    void fileKeepsItsSizeAndVectorInfo()
    {
        QByteArray json(fileJson);
        // Puts vectorInfo right after status, since the shared text has none.
        json.replace("\"status\":\"ready\",",
                     "\"status\":\"ready\",\"vectorInfo\":{\"modelId\":\"m\",\"dim\":384,"
                     "\"chunkerVersion\":2,\"chunkCount\":10},");
        const JsonResult<AccountSyncFile> file
            = AccountSyncFile::fromJson(object(json.constData()));
        // QVERIFY returns from the test on failure, so the dereferences below only run on a
        // decoded file.
        QVERIFY(file);
        QCOMPARE(file->byteSize, Q_INT64_C(6000000000));
        QCOMPARE(file->vectorInfo->dim, 384);
    }

    void keysAndMessageDeletionTest()
    {
        // The same "kind:id" form keys the entities map in the state tests, as in "book:a".
        QCOMPARE(accountSyncEntityKey("book", "abc"), QStringLiteral("book:abc"));
        // These records are filled by position, so adding or reordering fields shifts the values
        // here and in the other tests.
        AccountSyncEntity live { "message", "m", "b", 1, JSONValue(), std::nullopt, std::nullopt };
        AccountSyncMutation del {
            "O", "message", "m", "b", 1, "delete", std::nullopt, std::nullopt
        };
        // The deletion counts as pending only while the entity is still live. The checks below
        // change one condition at a time: no mutation, another action, an entity already deleted.
        QVERIFY(isPendingMessageDeletion(del, live));
        QVERIFY(!isPendingMessageDeletion(std::nullopt, live));
        AccountSyncMutation upsert = del;
        upsert.action = "upsert";
        QVERIFY(!isPendingMessageDeletion(upsert, live));
        AccountSyncEntity deleted = live;
        deleted.deletedAt = "2026-01-01T00:00:00Z";
        QVERIFY(!isPendingMessageDeletion(del, deleted));
        // A batch with nothing to send still writes operations as an empty array.
        AccountSyncState::Batch empty { "D", {} };
        QCOMPARE(QJsonDocument(empty.toJson()).toJson(QJsonDocument::Compact),
                 QByteArray("{\"deviceId\":\"D\",\"operations\":[]}"));
    }

    // The time of a queued deletion is kept by the journal and never sent;
    // a journal written before it reads as a deletion without a time.
    void deletionTimeStaysInTheJournal()
    {
        // The last field is deletedAt, the time the journal has to keep.
        AccountSyncMutation del {
            "O", "bookmark", "k",          "b",
            3,   "delete",   std::nullopt, QStringLiteral("2026-01-01T00:00:10Z")
        };
        // The mutation's own toJson() is the journal form and includes deletedAt; the batch's
        // toJson() leaves it out.
        const QJsonObject stored = del.toJson();
        QCOMPARE(stored.value("deletedAt").toString(), QStringLiteral("2026-01-01T00:00:10Z"));
        JsonResult<AccountSyncMutation> read = AccountSyncMutation::fromJson(stored);
        QVERIFY(read.ok());
        QCOMPARE(std::move(read).value(), del);

        QJsonObject older = stored;
        older.remove("deletedAt");
        JsonResult<AccountSyncMutation> readOlder = AccountSyncMutation::fromJson(older);
        QVERIFY(readOlder.ok());
        QCOMPARE(std::move(readOlder).value().deletedAt, std::nullopt);

        const AccountSyncState::Batch batch { "D", { del } };
        const QJsonObject sent = batch.toJson().value("operations").toArray().at(0).toObject();
        // Comparing with the stored form minus deletedAt proves that the batch drops this one key
        // and changes nothing else.
        QCOMPARE(sent, older);
    }

    void formatSyncDate_data()
    {
        QTest::addColumn<qint64>("msecs");
        QTest::addColumn<QString>("text");
        // Qt's own parser gives the base, so the expected values don't depend on the functions
        // under test.
        const qint64 base
            = QDateTime::fromString("2026-03-04T05:06:07Z", Qt::ISODate).toMSecsSinceEpoch();
        QTest::newRow("whole seconds") << base << "2026-03-04T05:06:07Z";
        // A fraction is written with nine digits, and whole seconds are written with none.
        QTest::newRow("quarter second") << base + 250 << "2026-03-04T05:06:07.250000000Z";
        QTest::newRow("one millisecond") << base + 1 << "2026-03-04T05:06:07.001000000Z";
        // -250 ms is second -1 plus 750 ms. Rounding towards zero would give second 0 with a
        // negative fraction.
        QTest::newRow("before 1970") << qint64(-250) << "1969-12-31T23:59:59.750000000Z";
    }
    void formatSyncDate()
    {
        QFETCH(qint64, msecs);
        QFETCH(QString, text);
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
        // The folivo:: prefix is needed because the plain name would find this test slot first.
        QCOMPARE(folivo::formatSyncDate(date), text);
        // Read back to the millisecond.
        QCOMPARE(folivo::parseSyncDate(text), std::optional<QDateTime>(date));
    }

    // Nine digits can round a fraction up to a whole second: it belongs to
    // the next second.
    void fractionCarriesIntoTheSeconds()
    {
        // 0.9999999996 s is 999999999.6 ns, which rounds to 1000000000 and so carries into second
        // 1 with no fraction left.
        QCOMPARE(folivo::formatSyncDate(0, 0.9999999996), QStringLiteral("1970-01-01T00:00:01Z"));
        // The carry goes on past the seconds: 59 becomes 60, which is written as the next minute.
        QCOMPARE(folivo::formatSyncDate(59, 0.99999999951), QStringLiteral("1970-01-01T00:01:00Z"));
        // 0.4 ns rounds to zero, and a zero fraction is left out.
        QCOMPARE(folivo::formatSyncDate(0, 0.0000000004), QStringLiteral("1970-01-01T00:00:00Z"));
        // 999999999.4 ns rounds down, so this is just below the carry.
        QCOMPARE(folivo::formatSyncDate(0, 0.9999999994),
                 QStringLiteral("1970-01-01T00:00:00.999999999Z"));
    }

    void parseSyncDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("msecs"); // -1: none
        const qint64 base
            = QDateTime::fromString("2026-03-04T05:06:07Z", Qt::ISODate).toMSecsSinceEpoch();
        // Digits past the millisecond are cut off, not rounded: .999999999 gives 999 ms and not
        // the next second.
        QTest::newRow("nine digits near a second")
            << "2026-03-04T05:06:07.999999999Z" << base + 999;
        QTest::newRow("three digits") << "2026-03-04T05:06:07.250Z" << base + 250;
        QTest::newRow("one digit") << "2026-03-04T05:06:07.5Z" << base + 500;
        // 07:06:07 at +02:00 is 05:06:07 UTC, the base.
        QTest::newRow("offset with colon") << "2026-03-04T07:06:07+02:00" << base;
        QTest::newRow("offset without colon") << "2026-03-04T07:06:07.250+0200" << base + 250;
        QTest::newRow("not a date") << "yesterday" << qint64(-1);
        QTest::newRow("date alone") << "2026-03-04" << qint64(-1);
        // A time without a zone is refused rather than read as local time or UTC.
        QTest::newRow("no zone") << "2026-03-04T05:06:07" << qint64(-1);
        // The shape is right but the month doesn't exist, so matching the pattern is not enough.
        QTest::newRow("month 13") << "2026-13-04T05:06:07Z" << qint64(-1);
    }
    void parseSyncDate()
    {
        QFETCH(QString, text);
        QFETCH(qint64, msecs);
        const std::optional<QDateTime> parsed = folivo::parseSyncDate(text);
        if (msecs < 0)
            QVERIFY(!parsed);
        else
            QCOMPARE(parsed ? parsed->toMSecsSinceEpoch() : -1, msecs);
    }

    void stateDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error"); // empty: decodes

        // Pending is the one key a journal must have; the next two rows show that missing and null
        // both fail.
        QTest::newRow("pending only") << QByteArray("{\"pending\":[]}") << QString();
        QTest::newRow("empty object") << QByteArray("{}") << "pending";
        QTest::newRow("null pending") << QByteArray("{\"pending\":null}") << "pending";
        QTest::newRow("version 2") << QByteArray("{\"schemaVersion\":2,\"pending\":[]}")
                                   << "schemaVersion: Unsupported sync journal version";
        // Both keys are bad, and the error must name the version, so the version is checked before
        // pending is decoded.
        QTest::newRow("version 2 before a bad key")
            << QByteArray("{\"schemaVersion\":2,\"pending\":7}")
            << "schemaVersion: Unsupported sync journal version";
        // Null reads as the default for these keys, even schemaVersion. Pending still needs a real
        // array.
        QTest::newRow("nulls are empty") << QByteArray(
            "{\"schemaVersion\":null,\"migrationCompleted\":null,\"entities\":null,\"pending\":[]}")
                                         << QString();
        QTest::newRow("retry time as text")
            << QByteArray("{\"pending\":[],\"publishRetryAfter\":{\"k\":\"soon\"}}")
            << "publishRetryAfter";
        QTest::newRow("truncated") << QByteArray("{\"pending\":[],\"entit") << "not JSON";
        // The entity lacks id, revision and payload, and that fails the whole state instead of
        // dropping one entry.
        QTest::newRow("bad entity")
            << QByteArray("{\"pending\":[],\"entities\":{\"book:a\":{\"kind\":\"book\"}}}")
            << "entities";
    }
    void stateDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        const JsonResult<AccountSyncState> state = AccountSyncState::fromBytes(json);
        if (error.isEmpty()) {
            // The conditional keeps error() from being called on a success, as the message may be
            // evaluated even when the check passes.
            QVERIFY2(state, state ? "" : qPrintable(state.error().toString()));
            // Rows that decode must equal a default state, so a row with real content doesn't fit
            // this table.
            QCOMPARE(*state, AccountSyncState());
        } else {
            QVERIFY(!state);
            // Only part of the error text is matched, so a row can name just the key at fault.
            QVERIFY2(state.error().toString().contains(error),
                     qPrintable(state.error().toString()));
        }
    }

    void emptyStateWritesEveryKeyButTheCursor()
    {
        const QJsonObject json = AccountSyncState().toJson();
        // A new key in the journal changes this count, so update it along with toJson().
        QCOMPARE(json.keys().size(), 13);
        QVERIFY(!json.contains("cursor"));
        QCOMPARE(json.value("schemaVersion").toInteger(), 1);
        // The fallback is true, so a missing or mistyped key fails instead of passing as false.
        QCOMPARE(json.value("migrationCompleted").toBool(true), false);
        QVERIFY(json.value("pending").isArray());
        QVERIFY(json.value("publishRetryAfter").isObject());
    }

    void stateRoundTrips()
    {
        // Fills the fields with non-default values, so that one missing from toJson() or
        // fromBytes() breaks the final comparison.
        AccountSyncState state(QStringLiteral("cursor-1"));
        state.migrationCompleted = true;
        state.entities.insert("book:a",
                              { "book", "a", std::nullopt, 3,
                                JSONValue::Object { { "title", "T" } }, "2026-01-01T00:00:00Z",
                                std::nullopt });
        state.recordMutation("bookmark", "k", "upsert", QStringLiteral("a"), JSONValue("x"));
        state.uploads.insert("u", "v");
        state.installedFiles["a"].insert("cover", "f1");
        state.migratedBooks = { "a", "b" };
        state.legacyBooks = { "c" };
        state.dirtyBooks.insert("a", 2);
        // The time ends in 250 ms, so a journal that kept only whole seconds would fail the
        // comparison.
        state.publishRetryAfter.insert("book:a",
                                       QDateTime::fromMSecsSinceEpoch(1767225600250, Qt::UTC));
        // Has to follow the insert above, since value() gives a default entity for an unknown key.
        state.conflicts.insert("book:a", state.entities.value("book:a"));
        // Copied after recordMutation so that it takes the list as that call left it.
        state.reviewedConflictCopies = state.pending;
        const JsonResult<AccountSyncState> back = AccountSyncState::fromBytes(state.toBytes());
        QVERIFY(back);
        QCOMPARE(*back, state);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below must stay
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_AccountSyncRecords)
#include "tst_AccountSyncRecords.moc"
