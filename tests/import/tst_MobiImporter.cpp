// The MOBI importer on calibre-made MOBI and AZW3 books: they read as the
// EPUB they were made from, keep their source beside the converted book,
// and DRM-protected books and print replicas are refused with nothing left
// behind, in the library or the temporary folder.

#include "BookImportTestSupport.h"
#include "LibraryTestRoot.h"
#include "import/ImportProgress.h"
#include "import/LocalEpubImporter.h"
#include "import/LocalMobiImportError.h"
#include "import/LocalMobiImporter.h"
#include "import/MobiBook.h"
#include "import/MobiEpubWriter.h"
#include "import/MobiPageDirection.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "platform/AppPaths.h"

#include <QTemporaryDir>
#include <QTest>

#include <latch>
#include <thread>
#include <vector>

using namespace folivo;

using namespace BookImportTest;

namespace {

// The paragraphs of the story, in reading order, without the title page,
// cover page and other front matter a converter adds or drops.
QStringList storyTexts(const BookContentResponse &content)
{
    QStringList texts;
    bool started = false;
    for (const Unit &u : content.units) {
        const QString text = u.text.simplified();
        if (text.startsWith(QLatin1String("Every evening the keeper")))
            started = true;
        if (started && !text.isEmpty())
            texts << text;
    }
    return texts;
}

// The text just before the story's first paragraph: its first heading.
QString firstHeading(const BookContentResponse &content)
{
    for (qsizetype i = 1; i < content.units.size(); ++i) {
        if (content.units[i].text.startsWith(QLatin1String("Every evening the keeper")))
            return content.units[i - 1].text.simplified();
    }
    return {};
}

// The book's parts after libmobi's parse: each markup, flow and resource
// part's type and bytes, in order.
QList<QByteArray> rawmlParts(const MOBIRawml *rawml)
{
    QList<QByteArray> parts;
    for (const MOBIPart *list : { rawml->markup, rawml->flow, rawml->resources }) {
        for (const MOBIPart *part = list; part; part = part->next)
            parts << QByteArray::number(int(part->type)) + ':'
                    + QByteArray(reinterpret_cast<const char *>(part->data),
                                 part->data ? qsizetype(part->size) : 0);
    }
    return parts;
}

// A book whose first text record holds other bytes for as long as it lives
// (no trailing entries), given back before libmobi frees the book.
class BookWithFirstRecord
{
public:
    BookWithFirstRecord(const QString &path, const QByteArray &record)
        : opened(MobiBook::open(path))
        , bytes(record)
    {
        if (!opened.book || bytes.isNull())
            return;
        MOBIData *data = const_cast<MOBIData *>(opened.book->data());
        first = mobi_get_record_by_seqnumber(data, 1 + mobi_get_kf8offset(data));
        original = first->data;
        originalSize = first->size;
        first->data = reinterpret_cast<unsigned char *>(bytes.data());
        first->size = size_t(bytes.size());
        if (data->mh->extra_flags)
            *data->mh->extra_flags = 0;
    }
    ~BookWithFirstRecord()
    {
        if (first) {
            first->data = original;
            first->size = originalSize;
        }
    }
    const MobiBook *book() const { return opened.book.get(); }

private:
    MobiBook::OpenResult opened;
    QByteArray bytes;
    MOBIPdbRecord *first = nullptr;
    unsigned char *original = nullptr;
    size_t originalSize = 0;
};

} // namespace

