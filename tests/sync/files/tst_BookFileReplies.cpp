// The service's recovery reply and book file listing as the device reads
// them: what decodes, what counts as something to recover, and which listed
// records may enter the journal for a book.

#include "platform/Json.h"
#include "sync/files/BookFileReplies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace folivo;

namespace {

// Builds a full record in JSON form whose calls differ only in id, bookId and component; fileName
// follows from component, so "content" gives "content.bin". Since the rest is fixed, a record that
// is refused or left out can be traced to one of the three arguments or to what the test changed
// afterwards.
QJsonObject fileRecord(const QString &id, const QString &bookId, const QString &component)
{
    // The digest is 64 times the letter a: the length of a SHA-256 value written in hexadecimal,
    // and made of valid hex digits.
    return QJsonObject { { "id", id },
                         { "bookId", bookId },
                         { "component", component },
                         { "sha256", QString(64, QLatin1Char('a')) },
                         { "byteSize", 12 },
                         { "fileName", component + ".bin" },
                         { "contentType", "application/octet-stream" },
                         { "revision", 1 },
                         { "status", "ready" },
                         { "createdAt", "2026-01-01T00:00:00Z" } };
}

} // namespace

// Qt Test runs a slot once for each row of the _data slot that bears its name, and the slots
// without a table once. Everything here is built in memory, so no service or network is needed.
class tst_BookFileReplies : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows keep two similar cases apart. A digest that is absent or null decodes and means
    // that nothing waits to be recovered, while a recovery member that is absent or null makes the
    // whole reply fail.
    void recoveryReply_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("downloadUrl"); // empty: no digest
        QTest::newRow("empty recovery")
            << QByteArray("{\"bookId\":\"b1\",\"recovery\":{}}") << true << QString();
        QTest::newRow("null digest")
            << QByteArray("{\"bookId\":\"b1\",\"recovery\":{\"digest\":null}}") << true
            << QString();
        QTest::newRow("digest") << QByteArray(
            "{\"bookId\":\"b1\",\"recovery\":{\"digest\":{\"downloadUrl\":\"https://h/p\"}}}")
                                << true << QStringLiteral("https://h/p");
        // x and y stand beside the members under test, and expiresAt holds a word instead of a
        // date. None of them may make the reply fail or change the address that is read.
        QTest::newRow("extra members everywhere")
            << QByteArray("{\"bookId\":\"b1\",\"x\":1,\"recovery\":{\"y\":[],\"digest\":"
                          "{\"downloadUrl\":\"https://h/p\",\"expiresAt\":\"soon\"}}}")
            << true << QStringLiteral("https://h/p");
        // From this row on the reply must fail to decode. The empty downloadUrl is only a filler
        // there, because the test returns before it compares addresses.
        QTest::newRow("bookId only") << QByteArray("{\"bookId\":\"b1\"}") << false << QString();
        QTest::newRow("recovery null")
            << QByteArray("{\"bookId\":\"b1\",\"recovery\":null}") << false << QString();
        // An empty digest object is not treated like a null one: once a digest is given, its
        // downloadUrl is required.
        QTest::newRow("digest without downloadUrl")
            << QByteArray("{\"bookId\":\"b1\",\"recovery\":{\"digest\":{}}}") << false << QString();
        // The number 7 must not be converted to the text "7".
        QTest::newRow("bookId a number")
            << QByteArray("{\"bookId\":7,\"recovery\":{}}") << false << QString();
        QTest::newRow("digest a string")
            << QByteArray("{\"bookId\":\"b1\",\"recovery\":{\"digest\":\"https://h/p\"}}") << false
            << QString();
    }
    void recoveryReply()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(QString, downloadUrl);
        const JsonResult<CompletedDigestRecovery> reply
            = Json::fromBytes<CompletedDigestRecovery>(json);
        QCOMPARE(reply.ok(), decodes);
        // A failed result holds no value to read through reply->, so the failing rows have to stop
        // here.
        if (!decodes)
            return;
        QCOMPARE(reply->bookId, QStringLiteral("b1"));
        // An empty column stands for "no digest", so this table cannot describe a digest whose
        // address is an empty string.
        QCOMPARE(reply->recovery.digest.has_value(), !downloadUrl.isEmpty());
        if (reply->recovery.digest)
            QCOMPARE(reply->recovery.digest->downloadUrl, downloadUrl);
    }

    // Every row is asked for as book b1. The accepted addresses are https with a host, and carry
    // neither a user nor a fragment; the rows from "another book" on must give no URL.
    void packageAddress_data()
    {
        QTest::addColumn<QString>("replyBook");
        QTest::addColumn<QString>("downloadUrl");
        QTest::addColumn<bool>("recoverable");
        // A query such as ?sig=abc does not stand in the way of recovery, unlike the fragments
        // further down.
        QTest::newRow("https with host and path")
            << "b1"
            << "https://files.example.org/pkg/b1.zip?sig=abc" << true;
        QTest::newRow("https with a port") << "b1"
                                           << "https://127.0.0.1:8443/pkg" << true;
        // The address would do for b1; only the book named in the reply differs.
        QTest::newRow("another book") << "b2"
                                      << "https://files.example.org/pkg" << false;
        QTest::newRow("http") << "b1"
                              << "http://files.example.org/pkg" << false;
        // QUrl turns the scheme to lower case when it parses, so a look at url.scheme() alone
        // would let this row and the next one pass. Refusing them takes a check on the address as
        // it was written.
        QTest::newRow("scheme in capitals") << "b1"
                                            << "HTTPS://files.example.org/pkg" << false;
        QTest::newRow("scheme in mixed case") << "b1"
                                              << "Https://files.example.org/pkg" << false;
        QTest::newRow("user") << "b1"
                              << "https://me@files.example.org/pkg" << false;
        QTest::newRow("user and password") << "b1"
                                           << "https://me:pw@files.example.org/pkg" << false;
        QTest::newRow("fragment") << "b1"
                                  << "https://files.example.org/pkg#part" << false;
        // A trailing # counts as a fragment although its text is empty. QUrl::hasFragment() is
        // true here while fragment() is empty, so a check for empty text would miss this row.
        QTest::newRow("empty fragment") << "b1"
                                        << "https://files.example.org/pkg#" << false;
        // Three slashes leave the host empty, though scheme and path are in order.
        QTest::newRow("no host") << "b1"
                                 << "https:///pkg" << false;
        QTest::newRow("file") << "b1"
                              << "file:///etc/passwd" << false;
        QTest::newRow("relative") << "b1"
                                  << "/pkg/b1.zip" << false;
        QTest::newRow("not an address") << "b1"
                                        << "https://exa mple.org/p" << false;
    }
    void packageAddress()
    {
        QFETCH(QString, replyBook);
        QFETCH(QString, downloadUrl);
        QFETCH(bool, recoverable);
        // The reply is filled in by hand rather than decoded, so these rows test the address rule
        // apart from the JSON rules above.
        CompletedDigestRecovery reply;
        reply.bookId = replyBook;
        reply.recovery.digest
            = CompletedDigestRecovery::Recovery::Digest { downloadUrl, std::nullopt };
        const std::optional<QUrl> url = recoverablePackageUrl(reply, QStringLiteral("b1"));
        QCOMPARE(url.has_value(), recoverable);
        if (url)
            QCOMPARE(url->scheme(), QStringLiteral("https"));
    }

    // The book ids match here, so the missing digest is the only reason for an empty result.
    void noDigestIsNothingToRecover()
    {
        CompletedDigestRecovery reply;
        reply.bookId = QStringLiteral("b1");
        QVERIFY(!recoverablePackageUrl(reply, QStringLiteral("b1")));
    }

    // An empty array is a valid listing of no files. A files member that is absent, null or an
    // object is a failure, so a malformed reply cannot pass for a book without files.
    void fileListShapes_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("files"); // -1: does not decode
        QTest::newRow("empty") << QByteArray("{\"files\":[]}") << 0;
        QTest::newRow("missing") << QByteArray("{}") << -1;
        QTest::newRow("null") << QByteArray("{\"files\":null}") << -1;
        QTest::newRow("an object") << QByteArray("{\"files\":{}}") << -1;
        // One bad element fails the whole list; it is not skipped.
        QTest::newRow("an element that is no record") << QByteArray("{\"files\":[1]}") << -1;
    }
    void fileListShapes()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, files);
        const JsonResult<Files> list = Json::fromBytes<Files>(json);
        // The one column holds both expectations: -1 makes files >= 0 false, and 0 or more is also
        // the size to compare.
        QCOMPARE(list.ok(), files >= 0);
        if (list)
            QCOMPARE(list->files.size(), files);
    }

    void fileListExtraMembersIgnored()
    {
        QJsonObject record = fileRecord("f1", "b1", "original");
        record.insert("storageClass", "cold");
        // QJsonValue() is JSON null, so nextPage is present without a value. Together with
        // storageClass this puts an extra member at both levels, in the reply and in the record.
        const QJsonObject reply { { "files", QJsonArray { record } },
                                  { "nextPage", QJsonValue() } };
        const JsonResult<FileList> list = FileList::fromJson(reply);
        QVERIFY(list);
        QCOMPARE(list->files.size(), 1);
        QCOMPARE(list->files.first().id, QStringLiteral("f1"));
    }

    // A listing for b1 that also names a record of b2 must not let b2's file
    // take the place of one of b1's components.
    void onlyTheBooksOwnRecordsEnterTheJournal()
    {
        // f2 and f3 both name the component "content" and f2 comes first, so a merge that looked
        // at component without bookId could take b2's file for b1.
        const QJsonObject reply { { "files",
                                    QJsonArray { fileRecord("f1", "b1", "original"),
                                                 fileRecord("f2", "b2", "content"),
                                                 fileRecord("f3", "b1", "content") } } };
        const JsonResult<FileList> list = FileList::fromJson(reply);
        QVERIFY(list);

        // The journal is keyed by file id and already holds f9 of b2. Merging for b1 must leave
        // that entry in place.
        QMap<QString, AccountSyncFile> journal;
        AccountSyncFile kept;
        kept.id = QStringLiteral("f9");
        kept.bookId = QStringLiteral("b2");
        journal.insert(kept.id, kept);

        // The result counts the records taken in: f1 and f3 make 2, and neither the skipped f2 nor
        // the older f9 counts.
        QCOMPARE(mergeBookFileRecords(journal, list->files, QStringLiteral("b1")), 2);
        // QMap returns its keys in ascending order, so the expected list does not depend on the
        // order of insertion.
        QCOMPARE(journal.keys(), QStringList({ "f1", "f3", "f9" }));
        QCOMPARE(journal.value("f3").component, QStringLiteral("content"));
    }

    // Both records belong to b1, so only the id "../f", which would climb out of a directory if
    // used as a name, can be the reason for leaving one out. The good record after it must still
    // come through.
    void recordsWithUnusableIdsAreLeftOut()
    {
        AccountSyncFile climbing;
        climbing.id = QStringLiteral("../f");
        climbing.bookId = QStringLiteral("b1");
        AccountSyncFile good;
        good.id = QStringLiteral("f1");
        good.bookId = QStringLiteral("b1");
        const QList<AccountSyncFile> own = fileRecordsOfBook({ climbing, good }, "b1");
        QCOMPARE(own.size(), 1);
        QCOMPARE(own.first().id, QStringLiteral("f1"));
    }
};

// Runs the tests under a QCoreApplication, without a GUI. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_BookFileReplies)
#include "tst_BookFileReplies.moc"
