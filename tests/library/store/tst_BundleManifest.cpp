// The manifest record of book bundles and the bundles root.

#include "TestHome.h"
#include "library/store/BookBundleManager.h"
#include "library/store/BundleManifest.h"
#include "library/store/CloudProgress.h"

#include "platform/Json.h"
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

using namespace folivo;

// Decodes bundle manifests and cloud progress records from JSON, and checks which inputs are
// refused and what is written back. Each slot ending in _data fills a table, and Qt Test then
// calls the slot of the same name once per row. Decoding yields a JsonResult, which a slot tests
// before reaching into the value. The home member is built with the test object, so it stands
// before the first slot runs.
class tst_BundleManifest : public QObject
{
    Q_OBJECT
    TestHome home;

    // Every key a manifest has, with each nested record whole.
    static constexpr const char *fullManifest
        = R"({"formatVersion":2,"bookId":"b","ocr":{"done":true,"engine":"vision",)"
          R"("updatedAt":"2024-01-01T00:00:00Z"},"vectors":{"modelId":"bge-en","dim":384,)"
          R"("chunkerVersion":2,"updatedAt":"t"},"processing":{"deviceId":"D",)"
          R"("startedAt":"t"},"failed":false,"title":"T","format":"epub","author":"A",)"
          R"("fileName":"f.epub","bodyFileName":"book.epub"})";

