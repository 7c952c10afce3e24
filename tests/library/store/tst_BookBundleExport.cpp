// A library book written out as a backup package and read back.

#include "LibraryTestRoot.h"
#include "RunToEnd.h"
#include "StoreTestSupport.h"
#include "import/LocalEpubImporter.h"
#include "library/store/BackupProgress.h"
#include "library/store/BookBundleManager.h"
#include "library/store/BookFiles.h"
#include "library/store/BookSyncError.h"
#include "library/store/Bookmarks.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "library/store/SimplePacker.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "platform/ManualClock.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace folivo;
using namespace folivo::StoreTest;

// Drives a book through export, validation and unpacking, then compares the unpacked entries with
// what the store held. Each case, and each data row, gets a new library root, clock and pair of
// temporary folders from init(), so ids and file names can be reused between cases. Success cases
// mostly go through exportAndUnpack(); cases about errors or the working folder call exportBook()
// directly.
class tst_BookBundleExport : public QObject
{
    Q_OBJECT
    const QDateTime start = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    // The root is given a raw pointer to this clock, so the clock has to be created before it and
    // destroyed after it.
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<LibraryTestRoot> root;
    // The system's temporary folder while a case runs, to see what the
    // export leaves there.
    std::unique_ptr<QTemporaryDir> temp;
    // Holds the package and its unpacked files. It is separate from the watched temporary folder,
    // so the test's own output doesn't show up in leftInTemp().
    std::unique_ptr<QTemporaryDir> out;
    QByteArray savedTmpDir;

    // Builds the settings key for one progress field, such as "folivo.progress.<id>.pct", and
    // passes it through the root's storage so that it carries the scope of this test's library.
    QString progressKey(const QString &id, const QString &field) const
    {
        return root->storage().scopedDefaultsKey(QStringLiteral("folivo.progress.") + id
                                                 + QLatin1Char('.') + field);
    }

