/*
 * Checks the JSON form and the equality of LibraryBook, and of the progress and response types
 * around it. entry() supplies one complete valid book; patched() derives a variant with one key
 * changed or removed, and read() decodes it where success is expected. Tests of bad input call
 * fromJson() directly and look at the path or kind of the error. Together they pin down which keys
 * are required, how absent, null and empty values differ, and what is written back.
 */
#include "TestHome.h"
#include "service/LibraryBook.h"
#include "service/LibraryResponse.h"
#include "service/ReadingProgressDTO.h"

#include "platform/Json.h"
#include <QTest>

using namespace folivo;

namespace {

// A valid book with each optional field filled in. The fileSize of 3000000000 is above 2147483647,
// so it is lost if the field is ever narrowed to 32 bits, and coverMeta holds a nested null that
// has to survive the round trip.
QJsonObject entry()
{
    return Json::parseObject(R"({
      "id": "user-0123456789abcdef", "title": "T", "author": "A", "source": "user",
      "tone": "warm", "coverMeta": {"color": "#fff", "w": 600, "tags": ["a", null]},
      "progress": {"pct": 0.5, "lastUnitUid": "u9", "updatedAt": "2025-01-01T10:00:00Z"},
      "format": "epub", "fileName": "t.epub", "fileSize": 3000000000, "importedAt": 757382400
    })")
        .value();
}

// For input that must decode. A failure ends the whole run with the error's text, so tests that
// expect an error call LibraryBook::fromJson() themselves.
LibraryBook read(const QJsonObject &obj)
{
    const JsonResult<LibraryBook> b = LibraryBook::fromJson(obj);
    if (!b)
        qFatal("unexpected failure: %s", qPrintable(b.error().toString()));
    return *b;
}

// Works on its own copy of the object, so the caller's entry stays as it was. An undefined value
// removes the key, while QJsonValue::Null keeps it with an explicit null; the two lead to
// different tests.
QJsonObject patched(QJsonObject obj, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        obj.remove(key);
    else
        obj[key] = value;
    return obj;
}

} // namespace

