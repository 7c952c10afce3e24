/*
 * Checks the JSON layer that turns bytes into records and back, using two small record types, Leaf
 * and Tree, defined here for the purpose. Reading goes from bytes through Json::fromBytes to a
 * record's fromJson, where a JsonReader fetches the fields, remembers the first error and hands
 * over either the record or that error. Writing goes through toJson and a JsonWriter to
 * Json::toBytes. The tests cover exact 64-bit integers, dates as seconds, the path named in an
 * error, and compact output that must equal that of Qt's own writer byte for byte.
 */
#include "TestHome.h"
#include "platform/Json.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>

using namespace folivo;

namespace {

enum class Color { Red, Green };

// The match is exact and case-sensitive. An empty result means the text is unknown, which the
// codec reports as InvalidValue, as the "Red" row below expects.
std::optional<Color> colorFromString(QStringView s)
{
    if (s == u"red")
        return Color::Red;
    if (s == u"green")
        return Color::Green;
    return std::nullopt;
}

QString colorToString(Color c)
{
    return c == Color::Red ? QStringLiteral("red") : QStringLiteral("green");
}

} // namespace

// The specialisation has to stand outside the unnamed namespace, as it belongs to folivo, and
// ahead of Tree, whose functions use the codec for Color.
template <> struct folivo::JsonCodec<Color> : JsonEnumCodec<Color, &colorFromString, &colorToString>
{
};

namespace {

struct Leaf
{
    QString name;
    std::optional<qint64> size;

    // The fields are read without checking each one. A failed read leaves a default value in l,
    // and result then answers the recorded error in place of the record.
    static JsonResult<Leaf> fromJson(const QJsonObject &obj)
    {
        JsonReader r(obj);
        Leaf l;
        l.name = r.required<QString>("name");
        l.size = r.optional<qint64>("size");
        return r.result(std::move(l));
    }
    QJsonObject toJson() const
    {
        JsonWriter w;
        w.write("name", name);
        // An empty optional leaves the key out altogether; it is not written as null.
        w.write("size", size);
        return w.object();
    }
};

// Combines the cases a real record can have: an enum, a date, optional values, a list of records
// and a nested optional record.
struct Tree
{
    QString id;
    Color color = Color::Red;
    std::optional<QDateTime> at;
    std::optional<bool> flag;
    double weight = 0;
    QList<Leaf> leaves;
    std::optional<Leaf> top;

    // The order of the reads matters when a document has several mistakes, because the first one
    // met is the one reported.
    static JsonResult<Tree> fromJson(const QJsonObject &obj)
    {
        JsonReader r(obj);
        Tree t;
        t.id = r.required<QString>("id");
        t.color = r.required<Color>("color");
        t.at = r.optional<QDateTime>("at");
        t.flag = r.optional<bool>("flag");
        t.weight = r.required<double>("weight");
        // Required means the key must be there; an empty list is accepted.
        t.leaves = r.required<QList<Leaf>>("leaves");
        t.top = r.optional<Leaf>("top");
        return r.result(std::move(t));
    }
    QJsonObject toJson() const
    {
        JsonWriter w;
        w.write("id", id);
        w.write("color", color);
        w.write("at", at);
        w.write("flag", flag);
        w.write("weight", weight);
        w.write("leaves", leaves);
        w.write("top", top);
        return w.object();
    }
};

JsonResult<Tree> readTree(const char *json) { return Json::fromBytes<Tree>(QByteArray(json)); }

} // namespace

