// Covers, content-identity links, snapshots of derived files, and the cached
// book header with the OCR check built on it.

#include "LibraryTestRoot.h"
#include "StoreTestSupport.h"
#include "library/store/BookIdentity.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace folivo;

using namespace StoreTest;

// Drives LocalBookStore through its public calls and then reads the files it left on disk, so that
// what is remembered in memory and what is stored are checked against one another. init() gives a
// test its own LibraryTestRoot, which also supplies the notification centre and the defaults the
// tests use. The order of calls inside a test carries meaning: a lookup is made first to fill the
// store's memory, the file is then changed, and a second lookup shows whether the remembered
// answer was kept or dropped. saveScanned() supplies the books for the header and OCR tests.
class tst_CoversAndHeaders : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;

    QString library() const { return LocalBookStore::libraryDirectory(); }

    // A scanned PDF book with the given number of page texts.
    void saveScanned(const QString &id, int pages)
    {
        QStringList texts;
        // With pages 0 the loop adds nothing and the book is saved with an empty list of page
        // texts, which the first row of ocrPending_data() relies on.
        for (int i = 0; i < pages; ++i)
            texts << QStringLiteral("p");
        BookContentResponse c = pagedContent(id, texts);
        c.book.isScanned = true;
        // A failing QVERIFY returns from this helper and not from the test that called it, so the
        // caller's next lines still run, with the test already marked as failed.
        QVERIFY(LocalBookStore::saveContent(c));
    }

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each test function and, for data-driven tests,
    // around each row, so rows do not share a library root.
    void init() { root = std::make_unique<LibraryTestRoot>(); }
    void cleanup() { root.reset(); }

    // ---- Covers -------------------------------------------------------------------

    void savedCoverIsSeenAndAnnouncedOnTheMainThread()
    {
        const QString id = QStringLiteral("user-00000000000000c1");
        QVERIFY(!LocalBookStore::coverPath(id)); // remembered as absent

        QStringList announced;
        QThread *deliveredOn = nullptr;
        const auto token = root->notifications().addObserver(
            LocalBookStore::coverDidChange, nullptr, [&](const Notification &n) {
                announced << n.object.toString();
                deliveredOn = QThread::currentThread();
            });

        // Saved from a worker thread: the post still arrives on the main thread, later.
        bool saved = false;
        QThread *worker = QThread::create(
            [&] { saved = bool(LocalBookStore::saveCover(QByteArray("\x89PNG-bytes"), id)); });
        worker->start();
        // The wait does two jobs: `saved` is written on the worker and may be read here once that
        // thread has ended, and a QThread must have finished before it is deleted.
        QVERIFY(worker->wait(5000));
        delete worker;
        QVERIFY(saved);
        // The post needs the main event loop, which this macro runs until the list matches or its
        // time is up. The handler sets the thread right after the id on the same thread, so
        // deliveredOn is filled in by the time the comparison passes.
        QTRY_COMPARE(announced, QStringList { id });
        QCOMPARE(deliveredOn, QThread::currentThread());
        // The handler writes to locals of this test through references, so it is taken out while
        // they still exist.
        root->notifications().removeObserver(token);

        QCOMPARE(readFile(LocalBookStore::coverFilePath(id)), QByteArray("\x89PNG-bytes"));
        // The remembered "no cover" was dropped.
        QCOMPARE(LocalBookStore::coverPath(id), LocalBookStore::coverFilePath(id));
    }

    void failedCoverSaveChangesNothing()
    {
        const QString id = QStringLiteral("user-00000000000000c2");
        // A plain file where the covers folder belongs.
        QVERIFY(writeFile(library() + QStringLiteral("/covers"), "not a folder"));
        LocalBookStore::clearDirectoryCache();
        int posts = 0;
        const auto token = root->notifications().addObserver(
            LocalBookStore::coverDidChange, nullptr, [&](const Notification &) { ++posts; });
        QVERIFY(!LocalBookStore::saveCover("png", id));
        // Posts reach observers later, through the main thread. Without draining it first, a count
        // of 0 would also be seen when a post was still on its way.
        QVERIFY(LibraryTestRoot::drainMainThread());
        QCOMPARE(posts, 0);
        root->notifications().removeObserver(token);

        // An id is joined into a file name. Placed below the covers folder, "../escape" would
        // climb one level and end up as escape.png in the library folder, which is the path looked
        // at next.
        QVERIFY(!LocalBookStore::saveCover("png", QStringLiteral("../escape")));
        QVERIFY(!QFileInfo::exists(library() + QStringLiteral("/escape.png")));
    }

    // ---- Content identity links -------------------------------------------------

    void backfillHashes()
    {
        // Sixteen hex digits after "user-" make an id that is itself a content identity, so a hash
        // file would add nothing. The next id has seventeen digits, fails that form and therefore
        // needs a link.
        const QString identity = QStringLiteral("user-0123456789abcdef");
        const QString longer = identity + QStringLiteral("0"); // not an identity
        const QString both = QStringLiteral("user-both");
        const QString orphan = QStringLiteral("user-orphan"); // no original
        const QString foreign = QStringLiteral("builtin-1"); // not a user book

        for (const QString &id : { identity, longer, both, orphan, foreign })
            QVERIFY(LocalBookStore::saveContent(content(id)));
        // Each book gets the originals its case needs: one PDF, one EPUB, both kinds, or none for
        // the orphan. The built-in book has a PDF as well, so a missing hash file there comes from
        // its id and not from a missing original.
        QVERIFY(writeFile(LocalBookStore::pdfPath(identity), "identity pdf"));
        QVERIFY(writeFile(LocalBookStore::epubPath(longer), "longer epub"));
        QVERIFY(writeFile(LocalBookStore::pdfPath(both), "both pdf"));
        QVERIFY(writeFile(LocalBookStore::epubPath(both), "both epub"));
        QVERIFY(writeFile(LocalBookStore::pdfPath(foreign), "foreign pdf"));

        LocalBookStore::backfillHashes();

        QVERIFY(!QFileInfo::exists(LocalBookStore::hashPath(identity)));
        QVERIFY(!QFileInfo::exists(LocalBookStore::hashPath(orphan)));
        QVERIFY(!QFileInfo::exists(LocalBookStore::hashPath(foreign)));
        // The expected value is computed from the same original with userBookId(), so the test
        // fixes which file is hashed and how the result is stored, not the hash itself.
        QCOMPARE(readFile(LocalBookStore::hashPath(longer)),
                 BookIdentity::userBookId(LocalBookStore::epubPath(longer)).value().toUtf8());
        // The PDF is the first original looked for.
        QCOMPARE(readFile(LocalBookStore::hashPath(both)),
                 BookIdentity::userBookId(LocalBookStore::pdfPath(both)).value().toUtf8());
        // Neither the metadata nor the manifest copies were taken for books.
        QVERIFY(!QFileInfo::exists(library() + QStringLiteral("/user-both.meta.hash")));

        // A written hash is not recomputed.
        QVERIFY(writeFile(LocalBookStore::hashPath(both), "user-1111111111111111"));
        LocalBookStore::backfillHashes();
        QCOMPARE(readFile(LocalBookStore::hashPath(both)), QByteArray("user-1111111111111111"));

        // An original that arrives later is linked at the next pass, though
        // the book was checked before.
        QVERIFY(writeFile(LocalBookStore::txtPath(orphan), "orphan text"));
        LocalBookStore::backfillHashes();
        QCOMPARE(readFile(LocalBookStore::hashPath(orphan)),
                 BookIdentity::userBookId(LocalBookStore::txtPath(orphan)).value().toUtf8());
    }

    void contentHash_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("hashFile"); // null: no file
        QTest::addColumn<QString>("expected"); // null: none
        // The file on disk holds a different identity. Getting the id's own value back shows that
        // the id decides and that the file does not override it.
        QTest::newRow("identity, without the disk")
            << "user-00000000000000ab" << QByteArray("user-ffffffffffffffff")
            << "user-00000000000000ab";
        QTest::newRow("linked, trimmed")
            << "user-link" << QByteArray(" user-00000000000000ab\n") << "user-00000000000000ab";
        // Trimming the line end leaves nothing, and an empty result counts as no hash, just like a
        // missing file.
        QTest::newRow("only a line end") << "user-blank" << QByteArray("\n") << QString();
        QTest::newRow("no file") << "user-none" << QByteArray() << QString();
        QTest::newRow("refused id") << "../user-x" << QByteArray() << QString();
    }
    void contentHash()
    {
        QFETCH(QString, id);
        QFETCH(QByteArray, hashFile);
        QFETCH(QString, expected);
        // Null and empty differ here: a null array means that no file is written. The refused id
        // has a null one, so the test does not try to write to a path for it.
        if (!hashFile.isNull())
            QVERIFY(writeFile(LocalBookStore::hashPath(id), hashFile));
        const std::optional<QString> hash = LocalBookStore::contentHash(id);
        if (expected.isNull())
            QVERIFY(!hash);
        else
            QCOMPARE(hash, expected);
    }

    void writtenHashHasNoLineEnd()
    {
        // The hash is the first argument and the book id the second. Both are strings, so swapping
        // them would still compile; the file read back is the one named after the second.
        LocalBookStore::writeHash(QStringLiteral("user-00000000000000ab"),
                                  QStringLiteral("user-w"));
        QCOMPARE(readFile(LocalBookStore::hashPath(QStringLiteral("user-w"))),
                 QByteArray("user-00000000000000ab"));
    }

    // ---- Snapshots --------------------------------------------------------------------

    void restoringASnapshotUndoesARewrite()
    {
        const QString id = QStringLiteral("user-00000000000000e1");
        QVERIFY(LocalBookStore::saveContent(content(id)));
        QVERIFY(LocalBookStore::writeReaderDocument(QStringLiteral("<html/>"), id));
        const QByteArray contentBefore = readFile(LocalBookStore::contentPath(id));
        const QByteArray metaBefore = readFile(LocalBookStore::metaPath(id));

        // Taken after the content and the reader document were saved but before there is a cover,
        // so the snapshot holds files to put back as well as one to remove.
        const LocalBookStore::DerivedFilesSnapshot snapshot
            = LocalBookStore::snapshotDerivedFiles(id);
        // The order of the entries matters to the tests: content comes first and the cover last,
        // and restoreStopsAtTheFirstFailure() changes entries 0 and 1 by position.
        QCOMPARE(snapshot.size(), 4);
        QCOMPARE(snapshot.at(0).path, LocalBookStore::contentPath(id));
        QCOMPARE(snapshot.at(3).path, LocalBookStore::coverFilePath(id));
        QVERIFY(!snapshot.at(3).bytes); // no cover yet

        // The rewrite that fails: new content, a cover, another reader document.
        BookContentResponse changed = content(id);
        changed.book.title = QStringLiteral("Rewritten");
        QVERIFY(LocalBookStore::saveContent(changed));
        QVERIFY(LocalBookStore::saveCover("png", id));
        QVERIFY(LocalBookStore::writeReaderDocument(QStringLiteral("<changed/>"), id));
        // Looked up before the restore, so that an answer left over from this moment would make
        // the coverPath() check after the restore fail.
        QVERIFY(LocalBookStore::coverPath(id));

        // With false as the last argument, entries with bytes are written back and an entry
        // without bytes has its file removed. That is how the new cover disappears while the old
        // content, metadata and reader document return.
        QVERIFY(LocalBookStore::restoreDerivedFiles(snapshot, id, false));
        QCOMPARE(readFile(LocalBookStore::contentPath(id)), contentBefore);
        QCOMPARE(readFile(LocalBookStore::metaPath(id)), metaBefore);
        QCOMPARE(LocalBookStore::readReaderDocument(id), QStringLiteral("<html/>"));
        QVERIFY(!QFileInfo::exists(LocalBookStore::coverFilePath(id)));
        // The cover entry was dropped with it.
        QVERIFY(!LocalBookStore::coverPath(id));

        // With true the saved bytes are not used: the files of all four entries are gone
        // afterwards, including the three that were just restored.
        QVERIFY(LocalBookStore::restoreDerivedFiles(snapshot, id, true));
        for (const LocalBookStore::DerivedFile &file : snapshot)
            QVERIFY2(!QFileInfo::exists(file.path), qPrintable(file.path));
    }

    void restoreStopsAtTheFirstFailure()
    {
        const QString id = QStringLiteral("user-00000000000000e2");
        LocalBookStore::DerivedFilesSnapshot snapshot = LocalBookStore::snapshotDerivedFiles(id);
        // A plain file named "blocker" cannot act as a folder, so writing blocker/x.json below it
        // has to fail.
        QVERIFY(writeFile(library() + QStringLiteral("/blocker"), "file"));
        snapshot[0].path = library() + QStringLiteral("/blocker/x.json"); // cannot be written
        snapshot[0].bytes = QByteArray("{}");
        // This entry needs bytes. Without them a restore that ran on past the failure would leave
        // no metadata file either, and the last check could not tell the two apart.
        snapshot[1].bytes = QByteArray("meta");
        QVERIFY(!LocalBookStore::restoreDerivedFiles(snapshot, id, false));
        // The entry after the failure was not processed.
        QVERIFY(!QFileInfo::exists(LocalBookStore::metaPath(id)));
    }

    // ---- Header ---------------------------------------------------------------------------

    void headerIsRememberedUntilTheContentFileChanges()
    {
        const QString id = QStringLiteral("user-00000000000000f1");
        saveScanned(id, 2);
        const std::optional<LocalBookStore::BookHeader> first = LocalBookStore::readHeader(id);
        QVERIFY(first);
        QCOMPARE(first->format, QStringLiteral("pdf"));
        QVERIFY(first->isScanned);
        QCOMPARE(first->pageCount, 2);

        // Metadata changed behind the store's back is not read while the
        // content file is untouched.
        LocalBookStore::BookMeta meta = *LocalBookStore::loadMeta(id);
        // The number 99 matches neither saved page count. Reading 2 now shows the remembered
        // header, and reading 5 later shows one built from the second save.
        meta.pageCount = 99;
        LocalBookStore::saveMeta(meta);
        QCOMPARE(LocalBookStore::readHeader(id)->pageCount, 2);

        // A rewritten content file gives a fresh header.
        saveScanned(id, 5);
        QCOMPARE(LocalBookStore::readHeader(id)->pageCount, 5);
    }

    void bookWithoutFormatHasNoHeader()
    {
        const QString id = QStringLiteral("user-00000000000000f2");
        // No header is read between this save and the replacement of the metadata. A header
        // remembered from the save would still be given out, because the content file does not
        // change afterwards.
        saveScanned(id, 1);
        // A current metadata file without a format (newer than the content).
        QVERIFY(writeFile(LocalBookStore::metaPath(id),
                          R"({"id":"user-00000000000000f2","title":"T","author":"",)"
                          R"("isScanned":true,"metadataVersion":1})"));
        QVERIFY(!LocalBookStore::readHeader(id));
        // The metadata says the book is scanned, yet without a header there is nothing to base the
        // OCR check on, and the answer is false.
        QVERIFY(!LocalBookStore::isOcrPending(id));
        QVERIFY(!LocalBookStore::readHeader(QStringLiteral("user-missing")));
    }

    void ocrPending_data()
    {
        QTest::addColumn<bool>("scanned");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QVariant>("completed"); // invalid: key absent
        QTest::addColumn<bool>("manifestDone");
        QTest::addColumn<bool>("pending");
        const QVariantList all { 1, 2, 3 };
        // With 0 pages, "every page is done" would hold for an empty list. The row expects such a
        // scanned book to count as pending.
        QTest::newRow("no pages, no manifest") << true << 0 << QVariant() << false << true;
        QTest::newRow("all pages done") << true << 3 << QVariant(all) << false << false;
        QTest::newRow("some pages done")
            << true << 3 << QVariant(QVariantList { 1, 2 }) << false << true;
        // There are three entries for three pages, so counting them would give done. The "2" is
        // text and not a number, and the book stays pending.
        QTest::newRow("a text element")
            << true << 3 << QVariant(QVariantList { 1, QStringLiteral("2"), 3 }) << false << true;
        // No completed pages are stored here. The manifest's own done mark is enough to end the
        // pending state.
        QTest::newRow("manifest says done") << true << 3 << QVariant() << true << false;
        QTest::newRow("not scanned") << false << 3 << QVariant() << false << false;
    }
    void ocrPending()
    {
        QFETCH(bool, scanned);
        QFETCH(int, pages);
        QFETCH(QVariant, completed);
        QFETCH(bool, manifestDone);
        QFETCH(bool, pending);
        const QString id = QStringLiteral("user-00000000000000f3");
        // Starts from an absent key, which the rows with an invalid QVariant depend on: for them
        // nothing is stored below.
        root->defaults().remove(QStringLiteral("folivo.ocr.") + id
                                + QStringLiteral(".completedPages"));
        if (scanned) {
            saveScanned(id, pages);
        } else {
            QVERIFY(LocalBookStore::saveContent(
                pagedContent(id, QStringList(pages, QStringLiteral("long enough page text")))));
        }
        if (completed.isValid())
            QVERIFY(root->defaults().setValue(
                QStringLiteral("folivo.ocr.") + id + QStringLiteral(".completedPages"), completed));
        if (manifestDone) {
            BundleManifest manifest;
            manifest.ocr = BundleManifest::OcrInfo { true, QStringLiteral("cloud"), QString() };
            LocalBookStore::writeManifest(manifest, id);
        }
        QCOMPARE(LocalBookStore::isOcrPending(id), pending);
    }
};

// Runs the tests with a QCoreApplication, which provides the event loop for queued posts without
// needing a display. The moc file is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(tst_CoversAndHeaders)
#include "tst_CoversAndHeaders.moc"
