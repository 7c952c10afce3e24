// Retrieval index files: the write protocol on the one writer (with
// cancellation and concurrent readers), the loader's completeness and
// tearing rules, the dimension check, page repair, the readiness memo,
// the cancellation flags and indexing progress.

#include "LibraryTestRoot.h"
#include "StoreTestSupport.h"
#include "library/store/BookIOActor.h"
#include "library/store/BundleManifest.h"
#include "library/store/LibraryEvents.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "retrieval/RetrieverSessionManager.h"

#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QSemaphore>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/Json.h"
#include <atomic>
#include <cstring>

using namespace folivo;

using namespace StoreTest;
using LocalBookStore::VectorProgressSidecar;

namespace {

// Checks that a book's chunk file, vector file and progress sidecar are read as an index only when
// they belong together. Tests either go through writeIndex(), whose writer calls a step hook
// between files, or put files down by hand with writeFiles() to create states the writer would not
// leave. init() builds a new root on the manual clock and stores one book whose model id fixes the
// file names. Semaphores in the step hook hold a write halfway, so that a second write, a removal
// or a reader can be set against it at a known point.
const QString model = QStringLiteral("bge-en");
// The version writeIndex() records when none is given, as writtenIndexLoadsBack() checks. If the
// store's default changes, this has to follow, or the hand-written "current" sidecars stop being
// current.
const QString current = QStringLiteral("2.0+bge-fp16");
const QString legacy = QStringLiteral("1.x-legacy");

// The text is derived from the uid, so two calls with the same arguments give equal chunks and
// tests can rebuild an expected list instead of keeping a copy.
BookChunk chunk(const QString &uid, qint64 page, const std::optional<QString> &unitUid = {})
{
    BookChunk c;
    c.uid = uid;
    c.page = page;
    c.text = QStringLiteral("text of ") + uid;
    c.unitUid = unitUid;
    return c;
}

// Chunk i gets uid "c" plus i and page i + 1, so chunks(3) is c0 to c2 on pages 1 to 3.
QList<BookChunk> chunks(int n)
{
    QList<BookChunk> list;
    for (int i = 0; i < n; ++i)
        list.append(chunk(QStringLiteral("c%1").arg(i), i + 1));
    return list;
}

// One flat array, row after row, of whole numbers counting up from `base`: vectors(2, 3, 100) is
// 100 to 105. A different base lets a test tell which of two writes its data came from, and
// numbers this small are exact as floats, so comparing with == is sound.
std::vector<float> vectors(int rows, int dimension, float base = 0.0f)
{
    std::vector<float> v;
    for (int i = 0; i < rows * dimension; ++i)
        v.push_back(base + float(i));
    return v;
}

// An empty `completed` is not the same as false: it stands for a sidecar without the flag, where
// the loader falls back on the two counts.
QByteArray sidecarJson(qint64 done, qint64 total, const QString &version,
                       std::optional<bool> completed)
{
    VectorProgressSidecar s;
    s.completedChunks = done;
    s.totalChunks = total;
    s.chunkerVersion = version;
    s.completed = completed;
    return BookIOActor::sidecarBytes(s);
}

// Runs a task to its end on a nested event loop.
template <typename T> T wait(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }
void wait(QCoro::Task<void> &&task) { QCoro::waitFor(std::move(task)); }

} // namespace

