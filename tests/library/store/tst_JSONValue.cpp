/*
 * Checks how JSONValue is decoded from parsed JSON, encoded back and compared. Test texts go
 * through parse(), while undefined and NaN, which JSON text cannot express, are built directly. A
 * slot ending in _data fills a table, and Qt Test runs the slot of the same name once per row. One
 * TestHome, created before the first test, serves the whole run.
 */
#include "TestHome.h"
#include "service/JSONValue.h"

#include <QTest>

#include "platform/Json.h"
#include <cmath>

using namespace folivo;

// Lets a JSONValue be stored in a test table column and fetched with QFETCH. The macro specialises
// a global template, so it stands outside any namespace.
Q_DECLARE_METATYPE(JSONValue)

namespace {

// Takes element 0 of the wrapped array, so the literal should hold one value: 12 is parsed as
// [12]. Text that does not parse ends the run through qFatal, since a broken literal is a mistake
// in the test itself.
JSONValue parse(const char *json)
{
    // Wrap so that scalars can be written as documents too.
    const QByteArray doc = QByteArray("[") + json + "]";
    const JsonResult<QJsonArray> arr = Json::parseArray(doc);
    if (!arr)
        qFatal("bad test JSON: %s", json);
    return JSONValue::fromJson(arr->at(0)).value();
}

} // namespace

class TestJSONValue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_home.emplace(); }

    void decodesEachCase_data()
    {
        QTest::addColumn<QByteArray>("json");
        // The kind travels as an int, so the enum needs no metatype registration of its own.
        QTest::addColumn<int>("kind");
        using K = JSONValue::Kind;
        QTest::newRow("digits in a string") << QByteArray(R"("12")") << int(K::String);
        QTest::newRow("integer") << QByteArray("12") << int(K::Number);
        QTest::newRow("fraction") << QByteArray("12.5") << int(K::Number);
        QTest::newRow("true is a bool, not 1") << QByteArray("true") << int(K::Bool);
        QTest::newRow("false") << QByteArray("false") << int(K::Bool);
        QTest::newRow("object") << QByteArray(R"({"a":1})") << int(K::Object);
        QTest::newRow("array") << QByteArray("[1]") << int(K::Array);
        QTest::newRow("null") << QByteArray("null") << int(K::Null);
    }

    void decodesEachCase()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, kind);
        const JSONValue v = parse(json.constData());
        // The round trip below compares text, so the rows are written as Compact writes them,
        // without spaces: 12.5 has to come back as [12.5].
        QCOMPARE(int(v.kind()), kind);
        // Encoding gives back the same JSON value.
        QCOMPARE(Json::toBytes(QJsonArray { v.toJson() }, QJsonDocument::Compact),
                 "[" + json + "]");
    }

    void nestedValues()
    {
        const JSONValue v = parse(R"({"n": 1, "list": [true, null]})");
        QVERIFY(v.isObject());
        const JSONValue::Object o = v.toObject();
        QCOMPARE(o.value("n").toNumber(), 1.0);
        const JSONValue::Array list = o.value("list").toArray();
        QCOMPARE(list.size(), 2);
        QVERIFY(list[0].isBool() && list[0].toBool());
        QVERIFY(list[1].isNull());
        // The same members in the other order: objects compare by key, not by position.
        QVERIFY(v == parse(R"({"list": [true, null], "n": 1})"));
    }

    void undefinedFails()
    {
        const JsonResult<JSONValue> r = JSONValue::fromJson(QJsonValue(QJsonValue::Undefined));
        QVERIFY(!r.ok());
        QCOMPARE(r.error().reason, QStringLiteral("Invalid JSON Value"));
    }

    void equality_data()
    {
        QTest::addColumn<JSONValue>("a");
        QTest::addColumn<JSONValue>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("12 and 12.0") << parse("12") << parse("12.0") << true;
        QTest::newRow("0 and -0") << parse("0") << parse("-0.0") << true;
        QTest::newRow("1, true") << parse("1") << parse("true") << false;
        QTest::newRow("1, \"1\"") << parse("1") << parse(R"("1")") << false;
        QTest::newRow("true, \"1\"") << parse("true") << parse(R"("1")") << false;
        QTest::newRow("true, false") << parse("true") << parse("false") << false;
        QTest::newRow("[1,2], [2,1]") << parse("[1,2]") << parse("[2,1]") << false;
        QTest::newRow("[1,2], [1,2,3]") << parse("[1,2]") << parse("[1,2,3]") << false;
        QTest::newRow("[] and []") << parse("[]") << parse("[]") << true;
        QTest::newRow("{} and {}") << parse("{}") << parse("{}") << true;
        QTest::newRow("{} and []") << parse("{}") << parse("[]") << false;
        QTest::newRow("null and null") << parse("null") << parse("null") << true;
        QTest::newRow("null and {}") << parse("null") << parse("{}") << false;
        // A key holding null still counts as a key, so b makes the two objects differ.
        QTest::newRow("extra key") << parse(R"({"a":1})") << parse(R"({"a":1,"b":null})") << false;
        QTest::newRow("same keys, other value")
            << parse(R"({"a":[1,{"b":"x"}]})") << parse(R"({"a":[1,{"b":"y"}]})") << false;
        QTest::newRow("NaN") << JSONValue(std::nan("")) << JSONValue(std::nan("")) << false;
    }

    void equality()
    {
        QFETCH(JSONValue, a);
        QFETCH(JSONValue, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        // Compared both ways round, so that equality is shown to be symmetric for each row.
        QCOMPARE(b == a, equal);
    }

    void numbersAreDoubles()
    {
        // No integer case: beyond 2^53 the value is the nearest double.
        const JSONValue v = parse("9007199254740993");
        // 9007199254740993 is 2^53 + 1, halfway between two doubles; the tie goes to the even one,
        // 9007199254740992.
        QCOMPARE(v.toNumber(), 9007199254740992.0);
        QVERIFY(v == parse("9007199254740992"));
    }

private:
    std::optional<TestHome> m_home;
};

QTEST_GUILESS_MAIN(TestJSONValue)
#include "tst_JSONValue.moc"