class TestLibraryBook : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_home.emplace(); }

    void roundTrip()
    {
        const LibraryBook b = read(entry());
        QCOMPARE(b.progress->pct, 0.5);
        QCOMPARE(b.coverMeta->toObject().value("w").toNumber(), 600.0);
        QCOMPARE(b.fileSize, std::optional<qint64>(3000000000LL));
        // Comparing the whole object also catches keys that are written although the input did not
        // have them.
        QCOMPARE(b.toJson(), entry());
        QVERIFY(read(b.toJson()) == b);
    }

    void minimalEntry()
    {
        // Empty title and author are accepted: these keys must be present, but need not hold text.
        const LibraryBook b = read(QJsonObject {
            { "id", "x" }, { "title", "" }, { "author", "" }, { "source", "builtin" } });
        QVERIFY(!b.tone && !b.coverMeta && !b.progress && !b.format && !b.fileName && !b.fileSize
                && !b.importedAt);
        // Absent optionals leave no key behind, not even a null. QJsonObject lists its keys in
        // sorted order, hence the alphabetical expectation.
        QCOMPARE(b.toJson().keys(), QStringList({ "author", "id", "source", "title" }));
    }

    void invalidEntries_data()
    {
        QTest::addColumn<QJsonObject>("obj");
        QTest::addColumn<QString>("path");
        QJsonObject progress = entry()["progress"].toObject();
        progress.remove("updatedAt");
        // An error inside a nested object carries the outer key too, so the expected path is
        // progress.updatedAt and not updatedAt.
        QTest::newRow("progress without updatedAt")
            << patched(entry(), "progress", progress) << "progress.updatedAt";
        progress = entry()["progress"].toObject();
        progress["pct"] = "0.5";
        QTest::newRow("pct as text") << patched(entry(), "progress", progress) << "progress.pct";
        QTest::newRow("no source") << patched(entry(), "source", QJsonValue::Undefined) << "source";
        // The source is matched with regard to case: "user" in entry() is accepted, "User" is not.
        QTest::newRow("unknown source") << patched(entry(), "source", "User") << "source";
        QTest::newRow("null author") << patched(entry(), "author", QJsonValue::Null) << "author";
        // A size must be a whole number; 1.5 is refused and not rounded.
        QTest::newRow("fractional fileSize") << patched(entry(), "fileSize", 1.5) << "fileSize";
        QTest::newRow("ISO importedAt")
            << patched(entry(), "importedAt", "2025-01-01T00:00:00Z") << "importedAt";
        QTest::newRow("format as number") << patched(entry(), "format", 3) << "format";
    }

    void invalidEntries()
    {
        QFETCH(QJsonObject, obj);
        QFETCH(QString, path);
        const JsonResult<LibraryBook> b = LibraryBook::fromJson(obj);
        QVERIFY(!b.ok());
        QCOMPARE(b.error().path, path);
    }

    void nullOptionalsReadAbsent()
    {
        QJsonObject obj = entry();
        // Null for an optional key means the same as leaving the key out, unlike null for a
        // required one such as author, which is an error.
        obj["progress"] = QJsonValue::Null;
        obj["coverMeta"] = QJsonValue::Null;
        const LibraryBook b = read(obj);
        QVERIFY(!b.progress);
        QVERIFY(!b.coverMeta); // absent, not the null case
        QVERIFY(!b.toJson().contains("coverMeta"));
    }

    void coverMetaNullCaseWritesNull()
    {
        LibraryBook b = read(entry());
        // A default JSONValue is the null case, held inside a present optional. It is written as
        // null but read back as absent, so this one state does not survive a round trip.
        b.coverMeta = JSONValue();
        const QJsonObject out = b.toJson();
        QVERIFY(out.contains("coverMeta"));
        QVERIFY(out["coverMeta"].isNull());
        QVERIFY(!read(out).coverMeta);
    }

    void equality_data()
    {
        QTest::addColumn<QJsonObject>("other");
        QTest::addColumn<bool>("equal");
        QJsonObject progress = entry()["progress"].toObject();
        progress["updatedAt"] = "2025-01-01T10:00:01Z";
        QTest::newRow("progress.updatedAt differs")
            << patched(entry(), "progress", progress) << false;
        // Times keep their fractions: 757382400 and 757382400.5 must not be rounded to the same
        // second.
        QTest::newRow("importedAt half a second later")
            << patched(entry(), "importedAt", 757382400.5) << false;
        QTest::newRow("importedAt written as a double")
            << patched(entry(), "importedAt", 757382400.0) << true;
        QTest::newRow("coverMeta 600 vs 600.0")
            << patched(entry(), "coverMeta",
                       QJsonObject { { "color", "#fff" },
                                     { "w", 600.0 },
                                     { "tags", QJsonArray { "a", QJsonValue::Null } } })
            << true;
        QTest::newRow("coverMeta differs") << patched(entry(), "coverMeta", QJsonObject()) << false;
        QTest::newRow("tone absent") << patched(entry(), "tone", QJsonValue::Undefined) << false;
        QTest::newRow("fileSize differs") << patched(entry(), "fileSize", 3000000001LL) << false;
        // A key the type does not know is ignored on reading, so it neither fails nor counts in
        // the comparison.
        QTest::newRow("unknown key") << patched(entry(), "shelf", "x") << true;
    }

    void equality()
    {
        QFETCH(QJsonObject, other);
        QFETCH(bool, equal);
        QCOMPARE(read(entry()) == read(other), equal);
    }

    void equalWhateverKeyOrder()
    {
        const QByteArray a = R"({"id":"i","title":"t","author":"a","source":"user",
            "progress":{"pct":1,"lastUnitUid":"","updatedAt":""},"importedAt":1.5})";
        const QByteArray b = R"({"importedAt":1.5,"progress":{"updatedAt":"","lastUnitUid":"",
            "pct":1},"source":"user","author":"a","title":"t","id":"i"})";
        QVERIFY(*Json::fromBytes<LibraryBook>(a) == *Json::fromBytes<LibraryBook>(b));
    }

    void finishedWithoutPosition()
    {
        const JsonResult<BookProgress> p = BookProgress::fromJson(
            QJsonObject { { "pct", 1 }, { "lastUnitUid", "" }, { "updatedAt", "" } });
        // A progress with an empty unit is valid, and the whole number 1 is read as the double
        // 1.0.
        QVERIFY(p.ok());
        QCOMPARE(p->pct, 1.0);
        // The empty text stays a present value and is written out again; it must not collapse into
        // an absent one.
        QCOMPARE(p->lastUnitUid, std::optional<QString>(QString()));
        QCOMPARE(p->toJson()["lastUnitUid"], QJsonValue(QString()));
    }

    void progressEquality()
    {
        BookProgress a { 0.25, std::nullopt, QStringLiteral("2025-01-01T00:00:00Z") };
        BookProgress b = a;
        QVERIFY(a == b);
        b.lastUnitUid = QString();
        QVERIFY(!(a == b)); // absent differs from the empty text
        a.pct = b.pct = std::nan("");
        // Makes the units equal again, so the NaN in pct is the only reason left for the two to
        // differ.
        a.lastUnitUid = b.lastUnitUid;
        QVERIFY(!(a == b));
    }

    void libraryResponse()
    {
        QJsonObject bad = entry();
        // The second book lacks its title. One bad entry fails the whole response, and the error
        // path names its index, counted from 0.
        bad.remove("title");
        const QJsonObject doc { { "books", QJsonArray { entry(), bad } } };
        const JsonResult<LibraryResponse> r = LibraryResponse::fromJson(doc);
        QVERIFY(!r.ok());
        QCOMPARE(r.error().path, QStringLiteral("books[1].title"));

        const JsonResult<LibraryResponse> ok
            = LibraryResponse::fromJson(QJsonObject { { "books", QJsonArray { entry() } } });
        QVERIFY(ok.ok());
        QCOMPARE(ok->books.size(), 1);
        QCOMPARE(ok->toJson()["books"].toArray().at(0).toObject(), entry());
        QCOMPARE(LibraryResponse::fromJson(QJsonObject()).error().kind, JsonError::Kind::Missing);
    }

    void readingProgressDto()
    {
        const JsonResult<ReadingProgressDTO> p = ReadingProgressDTO::fromJson(
            QJsonObject { { "pct", 0.75 }, { "lastUnitUid", QJsonValue::Null } });
        QVERIFY(p.ok());
        QCOMPARE(p->pct, 0.75);
        // The null unit reads as absent and is then left out of the written object.
        QVERIFY(!p->lastUnitUid);
        QCOMPARE(p->toJson(), QJsonObject({ { "pct", 0.75 } }));
        // A bool does not pass for a number, so true is a wrong type and not 1.
        QCOMPARE(ReadingProgressDTO::fromJson(QJsonObject { { "pct", true } }).error().kind,
                 JsonError::Kind::WrongType);
        QCOMPARE(ReadingProgressDTO::fromJson(QJsonObject { { "lastUnitUid", "u" } }).error().path,
                 QStringLiteral("pct"));
    }

private:
    // Filled by initTestCase() and kept until the test object is destroyed, so all tests of the
    // run share it.
    std::optional<TestHome> m_home;
};

QTEST_GUILESS_MAIN(TestLibraryBook)
#include "tst_LibraryBook.moc"