class tst_IndexFiles : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;
    // The root is given this clock by address, so the clock has to outlive it. As a member it
    // does: cleanup() drops the root while the test object still exists.
    ManualClock clock;
    const QString id = QStringLiteral("user-00000000000000aa");

    // A stored book whose embedding model is `model`.
    void storeBook(const QString &bookId, bool pdf = false)
    {
        // The PDF variant has three page texts, the bound that page repair checks against. The
        // plain variant has none, and pdfChunkPagesAreRepaired() uses that as its counterexample.
        BookContentResponse c = pdf
            ? pagedContent(
                bookId, { QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three") })
            : content(bookId);
        // The model id becomes part of the three index file names, so it is set before saving and
        // confirmed afterwards; the paths used throughout the tests depend on it.
        c.book.modelId = model;
        QVERIFY(LocalBookStore::saveContent(c));
        QCOMPARE(LocalBookStore::resolveModelId(bookId), model);
    }

    // The three files written by hand, as another writer or an older version would.
    void writeFiles(const QList<BookChunk> &list, const std::vector<float> &values,
                    const std::optional<QByteArray> &sidecar)
    {
        // These writes go straight to disk and not through the index writer, so no step hook runs
        // and the store is not told of them. The bytes come from the writer's own encoders, which
        // keeps the format the same.
        QVERIFY(AtomicFile::write(LocalBookStore::chunksPath(id), BookIOActor::chunkBytes(list)));
        QVERIFY(
            AtomicFile::write(LocalBookStore::vectorsPath(id), BookIOActor::vectorBytes(values)));
        // A sidecar from an earlier write is removed first; otherwise a call without one would
        // pair the new data files with old progress.
        QFile::remove(LocalBookStore::vectorProgressPath(id));
        if (sidecar)
            QVERIFY(AtomicFile::write(LocalBookStore::vectorProgressPath(id), *sidecar));
    }

private Q_SLOTS:
    void init()
    {
        // The root comes before the book, since storing needs a library to store into.
        root = std::make_unique<LibraryTestRoot>(LibraryTestRoot::Options { &clock });
        storeBook(id);
    }
    void cleanup() { root.reset(); }

    // ---- Paths --------------------------------------------------------------------

    void pathsJoinIdAndModel()
    {
        const QString library = LocalBookStore::libraryDirectory();
        QCOMPARE(LocalBookStore::chunksPath(id), library + "/chunks/" + id + "_bge-en.json");
        QCOMPARE(LocalBookStore::vectorsPath(id), library + "/vectors/" + id + "_bge-en.bin");
        QCOMPARE(LocalBookStore::vectorProgressPath(id),
                 library + "/vectors/" + id + "_bge-en.progress.json");
        QCOMPARE(LocalBookStore::chunksPath(id, QStringLiteral("e5")),
                 library + "/chunks/" + id + "_e5.json");
        // Ids that would leave the folder or fake another book's index are refused.
        QVERIFY(LocalBookStore::chunksPath(QStringLiteral("../x")).isEmpty());
        QVERIFY(LocalBookStore::chunksPath(id, QStringLiteral("../../x")).isEmpty());
        // An underscore separates the id from the model in the file name. Were it allowed in a
        // model, book "user-1" with model "a_b" would give the same name as book "user-1_a" with
        // model "b".
        QVERIFY(LocalBookStore::chunksPath(id, QStringLiteral("a_b")).isEmpty());
        // A refused id reads as a book without an index, so callers of these two functions get
        // false or nothing.
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(QStringLiteral("../x")));
        QVERIFY(!LocalBookStore::loadChunksAndVectors(QStringLiteral("../x")));
    }

    // ---- Completeness rules ---------------------------------------------------------

    void completeness_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("sidecar");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<bool>("current");
        QTest::addColumn<bool>("isLegacy");

        using S = std::optional<QByteArray>;
        // Without a sidecar the two data files are still accepted, but the index is treated as
        // legacy because no version is known. A sidecar cut off in the middle of its JSON is
        // handled in the same way.
        QTest::newRow("no sidecar") << S() << true << false << true;
        QTest::newRow("undecodable sidecar") << S("{\"totalChunks\":") << true << false << true;
        QTest::newRow("complete, current")
            << S(sidecarJson(3, 3, current, true)) << true << true << false;
        // If the flag is present it decides alone: 0 of 3 with true loads, while 3 of 3 with false
        // in the next row does not. Counts matter only when the flag is absent.
        QTest::newRow("complete flag wins over counts")
            << S(sidecarJson(0, 3, current, true)) << true << true << false;
        QTest::newRow("not complete though counts agree")
            << S(sidecarJson(3, 3, current, false)) << false << false << false;
        QTest::newRow("no flag, counts agree")
            << S(sidecarJson(3, 3, current, std::nullopt)) << true << true << false;
        QTest::newRow("no flag, counts differ")
            << S(sidecarJson(2, 3, current, std::nullopt)) << false << false << false;
        // Loading and being current are separate questions. A finished index of an older version
        // can still be searched, but it does not count as current.
        QTest::newRow("legacy, complete")
            << S(sidecarJson(3, 3, legacy, true)) << true << false << true;
    }

    void completeness()
    {
        QFETCH(std::optional<QByteArray>, sidecar);
        QFETCH(bool, loads);
        QFETCH(bool, current);
        QFETCH(bool, isLegacy);
        // The data files are sound in every row, 3 chunks with 12 floats, so the sidecar alone
        // decides the outcome.
        writeFiles(chunks(3), vectors(3, 4), sidecar);

        const std::optional<LocalBookStore::ChunksAndVectors> index
            = LocalBookStore::loadChunksAndVectors(id);
        QCOMPARE(bool(index), loads);
        QCOMPARE(LocalBookStore::hasCurrentVectorIndex(id), current);
        QCOMPARE(LocalBookStore::isLegacyVectorIndex(id), isLegacy);
        // The modification time is given for a current index only: the legacy rows load and still
        // have none.
        QCOMPARE(LocalBookStore::vectorIndexModifiedAt(id).has_value(), current);
        if (index) {
            QCOMPARE(index->chunks, chunks(3));
            QCOMPARE(index->dimension, 4);
            QCOMPARE(index->vectors, vectors(3, 4));
        }
    }

    void missingDataFileMeansNoIndex_data()
    {
        QTest::addColumn<bool>("dropChunks");
        QTest::newRow("chunk file missing") << true;
        QTest::newRow("vector file missing") << false;
    }

    void missingDataFileMeansNoIndex()
    {
        QFETCH(bool, dropChunks);
        // The sidecar claims a complete, current index, so the file removed next is the one reason
        // for the refusal.
        writeFiles(chunks(2), vectors(2, 3), sidecarJson(2, 2, current, true));
        QFile::remove(dropChunks ? LocalBookStore::chunksPath(id)
                                 : LocalBookStore::vectorsPath(id));
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(id));
        QVERIFY(!LocalBookStore::loadChunksAndVectors(id));
        QCOMPARE(LocalBookStore::loadVectorIndexChecked(id).failure,
                 LocalBookStore::VectorIndexLoadFailure::Missing);
    }

    void undecodableChunkFile()
    {
        writeFiles(chunks(2), vectors(2, 3), sidecarJson(2, 2, current, true));
        // Valid JSON of the wrong shape: the uid is a number where a string belongs. The file
        // exists, so the failure is Undecodable and not Missing.
        QVERIFY(AtomicFile::write(LocalBookStore::chunksPath(id), "[{\"uid\":1}]"));
        QCOMPARE(LocalBookStore::loadVectorIndexChecked(id).failure,
                 LocalBookStore::VectorIndexLoadFailure::Undecodable);
        QVERIFY(!LocalBookStore::loadChunks(id));
    }

    // ---- Floats and dimensions ----------------------------------------------------------

    void emptyChunkListGivesDefaultDimension()
    {
        // There are 16 floats and 0 chunks, so no row length can be worked out by division. The
        // loader answers with its default of 384 instead.
        writeFiles({}, vectors(2, 8), sidecarJson(0, 0, current, true));
        const auto index = LocalBookStore::loadChunksAndVectors(id);
        QVERIFY(index);
        QCOMPARE(index->dimension, 384);
        QVERIFY(index->chunks.isEmpty());
    }

    void trailingBytesAreIgnored()
    {
        // 10 bytes: two floats, two bytes left over.
        QByteArray bytes = BookIOActor::vectorBytes({ 1.5f, -2.0f });
        // The length is passed so that exactly two bytes are added: 2 × 4 + 2 = 10. Whole floats
        // are counted, 10 / 4 = 2, and with one chunk the dimension becomes 2.
        bytes.append("\x01\x02", 2);
        writeFiles(chunks(1), {}, sidecarJson(1, 1, current, true));
        QVERIFY(AtomicFile::write(LocalBookStore::vectorsPath(id), bytes));
        QCOMPARE(*LocalBookStore::loadVectors(id), (std::vector<float> { 1.5f, -2.0f }));
        const auto index = LocalBookStore::loadChunksAndVectors(id);
        QVERIFY(index);
        QCOMPARE(index->dimension, 2);

        // Fewer than 4 bytes: no floats at all.
        QVERIFY(AtomicFile::write(LocalBookStore::vectorsPath(id), "abc"));
        QVERIFY(!LocalBookStore::loadVectors(id));
    }

    void vectorsOfAnotherShapeAreReported_data()
    {
        QTest::addColumn<int>("chunkCount");
        QTest::addColumn<int>("floatCount");
        QTest::addColumn<qint64>("manifestDim");
        QTest::addColumn<bool>("loads");

        QTest::newRow("whole rows") << 3 << 12 << qint64(0) << true;
        // The dimension is floats divided by chunks and has to come out even: 12 / 3 gives 4
        // above, while 10 / 3 leaves 1 over, so rows would run into each other. In the next row 3
        // floats cannot give 4 chunks even one value.
        QTest::newRow("rows straddle: 10 floats for 3 chunks") << 3 << 10 << qint64(0) << false;
        QTest::newRow("fewer floats than chunks") << 4 << 3 << qint64(0) << false;
        QTest::newRow("whole rows of the manifest's size") << 2 << 8 << qint64(4) << true;
        // The division works, 8 / 2 = 4, but the manifest records another size. Such vectors would
        // fit the chunk list and still not be what the manifest describes, so they are refused.
        QTest::newRow("whole rows, manifest says 768") << 2 << 8 << qint64(768) << false;
    }

    void vectorsOfAnotherShapeAreReported()
    {
        QFETCH(int, chunkCount);
        QFETCH(int, floatCount);
        QFETCH(qint64, manifestDim);
        QFETCH(bool, loads);
        std::vector<float> values(size_t(floatCount), 0.5f);
        writeFiles(chunks(chunkCount), values, sidecarJson(chunkCount, chunkCount, current, true));
        // A manifestDim of 0 means that this test writes no vector entry, and the shape is then
        // judged by the division alone.
        if (manifestDim > 0) {
            BundleManifest manifest;
            manifest.vectors = BundleManifest::VectorInfo { model, manifestDim, 2,
                                                            QStringLiteral("2024-01-01") };
            LocalBookStore::writeManifest(manifest, id);
        }
        const LocalBookStore::VectorIndexLoad load = LocalBookStore::loadVectorIndexChecked(id);
        QCOMPARE(load.index.has_value(), loads);
        if (!loads) {
            QCOMPARE(load.failure, LocalBookStore::VectorIndexLoadFailure::DimensionMismatch);
            QVERIFY(!load.detail.isEmpty());
            QVERIFY(!LocalBookStore::loadChunksAndVectors(id));
        }
    }

    // ---- Page repair --------------------------------------------------------------------

    void pdfChunkPagesAreRepaired()
    {
        const QString pdf = QStringLiteral("user-00000000000000bb");
        storeBook(pdf, true);
        // A page moves when it is exactly one less than the page mark at the end of the unit uid
        // and that mark is a page of the book. Chunk "a" goes from 1 to 2. Chunk "c" is one short
        // as well, 3 against 4, but the book ends at page 3.
        const QList<BookChunk> stored {
            chunk("a", 1, pdf + "-p2"), // one page short of its mark: repaired
            chunk("b", 1, pdf + "-p3"), // two pages short: left alone
            chunk("c", 3, pdf + "-p4"), // page 4 is not a page of the book
            chunk("d", 2, pdf + "-u7"), // not a page mark
            chunk("e", 1), // no unit uid
        };
        const QList<BookChunk> repaired = LocalBookStore::repairPDFChunkPages(stored, pdf);
        QCOMPARE(repaired.size(), stored.size());
        QCOMPARE(repaired[0].page, 2);
        for (int i = 1; i < stored.size(); ++i)
            QCOMPARE(repaired[i], stored[i]);

        // A book without page texts keeps its chunks as they are.
        QCOMPARE(LocalBookStore::repairPDFChunkPages(stored, id), stored);

        // The loader repairs too.
        QVERIFY(
            AtomicFile::write(LocalBookStore::chunksPath(pdf), BookIOActor::chunkBytes(stored)));
        QCOMPARE(LocalBookStore::loadChunks(pdf)->at(0).page, 2);
    }

    // ---- The write protocol -----------------------------------------------------------

    void writtenIndexLoadsBack()
    {
        const Expected<void> saved = wait(LocalBookStore::writeIndex(id, chunks(3), vectors(3, 5)));
        QVERIFY(saved);
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(id));
        const std::optional<VectorProgressSidecar> sidecar = LocalBookStore::readVectorProgress(id);
        QVERIFY(sidecar);
        QCOMPARE(sidecar->completedChunks, 3);
        QCOMPARE(sidecar->totalChunks, 3);
        QCOMPARE(sidecar->chunkerVersion, current); // the default version
        QCOMPARE(sidecar->completed, std::optional<bool>(true));
        const auto index = LocalBookStore::loadChunksAndVectors(id);
        QVERIFY(index);
        QCOMPARE(index->dimension, 5);
        QCOMPARE(index->vectors, vectors(3, 5));
        // Compact JSON, little-endian floats.
        QVERIFY(!readFile(LocalBookStore::vectorProgressPath(id)).contains('\n'));
        float first;
        // Reads the second float, at byte 4. The first is 0.0, whose bytes are the same in either
        // order, so it could not show the byte order. The temporary array lives until the end of
        // this statement, which is long enough for the copy.
        std::memcpy(&first, readFile(LocalBookStore::vectorsPath(id)).constData() + 4, 4);
        QCOMPARE(first, 1.0f);

        // A legacy version is written as given and is loadable but not current.
        QVERIFY(wait(LocalBookStore::writeIndex(id, chunks(1), vectors(1, 2),
                                                { .chunkerVersion = legacy })));
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(id));
        QVERIFY(LocalBookStore::isLegacyVectorIndex(id));
        QVERIFY(LocalBookStore::loadChunksAndVectors(id));
    }

    // A half-written index is never read as complete, even where a complete
    // older index of the same book was on disk.
    void readersNeverSeeAHalfWrittenIndex()
    {
        // A complete index of 2 chunks is put down before the hook is set, so the recorded steps
        // belong to the second write alone and the readers have an old index they could wrongly
        // accept.
        QVERIFY(wait(LocalBookStore::writeIndex(id, chunks(2), vectors(2, 3))));
        QList<BookIOActor::Step> steps;
        QList<bool> loaded, current;
        LocalBookStore::state().indexWriter().setStepHookForTesting([&](BookIOActor::Step step) {
            steps.append(step);
            loaded.append(bool(LocalBookStore::loadChunksAndVectors(id)));
            current.append(LocalBookStore::hasCurrentVectorIndex(id));
        });
        QVERIFY(wait(LocalBookStore::writeIndex(id, chunks(5), vectors(5, 3, 100))));
        QCOMPARE(steps,
                 (QList<BookIOActor::Step> {
                     BookIOActor::Step::SidecarStarted, BookIOActor::Step::ChunksWritten,
                     BookIOActor::Step::VectorsWritten, BookIOActor::Step::SidecarCompleted }));
        // The unfinished sidecar is written first and takes the old index out of use before a data
        // file changes. The finished one comes last, when both data files are in place. Moving
        // either would let a reader pair old chunks with new vectors.
        QCOMPARE(loaded, (QList<bool> { false, false, false, true }));
        QCOMPARE(current, (QList<bool> { false, false, false, true }));
        QCOMPARE(LocalBookStore::loadChunksAndVectors(id)->chunks.size(), 5);
    }

    void cancellation_data()
    {
        QTest::addColumn<int>("cancelAt"); // -1: before the write starts
        QTest::addColumn<bool>("chunksWritten");
        QTest::newRow("before it starts") << -1 << false;
        // Cancelling at this step still leaves a chunk file behind: the write ends at a later
        // check of the token and not at once. What matters is that the sidecar then stays
        // unfinished.
        QTest::newRow("after the first sidecar") << int(BookIOActor::Step::SidecarStarted) << true;
        QTest::newRow("between chunks and vectors")
            << int(BookIOActor::Step::ChunksWritten) << true;
        QTest::newRow("before the final sidecar") << int(BookIOActor::Step::VectorsWritten) << true;
    }

    void cancellation()
    {
        QFETCH(int, cancelAt);
        QFETCH(bool, chunksWritten);
        CancellationToken token;
        // No step has the value -1, so the hook cannot trigger in this row and the token has to be
        // cancelled up front.
        if (cancelAt < 0)
            token.cancel();
        LocalBookStore::state().indexWriter().setStepHookForTesting([&](BookIOActor::Step step) {
            if (int(step) == cancelAt)
                token.cancel();
        });
        const Expected<void> result
            = wait(LocalBookStore::writeIndex(id, chunks(4), vectors(4, 2), { .token = token }));
        QVERIFY(!result);
        QVERIFY(BookIOActor::isCancellation(result.error()));
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(id));
        QVERIFY(!LocalBookStore::loadChunksAndVectors(id));
        QCOMPARE(QFileInfo::exists(LocalBookStore::chunksPath(id)), chunksWritten);
        // What a cancelled write leaves is the starting sidecar, 0 of 4 and completed false. The
        // loader refuses the index on that flag, so the chunk file can stay without being read.
        if (chunksWritten) {
            const auto sidecar = LocalBookStore::readVectorProgress(id);
            QVERIFY(sidecar);
            QCOMPARE(sidecar->completed, std::optional<bool>(false));
            QCOMPARE(sidecar->completedChunks, 0);
            QCOMPARE(sidecar->totalChunks, 4);
        } else {
            QVERIFY(!QFileInfo::exists(LocalBookStore::vectorProgressPath(id)));
        }
    }

    // A second write waits for the write under way, so the two cannot mix
    // their files into an index of mismatched rows read as complete.
    void writesQueueBehindTheWriteUnderWay()
    {
        QVERIFY(wait(LocalBookStore::writeIndex(id, chunks(3), vectors(3, 2, 100))));
        QSemaphore reached, release;
        std::atomic<bool> held = false;
        LocalBookStore::state().indexWriter().setStepHookForTesting([&](BookIOActor::Step step) {
            // The exchange lets the hook stop the first write only. The second write passes the
            // same step later, and with no further release() to wait for it would block there for
            // good.
            if (step == BookIOActor::Step::ChunksWritten && !held.exchange(true)) {
                reached.release();
                release.acquire();
            }
        });
        QCoro::Task<Expected<void>> first
            = LocalBookStore::writeIndex(id, chunks(3), vectors(3, 2));
        // This blocks the main thread until the write reaches the hook, so the write has to make
        // progress on another thread.
        QVERIFY(reached.tryAcquire(1, 5000));
        QCoro::Task<Expected<void>> second
            = LocalBookStore::writeIndex(id, chunks(2), vectors(2, 4, 50));
        // Queued behind the held write, not written beside it.
        QVERIFY(!second.isReady());
        // The complete index written at the start of the test is already out of use here, and the
        // held write has not finished its own, so there is nothing to load.
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(id));
        QVERIFY(!LocalBookStore::loadChunksAndVectors(id));
        release.release();
        QVERIFY(wait(std::move(first)));
        QVERIFY(wait(std::move(second)));
        const auto index = LocalBookStore::loadChunksAndVectors(id);
        QVERIFY(index);
        // The later request decides what is left. Mixing would be hard to notice: the first
        // write's 6 floats divide evenly over the second's 2 chunks, as rows of 3, and the shape
        // check would pass.
        QCOMPARE(index->chunks.size(), 2);
        QCOMPARE(index->vectors, vectors(2, 4, 50));
    }

    // After every write, failed ones too, the retrievers learn of it, unless
    // the library that asked is gone; a library gone before the files were
    // named gets nothing written.
    void aftermathBelongsToTheLibraryThatAsked_data()
    {
        QTest::addColumn<bool>("goneBeforeNaming");
        QTest::addColumn<bool>("goneAfterWrite");
        QTest::addColumn<bool>("writeFails");
        QTest::addColumn<bool>("told");
        QTest::newRow("still there") << false << false << false << true;
        QTest::newRow("still there, the write failed") << false << false << true << true;
        QTest::newRow("gone during the write") << false << true << false << false;
        // The library is gone from the start, so `goneAfterWrite` is true as well: the checks
        // below use it to expect the error, while `goneBeforeNaming` accounts for the missing
        // chunk file.
        QTest::newRow("gone before the files were named") << true << true << false << false;
    }
    void aftermathBelongsToTheLibraryThatAsked()
    {
        QFETCH(bool, goneBeforeNaming);
        QFETCH(bool, goneAfterWrite);
        QFETCH(bool, writeFails);
        QFETCH(bool, told);
        if (writeFails) // a folder where the vector file should be
            QVERIFY(QDir().mkpath(LocalBookStore::vectorsPath(id)));
        // Atomic because the hook sets it during the write while stillCurrent reads it, and the
        // two need not run on the same thread.
        std::atomic<bool> gone = goneBeforeNaming;
        // Set at the last step, when the three files are already written. In the "gone during the
        // write" row the chunk file therefore exists, although the caller gets an error and no
        // signal is sent.
        LocalBookStore::state().indexWriter().setStepHookForTesting([&](BookIOActor::Step step) {
            if (step == BookIOActor::Step::SidecarCompleted && goneAfterWrite)
                gone = true;
        });
        const Error goneError(QStringLiteral("test.library"), 7, QStringLiteral("gone"));
        LocalBookStore::IndexWrite write;
        write.stillCurrent = [&]() -> Expected<void> {
            if (gone)
                return goneError;
            return {};
        };
        QStringList changed;
        // The connection ends when `receiver` is destroyed. It is declared after `changed`, so it
        // goes first and the handler cannot run with a dead list.
        QObject receiver;
        QObject::connect(&LocalBookStore::events(), &LibraryEvents::indexFilesChanged, &receiver,
                         [&](const QString &bookId) { changed.append(bookId); });
        const Expected<void> result
            = wait(LocalBookStore::writeIndex(id, chunks(2), vectors(2, 2), std::move(write)));
        QCOMPARE(changed, told ? QStringList { id } : QStringList {});
        QCOMPARE(bool(result), !writeFails && !goneAfterWrite);
        if (goneAfterWrite)
            QCOMPARE(result.error().domain, goneError.domain);
        QCOMPARE(QFileInfo::exists(LocalBookStore::chunksPath(id)), !goneBeforeNaming);
    }

    // Removed in the middle of a write, the index would come back complete
    // when the write finished: removal waits for it.
    void removalWaitsForTheWriteUnderWay()
    {
        QSemaphore reached, release;
        LocalBookStore::state().indexWriter().setStepHookForTesting([&](BookIOActor::Step step) {
            if (step == BookIOActor::Step::ChunksWritten) {
                reached.release();
                release.acquire();
            }
        });
        QCoro::Task<Expected<void>> write
            = LocalBookStore::writeIndex(id, chunks(2), vectors(2, 2));
        QVERIFY(reached.tryAcquire(1, 5000));
        // Removal blocks while the write is held, and this thread has to release the write, so the
        // removal runs on a pool thread. Called directly here, it would wait forever.
        QFuture<void> removal
            = QtConcurrent::run([this] { LocalBookStore::removeVectorIndex(id); });
        // Started, it waits for the held write instead of removing beside it.
        QTRY_VERIFY(removal.isRunning() || removal.isFinished());
        // The held write has at least its chunk file on disk at this point. A removal that did not
        // wait could already have finished, and the write would then complete its index again.
        QVERIFY(!removal.isFinished());
        // The release has to come before waitForFinished(), which blocks this thread. Neither the
        // held step nor the removal may depend on the main event loop to get through.
        release.release();
        removal.waitForFinished();
        QVERIFY(wait(std::move(write)));
        // All three files are gone after both have ended, which shows that the removal took its
        // turn after the write.
        QVERIFY(!QFileInfo::exists(LocalBookStore::chunksPath(id)));
        QVERIFY(!QFileInfo::exists(LocalBookStore::vectorsPath(id)));
        QVERIFY(!QFileInfo::exists(LocalBookStore::vectorProgressPath(id)));
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(id));
    }

    // A write between the two generation reads makes the load answer nothing.
    void rewriteDuringTheReadIsNotLoaded()
    {
        QVERIFY(wait(LocalBookStore::writeIndex(id, chunks(2), vectors(2, 3))));
        const QString sidecar = LocalBookStore::vectorProgressPath(id);
        const auto before = LocalBookStore::indexGeneration(sidecar);
        QVERIFY(before);
        // The hook runs inside the load, after the files were read and before the generation is
        // looked at again. It writes a sidecar with the same counts and version, so the load has
        // to notice the rewrite itself and not a difference in what the sidecar says.
        LocalBookStore::state().afterIndexRead
            = [&] { QVERIFY(AtomicFile::write(sidecar, sidecarJson(2, 2, current, true))); };
        const auto load = LocalBookStore::loadVectorIndexChecked(id);
        QCOMPARE(load.failure, LocalBookStore::VectorIndexLoadFailure::Rewritten);
        QVERIFY(LocalBookStore::indexGeneration(sidecar) != before);

        // A sidecar that appears during the read counts as a rewrite too.
        QFile::remove(sidecar);
        QCOMPARE(LocalBookStore::loadVectorIndexChecked(id).failure,
                 LocalBookStore::VectorIndexLoadFailure::Rewritten);

        // Cleared before the last load, which would otherwise be interrupted by another rewrite.
        // The hook also refers to `sidecar`, a local of this test.
        LocalBookStore::state().afterIndexRead = {};
        QVERIFY(LocalBookStore::loadChunksAndVectors(id));
    }

    void failedWriteIsReported()
    {
        // A folder where the vector file should be: the write fails.
        QVERIFY(QDir().mkpath(LocalBookStore::vectorsPath(id)));
        const Expected<void> result
            = wait(LocalBookStore::writeIndex(id, chunks(2), vectors(2, 2)));
        QVERIFY(!result);
        QVERIFY(!BookIOActor::isCancellation(result.error()));
        // The starting sidecar was written before the failure and stays unfinished, so whatever
        // else is on disk is not taken for an index.
        QCOMPARE(LocalBookStore::readVectorProgress(id)->completed, std::optional<bool>(false));
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(id));

        // A model id that cannot name files writes nothing anywhere.
        const Expected<void> refused = wait(LocalBookStore::writeIndex(
            id, chunks(1), vectors(1, 2), { .modelId = QStringLiteral("../../escape") }));
        QVERIFY(!refused);
        QVERIFY(!QFileInfo::exists(LocalBookStore::libraryDirectory() + "/../escape.json"));
    }

    void deletionRemovesTheThreeFiles()
    {
        QVERIFY(wait(LocalBookStore::writeIndex(id, chunks(1), vectors(1, 2))));
        wait(LocalBookStore::deleteIndexFiles(id));
        QVERIFY(!QFileInfo::exists(LocalBookStore::chunksPath(id)));
        QVERIFY(!QFileInfo::exists(LocalBookStore::vectorsPath(id)));
        QVERIFY(!QFileInfo::exists(LocalBookStore::vectorProgressPath(id)));
        // Deleting is repeatable: files that are already gone are not an error, so a caller need
        // not look first.
        wait(LocalBookStore::deleteIndexFiles(id)); // nothing left: no harm

        QVERIFY(wait(LocalBookStore::writeIndex(id, chunks(1), vectors(1, 2))));
        LocalBookStore::removeVectorIndex(id);
        QVERIFY(!QFileInfo::exists(LocalBookStore::chunksPath(id)));
        QVERIFY(!QFileInfo::exists(LocalBookStore::vectorProgressPath(id)));
    }

    // ---- Readiness memo --------------------------------------------------------------

    void readinessIsMemoisedForTwoSeconds()
    {
        // A reference to the store's own counter, which goes up when readiness is worked out anew.
        // Comparing with the starting value shows whether an answer came from the memo even when
        // both answers are equal.
        auto &computations = LocalBookStore::state().readinessComputations;
        const int start = computations;
        QCOMPARE(LocalBookStore::processingReadiness(id), (LocalBookStore::ProcessingReadiness {}));
        // Files written behind the store's back: the memo still answers.
        writeFiles(chunks(1), vectors(1, 2), sidecarJson(1, 1, current, true));
        // The entry holds while its age is below 2000 ms: at 1999 the old "not ready" is still
        // given, and one more millisecond makes the store look at the disk again.
        clock.advance(std::chrono::milliseconds(1999));
        QVERIFY(!LocalBookStore::processingReadiness(id).vectorReady);
        QCOMPARE(computations - start, 1);
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(LocalBookStore::processingReadiness(id).vectorReady);
        QCOMPARE(computations - start, 2);

        // A library change naming another book leaves this entry alone...
        QFile::remove(LocalBookStore::vectorsPath(id));
        root->notifications().post(LocalBookStore::libraryDidChange, QStringLiteral("user-other"));
        QVERIFY(LocalBookStore::processingReadiness(id).vectorReady);
        // ...one naming it, or none, drops it.
        root->notifications().post(LocalBookStore::libraryDidChange, id);
        QVERIFY(!LocalBookStore::processingReadiness(id).vectorReady);
        writeFiles(chunks(1), vectors(1, 2), sidecarJson(1, 1, current, true));
        // A post without an object names no book, so the entry is dropped here as well. The clock
        // stands still in this part, which rules out expiry as the reason.
        root->notifications().post(LocalBookStore::libraryDidChange);
        QVERIFY(LocalBookStore::processingReadiness(id).vectorReady);
    }

    void indexWritesDropTheReadinessEntry_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::newRow("successful write") << false;
        QTest::newRow("failed write") << true;
    }

    // Index writes drop the memo and the retriever's session, failed ones too.
    void indexWritesDropTheReadinessEntry()
    {
        QFETCH(bool, failing);
        RetrieverSession session;
        session.bookId = id;
        session.chunks = chunks(1);
        root->services().retrieverSessions.addSession(session);
        // This call checks the start and also fills the memo with "not ready". Without that entry
        // there would be nothing for the write to drop.
        QVERIFY(!LocalBookStore::processingReadiness(id).vectorReady);
        auto &computations = LocalBookStore::state().readinessComputations;
        const int before = computations;
        if (failing)
            QVERIFY(QDir().mkpath(LocalBookStore::chunksPath(id)));
        (void)wait(LocalBookStore::writeIndex(id, chunks(1), vectors(1, 2)));
        QCOMPARE(LocalBookStore::processingReadiness(id).vectorReady, !failing);
        // One new computation in both rows. After a failed write the answer is false before and
        // after, so the counter is what shows that the old entry was dropped.
        QCOMPARE(computations - before, 1);
        // Whatever the outcome, no retriever keeps the old session.
        QVERIFY(!root->services().retrieverSessions.getSession(id));
    }

    // ---- Flags and progress ----------------------------------------------------------

    void userCancelledFlags()
    {
        using LocalBookStore::ProcessingKind;
        QVERIFY(!LocalBookStore::isUserCancelled(ProcessingKind::Vector, id));
        LocalBookStore::setUserCancelled(ProcessingKind::Vector, id, true);
        QVERIFY(LocalBookStore::isUserCancelled(ProcessingKind::Vector, id));
        QVERIFY(!LocalBookStore::isUserCancelled(ProcessingKind::Ocr, id));
        // Flags are stored in the defaults under a key made of the kind and the book id, which is
        // why setting the vector flag does not touch the OCR one.
        QCOMPARE(root->defaults().value("folivo.vector." + id + ".userCancelled"), QVariant(true));
        LocalBookStore::setUserCancelled(ProcessingKind::Ocr, id, true);
        QVERIFY(root->defaults().contains("folivo.ocr." + id + ".userCancelled"));
        LocalBookStore::setUserCancelled(ProcessingKind::Vector, id, false);
        // Turning a flag off removes its key instead of storing false, so an absent key and a
        // cleared flag read alike.
        QVERIFY(!root->defaults().contains("folivo.vector." + id + ".userCancelled"));
        QVERIFY(!LocalBookStore::isUserCancelled(ProcessingKind::Vector, id));
    }

    void indexingProgress()
    {
        QCOMPARE(LocalBookStore::indexingProgress(id), std::nullopt);
        LocalBookStore::setIndexingProgress(id, 0.25);
        QCOMPARE(LocalBookStore::indexingProgress(id), std::optional<double>(0.25));
        LocalBookStore::setIndexingProgress(id, std::nullopt);
        QCOMPARE(LocalBookStore::indexingProgress(id), std::nullopt);
        // A current index reads as done, with or without a fraction.
        QVERIFY(wait(LocalBookStore::writeIndex(id, chunks(1), vectors(1, 2))));
        // The fraction was cleared just above, so this 1.0 comes from the finished index on disk.
        // It also wins over the 0.5 set next: a current index is reported as done whatever
        // fraction is stored.
        QCOMPARE(LocalBookStore::indexingProgress(id), std::optional<double>(1.0));
        LocalBookStore::setIndexingProgress(id, 0.5);
        QCOMPARE(LocalBookStore::indexingProgress(id), std::optional<double>(1.0));
    }
};

// The QCoreApplication set up here gives the wait() helpers the event loop on which they run a
// task to its end.
QTEST_GUILESS_MAIN(tst_IndexFiles)
#include "tst_IndexFiles.moc"
