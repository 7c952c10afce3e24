// The helpers book file transfers share: payloads against the journal's
// file records, the index file readers and their checks, the staged content
// reader, the owner-checked cache drop and file work off the GUI thread.

#include "LibraryTestRoot.h"
#include "RunToEnd.h"
#include "library/store/BookSyncError.h"
#include "library/store/LibraryEvents.h"
#include "library/store/LocalBookStore.h"
#include "platform/Json.h"
#include "service/BookContentResponse.h"
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/files/BookFileHelpers.h"
#include "sync/journal/AccountSyncJournal.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <cmath>
#include <limits>

using namespace folivo;

namespace {

// Runs the helpers of book file transfers on hand-made sync states, payloads and files, mostly one
// altered detail per row. The first tests look up file ids from a payload in the state's file
// records and installed files. The next ones write chunk and vector files and compare reading them
// fully with checking their sizes. The last ones need a LibraryTestRoot with an account signed in,
// or run asynchronous work to its end, to see that results for an account or owner that has gone
// are dropped.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// Writes a JSON array of chunks numbered from 0, so chunkFile(2) holds b1-u0 and b1-u1, and a
// count of 0 gives an empty array.
QByteArray chunkFile(int count)
{
    QList<BookChunk> chunks;
    for (int i = 0; i < count; ++i)
        chunks.append(
            { QStringLiteral("b1-u%1").arg(i), i, QStringLiteral("text %1").arg(i), {}, {}, {} });
    return Json::toBytes(chunks);
}

// Writes 4-byte little-endian floats that rise by 1: floats(3, 0.25f) holds 0.25, 1.25 and 2.25.
// As each value differs, the last one shows whether a reader kept order and length. The buffer can
// start uninitialized because the loop fills all of it.
QByteArray floats(qint64 count, float fill)
{
    QByteArray bytes(count * 4, Qt::Uninitialized);
    for (qint64 i = 0; i < count; ++i)
        qToLittleEndian<float>(fill + float(i), bytes.data() + i * 4);
    return bytes;
}

// Only the dimension and the chunk count vary between rows; the vector file they call for has dim
// x chunkCount x 4 bytes.
AccountSyncVectorInfo description(qint64 dim, qint64 chunkCount)
{
    return { QStringLiteral("bge"), dim, 2, chunkCount };
}

AccountSyncFile fileRecord(const QString &id, const QString &sha256)
{
    AccountSyncFile file;
    file.id = id;
    file.bookId = QStringLiteral("b1");
    file.sha256 = sha256;
    return file;
}

JSONValue::Object payloadOf(std::initializer_list<std::pair<const char *, JSONValue>> members)
{
    JSONValue::Object object;
    for (const auto &[key, value] : members)
        object.insert(QString::fromLatin1(key), value);
    return object;
}

} // namespace

