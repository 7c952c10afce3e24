// A book's retrieval index from the account installed here: checked before
// anything is written, written in the order readers trust, refused when the
// account or the storage scope changed meanwhile; and the local index, the
// manifest's description and the expiry flag read against the account's.

#include "Drain.h"
#include "EventLoopWait.h"
#include "HeldPool.h"
#include "HeldWriter.h"
#include "LibraryTestRoot.h"
#include "RunToEnd.h"
#include "library/store/BookIOActor.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/store/VectorProgressSidecar.h"
#include "platform/Json.h"
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/files/BookFileHelpers.h"
#include "sync/files/VectorIndexFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtEndian>

#include <limits>
#include <optional>

using namespace folivo;

namespace {

// The scan in anIndexWaitingItsTurnIsNotWrittenForAnotherLibrary finds stray index files by names
// that start with this id, so another book's id must not begin with it.
const QString bookId = QStringLiteral("user-00000000000000b1");

// Succeeds only when the whole array was accepted. The parent folder has to exist already, because
// opening a file does not create one.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, just like an empty file. In install() the
// downloaded side holds 3 * 8 * 4 = 96 bytes, so a missing installed file still fails the
// comparison.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The list depends on the count alone, so a test can call this again to get the expected value
// instead of keeping the one it wrote. A count of 2 gives "u0" with number 1 and "u1" with number
// 2.
QList<BookChunk> chunkList(int count)
{
    QList<BookChunk> chunks;
    for (int i = 0; i < count; ++i)
        chunks.append({ QStringLiteral("u%1").arg(i),
                        i + 1,
                        QStringLiteral("Passage %1").arg(i),
                        {},
                        {},
                        {} });
    return chunks;
}

// Values are stored as four-byte little-endian floats whatever the host's byte order. They run
// through i % 97 / 97, so they stay finite and within 0 to just under 1: value 1 is 1/97, and
// value 97 is 0 again.
QByteArray vectorBytes(qint64 values)
{
    // The buffer may start uninitialized because the loop below fills all four bytes of each
    // value.
    QByteArray bytes(values * 4, Qt::Uninitialized);
    for (qint64 i = 0; i < values; ++i)
        qToLittleEndian<float>(float(i % 97) / 97.0f, bytes.data() + i * 4);
    return bytes;
}

// Leaving `failed` out keeps the flag unset in the manifest, which manifestDescription tells apart
// from an explicit false.
void writeVectorManifest(const QString &model, qint64 dim, qint64 chunkerVersion,
                         std::optional<bool> failed = std::nullopt)
{
    BundleManifest manifest;
    manifest.vectors = BundleManifest::VectorInfo { model, dim, chunkerVersion,
                                                    QStringLiteral("2026-01-01T00:00:00Z") };
    manifest.failed = failed;
    LocalBookStore::writeManifest(manifest, bookId);
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, so each row gets its own library root
// and coordinator. The download folder belongs to the test object and outlives them, so its two
// files are overwritten from row to row.
class tst_VectorIndexFiles : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;
    std::unique_ptr<AccountSyncCoordinator> coordinator;
    QTemporaryDir downloads;

    // Downloaded files of `chunks` chunks and `dim` values each.
    QPair<QString, QString> downloaded(int chunks, qint64 dim, qint64 extraBytes = 0,
                                       bool nan = false)
    {
        // The names are fixed, so a second call replaces the files of the first, and paths
        // returned earlier then lead to the new contents.
        const QString chunksFile = downloads.filePath("chunks.json");
        const QString vectorsFile = downloads.filePath("vectors.bin");
        writeBytes(chunksFile, Json::toBytes(chunkList(chunks)));
        // The size follows from the shape: 3 chunks of 8 values make 24 floats, or 96 bytes.
        QByteArray vectors = vectorBytes(chunks * dim);
        // Byte offset 4 is the second value, so the files need at least two values. The length
        // stays right, which leaves the value itself as the only defect.
        if (nan)
            qToLittleEndian<float>(std::numeric_limits<float>::quiet_NaN(), vectors.data() + 4);
        // With 2 chunks of 4 values, one extra byte makes 33 instead of 32, a length no whole
        // number of floats can have. Zero appends nothing.
        vectors.append(QByteArray(extraBytes, '\0'));
        writeBytes(vectorsFile, vectors);
        return { chunksFile, vectorsFile };
    }

private Q_SLOTS:
    void init()
    {
        // The order matters: the coordinator is built on the root's storage, and the tests install
        // on behalf of "u1", who has to be signed in by then.
        root = std::make_unique<LibraryTestRoot>();
        root->signIn(QStringLiteral("u1"));
        coordinator = std::make_unique<AccountSyncCoordinator>(root->storage());
    }
    void cleanup()
    {
        // The coordinator was given the root's storage, so it has to go before the root that owns
        // it.
        coordinator.reset();
        root.reset();
    }

    // `profile` is the text the progress sidecar is expected to hold for the numeric chunker
    // version. Versions 2 and 3 share one text, while version 1 gets a legacy text and an index
    // that does not count as current.
    void install_data()
    {
        QTest::addColumn<qint64>("chunkerVersion");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<bool>("current");
        QTest::newRow("chunker 1") << qint64(1) << "1.x-legacy" << false;
        QTest::newRow("chunker 2") << qint64(2) << "2.0+bge-fp16" << true;
        QTest::newRow("chunker 3") << qint64(3) << "2.0+bge-fp16" << true;
    }
    void install()
    {
        QFETCH(qint64, chunkerVersion);
        QFETCH(QString, profile);
        QFETCH(bool, current);
        writeVectorManifest(QStringLiteral("bge"), 8, chunkerVersion);
        const auto [chunksFile, vectorsFile] = downloaded(3, 8);
        // The fields are model, dimension, chunker version and chunk count. They agree with both
        // the manifest and the downloaded files here; the refusal tests break that agreement or
        // the limits.
        const AccountSyncVectorInfo info { QStringLiteral("bge"), 8, chunkerVersion, 3 };
        const Expected<void> result = runToEnd(coordinator->bookFiles().installIndexFiles(
            bookId, QStringLiteral("u1"), chunksFile, vectorsFile, info, CancellationToken()));
        // The error is read only from a failed result, since a successful one holds none.
        QVERIFY2(result, result ? "" : qPrintable(result.error().toString()));

        const std::optional<LocalBookStore::VectorProgressSidecar> sidecar
            = LocalBookStore::readVectorProgress(bookId);
        QVERIFY(sidecar);
        QCOMPARE(sidecar->chunkerVersion, profile);
        QCOMPARE(sidecar->completedChunks, qint64(3));
        QCOMPARE(sidecar->totalChunks, qint64(3));
        QCOMPARE(sidecar->completed, std::optional<bool>(true));
        // Complete and current are separate questions: the chunker 1 row has a completed sidecar
        // with 3 of 3 chunks, yet its index is not current.
        QCOMPARE(LocalBookStore::hasCurrentVectorIndex(bookId), current);
        QCOMPARE(readBytes(LocalBookStore::vectorsPath(bookId, QStringLiteral("bge"))),
                 readBytes(vectorsFile));
        QCOMPARE(LocalBookStore::loadChunks(bookId), std::optional(chunkList(3)));
    }

    void refusedBeforeWriting_data()
    {
        QTest::addColumn<QString>("defect");
        QTest::addColumn<bool>("cancellation"); // else the check's own error
        QTest::newRow("dim 8193") << "dim 8193" << false;
        QTest::newRow("a NaN") << "nan" << false;
        QTest::newRow("vectors one byte too long") << "long" << false;
        QTest::newRow("a model id that cannot name a file") << "model" << false;
        QTest::newRow("signed out before it starts") << "signed out" << true;
        QTest::newRow("another account signs in during the check") << "switch" << true;
        QTest::newRow("account storage activated during the check") << "activate" << true;
        QTest::newRow("cancelled during the check") << "cancel" << true;
    }
    // Each row brings in one defect or one change of circumstances, then expects a failure of the
    // right kind and no files in the index folders. Changes meant to happen during the check are
    // made while the pool is held, so the outcome does not depend on timing.
    void refusedBeforeWriting()
    {
        QFETCH(QString, defect);
        QFETCH(bool, cancellation);
        writeVectorManifest(QStringLiteral("bge"), 4, 2);
        // The files are built with the same dimension as the description, so 8193 is refused for
        // its size and not for a mismatch. localIndex installs 8192 successfully, which fixes the
        // limit between the two.
        const qint64 dim = defect == "dim 8193" ? 8193 : 4;
        const auto [chunksFile, vectorsFile]
            = downloaded(2, dim, defect == "long" ? 1 : 0, defect == "nan");
        const QString model = defect == "model" ? QStringLiteral("../bge") : QStringLiteral("bge");
        // Taken before the account or storage changes, because activation makes libraryDirectory()
        // name another folder. The check at the end looks at the folder that was in use when the
        // install was asked for.
        const QString folder = LocalBookStore::libraryDirectory();
        if (defect == "signed out")
            root->signOut();

        CancellationToken cancel;
        // The check runs on the thread pool, held until these have happened:
        // a quick pool could otherwise finish it before the first suspension.
        std::optional<HeldPool> held;
        held.emplace();
        QVERIFY(held->isHolding());
        // A QCoro task starts running as soon as it is called and goes on to its first suspension.
        // The install therefore begins under the old account, and the changes below reach it
        // midway.
        QCoro::Task<Expected<void>> task = coordinator->bookFiles().installIndexFiles(
            bookId, QStringLiteral("u1"), chunksFile, vectorsFile,
            AccountSyncVectorInfo { model, dim, 2, 2 }, cancel);
        if (defect == "switch")
            root->signIn(QStringLiteral("u2"));
        else if (defect == "activate")
            root->activateAccountStorage();
        else if (defect == "cancel")
            cancel.cancel();
        // The pool is let go only after the change is made, and before runToEnd, which would
        // otherwise wait for a check that cannot start.
        QVERIFY(held->release());
        const Expected<void> result = runToEnd(std::move(task));
        QVERIFY(!result);
        QCOMPARE(AccountSyncCoordinator::isCancellation(result.error()), cancellation);
        // A folder that does not exist also lists as empty, so this holds whether the install
        // never created the folders or left them without files.
        for (const char *sub : { "chunks", "vectors" })
            QCOMPARE(QDir(folder + QLatin1Char('/') + QLatin1String(sub)).entryList(QDir::Files),
                     QStringList());
    }

    // The install fails at the vector file, after the sidecar has been written as incomplete. That
    // first sidecar, with 0 of 2 chunks, must be what remains, so that readers do not take the
    // partial index for a finished one.
    void aFailedVectorWriteLeavesTheIndexIncomplete()
    {
        writeVectorManifest(QStringLiteral("bge"), 4, 2);
        const auto [chunksFile, vectorsFile] = downloaded(2, 4);
        // A folder where the vector file goes: its replacement cannot land.
        QVERIFY(QDir().mkpath(LocalBookStore::vectorsPath(bookId, QStringLiteral("bge"))));
        const Expected<void> result = runToEnd(coordinator->bookFiles().installIndexFiles(
            bookId, QStringLiteral("u1"), chunksFile, vectorsFile,
            AccountSyncVectorInfo { QStringLiteral("bge"), 4, 2, 2 }, CancellationToken()));
        QVERIFY(!result);
        QVERIFY(!AccountSyncCoordinator::isCancellation(result.error()));
        const std::optional<LocalBookStore::VectorProgressSidecar> sidecar
            = LocalBookStore::readVectorProgress(bookId);
        QVERIFY(sidecar);
        QCOMPARE(sidecar->completedChunks, qint64(0));
        QCOMPARE(sidecar->totalChunks, qint64(2));
        QCOMPARE(sidecar->completed, std::optional<bool>(false));
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(bookId));
    }