    // Hidden entries are listed as well, so a leftover dot file also makes the emptiness checks
    // fail.
    QStringList leftInTemp() const
    {
        return QDir(temp->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Returns the outcome instead of asserting on it, so the failure cases can inspect the error's
    // domain and code.
    Expected<void> exportBook(const QString &id, const QString &destination)
    {
        return runToEnd(BookBundleManager::exportBackup(id, destination));
    }

    // Exports and unpacks the book; empty when either fails.
    SimplePacker::UnpackedFiles exportAndUnpack(const QString &id)
    {
        // Both names are fixed inside the output folder, which suits one call per case.
        const QString package = out->filePath("book.folivo");
        const Expected<void> exported = exportBook(id, package);
        if (!exported) {
            qWarning() << exported.error();
            return {};
        }
        if (!SimplePacker::isValidPackage(package))
            return {};
        const Expected<SimplePacker::UnpackedFiles> unpacked
            = SimplePacker::unpack(package, out->filePath("unpacked"));
        // The map goes from entry name to the path of the unpacked file. An empty map makes the
        // callers' key comparison fail, so a broken export can't pass unnoticed.
        return unpacked ? *unpacked : SimplePacker::UnpackedFiles();
    }

    // A missing entry yields an empty path, hence empty bytes; a parse error comes back as an
    // empty optional, which callers check before reading fields.
    static std::optional<BundleManifest> manifestOf(const SimplePacker::UnpackedFiles &files)
    {
        return Json::fromBytes<BundleManifest>(readFile(files.value("manifest.json"))).toOptional();
    }

private Q_SLOTS:
    void init()
    {
        savedTmpDir = qgetenv("TMPDIR");
        temp = std::make_unique<QTemporaryDir>();
        out = std::make_unique<QTemporaryDir>();
        QVERIFY(temp->isValid() && out->isValid());
        clock = std::make_unique<ManualClock>(start);
        LibraryTestRoot::Options options;
        options.clock = clock.get();
        // The root is built before TMPDIR is redirected, so temporary files made while
        // constructing it don't land in the folder that leftInTemp() watches.
        root = std::make_unique<LibraryTestRoot>(options);
        // Qt takes its temporary path from TMPDIR on Unix, so from here on temporary files of the
        // export become visible to the case.
        qputenv("TMPDIR", QFile::encodeName(temp->path()));
    }
    void cleanup()
    {
        // The variable is restored before the folder it points to is deleted. After that the root
        // goes before the clock it points to.
        qputenv("TMPDIR", savedTmpDir);
        root.reset();
        clock.reset();
        out.reset();
        temp.reset();
    }

    // Gives one imported book a bookmark, a reading position and a vector index, then checks that
    // each reaches the package unchanged.
    void importedBookWithEverything()
    {
        const Expected<BookContentResponse> imported = LocalEpubImporter::importEpub(
            QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern.epub"),
            QStringLiteral("lantern.epub"));
        QVERIFY(imported);
        const QString id = imported->book.id;
        // Dated a day before the test clock, so the comparison further down would fail if the
        // export stamped bookmarks with the current time.
        const BookmarkEntry mark { "epubcfi(/6/4)", "The lamp", start.addDays(-1) };
        (void)Bookmarks::add(mark, id);
        Defaults &defaults = root->defaults();
        defaults.setValue(progressKey(id, "unitUid"), id + "-u3");
        defaults.setValue(progressKey(id, "pct"), 0.25);
        // Ninety seconds before the clock's 05:06:07, that is 05:04:37, so a stored date can be
        // told from one taken during the export.
        defaults.setValue(progressKey(id, "updatedAt"), start.addSecs(-90));
        const QList<BookChunk> chunks { { id + "-u0001", 1, "One lamp.", {}, {}, {} },
                                        { id + "-u0002", 2, "Two lamps.", {}, {}, {} } };
        // Six floats for two chunks make three values per chunk, the dimension expected in the
        // manifest. Negative, zero and fractional values would expose a wrong byte order or
        // offset.
        const std::vector<float> vectors { 0.5f, -1.25f, 3.0f, 1e-3f, 0.0f, -7.5f };
        QVERIFY(runToEnd(LocalBookStore::writeIndex(id, chunks, vectors)));
        // Checked before exporting, so a problem with the index is reported here and not as a
        // missing package entry.
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(id));

        const SimplePacker::UnpackedFiles files = exportAndUnpack(id);
        QStringList expected { "bookmarks.json",
                               "book.epub",
                               "chunks.json",
                               "content.json",
                               "manifest.json",
                               "progress.json",
                               "vectors_384d_e5-small.bin" };
        // Whether the imported book has a cover is left to the store; the entry is expected
        // exactly when the store reports a cover path, and then with the same bytes.
        if (LocalBookStore::coverPath(id)) {
            expected.append("cover.png");
            QCOMPARE(readFile(files.value("cover.png")), readFile(*LocalBookStore::coverPath(id)));
        }
        // QMap returns its keys in ascending order, so the expected names need sorting once
        // "cover.png" has been appended at the end.
        expected.sort();
        QCOMPARE(files.keys(), expected);
        QVERIFY(leftInTemp().isEmpty());

        QCOMPARE(readFile(files.value("book.epub")), readFile(LocalBookStore::epubPath(id)));
        const auto content
            = Json::fromBytes<BookContentResponse>(readFile(files.value("content.json")));
        QVERIFY(content);
        QCOMPARE(content->book.id, id);
        QCOMPARE(content->units.size(), imported->units.size());

        const std::optional<BundleManifest> manifest = manifestOf(files);
        QVERIFY(manifest);
        QCOMPARE(manifest->formatVersion, std::optional<qint64>(2));
        QCOMPARE(manifest->bookId.value_or(QString()), id);
        // The OCR record is expected even for an EPUB, but not marked as done. Its time is the
        // fixed clock's, which makes an exact string comparison possible.
        QVERIFY(manifest->ocr);
        QVERIFY(!manifest->ocr->done);
        QCOMPARE(manifest->ocr->engine, "vision");
        QCOMPARE(manifest->ocr->updatedAt, "2026-03-04T05:06:07Z");
        QVERIFY(manifest->vectors);
        QCOMPARE(manifest->vectors->modelId, LocalBookStore::resolveModelId(id));
        // The value follows the data, 6 floats / 2 chunks = 3, and not the "384d" in the entry's
        // name.
        QCOMPARE(manifest->vectors->dim, qint64(3));
        QCOMPARE(manifest->vectors->chunkerVersion, qint64(2));
        QCOMPARE(manifest->title.value_or(QString()), imported->book.title);
        QCOMPARE(manifest->format.value_or(QString()), "epub");
        QCOMPARE(manifest->author, std::optional<QString>(imported->book.author));
        QCOMPARE(manifest->fileName.value_or(QString()), "lantern.epub");
        QCOMPARE(manifest->bodyFileName.value_or(QString()), "book.epub");
        QVERIFY(!manifest->processing && !manifest->failed);

        const auto packedChunks
            = Json::fromBytes<QList<BookChunk>>(readFile(files.value("chunks.json")));
        QVERIFY(packedChunks);
        QCOMPARE(*packedChunks, chunks);
        const QByteArray packedVectors = readFile(files.value("vectors_384d_e5-small.bin"));
        // Four bytes per float and nothing else: 6 * 4 = 24 bytes, so a header or padding would
        // fail here.
        QCOMPARE(packedVectors.size(), qsizetype(vectors.size() * 4));
        // Float i starts at byte 4 * i, the last one at byte 20. Reading as little-endian keeps
        // the check independent of the host's byte order.
        for (size_t i = 0; i < vectors.size(); ++i)
            QCOMPARE(qFromLittleEndian<float>(packedVectors.constData() + 4 * i), vectors[i]);

        const auto bookmarks
            = Json::fromBytes<QList<BookmarkEntry>>(readFile(files.value("bookmarks.json")));
        QVERIFY(bookmarks);
        QCOMPARE(*bookmarks, QList<BookmarkEntry> { mark });
        const auto progress = Json::fromBytes<BookBundleManager::BackupProgress>(
            readFile(files.value("progress.json")));
        QVERIFY(progress);
        QCOMPARE(progress->unitUid, id + "-u3");
        QCOMPARE(progress->pct, 0.25);
        QCOMPARE(progress->updatedAt, std::optional<QDateTime>(start.addSecs(-90)));
        // Dates are seconds since 2001 in the bundle's JSON files.
        const QJsonObject progressObject
            = Json::parseObject(readFile(files.value("progress.json"))).valueOr(QJsonObject());
        // Looks at the raw number in the JSON, because the typed read above would still succeed if
        // writer and reader changed their date form together.
        QCOMPARE(progressObject.value("updatedAt").toDouble(),
                 Json::toReferenceSeconds(start.addSecs(-90)));
    }

    // Each row names the stored format, the book file to put in place and the entries expected.
    // Entry lists have to be in ascending order, as they are compared with the keys of a QMap.
    void whatABookHasDecidesTheEntries_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("bookFixture"); // empty: no book file
        QTest::addColumn<bool>("withPages");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("manifestFormat");

        QTest::newRow("EPUB without extras")
            << "epub"
            << "sample.epub" << false
            << QStringList { "book.epub", "content.json", "manifest.json" } << "epub";
        // The stored format and the packaged one differ here: the content says "mobi", while the
        // entry and the manifest are expected to say "epub".
        QTest::newRow("MOBI kept as EPUB")
            << "mobi"
            << "sample.epub" << false
            << QStringList { "book.epub", "content.json", "manifest.json" } << "epub";
        // The upper-case format also checks that letter case doesn't matter to the export.
        QTest::newRow("AZW3 kept as EPUB")
            << "AZW3"
            << "sample.epub" << false
            << QStringList { "book.epub", "content.json", "manifest.json" } << "epub";
        QTest::newRow("Markdown from the text folder")
            << "md"
            << "" << false << QStringList { "book.md", "content.json", "manifest.json" } << "md";
        QTest::newRow("PDF with page texts")
            << "pdf"
            << "sample.pdf" << true << QStringList { "book.pdf", "content.json", "manifest.json" }
            << "pdf";
        // Only the book entry drops out. The manifest is still expected to name "pdf" and
        // "book.pdf", since the checks on it are the same for each row.
        QTest::newRow("PDF whose file is missing")
            << "pdf"
            << "" << false << QStringList { "content.json", "manifest.json" } << "pdf";
    }
    void whatABookHasDecidesTheEntries()
    {
        QFETCH(QString, format);
        QFETCH(QString, bookFixture);
        QFETCH(bool, withPages);
        QFETCH(QStringList, entries);
        QFETCH(QString, manifestFormat);
        const QString id = QStringLiteral("user-00000000000000e1");
        // The paged builder sets the format to "pdf" itself and ignores the row's value, so rows
        // with pages must be PDF rows.
        BookContentResponse c
            = withPages ? pagedContent(id, { "First page.", "Second page." }) : content(id, format);
        c.book.author = QStringLiteral("Unknown");
        QVERIFY(LocalBookStore::saveContent(c));
        // Three situations: a fixture is copied to the store's path for the format, Markdown gets
        // a small text written on the spot, and otherwise no book file exists. The format is
        // lowered for the path because one row spells it "AZW3".
        if (!bookFixture.isEmpty())
            QVERIFY(QFile::copy(fixture(bookFixture), *localBookFilePath(id, format.toLower())));
        else if (format == "md")
            QVERIFY(writeFile(*localBookFilePath(id, format), "# Notes\n\nSalt."));
        // A percentage without a unit uid is no reading position.
        root->defaults().setValue(progressKey(id, "pct"), 0.5);

        const SimplePacker::UnpackedFiles files = exportAndUnpack(id);
        // Comparing the complete key list also proves what is absent: no progress.json despite the
        // stored percentage, and no bookmarks, chunks or vectors.
        QCOMPARE(files.keys(), entries);
        QVERIFY(leftInTemp().isEmpty());
        const std::optional<BundleManifest> manifest = manifestOf(files);
        QVERIFY(manifest);
        QCOMPARE(manifest->format.value_or(QString()), manifestFormat);
        QCOMPARE(manifest->bodyFileName.value_or(QString()), "book." + manifestFormat);
        // The fallback "absent" separates two cases: a manifest without an author would give
        // "absent" and fail, while the expected one has an author that is empty.
        QCOMPARE(manifest->author.value_or("absent"), QString()); // a placeholder author
        QVERIFY(!manifest->vectors);
        QVERIFY(manifest->ocr);
        // Only the row with page texts expects finished OCR; the PDF without them expects it
        // unfinished.
        QCOMPARE(manifest->ocr->done, withPages);
    }