// One temporary folder serves all tests and rows, so a file left by one row is still there for the
// next. A test that needs a file to be absent has to remove it or use a name nobody writes.
class tst_BookFileHelpers : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void knownFileRecords_data()
    {
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<bool>("known");
        // With no component to look up, nothing can be unknown, so the answer is true.
        QTest::newRow("no components") << QStringList() << true;
        QTest::newRow("original and content known")
            << QStringList { "original", "content" } << true;
        // The chunks id in the payload is the number 7, not a string; one component without a
        // usable id makes the whole answer false, although the original is known.
        QTest::newRow("chunks id is a number") << QStringList { "original", "chunks" } << false;
        // The payload names f-missing, but the state has no record under that id.
        QTest::newRow("vectors id not in the journal") << QStringList { "vectors" } << false;
        // The payload has no member for the cover at all, and here that counts as unknown. In
        // componentsInstalled the same gap counts as installed, since no file is asked for.
        QTest::newRow("cover named nowhere") << QStringList { "cover" } << false;
    }
    void knownFileRecords()
    {
        QFETCH(QStringList, components);
        QFETCH(bool, known);
        AccountSyncState state;
        state.files.insert("f-orig", fileRecord("f-orig", "a"));
        state.files.insert("f-content", fileRecord("f-content", "b"));
        const JSONValue::Object payload = payloadOf({ { "originalFileId", "f-orig" },
                                                      { "contentFileId", "f-content" },
                                                      { "chunksFileId", 7 },
                                                      { "vectorsFileId", "f-missing" } });
        QCOMPARE(hasKnownFileRecords(components, payload, state), known);
    }

    void componentsInstalled_data()
    {
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<bool>("installed");
        QTest::newRow("no components") << QStringList() << true;
        QTest::newRow("the installed original") << QStringList { "original" } << true;
        // The payload asks for f-new while f-old is installed: having some content file is not
        // enough, the ids must be equal.
        QTest::newRow("content installed from an older file")
            << QStringList { "original", "content" } << false;
        QTest::newRow("chunks not installed") << QStringList { "chunks" } << false;
        // The vectors id is null and the cover has no member, so there is no file to wait for, and
        // none is installed either.
        QTest::newRow("no file named, nothing installed")
            << QStringList { "vectors", "cover" } << true;
    }
    void componentsInstalled()
    {
        QFETCH(QStringList, components);
        QFETCH(bool, installed);
        AccountSyncState state;
        state.installedFiles["b1"] = { { "original", "f-orig" }, { "content", "f-old" } };
        const JSONValue::Object payload = payloadOf({ { "originalFileId", "f-orig" },
                                                      { "contentFileId", "f-new" },
                                                      { "chunksFileId", "f-chunks" },
                                                      { "vectorsFileId", JSONValue() } });
        QCOMPARE(allComponentsInstalled(components, payload, "b1", state), installed);
    }

    // A copy counts as ready only if the book entity exists, its digestReady is a true boolean,
    // and its original's file record carries the digest asked for. Each row after the first breaks
    // one of these.
    void digestReadyCopy_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("ready");
        QTest::newRow("ready copy of this original") << "" << true;
        QTest::newRow("digestReady as text") << "text" << false;
        QTest::newRow("digestReady false") << "false" << false;
        QTest::newRow("the original's record names another digest") << "digest" << false;
        QTest::newRow("original file id unknown") << "unknown" << false;
        QTest::newRow("no book entity") << "entity" << false;
    }
    void digestReadyCopy()
    {
        QFETCH(QString, change);
        QFETCH(bool, ready);
        const QString digest(64, QLatin1Char('c'));
        AccountSyncState state;
        // In the "digest" row the record holds 64 times d while the query asks for 64 times c.
        state.files.insert("f-orig",
                           fileRecord("f-orig", change == "digest" ? QString(64, 'd') : digest));
        AccountSyncEntity book;
        book.kind = QStringLiteral("book");
        book.id = QStringLiteral("b1");
        // The text "true" must not pass for the boolean. The other rows get a boolean that is
        // false only for the change "false".
        JSONValue readyValue = change == "text" ? JSONValue("true") : JSONValue(change != "false");
        book.payload = payloadOf({ { "digestReady", readyValue },
                                   { "originalFileId", change == "unknown" ? "f-x" : "f-orig" } });
        if (change != "entity")
            state.entities.insert(book.key(), book);
        QCOMPARE(hasDigestReadyCopy(state, "b1", digest, nullptr), ready);
    }

    // Outcome 1 means files that were read but contradict the description or hold unusable values;
    // outcome 2 means a file that could not be read or parsed.
    void indexFiles_data()
    {
        QTest::addColumn<qint64>("dim");
        QTest::addColumn<qint64>("described"); // chunk count of the description
        QTest::addColumn<int>("chunks"); // in the chunk file
        QTest::addColumn<qint64>("extraBytes"); // beyond chunks x dim floats
        QTest::addColumn<float>("poison"); // a value put in the middle; 0: none
        QTest::addColumn<int>("outcome"); // 0 loads, 1 corrupt, 2 another error
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        QTest::newRow("consistent") << qint64(4) << qint64(3) << 3 << qint64(0) << 0.0f << 0;
        // 8192 is the largest dimension accepted; the next row goes one past it, with files that
        // otherwise fit.
        QTest::newRow("dim 8192") << qint64(8192) << qint64(2) << 2 << qint64(0) << 0.0f << 0;
        QTest::newRow("dim 8193") << qint64(8193) << qint64(2) << 2 << qint64(0) << 0.0f << 1;
        QTest::newRow("dim 0") << qint64(0) << qint64(2) << 2 << qint64(0) << 0.0f << 1;
        // Both files are consistent with zero chunks, yet loading refuses an empty index. The size
        // check further down accepts the same files.
        QTest::newRow("chunk count 0") << qint64(4) << qint64(0) << 0 << qint64(0) << 0.0f << 1;
        // The vector file is made for the 3 chunks, 3 x 4 x 4 = 48 bytes, while the description
        // allows for 2 chunks and 32 bytes.
        QTest::newRow("more chunks than described")
            << qint64(4) << qint64(2) << 3 << qint64(0) << 0.0f << 1;
        // 49 bytes where 48 are due; the row after it has 47. Neither may be rounded to whole
        // floats.
        QTest::newRow("vectors one byte too long")
            << qint64(4) << qint64(3) << 3 << qint64(1) << 0.0f << 1;
        QTest::newRow("vectors one byte short")
            << qint64(4) << qint64(3) << 3 << qint64(-1) << 0.0f << 1;
        // The sizes are right in this row and the next, so only a look at the values themselves
        // can find the fault.
        QTest::newRow("a NaN") << qint64(4) << qint64(3) << 3 << qint64(0) << nan << 1;
        QTest::newRow("an infinity") << qint64(4) << qint64(3) << 3 << qint64(0) << -inf << 1;
        // A chunk count of -1 makes the test write broken JSON instead of a chunk list.
        QTest::newRow("chunk file not JSON")
            << qint64(4) << qint64(3) << -1 << qint64(0) << 0.0f << 2;
        // -999 is a marker, not a length: the vector file is not written at all.
        QTest::newRow("vector file missing")
            << qint64(4) << qint64(3) << 3 << qint64(-999) << 0.0f << 2;
    }
    void indexFiles()
    {
        QFETCH(qint64, dim);
        QFETCH(qint64, described);
        QFETCH(int, chunks);
        QFETCH(qint64, extraBytes);
        QFETCH(float, poison);
        QFETCH(int, outcome);
        const QString chunksPath = path("chunks.json");
        const QString vectorsPath = path("vectors.bin");
        // The folder is shared between rows, so the previous row's vectors would otherwise stand
        // in for the missing file.
        QFile::remove(vectorsPath);
        QVERIFY(writeBytes(chunksPath, chunks < 0 ? QByteArray("[{") : chunkFile(chunks)));
        // The limits keep the size usable for the marker and for dim 0: -1 chunks give 0 values,
        // and 2 chunks of dim 0 give 2 values, 8 bytes where the description calls for none.
        const qint64 values = qMax<qint64>(chunks, 0) * qMax<qint64>(dim, 1);
        QByteArray vectors = floats(values, 0.25f);
        // NaN differs from every number, so it passes this test too. With 12 values the poison
        // lands at index 6, inside the second chunk's vector, where a check of only the first or
        // last value would miss it.
        if (poison != 0.0f)
            qToLittleEndian<float>(poison, vectors.data() + (values / 2) * 4);
        if (extraBytes > 0)
            vectors.append(QByteArray(extraBytes, '\0'));
        else if (extraBytes < 0 && extraBytes > -999)
            vectors.chop(-extraBytes);
        if (extraBytes != -999)
            QVERIFY(writeBytes(vectorsPath, vectors));

        const AccountSyncVectorInfo info = description(dim, described);
        const Expected<IndexFileContents> loaded
            = loadChunksAndVectorFiles(chunksPath, vectorsPath, info);
        // QCOMPARE ends the row on a mismatch, so below this line the loaded value is read only if
        // there is one.
        QCOMPARE(loaded.hasValue(), outcome == 0);
        if (outcome == 0) {
            QCOMPARE(loaded->chunks.size(), chunks);
            QCOMPARE(qint64(loaded->vectors.size()), values);
            // For 3 chunks of dim 4 the last of 12 values is 0.25 + 11 = 11.25.
            QCOMPARE(loaded->vectors.back(), 0.25f + float(values - 1));
        } else {
            // A contradiction has to carry code 259 and a read or parse failure any other code, so
            // that callers can tell the two apart.
            QCOMPARE(loaded.error().code == 259, outcome == 1);
        }

        // The size check alone: a size off by one is a mismatch, not an error.
        const Expected<bool> match = chunksAndVectorsMatch(chunksPath, vectorsPath, info);
        // Files that cannot be read or parsed give an error here, not a false.
        if (chunks < 0 || extraBytes == -999) {
            QVERIFY(!match);
        } else {
            QVERIFY(match);
            const bool sizeMatches = extraBytes == 0 && described == chunks && dim >= 1
                && dim <= 8192 && described > 0;
            // Two kinds of row match here though loading refuses them: zero chunks with an empty
            // vector file, and values that are NaN or infinite, which a size check does not see. A
            // match therefore does not promise that the files load.
            QCOMPARE(*match, sizeMatches || (described == 0 && chunks == 0 && dim >= 1));
        }
    }

    void countsChunks()
    {
        QVERIFY(writeBytes(path("count.json"), chunkFile(5)));
        // A failure turns into -1, which no real count can equal.
        QCOMPARE(countChunks(path("count.json")).valueOr(-1), qint64(5));
        // Valid JSON that is an object instead of a list must be an error, not a count of 0 or 1.
        QVERIFY(writeBytes(path("count.json"), "{\"uid\":\"x\"}"));
        QVERIFY(!countChunks(path("count.json")));
        QVERIFY(!countChunks(path("absent.json")));
    }

    // The result has two layers: the outer one says whether the staged file passed, the inner one
    // holds the book's header only when the caller asked to install. The refused and the
    // check-only calls come before the installing one, because hasContent stays true once the
    // content is in.
    void stagedContentHeader()
    {
        LibraryTestRoot root;
        BookContentResponse content;
        content.book.id = QStringLiteral("user-00000000000000b1");
        content.book.title = QStringLiteral("Staged");
        content.book.author = QStringLiteral("Someone");
        content.book.format = QStringLiteral("epub");
        const QString staged = path("content.json");
        QVERIFY(writeBytes(staged, Json::toBytes(content)));
        const QString library = LocalBookStore::libraryDirectory();

        // The file names book b1 but b2 is expected. Even with installing asked for, nothing may
        // be stored under the id the file claims.
        const Expected<std::optional<Book>> other = readStagedContentHeader(
            staged, QStringLiteral("user-00000000000000b2"), true, library);
        QVERIFY(!other);
        QCOMPARE(bookSyncErrorCase(other.error()), BookSyncError::InvalidPackage);
        QVERIFY(!LocalBookStore::hasContent(content.book.id));

        // With false the same checks run, but the success is empty and the library stays
        // untouched.
        const Expected<std::optional<Book>> checked
            = readStagedContentHeader(staged, content.book.id, false, library);
        QVERIFY(checked);
        QVERIFY(!checked->has_value());
        QVERIFY(!LocalBookStore::hasContent(content.book.id));

        const Expected<std::optional<Book>> installed
            = readStagedContentHeader(staged, content.book.id, true, library);
        QVERIFY(installed);
        QCOMPARE((*installed)->title, QStringLiteral("Staged"));
        QVERIFY(LocalBookStore::hasContent(content.book.id));

        // This replaces the good file with JSON that has no book. It fails as a reading error, so
        // it maps to no BookSyncError case, unlike the wrong id above.
        QVERIFY(writeBytes(staged, "{\"chapters\":[]}"));
        const Expected<std::optional<Book>> broken
            = readStagedContentHeader(staged, content.book.id, false, library);
        QVERIFY(!broken);
        QVERIFY(!bookSyncErrorCase(broken.error()));
    }

    void cachesDroppedOnlyForTheOwner_data()
    {
        QTest::addColumn<QString>("after"); // what happened since the key was taken
        QTest::addColumn<bool>("dropped");
        QTest::newRow("same account and scope") << "" << true;
        QTest::newRow("signed out") << "signed out" << false;
        QTest::newRow("signed in elsewhere") << "other account" << false;
        // The account is still u1, but the sign-in item holds "true" instead of "1", and that does
        // not count as signed in.
        QTest::newRow("sign-in item not 1") << "not 1" << false;
        // Nobody signs in or out here; activating the account storage alone has to be enough to
        // keep the caches from being dropped.
        QTest::newRow("account storage activated") << "activated" << false;
    }
    void cachesDroppedOnlyForTheOwner()
    {
        QFETCH(QString, after);
        QFETCH(bool, dropped);
        LibraryTestRoot root;
        root.signIn(QStringLiteral("u1"));
        // The key is taken before the change, as work started earlier would hold it, so the drop
        // has to compare it with the situation at the time of the call.
        const QString owner = accountSyncOwnerKey(root.storage());
        QCOMPARE(owner, QStringLiteral("folivo.accountSync.owner"));
        if (after == "signed out")
            root.signOut();
        else if (after == "other account")
            root.signIn(QStringLiteral("u2"));
        else if (after == "not 1")
            root.setSignInState(QStringLiteral("u1"), QStringLiteral("true"));
        else if (after == "activated")
            root.activateAccountStorage();

        const QString bookId = QStringLiteral("user-00000000000000b1");
        // A memo entry to be dropped.
        LocalBookStore::processingReadiness(bookId);
        // The spy has to be connected before the drop. The signal is how the drop is observed
        // here; the memo entry itself is not inspected.
        QSignalSpy changed(&LocalBookStore::events(), &LibraryEvents::indexFilesChanged);
        dropBookCachesIfOwner(root.storage(), QStringLiteral("u1"), owner, bookId);
        QCOMPARE(changed.size(), dropped ? 1 : 0);
        if (dropped)
            QCOMPARE(changed.first().first().toString(), bookId);
    }

    void uploadIdentifiersRemembered()
    {
        LibraryTestRoot root;
        root.signIn(QStringLiteral("u1"));
        AccountSyncJournal journal;
        auto coordinator = std::make_unique<AccountSyncCoordinator>(root.storage());
        const QString journalPath = root.homePath() + QStringLiteral("/sync-state.json");
        // The keeper needs a loaded journal and its path before an upload id can be recorded in
        // its state and written to disk.
        QVERIFY(
            coordinator->journalKeeper().loadJournal(journal, journalPath, QStringLiteral("u1")));

        // The returned function is bound to one file key and one account. It is called later with
        // the id the upload was given, and an empty result means that id was recorded.
        const AccountSyncClient::UploadStarted remember = coordinator->bookFiles().recordUploadID(
            QStringLiteral("b1:original"), QStringLiteral("u1"));
        QVERIFY(!runToEnd(remember(QStringLiteral("up-1"))));
        QCOMPARE(coordinator->journalKeeper().state().uploads.value("b1:original"),
                 QStringLiteral("up-1"));
        // Confirmed on disk, not only in memory.
        AccountSyncJournal reader;
        // A second journal object reads the file anew, so it cannot answer from what the first one
        // has in memory.
        const Expected<AccountSyncState> stored = reader.loadState(journalPath);
        QVERIFY(stored);
        QCOMPARE(stored->uploads.value("b1:original"), QStringLiteral("up-1"));

        // Another account signed in: nothing recorded, the upload ends.
        root.signIn(QStringLiteral("u2"));
        // The function was made for u1 and must notice that u2 is signed in when it runs. It
        // reports a cancellation, and the entry keeps up-1 instead of taking up-2.
        const std::optional<AccountSyncFailure> switched
            = runToEnd(remember(QStringLiteral("up-2")));
        QVERIFY(switched && switched->cancelled);
        QCOMPARE(coordinator->journalKeeper().state().uploads.value("b1:original"),
                 QStringLiteral("up-1"));

        // With u1 back, the account check would pass, so the cancellation below can only come from
        // the coordinator being gone.
        root.signIn(QStringLiteral("u1"));
        // The function outlives the coordinator that made it and has to find that out instead of
        // reaching into a destroyed object.
        coordinator.reset();
        const std::optional<AccountSyncFailure> gone = runToEnd(remember(QStringLiteral("up-3")));
        QVERIFY(gone && gone->cancelled);
    }

    void fileWorkLeavesTheCallersThread()
    {
        QThread *const caller = QThread::currentThread();
        auto where = [] { return QThread::currentThread(); };
        // The returned pointer is only compared, not used, since the thread it names may have
        // ended by then.
        QThread *const ran = runToEnd(runDetached(std::move(where)));
        QVERIFY(ran != caller);

        QVERIFY(writeBytes(path("abc"), "abc"));
        const Expected<FileDigest> digest = runToEnd(sha256HexOfFileOffThread(path("abc")));
        // This is the well-known SHA-256 value of "abc" in lower-case hex. A failed digest
        // compares as an empty string, so the test fails here instead of reading a value that is
        // not there.
        QCOMPARE(
            digest ? digest->sha256 : QString(),
            QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // A missing file has to come back as an error through the same asynchronous path, not as
        // the digest of no bytes.
        QVERIFY(!runToEnd(sha256HexOfFileOffThread(path("nothing here"))));
    }
};

QTEST_GUILESS_MAIN(tst_BookFileHelpers)
#include "tst_BookFileHelpers.moc"
