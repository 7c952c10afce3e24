// The EPUB importer on a pandoc-made book and on small hand-made archives:
// what it stores, how it reads the package, and how it refuses damaged,
// oversized and empty books without leaving anything in the library.

#include "BookImportTestSupport.h"
#include "LibraryTestRoot.h"
#include "import/LocalEpubImportError.h"
#include "import/LocalEpubImporter.h"
#include "import/LocalImportStageError.h"
#include "library/store/AccountSyncTrigger.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/ZipArchiveReader.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace folivo;

using namespace BookImportTest;

// Qt Test calls init() and cleanup() around every test function and every data row, so each row
// starts with a new library root and can compare the library's files with an empty list. The class
// relies on this for its refusal tests: whatever libraryFiles() lists afterwards was left by the
// import under test.
class tst_EpubImporter : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;
    // Belongs to the test object, not to a row, so it outlives the library roots. Data rows that
    // use one fixed file name write it anew before importing.
    QTemporaryDir scratch;

    QString scratchFile(const QString &name) const { return scratch.filePath(name); }

private Q_SLOTS:
    void init() { root = std::make_unique<LibraryTestRoot>(); }
    // Runs after a failed check too, so a broken row does not hand its library to the next one.
    void cleanup() { root.reset(); }

    // LibreOffice's EPUB sets its headings as styled paragraphs: the chapter
    // titles are those its navigation document gives, as the book's reader
    // sees them in its contents.
    void chapterTitlesFromTheBooksContents()
    {
        const QString path = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/genesis-office.epub");
        const auto result = LocalEpubImporter::importEpub(path, QStringLiteral("genesis.epub"));
        // The message may be evaluated even when the check passes, so it must not ask a successful
        // result for its error.
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
        QStringList titles;
        for (const Chapter &c : result->chapters)
            titles.append(c.title);
        QCOMPARE(titles, QStringList({ "Section 1", "Genesis 1", "Genesis 2" }));
        // pandoc's EPUB keeps the titles its headings give.
        const auto pandoc = LocalEpubImporter::importEpub(fixture(QStringLiteral("lantern.epub")),
                                                          QStringLiteral("lantern.epub"));
        QVERIFY(pandoc);
        // This only rules out titles with that prefix; importsPandocBook() checks titles of the
        // same book by name.
        for (const Chapter &c : pandoc->chapters)
            QVERIFY2(!c.title.startsWith(QStringLiteral("Chapter ")), qPrintable(c.title));
    }

    // pandoc's Arabic EPUB, marked right to left on one chapter's html and
    // on the other's body: in the joined reader page both chapters' sections
    // read right to left, in Arabic.
    void rightToLeftChaptersKeepTheirWriting()
    {
        const QString path = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/harbour-ar-rtl.epub");
        const auto result = LocalEpubImporter::importEpub(path, QStringLiteral("harbour.epub"));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
        // The joined page is read from disk, because the import result is not where the reader
        // gets it.
        const QString document
            = QString::fromUtf8(readFile(LocalBookStore::readerDocumentPath(result->book.id)));
        // Excluding ">" keeps the match within one opening tag, so the attributes found below
        // belong to the section itself and not to an element inside it.
        static const QRegularExpression section(
            QStringLiteral("<section class=\"folivo-chapter\"[^>]*>"));
        // The space before the name is part of the pattern: it keeps the search from matching the
        // tail of a longer name, as in "data-dir=", and for the next pattern "xml:lang=".
        static const QRegularExpression dir(QStringLiteral(" dir=\"([^\"]*)\""));
        static const QRegularExpression lang(QStringLiteral(" lang=\"([^\"]*)\""));
        QStringList writing;
        for (auto it = section.globalMatch(document); it.hasNext();) {
            const QString tag = it.next().captured(0);
            // A failed match gives an empty capture, so a section without a direction is listed as
            // "/ar" instead of being dropped. The comparison below therefore checks the number and
            // order of the sections as well as their attributes.
            writing << dir.match(tag).captured(1) + u'/' + lang.match(tag).captured(1);
        }
        // The title page is marked Arabic by pandoc, without a direction.
        QCOMPARE(writing, QStringList({ "/ar", "rtl/ar", "rtl/ar" }));
    }

    // A book whose direction stands only on its spine: the stored reader
    // page's body says so for the reader's paging, and so does the page
    // rebuilt when the stored one is lost; ltr or no direction leaves the
    // body as any other book's.
    void spineDirectionReachesTheReaderPage_data()
    {
        // The files differ in what their spine says, and only "rtl" may produce the body class;
        // "ltr" and a missing direction are expected to give the same result.
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("rightToLeft");
        QTest::newRow("rtl") << QStringLiteral("harbour-ar-spine-rtl.epub") << true;
        QTest::newRow("ltr") << QStringLiteral("harbour-ar-spine-ltr.epub") << false;
        QTest::newRow("absent") << QStringLiteral("harbour-ar-undirected.epub") << false;
    }

    void spineDirectionReachesTheReaderPage()
    {
        QFETCH(QString, file);
        QFETCH(bool, rightToLeft);
        const QString path = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/") + file;
        const auto result = LocalEpubImporter::importEpub(path, file);
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
        static const QRegularExpression bodyTag(QStringLiteral("<body[^>]*>"));
        // Gives an empty string when the page has no body tag, which callers have to rule out
        // themselves.
        const auto bodyOf
            = [](const QString &document) { return bodyTag.match(document).captured(0); };
        const QString readerPath = LocalBookStore::readerDocumentPath(result->book.id);
        const QString stored = bodyOf(QString::fromUtf8(readFile(readerPath)));
        // Without this check the two rows that expect no class would also pass on a page that has
        // no body at all.
        QVERIFY(!stored.isEmpty());
        QCOMPARE(stored.contains(QStringLiteral("folivo-progression-rtl")), rightToLeft);
        // The stored page has to be gone for the next call to rebuild it; if the removal failed,
        // the old page could be handed back and the rebuild would go untested.
        QVERIFY(QFile::remove(readerPath));
        // Hands back the text of the page itself, so the rebuilt body is checked from the return
        // value and not by reading the file again.
        const auto rebuilt = LocalEpubImporter::ensureReaderDocument(result->book.id, file);
        QVERIFY2(rebuilt, qPrintable(LocalEpubImporter::lastRebuildFailure().value_or(QString())));
        QCOMPARE(bodyOf(*rebuilt).contains(QStringLiteral("folivo-progression-rtl")), rightToLeft);
    }

    void importsPandocBook()
    {
        const QString source = fixture(QStringLiteral("lantern.epub"));
        const auto result
            = LocalEpubImporter::importEpub(source, QStringLiteral("The Lantern Keeper.epub"));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
        const BookContentResponse &c = *result;
        // The id is worked out here from the source file, apart from the import, so the import is
        // held to the same derivation and to a result that does not depend on the file name passed
        // in.
        const QString id = BookIdentity::userBookId(source).value();

        QCOMPARE(c.book.id, id);
        QCOMPARE(c.book.title, QStringLiteral("The Lantern Keeper"));
        QCOMPARE(c.book.author, QStringLiteral("Mira Holloway"));
        QCOMPARE(c.book.format, QStringLiteral("epub"));
        QCOMPARE(c.book.renderMode, RenderMode::Reflow);
        QCOMPARE(c.book.fileName, QStringLiteral("The Lantern Keeper.epub"));
        QCOMPARE(c.book.fileSize, QFileInfo(source).size());
        QCOMPARE(c.book.isScanned, false);
        // The list of pages must be present and empty, which is not the same as absent.
        QVERIFY(c.pages && c.pages->isEmpty());
        // The result carries no cover even though one is stored: the file is checked further down
        // at its path in the library.
        QVERIFY(!c.cover);

        QStringList chapterTitles;
        // Collected first so that each unit can be checked to belong to a chapter that exists in
        // the same result.
        QSet<QString> chapterIds;
        for (const Chapter &ch : c.chapters) {
            chapterTitles << ch.title;
            chapterIds.insert(ch.id);
        }
        // Membership is enough here, so other chapters, such as one for a title page, do not upset
        // the test.
        for (const QString &title :
             { QStringLiteral("The Harbour at Dusk"), QStringLiteral("The Stranger’s Boat"),
               QStringLiteral("What the Box Held") })
            QVERIFY2(chapterTitles.contains(title), qPrintable(chapterTitles.join(u'|')));
        QStringList texts;
        for (const Unit &u : c.units) {
            QVERIFY(chapterIds.contains(u.chapterId));
            texts << u.text;
        }
        // The paragraph is compared as a whole, so one split over two units, or joined with its
        // neighbour, would not be found.
        QVERIFY(texts.contains(
            QStringLiteral("Inside the box lay a second lantern, smaller than a teacup, whose "
                           "flame burned blue and did not flicker when the door was opened.")));

        // The source copy, the reader document with every unit marked, the
        // cover as found in the archive, and the content.
        QCOMPARE(readFile(LocalBookStore::epubPath(id)), readFile(source));
        const QString document
            = QString::fromUtf8(readFile(LocalBookStore::readerDocumentPath(id)));
        // The uid ties a unit to its place in the reader page, so a unit without its mark could
        // not be located there.
        for (const Unit &u : c.units)
            QVERIFY(document.contains(QStringLiteral("data-uid=\"%1\"").arg(u.uid)));
        // Compared byte for byte with the picture the book was made from, so scaling or encoding
        // it again would fail.
        QCOMPARE(readFile(LocalBookStore::coverFilePath(id)),
                 readFile(fixture(QStringLiteral("src/cover.png"))));
        const auto stored = LocalBookStore::loadContent(id);
        QVERIFY(stored);
        QCOMPARE(stored->units.size(), c.units.size());
        // Joining the paths lets one search cover the whole library; no name in it may contain
        // ".sync-" once the import is done.
        QVERIFY(!libraryFiles().join(u' ').contains(QStringLiteral(".sync-")));
    }

    void titleFromFileNameOrPackage_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("title");
        QTest::newRow("usable file name wins") << "My Novel.epub"
                                               << "My Novel";
        // The file name is twenty hexadecimal digits, which says nothing to a reader, so the title
        // comes from the package instead, with its entity decoded: "Small &amp; Book" becomes
        // "Small & Book".
        QTest::newRow("hexadecimal file name gives the package title")
            << "0123456789abcdef0123.epub"
            << "Small & Book";
    }
    void titleFromFileNameOrPackage()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, title);
        // Both rows write the same archive under the same path and vary only the name passed in. A
        // title taken from the path would come out as "title" and fail in both.
        const QString path = scratchFile(QStringLiteral("title.epub"));
        QVERIFY(writeZip(path, smallEpub(QStringLiteral("<dc:title>Small &amp; Book</dc:title>"))));
        const auto result = LocalEpubImporter::importEpub(path, fileName);
        QVERIFY(result);
        QCOMPARE(result->book.title, title);
    }

    // The rows separate three outcomes: an element with text, an element that is present but
    // blank, and no element. The last two must stay apart, because authorFallbacks() expects a
    // different author for each.
    void metadataText_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("entity decoded")
            << "<dc:title>Salt &amp; Tar</dc:title>" << std::optional<QString>(u"Salt & Tar"_qs);
        // The inner tags go but their text stays, each run of newlines, tabs and spaces shrinks to
        // one space, and the ends are trimmed, which leaves "The Long Road".
        QTest::newRow("markup removed, spaces collapsed")
            << "<dc:title id=\"t\">\n  The <i>Long</i>\n\tRoad  </dc:title>"
            << std::optional<QString>(u"The Long Road"_qs);
        QTest::newRow("first element wins") << "<dc:title>One</dc:title><dc:title>Two</dc:title>"
                                            << std::optional<QString>(u"One"_qs);
        QTest::newRow("only spaces is present and empty")
            << "<dc:title>   </dc:title>" << std::optional<QString>(u""_qs);
        // A title element without the "dc:" prefix does not count as the one asked for.
        QTest::newRow("absent") << "<title>Other</title>" << std::optional<QString>();
    }
    void metadataText()
    {
        QFETCH(QString, package);
        QFETCH(std::optional<QString>, expected);
        // Called directly on a fragment of markup, so neither an archive nor a complete package is
        // needed.
        QCOMPARE(LocalEpubImporter::metadataText(package, QStringLiteral("dc:title")), expected);
    }

    // "Unknown" replaces only a missing creator. A creator made of spaces is present, so it gives
    // an empty author; treating empty and missing alike would break one of the first two rows.
    void authorFallbacks_data()
    {
        QTest::addColumn<QString>("metadata");
        QTest::addColumn<QString>("author");
        QTest::newRow("no creator") << "<dc:title>T</dc:title>"
                                    << "Unknown";
        QTest::newRow("creator of spaces") << "<dc:creator>   </dc:creator>"
                                           << "";
        QTest::newRow("creator") << "<dc:creator> Ann   Writer </dc:creator>"
                                 << "Ann Writer";
    }
    void authorFallbacks()
    {
        QFETCH(QString, metadata);
        QFETCH(QString, author);
        const QString path = scratchFile(QStringLiteral("author.epub"));
        QVERIFY(writeZip(path, smallEpub(metadata)));
        const auto result = LocalEpubImporter::importEpub(path, QStringLiteral("Book.epub"));
        QVERIFY(result);
        QCOMPARE(result->book.author, author);
    }

    // How the container, the package path and spine hrefs are found.
    void packageLookup_data()
    {
        // The container says where the package is, the package names c1.xhtml, and that name is
        // resolved against the package's folder. A row can thus break or bend either link by
        // changing the container or the names under which the two entries are stored.
        QTest::addColumn<QByteArray>("container");
        QTest::addColumn<QString>("packageEntry");
        QTest::addColumn<QString>("chapterEntry");
        QTest::addColumn<QString>("failure"); // empty: imports

        const QByteArray plain = containerXml();
        QTest::newRow("plain") << plain << "OEBPS/content.opf"
                               << "OEBPS/c1.xhtml" << QString();
        QTest::newRow("single quotes")
            << QByteArray("<container><rootfiles><rootfile "
                          "full-path='OEBPS/content.opf'/></rootfiles></container>")
            << "OEBPS/content.opf"
            << "OEBPS/c1.xhtml" << QString();
        // Attribute names in XML are case-sensitive, so FULL-PATH is a different attribute and the
        // container then names no package.
        QTest::newRow("attribute in capitals")
            << QByteArray("<container><rootfiles><rootfile "
                          "FULL-PATH=\"OEBPS/content.opf\"/></rootfiles></container>")
            << "OEBPS/content.opf"
            << "OEBPS/c1.xhtml"
            << "Invalid EPUB format (OPF path resolution failed).";
        // The second rootfile points to an entry that is not in the archive, so choosing it would
        // fail the import.
        QTest::newRow("first rootfile wins")
            << QByteArray("<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/>"
                          "<rootfile full-path=\"other/missing.opf\"/></rootfiles></container>")
            << "OEBPS/content.opf"
            << "OEBPS/c1.xhtml" << QString();
        // The escape has to be decoded before the entry is looked up: "My%20Book/content.opf" in
        // the container stands for "My Book/content.opf" in the archive. The chapter is then found
        // in the same folder.
        QTest::newRow("percent-escaped package path")
            << containerXml(QStringLiteral("My%20Book/content.opf")) << "My Book/content.opf"
            << "My Book/c1.xhtml" << QString();
        // The spine leads to OEBPS/c1.xhtml, while the entry is stored as oebps\C1.XHTML. It is
        // found only if letter case is ignored and the backslash is taken for a slash.
        QTest::newRow("spine href by a case-insensitive scan") << plain << "OEBPS/content.opf"
                                                               << "oebps\\C1.XHTML" << QString();
        // The container is sound but names none.opf, while the package is stored as content.opf.
        // The failure thus comes one step later than an unresolved path and has a text of its own.
        QTest::newRow("package missing")
            << containerXml(QStringLiteral("OEBPS/none.opf")) << "OEBPS/content.opf"
            << "OEBPS/c1.xhtml"
            << "Invalid EPUB format (Cannot read OPF manifest).";
        // Empty bytes make packageLookup() leave the entry out of the archive altogether; they do
        // not produce an empty container file.
        QTest::newRow("container missing") << QByteArray() << "OEBPS/content.opf"
                                           << "OEBPS/c1.xhtml"
                                           << "Invalid EPUB format (container.xml not found).";
    }
    void packageLookup()
    {
        QFETCH(QByteArray, container);
        QFETCH(QString, packageEntry);
        QFETCH(QString, chapterEntry);
        QFETCH(QString, failure);
        // The EPUB container format wants the mimetype entry to come first in the archive.
        QList<ZipEntry> entries { { QStringLiteral("mimetype"),
                                    QByteArrayLiteral("application/epub+zip"), true } };
        if (!container.isEmpty())
            entries.append({ QStringLiteral("META-INF/container.xml"), container });
        entries.append(
            { packageEntry,
              packageOpf(
                  QStringLiteral("<dc:title>T</dc:title>"),
                  QStringLiteral(
                      "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>"),
                  QStringLiteral("<itemref idref=\"c1\"/>")) });
        entries.append({ chapterEntry,
                         chapterXhtml(QStringLiteral("Only"), { QStringLiteral("Found it.") }) });
        const QString path = scratchFile(QStringLiteral("lookup.epub"));
        QVERIFY(writeZip(path, entries));

        const auto result = LocalEpubImporter::importEpub(path, QStringLiteral("Book.epub"));
        if (failure.isEmpty()) {
            QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
            // The chapter is made with the heading "Only" as well, so the paragraph is looked for
            // in the last unit, not the first.
            QCOMPARE(result->units.last().text, QStringLiteral("Found it."));
            return;
        }
        QVERIFY(!result);
        QCOMPARE(result.error().localizedDescription, failure);
        // The failures in this table share one stage and one error case, so the text alone tells
        // them apart.
        QCOMPARE(LocalImportStageError::from(result.error())->stage,
                 QStringLiteral("read_directory"));
        QCOMPARE(localEpubImportErrorCase(result.error()), LocalEpubImportError::InvalidStructure);
        // The root is new for this row, so an empty list means that the refused import wrote no
        // file that stayed.
        QCOMPARE(libraryFiles(), QStringList());
    }

    // Damaged, oversized and empty books fail at their stage, with their
    // text, and leave the library as it was.
    void refusedBooks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("stage");
        // The enum travels through the table as an int and is cast back in refusedBooks().
        QTest::addColumn<int>("errorCase");
        const int cannotOpen = int(LocalEpubImportError::CannotOpen);
        const int limit = int(LocalEpubImportError::ResourceLimit);
        const int empty = int(LocalEpubImportError::Empty);
        // The rows follow the import from stage to stage: opening the archive, validating its
        // entries, reading the chapters and building units. A fault caught at another stage than
        // its own fails the row even if the error case is right.
        QTest::newRow("not a ZIP") << "garbage"
                                   << "open_archive" << cannotOpen;
        QTest::newRow("empty file") << "empty"
                                    << "open_archive" << cannotOpen;
        QTest::newRow("truncated ZIP") << "truncated"
                                       << "open_archive" << cannotOpen;
        QTest::newRow("ZIP bomb") << "bomb"
                                  << "archive_validation" << limit;
        QTest::newRow("spine of missing and UTF-16 documents") << "unreadable-spine"
                                                               << "read_body" << empty;
        QTest::newRow("spine naming only an image") << "image-spine"
                                                    << "read_body" << empty;
        // These chapters can be read, so they pass the read_body stage and fail only when no unit
        // comes out of them. The error case is the same as for an unreadable spine, and only the
        // stage differs.
        QTest::newRow("chapters without text") << "no-units"
                                               << "build_units" << empty;
    }
    void refusedBooks()
    {
        QFETCH(QString, kind);
        QFETCH(QString, stage);
        QFETCH(int, errorCase);
        const QString path = scratchFile(kind + QStringLiteral(".epub"));
        const QByteArray sound = readFile(fixture(QStringLiteral("lantern.epub")));
        if (kind == u"garbage") {
            // Forty copies of a 30-character sentence make 1,200 bytes, so the file is refused for
            // its content and not for being empty.
            QVERIFY(writeFile(path, QByteArray("This is not an archive at all.").repeated(40)));
        } else if (kind == u"empty") {
            QVERIFY(writeFile(path, QByteArray()));
        } else if (kind == u"truncated") {
            // A ZIP keeps its central directory at the end, so the first half of a sound archive
            // has entries but no index to them.
            QVERIFY(writeFile(path, sound.left(sound.size() / 2)));
        } else if (kind == u"bomb") {
            // 17 MiB of zeros deflate to a few KiB; markup may inflate to 16 MiB.
            QList<ZipEntry> entries = smallEpub();
            // Added after the package was built, so neither manifest nor spine mentions it. It has
            // to be caught by the check over the archive's entries, since reading the chapters
            // would never come to it.
            entries.append(
                { QStringLiteral("OEBPS/huge.xhtml"), QByteArray(17 * 1024 * 1024, '\0') });
            QVERIFY(writeZip(path, entries));
            // Makes sure that the packed file is small, so that the refusal can only come from the
            // inflated size.
            QVERIFY(QFileInfo(path).size() < 200 * 1024);
        } else if (kind == u"unreadable-spine" || kind == u"image-spine") {
            QList<ZipEntry> entries = smallEpub();
            // Entry 2 is the package, and entries 3 and 4 are the two chapters. Both kinds share
            // this manifest and differ in the spine: one names only the image, the other a
            // document that is not in the archive and c2.xhtml, which is rewritten below.
            entries[2].bytes = packageOpf(
                QStringLiteral("<dc:title>T</dc:title>"),
                QStringLiteral(
                    "<item id=\"c1\" href=\"missing.xhtml\" media-type=\"application/xhtml+xml\"/>"
                    "<item id=\"c2\" href=\"c2.xhtml\" media-type=\"application/xhtml+xml\"/>"
                    "<item id=\"img\" href=\"pic.png\" media-type=\"image/png\"/>"),
                kind == u"image-spine"
                    ? QStringLiteral("<itemref idref=\"img\"/>")
                    : QStringLiteral("<itemref idref=\"c1\"/><itemref idref=\"c2\"/>"));
            // QString holds its text as UTF-16, so its buffer can be copied out directly. The
            // length is doubled because size() counts 16-bit units, not bytes.
            const QString utf16 = QString::fromUtf8(entries[4].bytes);
            entries[4].bytes
                = QByteArray("\xFF\xFE", 2) // UTF-16 as editors write it, with its byte-order mark
                + QByteArray(reinterpret_cast<const char *>(utf16.utf16()), utf16.size() * 2);
            QVERIFY(writeZip(path, entries));
        } else if (kind == u"no-units") {
            QList<ZipEntry> entries = smallEpub();
            // One chapter has a paragraph of spaces and the other an empty body, so both ways of
            // having no text are covered.
            entries[3].bytes = QByteArrayLiteral("<html><body><p>   </p></body></html>");
            entries[4].bytes = QByteArrayLiteral("<html><body></body></html>");
            QVERIFY(writeZip(path, entries));
        }

        const auto result = LocalEpubImporter::importEpub(path, QStringLiteral("Book.epub"));
        QVERIFY(!result);
        // Finds the stage in the general error and gives nothing when there is none; the next
        // check has to come before the result is dereferenced.
        const auto staged = LocalImportStageError::from(result.error());
        QVERIFY2(staged, qPrintable(result.error().toString()));
        QCOMPARE(staged->stage, stage);
        QCOMPARE(localEpubImportErrorCase(result.error()), LocalEpubImportError(errorCase));
        // The message shown for a refusal must be the standard one for its error case.
        QCOMPARE(result.error().localizedDescription,
                 localEpubImportErrorDescription(LocalEpubImportError(errorCase)));
        QCOMPARE(libraryFiles(), QStringList());
    }

    // Entries named outside the book's tree, and a chapter nested deeper than
    // any book, are refused as a damaged structure at their stage, and the
    // library stays as it was.
    void refusedStructures_data()
    {
        // A row sets one of these three columns and leaves the others empty, so a refusal can be
        // traced to a single change in a book that otherwise imports.
        QTest::addColumn<QString>("extraEntry"); // added to a sound book; empty: none
        QTest::addColumn<QByteArray>("firstChapter"); // replaces chapter one; empty: kept
        QTest::addColumn<QByteArray>("package"); // replaces the package; empty: kept
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("text");
        const QString unsafe = u"Invalid EPUB format (an entry is named outside the book)."_qs;
        // The first ".." leads from OEBPS back to the top of the archive and the second leaves it,
        // so the name has to be followed component by component.
        QTest::newRow("parent component") << "OEBPS/../../evil.xhtml" << QByteArray()
                                          << QByteArray() << "archive_validation" << unsafe;
        QTest::newRow("leading parent")
            << "../evil.css" << QByteArray() << QByteArray() << "archive_validation" << unsafe;
        QTest::newRow("absolute path")
            << "/tmp/evil.css" << QByteArray() << QByteArray() << "archive_validation" << unsafe;
        // On systems without drive letters this looks like a relative path, yet it is refused
        // there as well.
        QTest::newRow("drive letter")
            << "C:/evil.css" << QByteArray() << QByteArray() << "archive_validation" << unsafe;
        // Split at slashes alone, this name would be a single component with no ".." of its own,
        // so backslashes have to count as separators.
        QTest::newRow("backslash parent") << "OEBPS\\..\\..\\evil.css" << QByteArray()
                                          << QByteArray() << "archive_validation" << unsafe;
        // The 50,000 div elements are never closed, yet the message expected is the one about
        // depth and not one about broken markup.
        const QByteArray deep = "<?xml version=\"1.0\"?><html><body>"
            + QByteArray("<div>").repeated(50000) + "<p>Deep.</p></body></html>";
        QTest::newRow("chapter nested 50,000 deep")
            << QString() << deep << QByteArray() << "build_units"
            << u"Invalid EPUB format (a chapter is nested too deeply)."_qs;
        // Unlike the row before, this chapter has no XML declaration and breaks off without
        // closing tags. The limit on depth has to hold for it too, with the same stage and text.
        QTest::newRow("HTML chapter nested 50,000 deep")
            << QString() << "<html><body>" + QByteArray("<span>").repeated(50000) + "x"
            << QByteArray() << "build_units"
            << u"Invalid EPUB format (a chapter is nested too deeply)."_qs;
        // A chapter of 40,000 one-letter lines (a few kilobytes packed)
        // would become a reader document fifty times its size.
        QTest::newRow("chapter of one-letter lines")
            << QString()
            << "<?xml version=\"1.0\"?><html><body><div>" + QByteArray("t<br/>").repeated(40000)
                + "</div></body></html>"
            << QByteArray() << "build_units"
            << u"Invalid EPUB format (a chapter becomes far larger than its text)."_qs;
        // A package the XML front end cannot read for its depth is unread,
        // not a package without chapters.
        const QByteArray sound = smallEpub().at(2).bytes;
        // The extra elements go in just before the spine, so whatever precedes it in the sound
        // package stays untouched and the spine itself ends up 50,000 levels deeper.
        const qsizetype spine = sound.indexOf("<spine>");
        QTest::newRow("package nested 50,000 deep")
            << QString() << QByteArray()
            << sound.left(spine) + QByteArray("<x>").repeated(50000) + sound.mid(spine)
            << "read_directory" << u"Invalid EPUB format (Cannot read OPF manifest)."_qs;
    }
    void refusedStructures()
    {
        QFETCH(QString, extraEntry);
        QFETCH(QByteArray, firstChapter);
        QFETCH(QByteArray, package);
        QFETCH(QString, stage);
        QFETCH(QString, text);
        QList<ZipEntry> entries = smallEpub();
        // The added bytes are ordinary CSS in each row and nothing in the package refers to them,
        // so the name alone must cause the refusal.
        if (!extraEntry.isEmpty())
            entries.append({ extraEntry, QByteArrayLiteral("body { color: red }") });
        if (!firstChapter.isEmpty())
            entries[3].bytes = firstChapter;
        if (!package.isEmpty())
            entries[2].bytes = package;
        const QString path = scratchFile(QStringLiteral("refused.epub"));
        QVERIFY(writeZip(path, entries));

        const auto result = LocalEpubImporter::importEpub(path, QStringLiteral("Book.epub"));
        QVERIFY(!result);
        const auto staged = LocalImportStageError::from(result.error());
        QVERIFY2(staged, qPrintable(result.error().toString()));
        QCOMPARE(staged->stage, stage);
        // Unlike refusedBooks(), this table needs no column for the error case: its rows are all
        // damaged structures and differ in stage and text.
        QCOMPARE(localEpubImportErrorCase(result.error()), LocalEpubImportError::InvalidStructure);
        QCOMPARE(result.error().localizedDescription, text);
        QCOMPARE(libraryFiles(), QStringList());
    }

    // A book of short lines (verse) stays within what a chapter may become.
    void bookOfShortLinesImports()
    {
        // The counterpart of the one-letter row in refusedStructures(). Here a line takes 23 bytes
        // with its break, so 20,000 lines make 460,000 bytes of source. There a line takes 6 bytes
        // and 40,000 lines make 240,000. This chapter is larger but has half the lines, so its
        // markup grows far less in proportion to its text.
        QList<ZipEntry> entries = smallEpub();
        entries[3].bytes = "<?xml version=\"1.0\"?><html><body><div>"
            + QByteArray("The tide goes out.<br/>").repeated(20000) + "</div></body></html>";
        const QString path = scratchFile(QStringLiteral("verse.epub"));
        QVERIFY(writeZip(path, entries));
        const auto result = LocalEpubImporter::importEpub(path, QStringLiteral("Book.epub"));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
    }

    // A dotted name that stays inside the book is no parent component.
    void dottedNamesInsideTheBookImport()
    {
        // The components are "OEBPS", "..notes" and "a..b.css", none of which equals "..". A plain
        // search of the name for two dots would refuse this book.
        QList<ZipEntry> entries = smallEpub();
        entries.append({ QStringLiteral("OEBPS/..notes/a..b.css"), QByteArrayLiteral("p{}") });
        const QString path = scratchFile(QStringLiteral("dotted.epub"));
        QVERIFY(writeZip(path, entries));
        const auto result = LocalEpubImporter::importEpub(path, QStringLiteral("Book.epub"));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
    }

    void coverDetection_data()
    {
        QTest::addColumn<QString>("manifest");
        QTest::addColumn<QString>("metadata");
        QTest::addColumn<QString>("expectedEntry"); // empty: no cover
        // The item a.png comes first in the manifest and is declared as an image, while the marked
        // item has a type that says nothing. The property has to win over both order and media
        // type.
        QTest::newRow("cover-image property, octet-stream webp")
            << "<item id=\"a\" href=\"a.png\" media-type=\"image/png\"/>"
               "<item id=\"x\" href=\"pics/front.webp\" media-type=\"application/octet-stream\" "
               "properties=\"cover-image\"/>"
            << ""
            << "OEBPS/pics/front.webp";
        // The content of the meta element is a manifest id, not a path: "front" leads to the item
        // whose href is f.jpg. The attributes stand in reverse order, so a pattern that expects
        // the name first would miss it.
        QTest::newRow("cover meta with content before name")
            << "<item id=\"a\" href=\"a.png\" media-type=\"image/png\"/><item id=\"front\" "
               "href=\"f.jpg\" media-type=\"image/jpeg\"/>"
            << "<meta content=\"front\" name=\"cover\"/>"
            << "OEBPS/f.jpg";
        QTest::newRow("href naming the cover in any case")
            << "<item id=\"a\" href=\"a.png\" media-type=\"image/png\"/><item id=\"b\" "
               "href=\"Images/MyCOVER.gif\" media-type=\"image/gif\"/>"
            << ""
            << "OEBPS/Images/MyCOVER.gif";
        // An image in the manifest is not a cover just because it is the only one, so no cover
        // file may be written.
        QTest::newRow("no cover markup")
            << "<item id=\"a\" href=\"a.png\" media-type=\"image/png\"/>"
            << "" << QString();
    }
    void coverDetection()
    {
        QFETCH(QString, manifest);
        QFETCH(QString, metadata);
        QFETCH(QString, expectedEntry);
        QList<ZipEntry> entries = smallEpub(QStringLiteral("<dc:title>T</dc:title>") + metadata);
        // Replaces the package made above with one that lists a single chapter together with the
        // items of this row.
        entries[2].bytes = packageOpf(
            QStringLiteral("<dc:title>T</dc:title>") + metadata,
            QStringLiteral(
                "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>")
                + manifest,
            QStringLiteral("<itemref idref=\"c1\"/>"));
        // The four images are in the archive for every row, and the bytes of each one spell its
        // entry name. The stored cover thus shows which entry it was copied from, and a wrong
        // choice is not hidden by a missing file.
        for (const QString &name :
             { QStringLiteral("OEBPS/a.png"), QStringLiteral("OEBPS/pics/front.webp"),
               QStringLiteral("OEBPS/f.jpg"), QStringLiteral("OEBPS/Images/MyCOVER.gif") })
            entries.append({ name, QByteArray("image bytes of ") + name.toUtf8() });
        const QString path = scratchFile(QStringLiteral("cover.epub"));
        QVERIFY(writeZip(path, entries));

        const auto result = LocalEpubImporter::importEpub(path, QStringLiteral("Book.epub"));
        QVERIFY(result);
        const QString coverPath = LocalBookStore::coverFilePath(result->book.id);
        if (expectedEntry.isEmpty())
            QVERIFY(!QFileInfo::exists(coverPath));
        else
            QCOMPARE(readFile(coverPath), QByteArray("image bytes of ") + expectedEntry.toUtf8());
    }

    void givenCoverAndAuthorReplaceThePackage()
    {
        const QString path = scratchFile(QStringLiteral("given.epub"));
        QVERIFY(writeZip(path, smallEpub()));
        // The archive is an ordinary EPUB with its own metadata. The format, the size of 4242 and
        // the id passed here do not come from it, so finding them in the result proves that the
        // options take precedence over what the import would read or compute.
        LocalEpubImporter::Options options;
        options.author = QStringLiteral("Given Author");
        options.coverData = QByteArrayLiteral("given cover");
        options.format = QStringLiteral("azw3");
        options.fileSize = 4242;
        options.sourceBookId = QStringLiteral("user-00000000000000aa");
        const auto result
            = LocalEpubImporter::importEpub(path, QStringLiteral("Book.azw3"), options);
        QVERIFY(result);
        QCOMPARE(result->book.id, QStringLiteral("user-00000000000000aa"));
        QCOMPARE(result->book.author, QStringLiteral("Given Author"));
        QCOMPARE(result->book.format, QStringLiteral("azw3"));
        QCOMPARE(result->book.fileSize, 4242);
        QCOMPARE(readFile(LocalBookStore::coverFilePath(result->book.id)),
                 QByteArrayLiteral("given cover"));
    }

    // A content file that cannot be written fails the import, and the copy,
    // the reader document and the cover of this import are taken back.
    void failedSaveLeavesNothingBehind()
    {
        const QString source = fixture(QStringLiteral("lantern.epub"));
        const QString id = BookIdentity::userBookId(source).value();
        // The id is computed before the import, so the content path is known in advance. A folder
        // at that path makes writing the file fail late, after other files of the book are in
        // place.
        QVERIFY(QDir().mkpath(LocalBookStore::contentPath(id))); // a folder where the file goes
        const auto result = LocalEpubImporter::importEpub(source, QStringLiteral("lantern.epub"));
        QVERIFY(!result);
        // A failed save comes back without an import stage, unlike the refusals in the tables
        // above.
        QVERIFY(!LocalImportStageError::from(result.error()));
        QCOMPARE(libraryFiles(), QStringList());
    }

    // Re-importing the stored copy itself under its id copies nothing and
    // keeps the stored file.
    // The reader document of a large book is written in pieces: characters
    // outside the Basic Multilingual Plane across their edges come out whole.
    void largeReaderDocumentKeepsEveryCharacter()
    {
        // U+1F600 takes two 16-bit units in a QString and four bytes in UTF-8, so cutting between
        // the two units would destroy the character.
        const QString face = QString::fromUcs4(U"\U0001F600", 1);
        // A paragraph holds 0 to 6 letters followed by 300 faces, which makes 600 to 606 units.
        // The changing number of letters moves the pairs between odd and even positions throughout
        // the document.
        QStringList paragraphs;
        // Runs of pairs at odd and even offsets, so that piece edges fall
        // inside pairs.
        for (int p = 0; p < 2000; ++p)
            paragraphs << QStringLiteral("x").repeated(p % 7) + face.repeated(300);
        QList<ZipEntry> entries = smallEpub();
        entries[3].bytes = chapterXhtml(QStringLiteral("First"), paragraphs);
        const QString path = root->homePath() + QStringLiteral("/faces.epub");
        QVERIFY(writeZip(path, entries));
        const auto imported = LocalEpubImporter::importEpub(path, QStringLiteral("faces.epub"));
        QVERIFY(imported);
        const QByteArray document = readFile(LocalBookStore::readerDocumentPath(imported->book.id));
        // The faces alone take 2000 * 300 * 4 = 2,400,000 bytes, well over the 1,048,576 asked for
        // here. A smaller page might be written in too few pieces to prove anything.
        QVERIFY(document.size() > 4 * 256 * 1024);
        QVERIFY(QByteArrayView(document).isValidUtf8());
        // Valid UTF-8 is not enough by itself, because half a pair may have been replaced with a
        // substitute character that is valid too. Counting all 600,000 faces shows that none was
        // lost.
        QCOMPARE(QString::fromUtf8(document).count(face), 2000 * 300);
    }

    // Source and destination of the second import are the same file here. Copying it onto itself,
    // or clearing the destination first, could destroy the only stored copy.
    void reimportOfTheStoredCopy()
    {
        const QString source = fixture(QStringLiteral("lantern.epub"));
        const auto first = LocalEpubImporter::importEpub(source, QStringLiteral("lantern.epub"));
        QVERIFY(first);
        const QString id = first->book.id;
        LocalEpubImporter::Options options;
        // Keeps the second import on the same book instead of letting it choose an id from its
        // source.
        options.existingBookId = id;
        const auto again = LocalEpubImporter::importEpub(LocalBookStore::epubPath(id),
                                                         QStringLiteral("lantern.epub"), options);
        QVERIFY(again);
        QCOMPARE(again->book.id, id);
        QCOMPARE(again->units.size(), first->units.size());
        // Compared with the original fixture and not with the stored file read earlier, so damage
        // from either import would show.
        QCOMPARE(readFile(LocalBookStore::epubPath(id)), readFile(source));
    }

    // With account storage active, a new book's files are marked for
    // publishing once; a book that already exists is not marked again.
    void newBooksAreMarkedForPublishing()
    {
        // Stands in for the sync engine and records only the books marked for publishing. The
        // other two calls do nothing, and the coroutine finishes at once, so nothing waits on it.
        struct Engine : AccountSyncTrigger::Engine
        {
            void requestAutomaticSync(bool) override { }
            QCoro::Task<void> recordCollectionsChange() override { co_return; }
            void markBookFilesForPublishing(const QString &bookId) override { marked << bookId; }
            QStringList marked;
        } engine;
        // The flag is set before the caches are reset, so that what is read afterwards reflects it
        // and not a value kept from before.
        root->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        LocalBookStore::resetCaches();
        // The trigger receives a pointer to a local object, so it has to be detached again before
        // this function ends.
        root->services().syncTrigger.setEngine(&engine);

        const QString path = scratchFile(QStringLiteral("published.epub"));
        QVERIFY(writeZip(path, smallEpub()));
        const auto fresh = LocalEpubImporter::importEpub(path, QStringLiteral("Book.epub"));
        LocalEpubImporter::Options existing;
        // No book with this id was imported here: being given an existing id is enough for the
        // import to count the book as known. The archive is the same in both calls, so the option
        // makes the difference.
        existing.existingBookId = QStringLiteral("user-00000000000000ee");
        const auto restored
            = LocalEpubImporter::importEpub(path, QStringLiteral("Book.epub"), existing);
        // Lets work queued on the main thread run first, so that a mark delivered late is counted
        // before the list is compared.
        QVERIFY(LibraryTestRoot::drainMainThread());

        root->services().syncTrigger.setEngine(nullptr);
        root->defaults().remove(AccountSyncStorage::storageActivatedKey);
        LocalBookStore::resetCaches();
        // Checked only after the trigger and the defaults are back as they were, because a failing
        // QVERIFY leaves the function at once.
        QVERIFY(fresh && restored);
        // The whole list is compared, so a second mark for the new book fails the test just as a
        // mark for the existing one would.
        QCOMPARE(engine.marked, QStringList { fresh->book.id });
    }
};

// Creates a QCoreApplication only: the import runs without a window system, but queued calls still
// need an application object.
QTEST_GUILESS_MAIN(tst_EpubImporter)
#include "tst_EpubImporter.moc"