class tst_MobiImporter : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;
    QTemporaryDir temp; // the process's temporary folder for these tests
    BookContentResponse epubBook;

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        QCOMPARE(QDir::tempPath(), QDir(temp.path()).canonicalPath());
        // The EPUB's own reading, kept in memory; the library it went into goes.
        const LibraryTestRoot epubRoot;
        const auto epub = LocalEpubImporter::importEpub(fixture(QStringLiteral("lantern.epub")),
                                                        QStringLiteral("lantern.epub"));
        QVERIFY(epub);
        epubBook = *epub;
    }

    void init() { root = std::make_unique<LibraryTestRoot>(); }
    void cleanup() { root.reset(); }

    void convertedBooksReadAsTheirEpub_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("format");
        QTest::newRow("MOBI") << "lantern.mobi"
                              << "mobi";
        QTest::newRow("AZW3") << "lantern.azw3"
                              << "azw3";
    }
    void convertedBooksReadAsTheirEpub()
    {
        QFETCH(QString, file);
        QFETCH(QString, format);
        const QString source = fixture(file);
        const QString fileName = QStringLiteral("The Lantern Keeper.") + file.section(u'.', -1);
        const auto result = LocalMobiImporter::importMobi(source, fileName);
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
        const BookContentResponse &c = *result;
        const QString id = BookIdentity::userBookId(source).value();

        QCOMPARE(c.book.id, id);
        QCOMPARE(c.book.format, format);
        QCOMPARE(c.book.title, QStringLiteral("The Lantern Keeper"));
        QCOMPARE(c.book.author, QStringLiteral("Mira Holloway"));
        QCOMPARE(c.book.fileSize, QFileInfo(source).size());
        QCOMPARE(c.book.renderMode, RenderMode::Reflow);

        // The same story, paragraph for paragraph and heading for heading.
        // The same story, paragraph for paragraph and heading for heading;
        // calibre appends a table of contents of its own, and nothing else.
        const QStringList converted = storyTexts(c);
        const QStringList original = storyTexts(epubBook);
        QCOMPARE(converted.mid(0, original.size()), original);
        const QStringList tableOfContents { u"The Lantern Keeper"_qs,  u"The Harbour at Dusk"_qs,
                                            u"The Stranger’s Boat"_qs, u"What the Box Held"_qs,
                                            u"Title Page"_qs,          u"Cover"_qs };
        for (const QString &extra : converted.mid(original.size()))
            QVERIFY2(tableOfContents.contains(extra), qPrintable(extra));
        QCOMPARE(firstHeading(c), QStringLiteral("The Harbour at Dusk"));
        QCOMPARE(firstHeading(epubBook), QStringLiteral("The Harbour at Dusk"));
        QSet<QString> chapterIds;
        for (const Chapter &ch : c.chapters)
            chapterIds.insert(ch.id);
        for (const Unit &u : c.units)
            QVERIFY(chapterIds.contains(u.chapterId));

        // The converted EPUB, its reader document, the source bytes and the cover.
        QVERIFY(LocalBookStore::readReaderDocument(id));
        QCOMPARE(readFile(LocalBookStore::mobiPath(id)), readFile(source));
        QVERIFY(readFile(LocalBookStore::epubPath(id)).startsWith("PK\x03\x04"));
        QVERIFY(QFileInfo(LocalBookStore::coverFilePath(id)).size() > 0);
        QCOMPARE(filesIn(QDir::tempPath()), QStringList());

        // The same file always gives the same book.
        const auto again = LocalMobiImporter::importMobi(source, fileName);
        QVERIFY(again);
        QCOMPARE(again->book.id, id);
    }

    // The whole converted book is written to the application's own
    // temporary folder, which only its user can open, never to the shared
    // one, and is gone once the import ends.
    void conversionStaysInTheUsersOwnFolder_data() { convertedBooksReadAsTheirEpub_data(); }
    void conversionStaysInTheUsersOwnFolder()
    {
        QFETCH(QString, file);
        const QString folder = AppPaths::tempWorkDir(AppPaths::TempWork::MobiConversion);
        QStringList duringConversion;
        QStringList sharedDuringConversion;
        QFile::Permissions folderMode;
        ImportProgress::Observer observer;
        observer.onFraction = [&](double fraction) {
            // Reported once the EPUB is written, before it is read.
            if (fraction < 0.4 || !duringConversion.isEmpty())
                return;
            duringConversion = filesIn(folder);
            folderMode = QFileInfo(folder).permissions();
            sharedDuringConversion = filesIn(QDir::tempPath());
        };
        {
            const ImportProgress::Scope scope(&observer);
            const auto result = LocalMobiImporter::importMobi(fixture(file), file);
            QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
        }
        QCOMPARE(duringConversion.size(), 1);
        QCOMPARE(sharedDuringConversion, QStringList());
        QVERIFY(duringConversion.first().endsWith(QLatin1String(".epub")));
        QVERIFY(folder.startsWith(AppPaths::tempDir() + QLatin1Char('/')));
        QVERIFY(folder.startsWith(AppPaths::homeOverride() + QLatin1Char('/')));
        QCOMPARE(folderMode & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(QFileInfo(AppPaths::tempDir()).permissions()
                     & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(filesIn(folder), QStringList());
        QCOMPARE(filesIn(QDir::tempPath()), QStringList());
    }

    // The old format's one markup part is cut at the converter's page breaks:
    // one chapter per chapter of the EPUB it was made from, titled as there
    // (by the contents' names or the converter's large-type headings). The
    // converter adds a table of contents at the end, titled as the book.
    void chaptersFollowTheirEpub_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("MOBI") << "lantern.mobi";
        QTest::newRow("AZW3") << "lantern.azw3";
    }
    void chaptersFollowTheirEpub()
    {
        QFETCH(QString, file);
        const auto result = LocalMobiImporter::importMobi(fixture(file), file);
        QVERIFY(result);
        auto titles = [](const BookContentResponse &c) {
            QStringList out;
            for (const Chapter &chapter : c.chapters)
                out << chapter.title;
            return out;
        };
        const QStringList epub = titles(epubBook);
        QCOMPARE(epub,
                 QStringList({ u"The Lantern Keeper"_qs, u"The Harbour at Dusk"_qs,
                               u"The Stranger’s Boat"_qs, u"What the Box Held"_qs }));
        QCOMPARE(titles(*result), epub + QStringList { u"The Lantern Keeper"_qs });
        // Each story chapter holds its heading and its paragraphs, as in the EPUB.
        for (qsizetype i = 1; i < epub.size(); ++i) {
            QStringList converted;
            QStringList original;
            for (const Unit &u : result->units)
                if (u.chapterId == result->chapters.at(i).id)
                    converted << u.text.simplified();
            for (const Unit &u : epubBook.units)
                if (u.chapterId == epubBook.chapters.at(i).id)
                    original << u.text.simplified();
            QCOMPARE(converted, original);
        }
    }

    // calibre's MOBI of a Japanese EPUB: its chapters keep the titles the
    // book gives them.
    void japaneseChaptersKeepTheirTitles()
    {
        const QString path = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/minato-ja.mobi");
        const auto result = LocalMobiImporter::importMobi(path, QStringLiteral("minato.mobi"));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
        QStringList titles;
        for (const Chapter &c : result->chapters)
            titles << c.title;
        QVERIFY2(titles.contains(u"第一章 港の灯"_qs), qPrintable(titles.join(u" | ")));
        QVERIFY2(titles.contains(u"第二章 旅の舟"_qs), qPrintable(titles.join(u" | ")));
        for (const QString &title : std::as_const(titles))
            QVERIFY2(!title.startsWith(u"Chapter "_qs), qPrintable(titles.join(u" | ")));
    }

    // The page direction of converted books: calibre's old MOBI of a
    // right-to-left Arabic EPUB records none, and reads right to left as its
    // language and text say; a book that records its direction keeps it,
    // whatever its text; books in left-to-right scripts stay so.
    void pageDirectionOfConvertedBooks_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("rightToLeft");
        const QString books = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/");
        QTest::newRow("Arabic, old MOBI") << books + u"harbour-ar.mobi"_qs << true;
        QTest::newRow("Arabic, KF8 recording ltr")
            << books + u"harbour-ar-spine-ltr.azw3"_qs << false;
        QTest::newRow("Japanese") << books + u"minato-ja.mobi"_qs << false;
        QTest::newRow("English") << fixture(QStringLiteral("lantern.mobi")) << false;
    }
    void pageDirectionOfConvertedBooks()
    {
        QFETCH(QString, path);
        QFETCH(bool, rightToLeft);
        const QString name = QFileInfo(path).fileName();
        const auto result = LocalMobiImporter::importMobi(path, name);
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
        const std::optional<QString> document = LocalBookStore::readReaderDocument(result->book.id);
        QVERIFY(document);
        QCOMPARE(document->contains(u"<body class=\"folivo-reader folivo-progression-rtl\">"_qs),
                 rightToLeft);
    }

    void pageDirectionFromLanguageAndText_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("markup");
        QTest::addColumn<bool>("rightToLeft");
        const QString arabic = u"<body><p>كان الميناء هادئاً (1-1).</p></body>"_qs;
        const QString english = u"<body><p>The harbour was quiet (1-1).</p></body>"_qs;
        QTest::newRow("Arabic in Arabic") << u"ar"_qs << arabic << true;
        QTest::newRow("Persian, with a region")
            << u"fa-IR"_qs << u"<body><p>بندر آرام بود.</p></body>"_qs << true;
        QTest::newRow("Hebrew") << u"he"_qs << u"<body><p>הנמל היה שקט.</p></body>"_qs << true;
        QTest::newRow("Arabic text, undetermined language") << u"und"_qs << arabic << true;
        QTest::newRow("Arabic text, no language") << QString() << arabic << true;
        QTest::newRow("Arabic text tagged English") << u"en"_qs << arabic << true;
        QTest::newRow("English text tagged Arabic") << u"ar"_qs << english << false;
        QTest::newRow("English") << u"en"_qs << english << false;
        QTest::newRow("no letters, Arabic") << u"ar"_qs << u"<body><p>1 2 3</p></body>"_qs << true;
        QTest::newRow("no letters, no language")
            << QString() << u"<body><p>1 2 3</p></body>"_qs << false;
        // Markup is no text: tag and attribute names, character references
        // and the head's title are not counted.
        QTest::newRow("markup is not text")
            << u"en"_qs
            << u"<html><head><title>The Lighthouse Keeper of the Harbour</title></head>"
               u"<body><p class=\"calibre_paragraph_style\" height=\"1em\">نص&nbsp;&amp;"
               u"&#x41;</p></body></html>"_qs
            << true;
    }
    void pageDirectionFromLanguageAndText()
    {
        QFETCH(QString, language);
        QFETCH(QString, markup);
        QFETCH(bool, rightToLeft);
        EpubReaderBuilder::SpineDoc doc;
        doc.internalPath = u"text.html"_qs;
        doc.xhtmlUtf8 = markup.toUtf8();
        const std::optional<QString> tag
            = language.isNull() ? std::nullopt : std::optional<QString>(language);
        QCOMPARE(MobiPageDirection::fromLanguageAndText(tag, { doc })
                     == EpubReaderBuilder::PageProgression::RightToLeft,
                 rightToLeft);
        doc.xhtml = markup;
        doc.xhtmlUtf8.clear();
        QCOMPARE(MobiPageDirection::fromLanguageAndText(tag, { doc })
                     == EpubReaderBuilder::PageProgression::RightToLeft,
                 rightToLeft);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("errorCase");
        QTest::addColumn<QString>("text");
        QTest::newRow("DRM") << "lantern-drm.mobi" << int(LocalMobiImportError::DrmProtected)
                             << "This book is DRM protected and can't be imported.";
        QTest::newRow("print replica")
            << "lantern-replica.azw3" << int(LocalMobiImportError::UnsupportedFormat)
            << "Unsupported format (Kindle print replica). Can't import.";
        QTest::newRow("EPUB under a MOBI name")
            << "lantern.epub" << int(LocalMobiImportError::CannotOpen)
            << "Can't open this file. It may be damaged; try another.";
    }
    void refusals()
    {
        QFETCH(QString, file);
        QFETCH(int, errorCase);
        QFETCH(QString, text);
        const auto result
            = LocalMobiImporter::importMobi(fixture(file), QStringLiteral("Book.mobi"));
        QVERIFY(!result);
        QCOMPARE(localMobiImportErrorCase(result.error()), LocalMobiImportError(errorCase));
        QCOMPARE(result.error().localizedDescription, text);
        QCOMPARE(libraryFiles(), QStringList());
        QCOMPARE(filesIn(QDir::tempPath()), QStringList());
    }

    void damagedFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray mobi = readFile(fixture(QStringLiteral("lantern.mobi")));
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbage") << QByteArray("\x01\x02garbage").repeated(100);
        QTest::newRow("truncated") << mobi.left(mobi.size() / 3);
        // The record list is checked against the file before libmobi reads
        // it (a count or offset beyond the file made it ask for gigabytes).
        auto patched = [&](qsizetype at, QByteArray value) {
            QByteArray out = mobi;
            out.replace(at, value.size(), value);
            return out;
        };
        QTest::newRow("more records than the file holds") << patched(76, QByteArray("\xFF\xFF", 2));
        QTest::newRow("record offset beyond the file")
            << patched(78 + 8, QByteArray("\x7F\xFF\xFF\x00", 4));
        QTest::newRow("record offsets out of order")
            << patched(78 + 8, QByteArray("\x00\x00\x00\x50", 4));
        QTest::newRow("more text records than records")
            << patched(qsizetype(quint8(mobi[78]) << 24 | quint8(mobi[79]) << 16
                                 | quint8(mobi[80]) << 8 | quint8(mobi[81]))
                           + 8,
                       QByteArray("\xFF\xF0", 2));
    }
    void damagedFiles()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("damaged.mobi"));
        QVERIFY(writeFile(path, bytes));
        const auto result = LocalMobiImporter::importMobi(path, QStringLiteral("damaged.mobi"));
        QVERIFY(!result);
        QCOMPARE(localMobiImportErrorCase(result.error()), LocalMobiImportError::CannotOpen);
        QCOMPARE(libraryFiles(), QStringList());
        QCOMPARE(filesIn(QDir::tempPath()), QStringList());
    }

    void formatNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("format");
        QTest::newRow("AZW3 in capitals") << "Story.AZW3"
                                          << "azw3";
        QTest::newRow("azw") << "story.azw"
                             << "azw";
        QTest::newRow("prc") << "Story.prc"
                             << "mobi";
        QTest::newRow("no extension") << "Story"
                                      << "mobi";
    }
    void formatNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, format);
        QCOMPARE(LocalMobiImporter::formatName(fileName), format);
    }

    // Text records are decoded here, not by libmobi; the parse must come out
    // byte for byte as libmobi's own, and a record libmobi would refuse or
    // read otherwise is left to libmobi.
    void ownTextDecodingIsLibmobis_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("record"); // null: the book's own
        QTest::addColumn<bool>("decodedHere");
        QTest::addColumn<bool>("sameBytes"); // false where libmobi reads unwritten memory
        const QString mobi = u"lantern.mobi"_qs;
        QTest::newRow("old format") << mobi << QByteArray() << true << true;
        QTest::newRow("KF8") << u"lantern.azw3"_qs << QByteArray() << true << true;
        // "<p>abc" then a copy of 5 bytes from 3 back (overlapping what it
        // writes), a space pair, a literal run of 3, a NUL and "</p>".
        const QByteArray stream = QByteArray("<p>abc") + QByteArray("\x80\x1A", 2)
            + QByteArray("\xE1", 1) + QByteArray("\x03x<y", 4) + QByteArray(1, '\0')
            + QByteArray("</p>");
        QTest::newRow("literals, runs, copies and pairs") << mobi << stream << true << true;
        // Copies from 9, 16 and 8 back: the longer ones read what the copy
        // itself wrote first.
        QTest::newRow("copies from eight back and more")
            << mobi << QByteArray("<p>0123456789ABCDEF\x80\x4F\x80\x87\x80\x40</p>", 29) << true
            << true;
        QTest::newRow("a copy from before the record")
            << mobi << QByteArray("ab\x80\x28", 4) << false << true;
        QTest::newRow("a copy of the byte being written")
            << mobi << QByteArray("ab\x80\x00", 4) << false << false;
        QTest::newRow("a copy cut off at the end")
            << mobi << QByteArray("abc\x80", 4) << false << true;
        QTest::newRow("a literal run past the end")
            << mobi << QByteArray("abc\x05xy", 6) << false << true;
        QTest::newRow("more than a record's room")
            << mobi << QByteArray(2100, '\xE1') << false << true;
        QTest::newRow("an empty record") << mobi << QByteArray("") << true << true;
    }
    void ownTextDecodingIsLibmobis()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, record);
        QFETCH(bool, decodedHere);
        QFETCH(bool, sameBytes);
        BookWithFirstRecord own(fixture(file), record);
        BookWithFirstRecord theirs(fixture(file), record);
        QVERIFY(own.book() && theirs.book());
        std::unique_ptr<MOBIRawml, void (*)(MOBIRawml *)> ownRawml(
            mobi_init_rawml(own.book()->data()), mobi_free_rawml);
        std::unique_ptr<MOBIRawml, void (*)(MOBIRawml *)> theirRawml(
            mobi_init_rawml(theirs.book()->data()), mobi_free_rawml);
        bool decoded = !decodedHere;
        const MOBI_RET ownResult
            = own.book()->parseRawml(ownRawml.get(), MobiBook::TextDecoding::Own, &decoded);
        const MOBI_RET theirResult
            = theirs.book()->parseRawml(theirRawml.get(), MobiBook::TextDecoding::Libmobi);
        QCOMPARE(decoded, decodedHere);
        if (!sameBytes)
            return;
        QCOMPARE(int(ownResult), int(theirResult));
        QCOMPARE(rawmlParts(ownRawml.get()), rawmlParts(theirRawml.get()));
        if (record.isNull())
            QVERIFY(rawmlParts(ownRawml.get()).join().contains("Every evening the keeper"));
        // The book is as it was: a second parse is libmobi's again.
        std::unique_ptr<MOBIRawml, void (*)(MOBIRawml *)> again(mobi_init_rawml(own.book()->data()),
                                                                mobi_free_rawml);
        QCOMPARE(int(own.book()->parseRawml(again.get(), MobiBook::TextDecoding::Libmobi)),
                 int(theirResult));
        QCOMPARE(rawmlParts(again.get()), rawmlParts(theirRawml.get()));
    }

    // Imports run on a pool, so books of all three formats are parsed at once.
    // libmobi's parse ends by clearing libxml2's process-wide state; unguarded,
    // one parse frees what another is using (a double free or a crash within
    // a few dozen rounds on four threads). Each parse must also come out as
    // the book's parse on one thread.
    void parsesAtOnce_data()
    {
        QTest::addColumn<bool>("ownDecoding");
        QTest::newRow("own text decoding") << true;
        QTest::newRow("libmobi's text decoding") << false;
    }
    void parsesAtOnce()
    {
        QFETCH(bool, ownDecoding);
        const auto decoding
            = ownDecoding ? MobiBook::TextDecoding::Own : MobiBook::TextDecoding::Libmobi;
        const QStringList paths { fixture(u"lantern.mobi"_qs), fixture(u"lantern.azw3"_qs),
                                  QStringLiteral(FOLIVO_FIXTURES_DIR "/journeys/lantern.azw") };
        auto parse = [decoding](const MobiBook &book) {
            std::unique_ptr<MOBIRawml, void (*)(MOBIRawml *)> rawml(mobi_init_rawml(book.data()),
                                                                    mobi_free_rawml);
            if (!rawml || book.parseRawml(rawml.get(), decoding) != MOBI_SUCCESS)
                return QList<QByteArray>();
            return rawmlParts(rawml.get());
        };
        QList<QList<QByteArray>> expected;
        for (const QString &path : paths) {
            const MobiBook::OpenResult opened = MobiBook::open(path);
            QVERIFY(opened.book);
            expected << parse(*opened.book);
            QVERIFY(!expected.last().isEmpty());
        }

        constexpr int threadCount = 4;
        constexpr int rounds = 60;
        // Each thread opens books of its own (a book is one thread's at a
        // time) and counts the parses that differ from the expected ones.
        std::latch start(threadCount);
        std::vector<int> differing(threadCount, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&, t] {
                std::vector<std::unique_ptr<MobiBook>> books;
                for (const QString &path : paths)
                    books.push_back(MobiBook::open(path).book);
                start.arrive_and_wait();
                for (int round = 0; round < rounds; ++round) {
                    const int which = (t + round) % int(paths.size());
                    if (!books[which] || parse(*books[which]) != expected[which])
                        ++differing[t];
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(differing, std::vector<int>(threadCount, 0));
    }

    // A piece between two page breaks is a document only when it shows text.
    void piecesWithText_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<bool>("shows");
        QTest::newRow("nothing") << QString() << false;
        QTest::newRow("tags and white space") << u" <p>\n</p>\t<a id=\"x\"></a> "_qs << false;
        QTest::newRow("a word") << u"<p> Word</p>"_qs << true;
        QTest::newRow("a word inside a tag's quotes only") << u"<p title=\"x\"></p>"_qs << false;
        QTest::newRow("no-break spaces only") << u"<p>&nbsp;\u00A0&#160;</p>"_qs << false;
        QTest::newRow("a reference to a letter") << u"<p>&#65;</p>"_qs << true;
        QTest::newRow("a named reference") << u"<p>&amp;</p>"_qs << true;
        QTest::newRow("a less-than sign that opens no tag") << u"<p></p> <"_qs << true;
        QTest::newRow("tag brackets inside a tag") << u"<p <b>></p>"_qs << true;
    }
    void piecesWithText()
    {
        QFETCH(QString, piece);
        QFETCH(bool, shows);
        QCOMPARE(MobiEpubWriter::hasPlainText(piece), shows);
    }
};

QTEST_GUILESS_MAIN(tst_MobiImporter)
#include "tst_MobiImporter.moc"