    // A cancellation that reaches the writer between its writes reads as the
    // engine's cancellation, and the index is left marked incomplete.
    void cancelledWhileWritingReadsAsCancelled()
    {
        writeVectorManifest(QStringLiteral("bge"), 4, 2);
        const auto [chunksFile, vectorsFile] = downloaded(2, 4);
        CancellationToken cancel;
        BookIOActor &writer = LocalBookStore::state().indexWriter();
        // The hook trips the token once the chunks are on disk and before the vectors, a moment a
        // cancellation from outside could not hit reliably. It holds `cancel` by reference, so it
        // must not outlive this test.
        writer.setStepHookForTesting([&cancel](BookIOActor::Step step) {
            if (step == BookIOActor::Step::ChunksWritten)
                cancel.cancel();
        });
        const Expected<void> result = runToEnd(coordinator->bookFiles().installIndexFiles(
            bookId, QStringLiteral("u1"), chunksFile, vectorsFile,
            AccountSyncVectorInfo { QStringLiteral("bge"), 4, 2, 2 }, cancel));
        // Cleared before the first check, because a failing QVERIFY returns at once and would
        // leave the shared writer with a hook into a dead local.
        writer.setStepHookForTesting({});
        QVERIFY(!result);
        QVERIFY(AccountSyncCoordinator::isCancellation(result.error()));
        const std::optional<LocalBookStore::VectorProgressSidecar> sidecar
            = LocalBookStore::readVectorProgress(bookId);
        QVERIFY(sidecar);
        QCOMPARE(sidecar->completed, std::optional<bool>(false));
    }

