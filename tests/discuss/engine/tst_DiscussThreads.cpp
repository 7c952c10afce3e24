/*
 * Checks that a discussion turn and a thread survive the trip to JSON and back, and what reading
 * makes of keys that are absent, malformed or of the wrong type. One well-filled sample turn
 * serves both round trips, so a field lost on the way shows up as an inequality. Reading comes in
 * two kinds: fromJson refuses a record with a bad part, while fromStoredJson keeps what it can and
 * lists the paths it gave up. The last test checks the caption a thread derives from its title,
 * source and day.
 */
#include "TestHome.h"

#include "discuss/engine/DiscussThread.h"

#include "platform/Json.h"
#include <QtTest>

using namespace folivo;

// The moment a decoding gives a missing date; the records read here carry theirs.
const QDateTime decodedAt(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);

// Turns and threads: their JSON form with its tolerance for missing keys,
// equality and the history caption.
class TestDiscussThreads : public QObject
{
    Q_OBJECT

    TestHome m_home;

    static QJsonObject object(const QByteArray &json)
    {
        // Text that does not parse gives an empty object here, so a slip in a JSON literal shows
        // up as missing keys and not as a parse error.
        return QJsonDocument::fromJson(json).object();
    }

    // Both round trips rely on this turn: a field left unset here is not covered by them, so a
    // field added to UiTurn needs a value here too.
    static UiTurn fullTurn()
    {
        UiTurn t;
        // Written in lower case on purpose of contrast: QUuid keeps the value and not the
        // spelling, and toJson is expected to write capitals.
        t.id = QUuid(QStringLiteral("{6f1c2a34-9b1e-4c7d-8a2f-0123456789ab}"));
        t.role = QStringLiteral("assistant");
        t.content = QStringLiteral("An answer [p.3](folivo://page/3)");
        t.isThinking = false;
        // The scope in the meta differs from the turn's own scope further down, so a mix-up of the
        // two would be noticed. The web source without a second value covers an absent optional
        // inside a list.
        t.meta = DiscussMeta { "book",
                               QStringLiteral("chapter"),
                               QStringLiteral("t1"),
                               QList<WebSource> { { QStringLiteral("W"), std::nullopt } },
                               4,
                               DiscussScope::Extended,
                               false };
        // The 125 ms become the fraction .125, which a double holds exactly, so the seconds can be
        // compared without a tolerance.
        t.createdAt
            = QDateTime::fromMSecsSinceEpoch(Json::ReferenceDateMSecs + 757'382'400'125LL, Qt::UTC);
        t.rating = QStringLiteral("up");
        t.webSearch = true;
        t.scope = DiscussScope::Page;
        t.anchor = DiscussAnchor {
            { "u1" }, 3, QList<qint64> { 3, 4 }, DiscussSelection { { "u1" }, "sel" }, true
        };
        t.quote = UiQuote { QStringLiteral("quoted"), 3 };
        t.source = QStringLiteral("phone");
        return t;
    }

private Q_SLOTS:
    // The stored spelling is checked before the value read back, because a mistake made alike in
    // writing and reading would pass the round trip alone.
    void turnRoundTripsWithItsDateAndIdForms()
    {
        const UiTurn turn = fullTurn();
        const QJsonObject json = turn.toJson();
        QCOMPARE(json.value("id").toString(),
                 QStringLiteral("6F1C2A34-9B1E-4C7D-8A2F-0123456789AB"));
        // The date is a number of seconds since Json::ReferenceDateMSecs: 757'382'400'125 ms after
        // it are written as 757382400.125.
        QVERIFY(json.value("createdAt").isDouble());
        QCOMPARE(json.value("createdAt").toDouble(), 757'382'400.125);
        QCOMPARE(json.value("scope").toString(), QStringLiteral("page"));
        QCOMPARE(json.value("meta").toObject().value("resolvedScope").toString(),
                 QStringLiteral("extended"));
        const auto back = UiTurn::fromJson(json, decodedAt);
        // The message may be built even when the check passes, so it asks ok() again before it
        // touches error().
        QVERIFY2(back.ok(), qPrintable(back.ok() ? QString() : back.error().toString()));
        QCOMPARE(*back, turn);
        // A lower-case id reads as the same turn.
        QJsonObject lower = json;
        lower.insert("id", QStringLiteral("6f1c2a34-9b1e-4c7d-8a2f-0123456789ab"));
        QCOMPARE(UiTurn::fromJson(lower, decodedAt)->id, turn.id);
    }

    // QJsonObject returns its keys sorted, so the expected lists are alphabetical. A thread's
    // title, turns and unread flag are written even when empty or false; unset optional fields
    // leave no key.
    void emptyFieldsAreLeftOut()
    {
        UiTurn turn = UiTurn::make(QStringLiteral("user"), QStringLiteral("Q"));
        QCOMPARE(QStringList(turn.toJson().keys()),
                 (QStringList { "content", "createdAt", "id", "isThinking", "role" }));
        DiscussThread thread;
        thread.id = QStringLiteral("t");
        thread.updatedAt = QDateTime::currentDateTimeUtc();
        QCOMPARE(QStringList(thread.toJson().keys()),
                 (QStringList { "id", "title", "turns", "unread", "updatedAt" }));
    }

    // Each failing row differs from "minimal" in one respect, so a refusal has a single cause.
    void turnKeysThatMustBeThere_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        const QByteArray id = R"("id":"6F1C2A34-9B1E-4C7D-8A2F-0123456789AB")";
        QTest::newRow("minimal") << "{" + id + R"(,"role":"user","content":"q","isThinking":false})"
                                 << true;
        QTest::newRow("no isThinking") << "{" + id + R"(,"role":"user","content":"q"})" << false;
        QTest::newRow("no content") << "{" + id + R"(,"role":"user","isThinking":false})" << false;
        // A turn's id must parse as a UUID. A thread's id need not: "only" and "t" are accepted in
        // other tests here.
        QTest::newRow("id not a UUID")
            << QByteArray(R"({"id":"t-1","role":"user","content":"q","isThinking":false})")
            << false;
        QTest::newRow("unknown scope")
            << "{" + id + R"(,"role":"user","content":"q","isThinking":false,"scope":"galaxy"})"
            << false;
        // The fallback date is for an absent key; a date of the wrong type fails the turn instead
        // of being replaced.
        QTest::newRow("date as text") << "{" + id
                + R"(,"role":"user","content":"q","isThinking":false,"createdAt":"2024-01-01"})"
                                      << false;
    }