    static JsonResult<BundleManifest> decode(const QByteArray &json)
    {
        return Json::fromBytes<BundleManifest>(json);
    }

private Q_SLOTS:
    void decoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("empty object") << QByteArray("{}") << true;
        // A null counts as an absent title, so the decode still succeeds.
        QTest::newRow("null title") << QByteArray(R"({"title":null})") << true;
        QTest::newRow("unknown keys") << QByteArray(R"({"future":[1,2]})") << true;
        QTest::newRow("full") << QByteArray(fullManifest) << true;
        // A value of the wrong type fails the whole decode: the text "2" is not converted to the
        // number 2.
        QTest::newRow("formatVersion as text") << QByteArray(R"({"formatVersion":"2"})") << false;
        QTest::newRow("failed as number") << QByteArray(R"({"failed":1})") << false;
        // The vectors record may be missing altogether, as in the empty object, but once present
        // it must be complete. One missing nested key refuses the entire manifest.
        QTest::newRow("vectors without chunkerVersion")
            << QByteArray(R"({"vectors":{"modelId":"bge-en","dim":384,"updatedAt":"t"}})") << false;
        QTest::newRow("ocr without engine")
            << QByteArray(R"({"ocr":{"done":true,"updatedAt":"t"}})") << false;
    }
    void decoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QCOMPARE(decode(json).ok(), decodes);
    }

    void roundTripLeavesAbsentFieldsOut()
    {
        const JsonResult<BundleManifest> m
            = decode(R"({"title":"T","vectors":{"modelId":"bge-zh",)"
                     R"("dim":512,"chunkerVersion":1,"updatedAt":"u"}})");
        // QVERIFY returns from the slot on failure, so the lines below don't reach into a failed
        // result.
        QVERIFY(m);
        QCOMPARE(m->vectors->modelId, QStringLiteral("bge-zh"));
        QCOMPARE(m->vectors->dim, 512);
        const QJsonObject written = m->toJson();
        // QJsonObject returns its keys sorted, so the expected list is alphabetical. Exact
        // equality also shows that absent fields such as author are left out, not written as null.
        QCOMPARE(written.keys(), QStringList({ "title", "vectors" }));
        QCOMPARE(written.value("vectors").toObject().value("chunkerVersion").toInt(), 1);
    }

    // A manifest read and written again keeps every key and value: the
    // stored file's bytes come back as the store writes them.
    void fullManifestWrittenBackAsRead()
    {
        // The literal starts with formatVersion, which is not sorted order. Passing it through
        // QJsonDocument sorts the keys, so that the byte comparison below tests content and not
        // key order.
        const QByteArray stored
            = QJsonDocument::fromJson(fullManifest).toJson(QJsonDocument::Compact);
        const JsonResult<BundleManifest> m = decode(stored);
        QVERIFY(m);
        QCOMPARE(Json::toBytes(m->toJson(), QJsonDocument::Compact), stored);
    }

    // The application's bundles root follows FOLIVO_HOME; nothing is created
    // until the storage scope is asked for it.
    void defaultBundlesRootFollowsTheHome()
    {
        const QString root = BookBundleManager::defaultBundlesRoot();
        QCOMPARE(root, home.path() + QStringLiteral("/Documents/FolivoSync"));
        // Asking for the path must not create the folder.
        QVERIFY(!QFileInfo::exists(root));
    }

    void cloudProgressDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("deviceId"); // "-": none
        QTest::addColumn<QString>("lastUnitUid"); // "-": none

        QTest::newRow("complete") << QByteArray(
            R"({"position":{"pct":0.5,"lastUnitUid":"b-u3"},"updatedAt":10,)"
            R"("deviceName":"Desk","deviceId":"d1","extra":true})")
                                  << true << "d1"
                                  << "b-u3";
        // A missing key and an explicit null both have to decode to an empty optional: lastUnitUid
        // is absent here, deviceId is null.
        QTest::newRow("no device id, null device id")
            << QByteArray(R"({"position":{"pct":0.5},"updatedAt":10,"deviceName":"Desk",)"
                          R"("deviceId":null})")
            << true << "-"
            << "-";
        // Unlike deviceId, deviceName is required. The empty texts only fill the columns, since
        // the slot returns before reading them.
        QTest::newRow("no device name")
            << QByteArray(R"({"position":{"pct":0.5},"updatedAt":10})") << false << ""
            << "";
        QTest::newRow("position without pct")
            << QByteArray(R"({"position":{"lastUnitUid":"b-u3"},"updatedAt":10,"deviceName":"D"})")
            << false << ""
            << "";
        QTest::newRow("no date") << QByteArray(R"({"position":{"pct":0.5},"deviceName":"D"})")
                                 << false << ""
                                 << "";
    }
    void cloudProgressDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(QString, deviceId);
        QFETCH(QString, lastUnitUid);
        const JsonResult<CloudProgress> decoded = Json::fromBytes<CloudProgress>(json);
        QCOMPARE(decoded.ok(), decodes);
        // Rows that must fail end here, because there is no decoded value to inspect.
        if (!decodes)
            return;
        // Turns a table cell into the expected optional: "-" becomes no value, "d1" becomes an
        // optional holding "d1".
        const auto orNone = [](const QString &text) {
            return text == "-" ? std::optional<QString>() : std::optional<QString>(text);
        };
        QCOMPARE(decoded->deviceId, orNone(deviceId));
        QCOMPARE(decoded->position.lastUnitUid, orNone(lastUnitUid));
        // Both rows that decode use 0.5 and "Desk", so these are constants; a new row with other
        // values would need its own columns.
        QCOMPARE(decoded->position.pct, 0.5);
        QCOMPARE(decoded->deviceName, QStringLiteral("Desk"));

        // Written back, an absent device id leaves no key, and it reads back equal.
        const QJsonObject written = decoded->toJson();
        // A key holding null would still count as contained, so the row without a device id passes
        // only if the key is left out.
        QCOMPARE(written.contains("deviceId"), decoded->deviceId.has_value());
        const JsonResult<CloudProgress> again = CloudProgress::fromJson(written);
        QVERIFY(again);
        QCOMPARE(again->updatedAt, decoded->updatedAt);
        QCOMPARE(again->deviceId, decoded->deviceId);
        QCOMPARE(again->position.lastUnitUid, decoded->position.lastUnitUid);
    }
};

// Supplies a main() without a GUI application. The moc include after it is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_BundleManifest)
#include "tst_BundleManifest.moc"