    // Stores a unit uid, no percentage and a date that can't be read. The position must survive
    // with a percentage of 0.0 and no date; comparing the entire object means that even a null
    // "updatedAt" would fail.
    void progressWithoutADate()
    {
        const QString id = QStringLiteral("user-00000000000000e2");
        QVERIFY(LocalBookStore::saveContent(content(id, "txt")));
        QVERIFY(writeFile(LocalBookStore::txtPath(id), "Salt."));
        root->defaults().setValue(progressKey(id, "unitUid"), id + "-u1");
        root->defaults().setValue(progressKey(id, "updatedAt"), QStringLiteral("yesterday"));
        const SimplePacker::UnpackedFiles files = exportAndUnpack(id);
        const QJsonObject progress
            = Json::parseObject(readFile(files.value("progress.json"))).valueOr(QJsonObject());
        QCOMPARE(progress, (QJsonObject { { "unitUid", id + "-u1" }, { "pct", 0.0 } }));
    }

    // Checks the working folder after a successful export: the folder itself stays, its contents
    // don't.
    void gathersInAPrivateFolderOfTheCache()
    {
        const QString id = QStringLiteral("user-00000000000000f4");
        QVERIFY(LocalBookStore::saveContent(content(id, QStringLiteral("txt"))));
        QVERIFY(writeFile(LocalBookStore::txtPath(id), "Some text."));
        QVERIFY(exportBook(id, out->filePath("book.folivo")));
        // The book's text, bookmarks and position were gathered where only
        // this user may look, and nothing of them stays.
        const QFileInfo area(AppPaths::cacheDir() + QStringLiteral("/backup-export"));
        QVERIFY(area.isDir());
        // Qt reports the current user's rights next to the owner's, so the user bits are masked
        // out first. A folder with mode 0700 then leaves exactly the three owner bits, and any
        // right for group or others breaks the equality.
        QCOMPARE(area.permissions()
                     & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(QDir(area.filePath())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
        QVERIFY(leftInTemp().isEmpty());
    }

    // The rows differ in how far the export gets. Without saved content it stops with the
    // manager's own domain and code -1; the "rtf" row has content, so it fails later, on the
    // format, with a sync error.
    void failuresLeaveNothingBehind_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("format"); // empty: no content file
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::newRow("no content file") << "user-00000000000000f1"
                                         << ""
                                         << "BookBundleManager" << -1;
        // The id contains a parent-folder step and is expected to end in the same error as a book
        // without content.
        QTest::newRow("an id that is no file name") << "../user-00000000000000f2"
                                                    << ""
                                                    << "BookBundleManager" << -1;
        QTest::newRow("unknown format")
            << "user-00000000000000f3"
            << "rtf" << bookSyncErrorDomain << int(BookSyncError::InvalidPackage);
    }
    void failuresLeaveNothingBehind()
    {
        QFETCH(QString, id);
        QFETCH(QString, format);
        QFETCH(QString, domain);
        QFETCH(int, code);
        if (!format.isEmpty())
            QVERIFY(LocalBookStore::saveContent(content(id, format)));
        const QString destination = out->filePath("failed.folivo");
        const Expected<void> exported = exportBook(id, destination);
        QVERIFY(!exported);
        QCOMPARE(exported.error().domain, domain);
        QCOMPARE(exported.error().code, code);
        if (code == -1)
            QCOMPARE(exported.error().localizedDescription, "Cannot load file content");
        // Not even a partial package may remain at the destination, and the temporary folder must
        // be empty too.
        QVERIFY(!QFileInfo::exists(destination));
        QVERIFY(leftInTemp().isEmpty());
    }
};

// Runs the cases under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_BookBundleExport)
#include "tst_BookBundleExport.moc"