    void turnKeysThatMustBeThere()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QCOMPARE(UiTurn::fromJson(object(json), decodedAt).ok(), decodes);
    }

    void missingKeysTakeTheirDefaults()
    {
        // Differs from decodedAt, so the checks show that the moment handed to fromJson is the one
        // used.
        const QDateTime now = QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);
        const auto thread = DiscussThread::fromJson(object(R"({"id":"only"})"), now);
        QVERIFY(thread.ok());
        QCOMPARE(thread->title, QString());
        QVERIFY(thread->turns.isEmpty());
        QCOMPARE(thread->unread, false);
        QVERIFY(!thread->source);
        QCOMPARE(thread->updatedAt, now);

        const auto turn = UiTurn::fromJson(
            object(
                R"({"id":"6F1C2A34-9B1E-4C7D-8A2F-0123456789AB","role":"user","content":"q","isThinking":true})"),
            now);
        QCOMPARE(turn->createdAt, now);

        // One bad turn fails the thread when read strictly.
        QVERIFY(
            !DiscussThread::fromJson(object(R"({"id":"x","turns":[{"role":"user"}]})"), decodedAt)
                 .ok());
    }

    void threadRoundTrips()
    {
        DiscussThread thread;
        thread.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        thread.title = QStringLiteral("Whales");
        thread.turns = { fullTurn() };
        thread.updatedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'500LL, Qt::UTC);
        thread.startAnchorPage = 12;
        thread.unread = true;
        thread.source = QStringLiteral("web");
        thread.sourceDay = QStringLiteral("2024-05-02");
        const QJsonObject json = thread.toJson();
        // The division is by 1000.0 because an integer division would lose the half second of the
        // 500 ms.
        QCOMPARE(json.value("updatedAt").toDouble(),
                 (1'700'000'000'500LL - Json::ReferenceDateMSecs) / 1000.0);
        QCOMPARE(*DiscussThread::fromJson(json, decodedAt), thread);

        // Equality has to reach into the turns: the copy differs in one turn's rating and in
        // nothing else.
        DiscussThread rated = thread;
        rated.turns[0].rating = QStringLiteral("down");
        QVERIFY(rated != thread);
    }

    // The loss stays as small as possible: an unknown scope costs that field, an anchor that
    // cannot be read costs the anchor, and a turn without an id costs the whole turn.
    void tolerantReadingKeepsWhatItCan()
    {
        const QByteArray json = R"({"id":"t","title":7,"turns":[
            {"id":"6F1C2A34-9B1E-4C7D-8A2F-0123456789AB","role":"user","content":"q","isThinking":false,"scope":"galaxy"},
            {"role":"assistant","content":"lost"},
            {"id":"6F1C2A34-9B1E-4C7D-8A2F-0123456789AC","role":"assistant","content":"a","isThinking":false,
             "meta":{"sourceTag":"s","resolvedScope":"cosmos","hitCount":2},"anchor":{"pdfPage":1}}]})";
        QStringList dropped;
        const auto thread = DiscussThread::fromStoredJson(object(json), {}, &dropped);
        QVERIFY(thread.ok());
        // The second stored turn is gone, so the third now sits at index 1. The paths in `dropped`
        // still count positions in the stored array and call it turns[2].
        QCOMPARE(thread->turns.size(), 2);
        QCOMPARE(thread->turns.at(0).scope, std::nullopt);
        // The hit count survives although the scope beside it in the same meta was given up.
        QCOMPARE(thread->turns.at(1).meta->hitCount, std::optional<qint64>(2));
        QCOMPARE(thread->turns.at(1).meta->resolvedScope, std::nullopt);
        QVERIFY(!thread->turns.at(1).anchor);
        QCOMPARE(dropped,
                 (QStringList { "title", "turns[0].scope", "turns[1]",
                                "turns[2].meta.resolvedScope", "turns[2].anchor" }));
    }

    void caption_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("sourceDay");
        QTest::addColumn<QString>("caption");

        QTest::newRow("no source") << "Whales"
                                   << ""
                                   << "2024-05-02"
                                   << "Whales";
        QTest::newRow("no source, empty title") << ""
                                                << ""
                                                << ""
                                                << "";
        // The middle dot is spelled as its two UTF-8 bytes; the space after them ends the hex
        // escape, which would otherwise take in following hex digits.
        QTest::newRow("source and day")
            << "Whales"
            << "Phone"
            << "2024-05-02" << QString::fromUtf8("From Phone \xC2\xB7 May 2");
        QTest::newRow("source without day") << "Whales"
                                            << "Phone"
                                            << "<none>"
                                            << "From Phone";
        // Month and day need two digits each; a day that does not fit is left out of the caption,
        // and the source stays.
        QTest::newRow("day out of pattern") << "Whales"
                                            << "Phone"
                                            << "2024-5-2"
                                            << "From Phone";
        // Fits the pattern, but February has no 30th, so the digits alone are not enough.
        QTest::newRow("day not a date") << "Whales"
                                        << "Phone"
                                        << "2024-02-30"
                                        << "From Phone";
    }

    void caption()
    {
        QFETCH(QString, title);
        QFETCH(QString, source);
        QFETCH(QString, sourceDay);
        QFETCH(QString, caption);
        // The month's name in the expected "May 2" depends on the default locale, which would
        // otherwise come from the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        DiscussThread thread;
        thread.id = QStringLiteral("t");
        thread.title = title;
        if (!source.isEmpty())
            thread.source = source;
        if (sourceDay != QLatin1String("<none>"))
            thread.sourceDay = sourceDay;
        QCOMPARE(thread.sourceCaption(), caption);
    }
};

QTEST_GUILESS_MAIN(TestDiscussThreads)
#include "tst_DiscussThreads.moc"