    // The checks passed and the index waits its turn at the index writer
    // (busy with another book's) when the library stops being the one of
    // the account that asked: signed out, another person signed in, or the
    // library moved to the account's folder. Nothing of the index is
    // written, in the folder left or the one in use, and the install reads
    // as cancelled. Named before its turn, the index went into the folder
    // the library had left.
    void anIndexWaitingItsTurnIsNotWrittenForAnotherLibrary_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("signed out") << "signed out";
        QTest::newRow("another account signs in") << "switch";
        QTest::newRow("account storage activated") << "activate";
    }
    void anIndexWaitingItsTurnIsNotWrittenForAnotherLibrary()
    {
        QFETCH(QString, change);
        writeVectorManifest(QStringLiteral("bge"), 4, 2);
        const auto [chunksFile, vectorsFile] = downloaded(2, 4);

        BusyIndexWriter busy(LocalBookStore::state().indexWriter(), downloads.path());
        // The install may start only once the other book's write really occupies the writer;
        // otherwise it could go first and finish before the library changes.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(busy.hold.isHeld(), 20000);

        QCoro::Task<Expected<void>> task = coordinator->bookFiles().installIndexFiles(
            bookId, QStringLiteral("u1"), chunksFile, vectorsFile,
            AccountSyncVectorInfo { QStringLiteral("bge"), 4, 2, 2 }, CancellationToken());
        // The check ends on the pool and hands the write to the writer in
        // the main thread's next turn.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(20000));
        QVERIFY(Drain::events(QCoreApplication::instance(), 3));
        // Shows that the install is still queued. Had it already failed or finished, the change
        // below would come too late to test anything.
        QVERIFY(!task.isReady());

        if (change == "signed out")
            root->signOut();
        else if (change == "switch")
            root->signIn(QStringLiteral("u2"));
        else
            root->activateAccountStorage();
        // Frees the writer only now, so the waiting install gets its turn when the library is
        // already another one.
        QVERIFY(busy.finish());
        const Expected<void> result = runToEnd(std::move(task));
        QVERIFY(!result);
        QVERIFY(AccountSyncCoordinator::isCancellation(result.error()));
        // The search starts at the home folder so that it covers both the library left behind and
        // the one now in use, hidden files included.
        QDirIterator it(root->homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Both conditions are needed: the manifest written above belongs to this book but is
            // not part of its index, and the writer was kept busy with another book's index.
            QVERIFY2(!(QFileInfo(path).fileName().startsWith(bookId)
                       && (path.contains("/chunks/") || path.contains("/vectors/"))),
                     qPrintable(path));
        }
    }

    // The first row repeats the installed description; each other row changes a single field of
    // it, so a wrong match points to that field. Dimensions 0 and 8193 and a chunk count of 0 are
    // also values no valid index has.
    void localIndex_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<qint64>("dim");
        QTest::addColumn<qint64>("chunkCount");
        QTest::addColumn<bool>("matches");
        QTest::newRow("the installed description, dim 8192")
            << "bge" << qint64(8192) << qint64(2) << true;
        QTest::newRow("dim 0") << "bge" << qint64(0) << qint64(2) << false;
        QTest::newRow("dim 8193") << "bge" << qint64(8193) << qint64(2) << false;
        QTest::newRow("chunk count 0") << "bge" << qint64(8192) << qint64(0) << false;
        QTest::newRow("another chunk count") << "bge" << qint64(8192) << qint64(3) << false;
        QTest::newRow("another dimension") << "bge" << qint64(4096) << qint64(2) << false;
        QTest::newRow("another model") << "minilm" << qint64(8192) << qint64(2) << false;
    }
    void localIndex()
    {
        QFETCH(QString, model);
        QFETCH(qint64, dim);
        QFETCH(qint64, chunkCount);
        QFETCH(bool, matches);
        writeVectorManifest(QStringLiteral("bge"), 8192, 2);
        const auto [chunksFile, vectorsFile] = downloaded(2, 8192);
        const AccountSyncVectorInfo installed { QStringLiteral("bge"), 8192, 2, 2 };
        QVERIFY(runToEnd(coordinator->bookFiles().installIndexFiles(
            bookId, QStringLiteral("u1"), chunksFile, vectorsFile, installed,
            CancellationToken())));
        // The chunker version stays at 2 in all rows, so a mismatch can come only from the model,
        // the dimension or the chunk count.
        const AccountSyncVectorInfo asked { model, dim, 2, chunkCount };
        QCOMPARE(runToEnd(coordinator->bookFiles().localIndexMatches(bookId, asked)), matches);
    }

    // The manifest describes vectors with exactly the values asked for, but nothing was installed.
    // A description alone must not pass for an index on disk.
    void noLocalIndexNoMatch()
    {
        writeVectorManifest(QStringLiteral("bge"), 8, 2);
        QVERIFY(!runToEnd(coordinator->bookFiles().localIndexMatches(
            bookId, AccountSyncVectorInfo { QStringLiteral("bge"), 8, 2, 2 })));
    }

    void manifestDescription_data()
    {
        QTest::addColumn<QString>("manifest"); // "none", "no vectors", or the failed flag
        QTest::addColumn<qint64>("dim");
        QTest::addColumn<bool>("described");
        QTest::newRow("failed absent") << "absent" << qint64(384) << true;
        QTest::newRow("failed false") << "false" << qint64(384) << true;
        QTest::newRow("failed true") << "true" << qint64(384) << false;
        QTest::newRow("another dimension") << "absent" << qint64(768) << false;
        QTest::newRow("no vectors") << "no vectors" << qint64(384) << false;
        QTest::newRow("no manifest") << "none" << qint64(384) << false;
    }
    void manifestDescription()
    {
        QFETCH(QString, manifest);
        QFETCH(qint64, dim);
        QFETCH(bool, described);
        // "none" enters neither branch, so the book has no manifest at all, which differs from a
        // manifest whose vectors are unset.
        if (manifest == "no vectors") {
            BundleManifest bare;
            bare.title = QStringLiteral("T");
            LocalBookStore::writeManifest(bare, bookId);
        } else if (manifest != "none") {
            writeVectorManifest(QStringLiteral("bge"), 384, 3,
                                manifest == "absent" ? std::nullopt
                                                     : std::optional<bool>(manifest == "true"));
        }
        // The manifest records no chunk count, so the caller supplies it: 12 goes in here and
        // comes back as the last field of the description. The chunker version 3 is read from the
        // manifest.
        const std::optional<AccountSyncVectorInfo> info = loadBundleManifest(bookId, dim, 12);
        QCOMPARE(info.has_value(), described);
        if (info)
            QCOMPARE(*info, (AccountSyncVectorInfo { QStringLiteral("bge"), 384, 3, 12 }));
    }

    // The rows show that the type of the value decides: text counts as expired even when empty and
    // is not checked as a date, while null and numbers do not count.
    void cloudFilesExpired_data()
    {
        QTest::addColumn<bool>("entity");
        QTest::addColumn<JSONValue>("payload");
        QTest::addColumn<bool>("expired");
        const auto with = [](const JSONValue &value) {
            return JSONValue(
                JSONValue::Object { { QStringLiteral("cloudFilesExpiredAt"), value } });
        };
        QTest::newRow("no entity") << false << JSONValue() << false;
        QTest::newRow("payload not an object") << true << JSONValue("expired") << false;
        QTest::newRow("no key") << true << JSONValue(JSONValue::Object {}) << false;
        QTest::newRow("null") << true << with(JSONValue()) << false;
        QTest::newRow("a number") << true << with(JSONValue(1.0)) << false;
        QTest::newRow("an empty text") << true << with(JSONValue("")) << true;
        QTest::newRow("a date") << true << with(JSONValue("2026-01-01T00:00:00Z")) << true;
    }
    void cloudFilesExpired()
    {
        QFETCH(bool, entity);
        QFETCH(JSONValue, payload);
        QFETCH(bool, expired);
        // Stays empty in the "no entity" row, which stands for a book the account does not have;
        // the payload column is then ignored.
        std::optional<AccountSyncEntity> book;
        if (entity) {
            book.emplace();
            book->kind = QStringLiteral("book");
            book->id = bookId;
            book->payload = payload;
        }
        QCOMPARE(isCloudFilesExpired(book), expired);
    }
};

// Provides a QCoreApplication without a GUI, enough for the event loop that the tasks and
// Drain::events need. The moc include after it is required because the Q_OBJECT class is defined
// in this source file.
QTEST_GUILESS_MAIN(tst_VectorIndexFiles)
#include "tst_VectorIndexFiles.moc"