class TestJson : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // One home serves the whole run, unlike a home made anew for each test. It stays until the
    // test object is destroyed.
    void initTestCase() { m_home.emplace(); }

    void roundTrip()
    {
        // The document holds both ends of the 64-bit range, a leaf without a size and a key no
        // record knows, which must be ignored.
        const char *json = R"({"id":"t1","color":"green","at":86400.5,"flag":false,"weight":0.25,
            "leaves":[{"name":"a","size":9223372036854775807},{"name":"b"}],
            "top":{"name":"c","size":-9223372036854775808},"unknown":[1,2]})";
        const JsonResult<Tree> t = readTree(json);
        // error() is asked for only when the result has failed, because the message argument is
        // built as part of the check.
        QVERIFY2(t.ok(), qPrintable(t.ok() ? QString() : t.error().toString()));
        QCOMPARE(t->id, QStringLiteral("t1"));
        QCOMPARE(t->color, Color::Green);
        // 86400.5 seconds after the start of 2001 in UTC is one day and half a second later.
        QCOMPARE(*t->at, QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), Qt::UTC));
        QCOMPARE(t->flag, std::optional<bool>(false));
        QCOMPARE(t->leaves.size(), 2);
        QCOMPARE(*t->leaves[0].size, std::numeric_limits<qint64>::max());
        QVERIFY(!t->leaves[1].size.has_value());
        QCOMPARE(*t->top->size, std::numeric_limits<qint64>::min());

        const QJsonObject written = t->toJson();
        QVERIFY(!written.contains("unknown"));
        QVERIFY(!written["leaves"].toArray()[1].toObject().contains("size"));
        QCOMPARE(written["color"].toString(), QStringLiteral("green"));
        QCOMPARE(written["at"].toDouble(), 86400.5);

        // Written bytes hold the exact integers and read back to the same values.
        const QByteArray bytes = Json::toBytes(*t, QJsonDocument::Compact);
        // As a double this number would become 9223372036854775808, so finding the exact digits
        // shows that integers are not routed through floating point.
        QVERIFY2(bytes.contains("9223372036854775807"), bytes.constData());
        QVERIFY2(bytes.contains("-9223372036854775808"), bytes.constData());
        const JsonResult<Tree> again = Json::fromBytes<Tree>(bytes);
        QVERIFY(again.ok());
        QCOMPARE(*again->leaves[0].size, *t->leaves[0].size);
        QCOMPARE(*again->at, *t->at);
        // Writing what was read back gives the same bytes, so repeated loading and saving does not
        // alter a file.
        QCOMPARE(Json::toBytes(*again, QJsonDocument::Compact), bytes);
    }

    // "at" and "top" are null and "flag" is missing. All three read as empty, and all three are
    // left out when written.
    void absentAndNullOptionals()
    {
        const JsonResult<Tree> t
            = readTree(R"({"id":"t","color":"red","at":null,"weight":1,"leaves":[],"top":null})");
        QVERIFY(t.ok());
        QVERIFY(!t->at && !t->flag && !t->top);
        QVERIFY(t->leaves.isEmpty());
        const QJsonObject w = t->toJson();
        QVERIFY(!w.contains("at") && !w.contains("flag") && !w.contains("top"));
        // The empty list is still written, because "leaves" is required and the output could not
        // be read back without it.
        QVERIFY(w["leaves"].isArray());
    }

    // Each row changes one thing in an otherwise valid document, and names the kind of error and
    // the path to the value at fault.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("path");
        using K = JsonError::Kind;
        const auto row = [](const char *name, const char *json, K kind, const char *path) {
            QTest::newRow(name) << QByteArray(json) << int(kind) << QString::fromUtf8(path);
        };
        row("missing required", R"({"color":"red","weight":1,"leaves":[]})", K::Missing, "id");
        row("null required", R"({"id":null,"color":"red","weight":1,"leaves":[]})", K::Null, "id");
        row("number for text", R"({"id":5,"color":"red","weight":1,"leaves":[]})", K::WrongType,
            "id");
        row("text for number", R"({"id":"t","color":"red","weight":"1","leaves":[]})", K::WrongType,
            "weight");
        // Values are not converted between JSON types: true is no number here, and in the next row
        // 1 is no bool.
        row("bool for number", R"({"id":"t","color":"red","weight":true,"leaves":[]})",
            K::WrongType, "weight");
        row("number for bool", R"({"id":"t","color":"red","weight":1,"flag":1,"leaves":[]})",
            K::WrongType, "flag");
        row("unknown enum text", R"({"id":"t","color":"Red","weight":1,"leaves":[]})",
            K::InvalidValue, "color");
        row("date as ISO text",
            R"({"id":"t","color":"red","at":"2001-01-01T00:00:00Z","weight":1,"leaves":[]})",
            K::WrongType, "at");
        row("object for array", R"({"id":"t","color":"red","weight":1,"leaves":{}})", K::WrongType,
            "leaves");
        // The path is put together on the way out of the nested reads: the list adds the index 1
        // and the leaf adds its field, giving leaves[1].name.
        row("bad list element",
            R"({"id":"t","color":"red","weight":1,"leaves":[{"name":"a"},{"name":1}]})",
            K::WrongType, "leaves[1].name");
        row("null list element", R"({"id":"t","color":"red","weight":1,"leaves":[null]})", K::Null,
            "leaves[0]");
        row("fraction for integer",
            R"({"id":"t","color":"red","weight":1,"leaves":[{"name":"a","size":1.5}]})",
            K::NotAnInteger, "leaves[0].size");
        // 9223372036854775808 is one above the largest qint64. It is whole, so the error is
        // OutOfRange and not NotAnInteger.
        row("integer beyond 64 bits",
            R"({"id":"t","color":"red","weight":1,"leaves":[{"name":"a","size":9223372036854775808}]})",
            K::OutOfRange, "leaves[0].size");
        // "top" may be absent, but once present it has to be a complete leaf, so its missing name
        // fails the whole tree.
        row("nested optional record bad",
            R"({"id":"t","color":"red","weight":1,"leaves":[],"top":{"size":1}})", K::Missing,
            "top.name");
        row("nested record not object",
            R"({"id":"t","color":"red","weight":1,"leaves":[],"top":"x"})", K::WrongType, "top");
        // A document that does not parse, or has the wrong type at the top, has no field to blame,
        // so the path stays empty.
        row("not json", R"({"id":)", K::Syntax, "");
        row("array at top", R"([1,2])", K::WrongType, "");
    }

    void failures()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, kind);
        QFETCH(QString, path);
        const JsonResult<Tree> t = Json::fromBytes<Tree>(json);
        QVERIFY(!t.ok());
        QCOMPARE(int(t.error().kind), kind);
        QCOMPARE(t.error().path, path);
        QVERIFY(!t.error().reason.isEmpty());
        // Errors with a path put it in front of their text. Those at the top level have none, so
        // the check is skipped.
        if (!path.isEmpty())
            QVERIFY(t.error().toString().startsWith(path + QStringLiteral(": ")));
    }

    // "a" holds a number and fails as text. The reader then stops reading: "b" holds good text but
    // still answers an empty string, and the later fail does not replace the first error.
    void firstErrorWins()
    {
        JsonReader r(QJsonObject { { "a", 1 }, { "b", "x" } });
        QCOMPARE(r.required<QString>("a"), QString());
        QCOMPARE(r.required<QString>("b"), QString()); // skipped after the first error
        r.fail("c", QStringLiteral("later"));
        QVERIFY(!r.ok());
        QCOMPARE(r.error()->path, QStringLiteral("a"));
    }

    // fail lets a record add its own rule after a successful read. -1 is a proper integer, but
    // result then answers the error and not the number.
    void customCheck()
    {
        JsonReader r(QJsonObject { { "n", -1 } });
        const qint64 n = r.required<qint64>("n");
        if (n < 0)
            r.fail("n", QStringLiteral("must not be negative"));
        const JsonResult<qint64> res = r.result(n);
        QVERIFY(!res.ok());
        QCOMPARE(res.error().toString(), QStringLiteral("n: must not be negative"));
    }

    // Whether a number counts as an integer depends on its value, not its spelling. In rows that
    // must fail, the value column is not used.
    void integers_data()
    {
        QTest::addColumn<QByteArray>("literal");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("value");
        QTest::newRow("three thousand million")
            << QByteArray("3000000000") << true << qint64(3000000000LL);
        QTest::newRow("2^53 + 1 exact")
            << QByteArray("9007199254740993") << true << qint64(9007199254740993LL);
        QTest::newRow("negative") << QByteArray("-42") << true << qint64(-42);
        QTest::newRow("whole with exponent") << QByteArray("1e3") << true << qint64(1000);
        QTest::newRow("whole with fraction part") << QByteArray("7.0") << true << qint64(7);
        QTest::newRow("fraction") << QByteArray("0.5") << false << qint64(0);
        QTest::newRow("beyond int64") << QByteArray("18446744073709551616") << false << qint64(0);
        QTest::newRow("huge exponent") << QByteArray("1e300") << false << qint64(0);
    }

    void integers()
    {
        QFETCH(QByteArray, literal);
        QFETCH(bool, ok);
        QFETCH(qint64, value);
        // The literal is wrapped in an array to get it through the parser. Parsing must succeed
        // for every row; it is decoding that refuses 0.5 or 1e300.
        const JsonResult<QJsonArray> arr = Json::parseArray("[" + literal + "]");
        QVERIFY(arr.ok());
        const JsonResult<qint64> r = Json::decode<qint64>(arr->at(0));
        QCOMPARE(r.ok(), ok);
        if (ok) {
            // The output is compared with the value and not with the literal, since 1e3 is written
            // as 1000 and 7.0 as 7.
            QCOMPARE(*r, value);
            // and it is written back as the same exact digits
            QCOMPARE(Json::toBytes(QJsonArray { Json::encode(*r) }, QJsonDocument::Compact),
                     "[" + QByteArray::number(value) + "]");
        }
    }

    // 2147483648 fits a qint64 but is one above the int maximum, so the narrower type must refuse
    // it and not wrap to a negative number.
    void int32Range()
    {
        QVERIFY(Json::decode<int>(QJsonValue(qint64(2147483647))).ok());
        QCOMPARE(Json::decode<int>(QJsonValue(qint64(2147483648LL))).error().kind,
                 JsonError::Kind::OutOfRange);
    }

    void dates_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QDateTime>("date");
        QTest::newRow("reference date")
            << 0.0 << QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("half second after a day")
            << 86400.5 << QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), Qt::UTC);
        // 1970 lies 11323 days before 2001, and 11323 × 86400 is 978307200, so dates before the
        // reference are negative.
        QTest::newRow("before reference")
            << -978307200.0 << QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
        // The fractions .5 and .125 have exact binary forms, so the milliseconds come out exactly
        // in both directions.
        QTest::newRow("recent with millis")
            << 757382400.125 << QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0, 125), Qt::UTC);
    }

    void dates()
    {
        QFETCH(double, seconds);
        QFETCH(QDateTime, date);
        const JsonResult<QDateTime> d = Json::decode<QDateTime>(QJsonValue(seconds));
        QVERIFY(d.ok());
        QCOMPARE(*d, date);
        // QDateTime compares instants, so a local time could equal the expected date. The time
        // spec is therefore checked on its own.
        QCOMPARE(d->timeSpec(), Qt::UTC);
        QCOMPARE(Json::encode(date).toDouble(), seconds);
    }

    // The parser may hold 86400 as an integer and not a double, and the date codec must take both.
    // 1e300 seconds is beyond what a date can hold.
    void dateIntegerLiteralAndRange()
    {
        const JsonResult<QJsonArray> arr = Json::parseArray("[86400, 1e300]");
        QVERIFY(arr.ok());
        QCOMPARE(*Json::decode<QDateTime>(arr->at(0)),
                 QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC));
        QCOMPARE(Json::decode<QDateTime>(arr->at(1)).error().kind, JsonError::Kind::OutOfRange);
        // An invalid date has no number of seconds, so it is encoded as null.
        QVERIFY(Json::encode(QDateTime()).isNull());
    }

    void mapsAndStringLists()
    {
        const QJsonObject obj { { "tags", QJsonArray { "a", "b" } },
                                { "counts", QJsonObject { { "x", 1 }, { "y", 2 } } },
                                { "bad", QJsonObject { { "x", 1 }, { "y", "2" } } } };
        JsonReader r(obj);
        QCOMPARE(r.required<QStringList>("tags"), QStringList({ "a", "b" }));
        const auto counts = r.required<QMap<QString, qint64>>("counts");
        QCOMPARE(counts.value("y"), 2);
        QVERIFY(r.ok());
        // The result is dropped because just the error matters. "x" is fine, but "y" holds text,
        // and the map adds its key to the path to give bad.y.
        r.required<QMap<QString, qint64>>("bad");
        QCOMPARE(r.error()->path, QStringLiteral("bad.y"));
        QCOMPARE(Json::encode(counts).toObject(), obj["counts"].toObject());
    }

    // Stored files written before the compact writer of our own must not
    // change by a byte: it is checked against Qt's writer on the values that
    // decide the bytes (escapes, surrogates, integer and fraction numbers).
    void compactBytesMatchQt_data()
    {
        QTest::addColumn<QJsonValue>("value");
        // Together these two units form U+1F600. Each alone is an unpaired surrogate, which has no
        // valid UTF-8 form.
        const QChar high(0xD83D), low(0xDE00);
        QTest::newRow("empty containers")
            << QJsonValue(QJsonObject { { "o", QJsonObject() }, { "a", QJsonArray() } });
        QTest::newRow("escapes") << QJsonValue(QJsonArray {
            QStringLiteral("quote \" backslash \\ slash / tab\t nl\n cr\r ff\f bs\b"),
            QString(QChar(0x01)) + QChar(0x1F) + QChar(0x7F) + QChar(0x00) + u"end"_qs,
            QStringLiteral("café 漢字 \u2028 \uFEFF"),
        });
        // Covers a broken pair at the start, the end and next to ordinary text. Low followed by
        // high is not a pair but two lone units.
        QTest::newRow("surrogates") << QJsonValue(QJsonArray {
            QString(high) + low + u"pair"_qs,
            QString(high) + u"lone high"_qs,
            u"lone low"_qs + low,
            u"trailing high"_qs + high,
            QString(low) + high,
        });
        // Every unit of the basic plane outside the surrogates, and pairs at
        // both ends of their range, in strings long enough that multi-byte
        // characters straddle any buffer boundary.
        QString plane;
        // c is wider than 16 bits so that it can pass 0xFFFF and end the loop. Zero is left to the
        // escapes row above.
        for (char32_t c = 1; c <= 0xFFFF; ++c) {
            if (!QChar::isSurrogate(c))
                plane += QChar(c);
        }
        const char32_t astral[] = { 0x10000, 0x1F600, 0x10FFFF };
        QString pairs;
        // Each round adds three four-byte characters and one letter, 13 bytes in UTF-8, so the
        // characters shift against any buffer boundary as the text grows.
        for (int i = 0; i < 700; ++i)
            pairs += QString::fromUcs4(astral, 3) + QChar(u'a' + i % 3);
        QTest::newRow("every character") << QJsonValue(QJsonArray { plane, pairs });
        // Holds the cases where number formatting tends to differ: negative zero, large whole
        // doubles, a sum needing 17 digits, and values JSON cannot express.
        QTest::newRow("numbers") << QJsonValue(QJsonArray {
            0, -1, qint64(9007199254740993LL), std::numeric_limits<qint64>::min(), 0.5, -0.0, 1e17,
            1e300, 3.0, 0.1 + 0.2, std::numeric_limits<double>::infinity(), std::nan("") });
        QTest::newRow("scalars and keys")
            << QJsonValue(QJsonObject { { "b", true },
                                        { "f", false },
                                        { "n", QJsonValue() },
                                        { "ключ \"q\"", 1 },
                                        { "a", QJsonArray { QJsonObject { { "x", "y" } } } } });
        // Runs of plain ASCII of every length around the eight units the
        // writer takes at once, broken by every kind of unit that is not.
        QJsonArray mixed;
        // The fixed seed gives the same texts on every run, so a failure can be repeated.
        QRandomGenerator random(29);
        const QList<QChar> breakers
            = { u'"',          u'\\', QChar(0x1F), QChar(0x7F), QChar(0xE9),
                QChar(0x6F22), high,  low,         QChar(0x0A), QChar(0xFFFF) };
        for (int i = 0; i < 3000; ++i) {
            QString text;
            const int pieces = int(random.bounded(6));
            for (int p = 0; p < pieces; ++p) {
                // Runs of 0 to 19 letters fall below, on and above eight, and reach past a second
                // block of eight.
                text += QString(int(random.bounded(20)), QChar(u'a' + p));
                const QChar b = breakers.at(int(random.bounded(qsizetype(breakers.size()))));
                text += b;
                // Half of the high surrogates get their low half and form a pair; the rest are
                // left to stand alone in most cases.
                if (b == high && random.bounded(2))
                    text += low;
            }
            mixed.append(text);
        }
        QTest::newRow("plain runs broken anywhere") << QJsonValue(mixed);
        QJsonArray many;
        // 20000 objects with 200 letters each make over four million characters, so the output
        // cannot fit in a small buffer.
        for (int i = 0; i < 20000; ++i)
            many.append(QJsonObject { { "uid", QStringLiteral("u-%1").arg(i) },
                                      { "text", QString(200, QChar(u'a' + i % 26)) } });
        QTest::newRow("larger than one chunk") << QJsonValue(many);
    }

    void compactBytesMatchQt()
    {
        QFETCH(QJsonValue, value);
        // QJsonDocument takes an object or an array but not a general QJsonValue, so the expected
        // bytes are built by type. Each row therefore has to be one of the two.
        const QByteArray expected = value.isObject()
            ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
            : QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
        QCOMPARE(Json::toBytes(value, QJsonDocument::Compact), expected);
    }

private:
    std::optional<TestHome> m_home;
};

// The tests need no windows, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestJson)
#include "tst_Json.moc"
