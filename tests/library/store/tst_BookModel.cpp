/*
 * Checks how book content documents are read from JSON and written back. The tests start from a
 * full or a minimal document, change one member, and then look at the parsed records, at the JSON
 * written from them, or at the kind and path of the error. Together they fix the rules for values
 * that are absent, null, of the wrong type or out of the known set. Further tests cover the book
 * record read alone, the text form of the enumerations and the ids of page units.
 */
#include "TestHome.h"
#include "service/BookContentResponse.h"

#include "platform/Json.h"
#include <QTest>

using namespace folivo;

namespace {

// A content document with every field of every record present.
const char *FullDocument = R"({
  "book": {"id": "user-0123456789abcdef", "source": "user", "title": "Moby", "author": "H. M.",
           "format": "pdf", "renderMode": "pdf", "tone": "calm", "fileName": "moby.pdf",
           "fileSize": 3000000000, "importedAt": 757382400.25, "isScanned": false,
           "modelId": "bge-en", "detectedLang": "en"},
  "chapters": [{"id": "c1", "bookId": "user-0123456789abcdef", "vol": "I", "title": "Loomings",
                "order": 1, "pageStart": 1}],
  "units": [{"uid": "user-0123456789abcdef-p0001", "bookId": "user-0123456789abcdef",
             "chapterId": "c1", "order": 1, "kind": "para", "text": "Call me Ishmael."},
            {"uid": "h", "bookId": "user-0123456789abcdef", "chapterId": "c1", "order": 2,
             "kind": "head", "text": "II"},
            {"uid": "s", "bookId": "user-0123456789abcdef", "chapterId": "c1", "order": 3,
             "kind": "sentence", "text": ""}],
  "pages": [{"page": 1, "text": "Call me Ishmael."}, {"page": 2, "text": ""}],
  "cover": {"base64": "iVBORw0KGgo=", "mime": "image/png"}
})";

// The smallest valid document; tests patch one member at a time into it.
QJsonObject minimalDocument()
{
    // Optional members such as pages, cover, renderMode and importedAt are left out, so a test
    // that adds one knows that its effect comes from that member. The text is fixed and valid,
    // which is why value() is taken without a check.
    return Json::parseObject(R"({
      "book": {"id": "b", "source": "builtin", "title": "T", "author": "A", "format": "txt"},
      "chapters": [{"id": "c1", "bookId": "b", "title": "One", "order": 0}],
      "units": [{"uid": "u1", "bookId": "b", "chapterId": "c1", "order": 0, "kind": "para",
                 "text": "x"}]
    })")
        .value();
}

// The document arrives by value, so the caller's copy stays as it was. The inner object is a copy
// too, and the change takes effect only when it is put back under "book".
QJsonObject withBookField(QJsonObject doc, const QString &key, const QJsonValue &value)
{
    QJsonObject book = doc["book"].toObject();
    book[key] = value;
    doc["book"] = book;
    return doc;
}

QJsonObject withUnitField(QJsonObject doc, const QString &key, const QJsonValue &value)
{
    QJsonArray units = doc["units"].toArray();
    QJsonObject unit = units[0].toObject();
    // An undefined value means "drop this key", which lets one helper build both wrong and missing
    // members.
    if (value.isUndefined())
        unit.remove(key);
    else
        unit[key] = value;
    units.append(unit); // the bad unit comes second, after a good one
    doc["units"] = units;
    return doc;
}

} // namespace

class TestBookModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_home.emplace(); }

    void fullDocumentRoundTrip()
    {
        const JsonResult<BookContentResponse> c
            = Json::fromBytes<BookContentResponse>(QByteArray(FullDocument));
        // error() is called only when parsing failed; the message is built by the same expression
        // in both cases, so the condition guards it.
        QVERIFY2(c.ok(), qPrintable(c.ok() ? QString() : c.error().toString()));
        const Book &b = c->book;
        QCOMPARE(b.source, BookSource::User);
        QCOMPARE(b.renderMode, std::optional<RenderMode>(RenderMode::Pdf));
        // Three thousand million does not fit a signed 32-bit number, which tops out at
        // 2147483647.
        QCOMPARE(b.fileSize, std::optional<qint64>(3000000000LL));
        // Dates are seconds since 1 January 2001 UTC. The 24 years up to 2025 have 8766 days, 8766
        // * 86400 = 757382400, and the remaining .25 gives the 250 ms.
        QCOMPARE(*b.importedAt, QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0, 250), Qt::UTC));
        QCOMPARE(b.isScanned, std::optional<bool>(false));
        QCOMPARE(c->chapters.at(0).vol, std::optional<QString>(QStringLiteral("I")));
        QCOMPARE(c->chapters.at(0).pageStart, std::optional<qint64>(1));
        QCOMPARE(c->units.size(), 3);
        QCOMPARE(c->units.at(1).kind, UnitKind::Head);
        QCOMPARE(c->units.at(2).kind, UnitKind::Sentence);
        QCOMPARE(c->pages->size(), 2);
        // An empty page text is kept as a page of its own, so page positions in the list do not
        // shift.
        QCOMPARE(c->pages->at(1).text, QString());
        QCOMPARE(c->cover->mime, QStringLiteral("image/png"));

        // Written back, it is the same JSON value, and writing is stable.
        const QJsonObject written = c->toJson();
        // Comparing parsed objects ignores spacing and key order; any field lost or added by the
        // round trip still shows.
        QCOMPARE(written, Json::parseObject(QByteArray(FullDocument)).value());
        const QByteArray bytes = Json::toBytes(*c);
        const JsonResult<BookContentResponse> again = Json::fromBytes<BookContentResponse>(bytes);
        QVERIFY(again.ok());
        // Bytes can be compared here because both sides come from the same writer.
        QCOMPARE(Json::toBytes(*again), bytes);
    }

    // For a unit, a missing bookId and a null one both read as an empty string. Writing always
    // puts the key in, so the output is more regular than the input. A bookId of another type is
    // still an error, as invalidDocuments shows.
    void unitsWithoutBookIdReadAsEmpty()
    {
        QJsonObject doc = minimalDocument();
        QJsonArray units;
        units.append(QJsonObject { { "uid", "u1" },
                                   { "chapterId", "c1" },
                                   { "order", 0 },
                                   { "kind", "para" },
                                   { "text", "a" } });
        units.append(QJsonObject { { "uid", "u2" },
                                   { "bookId", QJsonValue::Null },
                                   { "chapterId", "c1" },
                                   { "order", 1 },
                                   { "kind", "para" },
                                   { "text", "b" } });
        doc["units"] = units;
        const JsonResult<BookContentResponse> c = BookContentResponse::fromJson(doc);
        QVERIFY(c.ok());
        for (const Unit &u : c->units)
            QCOMPARE(u.bookId, QString());
        for (const QJsonValue &u : c->toJson()["units"].toArray()) {
            QVERIFY(u.toObject().contains("bookId"));
            QCOMPARE(u.toObject()["bookId"], QJsonValue(QString()));
        }
    }

    // An absent list and an empty list mean different things and must survive a round trip as
    // such. Null counts as absent.
    void pagesEmptyAndAbsentDiffer_data()
    {
        QTest::addColumn<QJsonValue>("pages");
        QTest::addColumn<int>("expected"); // -1: absent
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << -1;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << -1;
        QTest::newRow("empty array") << QJsonValue(QJsonArray()) << 0;
        QTest::newRow("one page") << QJsonValue(
            QJsonArray { QJsonObject { { "page", 1 }, { "text", "" } } })
                                  << 1;
    }

    void pagesEmptyAndAbsentDiffer()
    {
        QFETCH(QJsonValue, pages);
        QFETCH(int, expected);
        QJsonObject doc = minimalDocument();
        // The minimal document has no pages, so the "absent" row simply leaves it alone.
        if (!pages.isUndefined())
            doc["pages"] = pages;
        const JsonResult<BookContentResponse> c = BookContentResponse::fromJson(doc);
        QVERIFY(c.ok());
        QCOMPARE(c->pages.has_value(), expected >= 0);
        const QJsonObject written = c->toJson();
        QCOMPARE(written.contains("pages"), expected >= 0);
        // The list may be dereferenced only when it is present.
        if (expected >= 0) {
            QCOMPARE(c->pages->size(), expected);
            QCOMPARE(written["pages"].toArray().size(), expected);
        }
    }

    // Each row breaks one thing and names the error kind and the exact path to it. Paths join
    // members with dots and give list positions from zero, as in "units[1].kind".
    void invalidDocuments_data()
    {
        QTest::addColumn<QJsonObject>("doc");
        // The kind travels as an int, so the enumeration needs no support from the test data
        // table.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("path");
        using K = JsonError::Kind;
        // One base serves all rows, because the helpers and the local copies below change only
        // their own copy.
        const QJsonObject base = minimalDocument();
        QTest::newRow("unknown renderMode") << withBookField(base, "renderMode", "scroll")
                                            << int(K::InvalidValue) << "book.renderMode";
        QTest::newRow("unknown source")
            << withBookField(base, "source", "cloud") << int(K::InvalidValue) << "book.source";
        // Raw values are compared exactly, so a capital letter is enough to make one unknown.
        QTest::newRow("capitalised unit kind")
            << withUnitField(base, "kind", "Para") << int(K::InvalidValue) << "units[1].kind";
        // Null in a required member has its own kind, separate from a member that is missing and
        // from one of the wrong type.
        QTest::newRow("null title")
            << withBookField(base, "title", QJsonValue::Null) << int(K::Null) << "book.title";
        // A number with a fraction is reported as not an integer and is neither rounded nor cut
        // off. Text in its place would be a wrong type, as for "order" below.
        QTest::newRow("fractional fileSize")
            << withBookField(base, "fileSize", 1024.5) << int(K::NotAnInteger) << "book.fileSize";
        // Dates are accepted as numbers only, even when the text is a well-formed date.
        QTest::newRow("ISO importedAt") << withBookField(base, "importedAt", "2001-01-01T00:00:00Z")
                                        << int(K::WrongType) << "book.importedAt";
        // No conversion between types: 1 is not taken for true.
        QTest::newRow("isScanned as number")
            << withBookField(base, "isScanned", 1) << int(K::WrongType) << "book.isScanned";
        QTest::newRow("unit bookId as number")
            << withUnitField(base, "bookId", 7) << int(K::WrongType) << "units[1].bookId";
        // The first unit keeps its uid; only the appended copy loses it, hence the index 1.
        QTest::newRow("unit without uid") << withUnitField(base, "uid", QJsonValue::Undefined)
                                          << int(K::Missing) << "units[1].uid";
        QTest::newRow("unit order as text")
            << withUnitField(base, "order", "1") << int(K::WrongType) << "units[1].order";
        QJsonObject noChapters = base;
        noChapters.remove("chapters");
        QTest::newRow("no chapters") << noChapters << int(K::Missing) << "chapters";
        QJsonObject badPage = base;
        badPage["pages"] = QJsonArray { QJsonObject { { "page", 1 } } };
        QTest::newRow("page without text") << badPage << int(K::Missing) << "pages[0].text";
        QJsonObject badCover = base;
        badCover["cover"] = QJsonObject { { "base64", "" } };
        QTest::newRow("cover without mime") << badCover << int(K::Missing) << "cover.mime";
        // pageStart may be left out, as the minimal document does, but once present it must be a
        // whole number. The new list replaces the old one, so the bad chapter has index 0.
        QJsonObject badChapter = base;
        badChapter["chapters"] = QJsonArray { QJsonObject { { "id", "c" },
                                                            { "bookId", "b" },
                                                            { "title", "t" },
                                                            { "order", 1 },
                                                            { "pageStart", 1.5 } } };
        QTest::newRow("fractional pageStart")
            << badChapter << int(K::NotAnInteger) << "chapters[0].pageStart";
        QJsonObject noBook = base;
        noBook["book"] = QJsonArray();
        QTest::newRow("book is an array") << noBook << int(K::WrongType) << "book";
    }

    void invalidDocuments()
    {
        QFETCH(QJsonObject, doc);
        QFETCH(int, kind);
        QFETCH(QString, path);
        const JsonResult<BookContentResponse> c = BookContentResponse::fromJson(doc);
        QVERIFY(!c.ok());
        QCOMPARE(int(c.error().kind), kind);
        QCOMPARE(c.error().path, path);
    }

    // Rows give a value for one member of the book and what is expected when it is written again.
    void bookFields_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QJsonValue>("written"); // Undefined: left out
        // Null in an optional member is the same as leaving it out, and it is not written back as
        // null.
        QTest::newRow("null tone is absent")
            << "tone" << QJsonValue(QJsonValue::Null) << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("three thousand million bytes")
            << "fileSize" << QJsonValue(qint64(3000000000LL)) << QJsonValue(qint64(3000000000LL));
        // This is 2^53 + 1, the first whole number a double cannot hold. Passing through a double
        // would give 9007199254740992, so the size has to stay an integer all the way.
        QTest::newRow("size beyond 2^53") << "fileSize" << QJsonValue(qint64(9007199254740993LL))
                                          << QJsonValue(qint64(9007199254740993LL));
        // Zero is a real date, the start of 2001, and must not be treated as "no date".
        QTest::newRow("reference date") << "importedAt" << QJsonValue(0) << QJsonValue(0.0);
        QTest::newRow("half second after a day")
            << "importedAt" << QJsonValue(86400.5) << QJsonValue(86400.5);
        // Unknown keys are not carried along, so reading and writing a book loses them.
        QTest::newRow("unknown key dropped")
            << "shelf" << QJsonValue("top") << QJsonValue(QJsonValue::Undefined);
    }

    void bookFields()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QJsonValue, written);
        QJsonObject obj = minimalDocument()["book"].toObject();
        obj[key] = value;
        const JsonResult<Book> b = Book::fromJson(obj);
        QVERIFY(b.ok());
        const QJsonObject out = b->toJson();
        // value() gives an undefined value for a key that is not there, which is how rows
        // expecting "left out" can use the same comparison.
        QCOMPARE(out.value(key), written);
        // A second round trip writes the same.
        QCOMPARE(Book::fromJson(out)->toJson(), out);
    }

    // 86400.5 is one day and half a second after the start of 2001, thus 2 January at
    // 00:00:00.500. Expected values are given in UTC, so the result must not depend on the local
    // time zone.
    void importedAtIsUtcInstant()
    {
        QJsonObject obj = minimalDocument()["book"].toObject();
        obj["importedAt"] = 86400.5;
        const JsonResult<Book> b = Book::fromJson(obj);
        QVERIFY(b.ok());
        QCOMPARE(*b->importedAt, QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), Qt::UTC));
        obj["importedAt"] = 0;
        QCOMPARE(*Book::fromJson(obj)->importedAt,
                 QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    }

    void bookMemberAloneReadsFromBadDocument()
    {
        // The listing reads only the descriptive record; a damaged unit does not hide it,
        // while the whole document still fails.
        const QJsonObject doc = withUnitField(minimalDocument(), "kind", "Para");
        // Proves first that the unit really spoils the full document; otherwise the success below
        // would say nothing.
        QVERIFY(!BookContentResponse::fromJson(doc).ok());
        const JsonResult<Book> b = BookContentResponse::bookFromJson(doc);
        QVERIFY(b.ok());
        QCOMPARE(b->id, QStringLiteral("b"));
        // With no book at all, the error names the same path a caller would expect from the whole
        // document.
        QCOMPARE(BookContentResponse::bookFromJson(QJsonObject()).error().path,
                 QStringLiteral("book"));
    }

    // The first loop lists values that belong to one of three enumerations, the second near misses
    // in case or wording and the empty text.
    void enumerationRawValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("known");
        for (const char *t : { "builtin", "user", "reflow", "pdf", "para", "sentence", "head" })
            QTest::newRow(t) << QString::fromLatin1(t) << true;
        for (const char *t : { "User", "PDF", "Head", "", "paragraph" })
            QTest::newRow(qPrintable(QStringLiteral("not: ") + QLatin1String(t)))
                << QString::fromLatin1(t) << false;
    }

    void enumerationRawValues()
    {
        QFETCH(QString, text);
        QFETCH(bool, known);
        QString back;
        // The three enumerations are tried in turn. The known texts belong to one enumeration
        // each, so the order does not affect the result.
        if (auto s = bookSourceFromString(text))
            back = bookSourceToString(*s);
        else if (auto m = renderModeFromString(text))
            back = renderModeToString(*m);
        else if (auto k = unitKindFromString(text))
            back = unitKindToString(*k);
        // The check for empty is needed for the row with empty text: nothing matches it, so back
        // stays empty and would otherwise equal the text and count as known.
        QCOMPARE(!back.isEmpty() && back == text, known);
    }

    // The page number is padded with zeros to four digits, 7 becoming 0007. Longer numbers are
    // kept whole, as 12345 shows, and are not cut to four.
    void pageUnitUid()
    {
        QCOMPARE(Unit::pageUnitUid(QStringLiteral("user-0123456789abcdef"), 7),
                 QStringLiteral("user-0123456789abcdef-p0007"));
        QCOMPARE(Unit::pageUnitUid(QStringLiteral("b"), 12345), QStringLiteral("b-p12345"));
    }

private:
    std::optional<TestHome> m_home;
};

QTEST_GUILESS_MAIN(TestBookModel)
#include "tst_BookModel.moc"
