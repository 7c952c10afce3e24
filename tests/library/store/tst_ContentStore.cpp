// The content store: saving and reading content, metadata and its rebuild,
// installs, stripping, change notes, the page-text buffer, and the choice of
// a book's embedding model.

#include "LibraryTestRoot.h"
#include "StoreTestSupport.h"
#include "library/store/BundleManifest.h"
#include "library/store/ContentFileWriter.h"
#include "library/store/LocalBookStore.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialExecutor.h"

#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include "platform/Json.h"
#include <fcntl.h>
#include <sys/stat.h>

using namespace folivo;

using namespace StoreTest;
using namespace std::chrono_literals;

namespace {

// Runs the book store against a library root of its own and checks what reaches the disk, what
// reads back and how often the library announces a change. A manual clock and a recogniser with
// one fixed answer drive most tests, so batching and model choice come out the same on each run.
// Some tests set files up through the store, which also fills its caches and metadata; others
// write the files directly, so that the store has to find them by itself. Page texts go through a
// buffer and a serial queue, so a test drains the queue or awaits a flush before it looks at the
// result.
const QString bookA = QStringLiteral("user-000000000000000a");
// A second id, used where the answer must come from a book without files or where two books must
// not share state.
const QString bookB = QStringLiteral("user-000000000000000b");

// Sets a file's modification time `seconds` away from now.
void touch(const QString &path, int seconds)
{
    // Entry 0 is the access time and entry 1 the modification time; both get the same value. The
    // real clock is read here, not the test's manual one, because the file system dates files by
    // real time. With -60 a file looks a minute old, with 60 it is dated a minute ahead.
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += seconds;
    times[1] = times[0];
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
}

// Waits for the writes already queued: the queue is serial, so this empty job runs after them, and
// sync returns once it has run. Unlike a flush it does not push out texts that are still held
// back, which lets a test see that they are pending.
void drainQueue()
{
    LocalBookStore::contentRewriteQueue().sync([] {});
}

// Spins an event loop until the coroutine has finished, then hands back its result, so a plain
// test function can use the store's asynchronous calls. The task is moved because it cannot be
// copied. It also serves tasks that return nothing.
template <typename T> T await(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }

// Bytes that do not parse give an empty object, not an error, so a missing key then reads as its
// default, such as 0 from toInt. Expected values should therefore differ from those defaults.
QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

} // namespace

// Each test function, and each row of its data, starts with a fresh root and zeroed counters. The
// private helpers at the end build that root and write index files; the tests themselves talk to
// the store through its static functions, which work on whichever root is current.
class tst_ContentStore : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;
    // Time stands still unless a test advances it. The root holds its address, and it is not set
    // back between tests, so tests should rely on time elapsed and not on an absolute reading.
    ManualClock clock;
    // Whatever the text, the answer is English, so a model chosen through it is expected to be
    // bge-en. Its call count shows whether a choice was made at all, even when the outcome would
    // look the same.
    FixedRecogniser recogniser { QStringLiteral("en"), 0.9 };
    // Library change notifications seen since the root was started, or since a test set this back
    // to 0 to leave out its own preparation.
    int changes = 0;
    // The object sent with each notification, as a string and in order of arrival. A notification
    // without an object leaves a null string here.
    QStringList changeObjects;

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. Assigning a new recogniser
    // starts its call count afresh while its address, which the root receives, stays the same.
    void init()
    {
        recogniser = FixedRecogniser(QStringLiteral("en"), 0.9);
        startRoot(&recogniser);
    }
    // The root must go while the clock and recogniser it points to still exist. It is declared
    // before them, so leaving it to the destructor would destroy it after them.
    void cleanup() { root.reset(); }

    // ---- Saving and reading ----------------------------------------------------

    void savedContentReadsBack()
    {
        BookContentResponse c = content(bookA);
        // Larger than 2147483647, so a size squeezed through a signed 32-bit integer on the way to
        // the file or back would not compare equal.
        c.book.fileSize = 3000000000LL;
        c.book.modelId = QStringLiteral("bge-zh");
        c.cover = BookCover { QStringLiteral("AAAA"), QStringLiteral("image/png") };
        QVERIFY(LocalBookStore::saveContent(c));

        const std::optional<BookContentResponse> read = LocalBookStore::loadContent(bookA);
        QVERIFY(read);
        QCOMPARE(read->book.title, c.book.title);
        QCOMPARE(read->book.fileSize, c.book.fileSize);
        QCOMPARE(read->units.size(), 1);
        QCOMPARE(read->units.first().text, c.units.first().text);
        QVERIFY(read->cover);
        // Pages that were not set must come back as absent, not as an empty list; the two give
        // different page counts in the metadata.
        QVERIFY(!read->pages);

        // The save writes the metadata and fills the model cache as well, so both answer here
        // without a resolve or a rebuild being asked for.
        const std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(bookA);
        QVERIFY(meta);
        QCOMPARE(meta->title, c.book.title);
        QCOMPARE(meta->metadataVersion, 1);
        QCOMPARE(meta->modelId, QStringLiteral("bge-zh"));
        QCOMPARE(LocalBookStore::cachedModelId(bookA), QStringLiteral("bge-zh"));

        // One change, announced without an object.
        QCOMPARE(changes, 1);
        QCOMPARE(changeObjects, QStringList({ QString() }));
        QCOMPARE(LocalBookStore::readContentBook(LocalBookStore::contentPath(bookA))->id, bookA);
    }

    // The content file is written without a JSON object per record, byte
    // for byte as the codec writes the whole document.
    void contentFileIsTheCodecsBytes_data()
    {
        QTest::addColumn<BookContentResponse>("content");
        QTest::newRow("plain") << content(bookA);

        // This row gathers the values on which two JSON writers are most likely to differ:
        // escapes, broken UTF-16, null against empty strings, extreme integers and optional fields
        // that are all set.
        BookContentResponse odd = content(bookA, QStringLiteral("pdf"));
        // 0xD800 opens a surrogate pair that is not completed and 0xDC01 closes one that was not
        // opened. The final 0 is needed because fromUtf16 is given no length and reads up to the
        // terminator.
        const char16_t lone[] = { u'a', 0xD800, u'b', 0xDC01, 0 };
        const QStringList texts {
            QStringLiteral("quote \" backslash \\ slash / tab\t newline\n return\r"),
            QStringLiteral("controls \x01\x08\x0C\x1F del \x7F"),
            QString::fromUtf16(lone),
            QStringLiteral("中文 ‘quotes’ \u2028 \u2029 \uFEFF emoji 🇫🇷👍🏽"),
            QString(),
            QStringLiteral(""),
        };
        // Adds one unit per text. The index at the end of the uid keeps the uids distinct even for
        // the two texts without characters, which become "4" and "5".
        for (qsizetype i = 0; i < texts.size(); ++i) {
            Unit unit = odd.units.first();
            unit.uid = texts.at(i) + QString::number(i);
            // The first order, 9223372036854775807, has no exact double, so a writer that went
            // through floating point would print other digits. The remaining ones are -1 to -5 and
            // cover the minus sign.
            unit.order = i == 0 ? std::numeric_limits<qint64>::max() : -qint64(i);
            // Cycles through the kinds: indexes 0 and 3 are Head, 1 and 4 Sentence, 2 and 5 Para.
            unit.kind = i % 3 == 0 ? UnitKind::Head
                : i % 3 == 1       ? UnitKind::Sentence
                                   : UnitKind::Para;
            unit.text = texts.at(i);
            // One unit has a null book id, to cover a null string in a field that is normally
            // filled.
            unit.bookId = i == 4 ? QString() : unit.bookId;
            odd.units.append(unit);
        }
        Chapter chapter = odd.chapters.first();
        chapter.vol = texts.at(3);
        chapter.pageStart = 7;
        chapter.title = texts.at(0);
        odd.chapters.append(chapter);
        // The third page has a null text, so the page list covers that case as well as the
        // controls and the lone surrogates.
        odd.pages
            = QList<BookPageText> { { 1, texts.at(1) }, { 2, texts.at(2) }, { 3, QString() } };
        odd.cover = BookCover { QStringLiteral("AAAA"), QStringLiteral("image/png") };
        odd.book.modelId = QStringLiteral("bge-en");
        odd.book.detectedLang = QStringLiteral("en");
        odd.book.fileSize = 3000000000LL;
        // The 123 milliseconds make a difference in how fractions of a second are written show up
        // in the bytes.
        odd.book.importedAt = QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC);
        QTest::newRow("every field, odd texts") << odd;

        // The page list is present but empty, which has to be written as an empty array; the plain
        // row covers lists with records in them.
        BookContentResponse empty = content(bookA);
        empty.chapters.clear();
        empty.units.clear();
        empty.pages = QList<BookPageText>();
        QTest::newRow("no records, empty page list") << empty;

        // Written in chunks of a megabyte: records cross chunk boundaries.
        BookContentResponse large = content(bookA);
        // Has to be a copy: appending to the list below can move its storage, and a reference to
        // the first unit would then dangle.
        const Unit first = large.units.first();
        // At roughly 60 bytes of text a unit, 20000 units pass a megabyte on text alone, so at
        // least one chunk boundary falls among the records.
        for (int i = 0; i < 20000; ++i) {
            Unit unit = first;
            unit.uid = first.uid + QString::number(i);
            unit.order = i;
            unit.text
                = QStringLiteral("Paragraph %1 of a long book, with “quotes” and \\ in it.").arg(i);
            large.units.append(unit);
        }
        QTest::newRow("several megabytes") << large;
    }

    // Compares twice: first the bytes built in memory, then the file a save leaves. The second
    // comparison encodes the content as read back, not the row's own, because a save may fill in
    // the model and language and so store a document that differs from its input.
    void contentFileIsTheCodecsBytes()
    {
        QFETCH(BookContentResponse, content);
        QCOMPARE(ContentFileWriter::compactBytes(content),
                 Json::toBytes(content, QJsonDocument::Compact));
        // And what is saved is what the codec would have written.
        QVERIFY(LocalBookStore::saveContent(content));
        const std::optional<BookContentResponse> read = LocalBookStore::loadContent(bookA);
        QVERIFY(read);
        QCOMPARE(readFile(LocalBookStore::contentPath(bookA)),
                 Json::toBytes(*read, QJsonDocument::Compact));
    }

    void failedSaveTouchesNothing()
    {
        // A folder stands where the content file should go: the write fails
        // (whatever the rights of the user running the test).
        const QString blocked = LocalBookStore::contentPath(bookA);
        // The folder gets the content file's own name, and the subfolder keeps it from being
        // empty, so it can neither be replaced by renaming a file over it nor be removed by a
        // plain rmdir.
        QVERIFY(QDir().mkpath(blocked + QStringLiteral("/inside")));
        BookContentResponse c = content(bookA);
        c.book.modelId = QStringLiteral("bge-zh");
        const Expected<void> saved = LocalBookStore::saveContent(c);
        QVERIFY(!saved);
        QVERIFY(!saved.error().localizedDescription.isEmpty());
        // A failed content write must stop everything that would follow it. An announcement, a
        // cached model or a metadata file would describe a book whose content never arrived.
        QCOMPARE(changes, 0);
        QVERIFY(!LocalBookStore::cachedModelId(bookA));
        QVERIFY(!QFileInfo::exists(LocalBookStore::metaPath(bookA)));
        QVERIFY(QFileInfo(blocked).isDir());
    }

    // Without a page list the count is unknown and stays unset; with an empty list it is known to
    // be 0. Treating the two alike would report zero pages for books that have no pages to count.
    void pageCountFollowsThePageList()
    {
        BookContentResponse noPages = content(bookA);
        QVERIFY(LocalBookStore::saveContent(noPages));
        QVERIFY(!LocalBookStore::loadMeta(bookA)->pageCount);

        BookContentResponse emptyPages = content(bookB);
        emptyPages.pages = QList<BookPageText>();
        QVERIFY(LocalBookStore::saveContent(emptyPages));
        QCOMPARE(LocalBookStore::loadMeta(bookB)->pageCount, 0);
    }

    void scannedOnlyForPdf_data()
    {
        // An invalid variant in bookSays stands for a book that does not say whether it is
        // scanned; true and false are its own statement.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QVariant>("bookSays");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<bool>("scanned");
        // Four pages with at most two visible characters, against two pages of 40 letters. For an
        // undecided PDF this difference alone settles the result.
        const QStringList shortPages = { "1", "", "  ii  ", "x" };
        const QStringList textPages = { QString(40, u'a'), QString(40, u'b') };
        QTest::newRow("pdf, undecided, short pages") << "pdf" << QVariant() << shortPages << true;
        QTest::newRow("pdf, undecided, text pages") << "pdf" << QVariant() << textPages << false;
        QTest::newRow("pdf, book says scanned") << "pdf" << QVariant(true) << textPages << true;
        QTest::newRow("pdf, book says not") << "pdf" << QVariant(false) << shortPages << false;
        // The format comes before the book's own statement: outside PDF the answer is false even
        // when the book says true.
        QTest::newRow("epub, book says scanned") << "epub" << QVariant(true) << shortPages << false;
        // The format is compared with regard to case, so "PDF" is handled like any other format
        // that is not "pdf".
        QTest::newRow("capital PDF is not pdf") << "PDF" << QVariant() << shortPages << false;
    }
    // Works on the content in memory through buildMeta, without saving. The book's flag stays
    // unset for an invalid variant, so that the page texts decide; otherwise its value overrules
    // them, as in the row where long pages still count as scanned.
    void scannedOnlyForPdf()
    {
        QFETCH(QString, format);
        QFETCH(QVariant, bookSays);
        QFETCH(QStringList, pages);
        QFETCH(bool, scanned);
        BookContentResponse c = pagedContent(bookA, pages);
        c.book.format = format;
        if (bookSays.isValid())
            c.book.isScanned = bookSays.toBool();
        QCOMPARE(LocalBookStore::buildMeta(c).isScanned, scanned);
    }

    void scannedWhenRecognitionRan()
    {
        // One page of 40 letters reads as a text PDF, so the first check gives false, and the
        // second can turn true only through the recognition record.
        BookContentResponse c = pagedContent(bookA, { QString(40, u'a') });
        QVERIFY(!LocalBookStore::buildMeta(c).isScanned);
        // Recognition progress lives in the defaults under a key that contains the book's id. A
        // single completed page is enough to mark the book as scanned, whatever the length of its
        // text.
        root->defaults().setValue("folivo.ocr." + bookA + ".completedPages", QVariantList { 1 });
        QVERIFY(LocalBookStore::buildMeta(c).isScanned);
        root->defaults().remove("folivo.ocr." + bookA + ".completedPages");
    }

    // ---- Metadata --------------------------------------------------------------

    void staleMetadataIsRebuilt_data()
    {
        // Each row spoils the metadata in one way. The rows that parse carry the title "Stale",
        // which differs from the content's title and so shows which source answered.
        QTest::addColumn<QByteArray>("meta");
        QTest::newRow("no version")
            << QByteArray(R"({"id":"x","title":"Stale","author":"","isScanned":false})");
        QTest::newRow("version 0") << QByteArray(
            R"({"id":"x","title":"Stale","author":"","isScanned":false,"metadataVersion":0})");
        QTest::newRow("no isScanned")
            << QByteArray(R"({"id":"x","title":"Stale","author":"","metadataVersion":1})");
        QTest::newRow("not JSON") << QByteArray("{{{");
    }
    void staleMetadataIsRebuilt()
    {
        QFETCH(QByteArray, meta);
        QVERIFY(LocalBookStore::saveContent(content(bookA)));
        QVERIFY(writeFile(LocalBookStore::metaPath(bookA), meta));
        touch(LocalBookStore::metaPath(bookA),
              10); // newer than the content: only its form is stale

        // The file is newer than the content, so its date gives no reason for a rebuild; its form
        // must. Both the returned value and the file are checked, since a rebuild that was not
        // saved would be repeated on each load.
        const std::optional<LocalBookStore::BookMeta> rebuilt = LocalBookStore::loadMeta(bookA);
        QVERIFY(rebuilt);
        QCOMPARE(rebuilt->title, content(bookA).book.title);
        QCOMPARE(rebuilt->metadataVersion, 1);
        QCOMPARE(readJson(LocalBookStore::metaPath(bookA)).value("metadataVersion").toInt(), 1);
    }

    // With no content file there is nothing to rebuild from, so outdated metadata is better than
    // none. The unset version in the result shows that it was passed on and not quietly upgraded.
    void staleMetadataWithoutContentIsServedAsIs()
    {
        QVERIFY(writeFile(LocalBookStore::metaPath(bookA),
                          R"({"id":"x","title":"Stale","author":"A","isScanned":false})"));
        const std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(bookA);
        QVERIFY(meta);
        QCOMPARE(meta->title, QStringLiteral("Stale"));
        QVERIFY(!meta->metadataVersion);
        QVERIFY(!LocalBookStore::loadMeta(bookB)); // neither file: nothing
    }

    void metadataOlderThanContentIsRebuilt()
    {
        // The content changed behind the store (or its metadata write failed):
        // the current-looking metadata must not be served forever.
        QVERIFY(LocalBookStore::saveContent(content(bookA)));
        // Written past the store, so the metadata from the first save keeps the old title although
        // its form and version are current. Only the file dates can give the change away.
        BookContentResponse changed = content(bookA);
        changed.book.title = QStringLiteral("Changed Elsewhere");
        QVERIFY(writeFile(LocalBookStore::contentPath(bookA),
                          Json::toBytes(changed, QJsonDocument::Compact)));
        // The dates are set by hand because the two files were written within moments of each
        // other; a minute between them leaves no doubt about which is older.
        touch(LocalBookStore::metaPath(bookA), -60);
        touch(LocalBookStore::contentPath(bookA), 0);
        QCOMPARE(LocalBookStore::loadMeta(bookA)->title, QStringLiteral("Changed Elsewhere"));

        // Metadata newer than its content is trusted as written (a recorded
        // remote size, say).
        QVERIFY(writeFile(LocalBookStore::metaPath(bookA),
                          R"({"id":"x","title":"Kept","author":"","isScanned":false,)"
                          R"("metadataVersion":1})"));
        // The content still says "Changed Elsewhere", so reading "Kept" proves that no rebuild
        // took place.
        touch(LocalBookStore::metaPath(bookA), 60);
        QCOMPARE(LocalBookStore::loadMeta(bookA)->title, QStringLiteral("Kept"));
    }

    // ---- Installing ------------------------------------------------------------------

    void installPlacesTheFileByteForByte_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("no content yet") << false;
        QTest::newRow("over an existing file") << true;
    }
    void installPlacesTheFileByteForByte()
    {
        QFETCH(bool, existing);
        // The target folder is handed to the install explicitly; here it is the library itself, so
        // the store's usual paths find the result.
        const QString folder = LocalBookStore::libraryDirectory();
        if (existing)
            QVERIFY(LocalBookStore::saveContent(content(bookA)));
        BookContentResponse received = content(bookA);
        received.book.title = QStringLiteral("Received");
        // Indented on purpose: the install must not re-encode.
        const QByteArray bytes = Json::toBytes(received, QJsonDocument::Indented);
        const QString source = root->homePath() + QStringLiteral("/download.json");
        QVERIFY(writeFile(source, bytes));
        // In the row with an existing file the save above has already announced a change, which
        // must not count against the install.
        changes = 0;

        const Expected<Book> installed = LocalBookStore::installContentFile(source, folder);
        QVERIFY(installed);
        QCOMPARE(installed->id, bookA);
        QCOMPARE(readFile(LocalBookStore::contentPath(bookA)), bytes);
        // The install has to bring the metadata along. Over an existing file, metadata from the
        // earlier save would still carry the old title.
        QCOMPARE(LocalBookStore::loadMeta(bookA)->title, QStringLiteral("Received"));
        QVERIFY(QFileInfo::exists(source)); // the source stays
        QCOMPARE(changes, 0); // the caller announces
        // Looks for temporary files named with a dot and the book's id. The Hidden flag is needed
        // because entryList otherwise skips names that start with a dot.
        const QStringList leftovers
            = QDir(folder).entryList({ "." + bookA + "*" }, QDir::Files | QDir::Hidden);
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(", ")));
    }

    void installRefusesBadFilesBeforeTouchingAnything_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not JSON") << QByteArray("nope");
        // Valid JSON, but not a complete content document: parsing alone is not enough to be
        // accepted.
        QTest::newRow("not content") << QByteArray(R"({"book":{"id":"x"}})");
        BookContentResponse escaping = content(QStringLiteral("placeholder"));
        // The file name comes from the id inside the received file. From the target folder this
        // one would lead to escaped.json one level up, outside the folder the caller chose.
        escaping.book.id = QStringLiteral("../escaped");
        QTest::newRow("id climbing out") << Json::toBytes(escaping);
        escaping.book.id = QStringLiteral("sub/dir");
        QTest::newRow("id with a separator") << Json::toBytes(escaping);
    }
    void installRefusesBadFilesBeforeTouchingAnything()
    {
        QFETCH(QByteArray, bytes);
        // A subfolder serves as the target, so that an id climbing one level lands in the library
        // folder, where the check below can find it.
        const QString folder = LocalBookStore::libraryDirectory() + QStringLiteral("/target");
        QVERIFY(QDir().mkpath(folder));
        const QString source = root->homePath() + QStringLiteral("/received.json");
        QVERIFY(writeFile(source, bytes));
        QVERIFY(!LocalBookStore::installContentFile(source, folder));
        // Hidden entries are listed too, so a temporary file left behind by a refused install
        // would fail the test.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        QVERIFY(!QFileInfo::exists(LocalBookStore::libraryDirectory() + "/escaped.json"));
        QVERIFY(!QFileInfo::exists(root->homePath() + "/escaped.json"));
    }

    // ---- Stripping and notes ------------------------------------------------------------

    void stripKeepsTheHeaderAndDate()
    {
        BookContentResponse c = pagedContent(bookA, { "one", "two" });
        c.cover = BookCover { QStringLiteral("AAAA"), QStringLiteral("image/png") };
        QVERIFY(LocalBookStore::saveContent(c));
        // An hour back, so that a strip which simply rewrote the file would leave a clearly
        // different date.
        touch(LocalBookStore::contentPath(bookA), -3600);
        struct stat before;
        QCOMPARE(::stat(QFile::encodeName(LocalBookStore::contentPath(bookA)).constData(), &before),
                 0);

        QVERIFY(LocalBookStore::stripContentToHeader(bookA));
        struct stat after;
        QCOMPARE(::stat(QFile::encodeName(LocalBookStore::contentPath(bookA)).constData(), &after),
                 0);
        // Seconds and nanoseconds are compared separately; a date restored only to the second
        // would pass the first check and fail the second.
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

        const std::optional<BookContentResponse> stripped = LocalBookStore::loadContent(bookA);
        QVERIFY(stripped);
        QCOMPARE(stripped->book.title, c.book.title);
        // Everything apart from the book's header is gone: chapters and units are empty lists,
        // while pages and cover are absent altogether.
        QVERIFY(stripped->chapters.isEmpty());
        QVERIFY(stripped->units.isEmpty());
        QVERIFY(!stripped->pages);
        QVERIFY(!stripped->cover);

        // Nothing to strip is no error.
        QVERIFY(LocalBookStore::stripContentToHeader(bookB));
        // Stripping a book that has no content succeeds without creating a file for it.
        QVERIFY(!QFileInfo::exists(LocalBookStore::contentPath(bookB)));
    }

    // No content file exists here. The header passed in is enough to update the cached model, and
    // one change is announced.
    void noteBookChangedRefreshesCaches()
    {
        Book book = content(bookA).book;
        book.modelId = QStringLiteral("bge-zh");
        LocalBookStore::noteBookChanged(book);
        QCOMPARE(LocalBookStore::cachedModelId(bookA), QStringLiteral("bge-zh"));
        QCOMPARE(changes, 1);
    }

    void remoteFileSize()
    {
        // A book known only by its header: the cloud size is recorded once.
        QVERIFY(LocalBookStore::saveContent(content(bookA)));
        QVERIFY(LocalBookStore::stripContentToHeader(bookA));
        // A size of 0 is not recorded. If it were, the field would count as filled and the real
        // size that follows would be turned away.
        LocalBookStore::noteRemoteFileSize(bookA, 0);
        QVERIFY(!LocalBookStore::loadMeta(bookA)->fileSize);
        LocalBookStore::noteRemoteFileSize(bookA, 1234);
        QCOMPARE(LocalBookStore::loadMeta(bookA)->fileSize, 1234);
        // The first recorded size stands: 99 does not replace 1234.
        LocalBookStore::noteRemoteFileSize(bookA, 99);
        QCOMPARE(LocalBookStore::loadMeta(bookA)->fileSize, 1234);

        // A book readable on this device keeps its metadata as it is.
        BookContentResponse pdf = pagedContent(bookB, { "page one" });
        QVERIFY(LocalBookStore::saveContent(pdf));
        // For a PDF book the document itself must be on the device too. Copying it in makes the
        // book readable, which the next check confirms before the size is offered.
        QVERIFY(QFile::copy(fixture("sample.pdf"), LocalBookStore::pdfPath(bookB)));
        QVERIFY(LocalBookStore::isLocallyReadable(bookB));
        LocalBookStore::noteRemoteFileSize(bookB, 1234);
        QVERIFY(!LocalBookStore::loadMeta(bookB)->fileSize);
    }

    // ---- Page texts ------------------------------------------------------------------------

    void pageTextsAreBatched()
    {
        QVERIFY(LocalBookStore::saveContent(pagedContent(bookA, {})));
        // Dereferences both the content and its page list, so it needs a saved book whose list
        // exists, even if empty. The save above provides that.
        auto storedPages = [] { return LocalBookStore::loadContent(bookA)->pages->size(); };
        // Drops the announcement of the save, so that from here on the counter equals the number
        // of page writes.
        changes = 0;

        LocalBookStore::enqueuePageText(bookA, 1, QStringLiteral("page 1"));
        drainQueue();
        QCOMPARE(storedPages(), 1); // the first text is written at once
        QCOMPARE(changes, 1);

        // Pages 2 to 25 are 24 texts, one short of a full batch, and the clock has not moved since
        // the first write, so neither limit is reached.
        for (int page = 2; page <= 25; ++page)
            LocalBookStore::enqueuePageText(bookA, page, QStringLiteral("page %1").arg(page));
        drainQueue();
        QCOMPARE(storedPages(), 1); // 24 pending within 5 seconds
        QCOMPARE(changes, 1);

        // Page 26 completes the batch of 25, so 1 + 25 = 26 pages are stored. The change count
        // rises by one, for the write and not for the pages.
        LocalBookStore::enqueuePageText(bookA, 26, QStringLiteral("page 26"));
        drainQueue();
        QCOMPARE(storedPages(), 26); // the 25th pending writes all 25 in one go
        QCOMPARE(changes, 2);

        LocalBookStore::enqueuePageText(bookA, 27, QStringLiteral("page 27"));
        // One millisecond short of the interval, counted from the write of the full batch: page 27
        // has to stay in the buffer.
        clock.advance(4999ms);
        drainQueue();
        QCOMPARE(storedPages(), 26);
        // Now exactly 5000 ms have passed and the limit is inclusive. Page 28 triggers the write
        // and takes page 27 with it, giving 26 + 2 = 28.
        clock.advance(1ms);
        LocalBookStore::enqueuePageText(bookA, 28, QStringLiteral("page 28"));
        drainQueue();
        QCOMPARE(storedPages(), 28); // 5 seconds after the last write: at once, with the pending
        QCOMPARE(changes, 3);

        const BookContentResponse stored = *LocalBookStore::loadContent(bookA);
        // Each page gets a unit as well as a page entry. Index 6 is page 7: its order is the page
        // number, its uid pads that number to four digits, and it belongs to the book's first
        // chapter.
        QCOMPARE(stored.units.size(), 28);
        QCOMPARE(stored.units.at(6).uid, bookA + QStringLiteral("-p0007"));
        QCOMPARE(stored.units.at(6).order, 7);
        QCOMPARE(stored.units.at(6).chapterId, stored.chapters.first().id);
    }

    void laterTextReplacesAPage()
    {
        BookContentResponse c = pagedContent(bookA, { "1", "2", "3", "4", "5", "6", "old seven" });
        // Chapter and kind are given values that a newly made unit would not have, so a unit that
        // was replaced instead of updated would be noticed.
        c.units[6].chapterId = QStringLiteral("elsewhere");
        c.units[6].kind = UnitKind::Head;
        c.cover = BookCover { QStringLiteral("AAAA"), QStringLiteral("image/png") };
        QVERIFY(LocalBookStore::saveContent(c));

        LocalBookStore::enqueuePageText(bookA, 7, QStringLiteral("new seven"));
        await(LocalBookStore::flushPageTexts(bookA));
        const BookContentResponse stored = *LocalBookStore::loadContent(bookA);
        QCOMPARE(stored.pages->size(), 7);
        QCOMPARE(stored.pages->at(6).text, QStringLiteral("new seven"));
        // Still seven units and seven pages: the new text takes the place of the old one and is
        // not appended as a second page 7.
        QCOMPARE(stored.units.size(), 7);
        QCOMPARE(stored.units.at(6).text, QStringLiteral("new seven"));
        QCOMPARE(stored.units.at(6).chapterId, QStringLiteral("elsewhere"));
        QCOMPARE(stored.units.at(6).kind, UnitKind::Head);
        QCOMPARE(stored.units.at(6).order, 7);
        QVERIFY(stored.cover); // a page write does not drop the embedded cover
    }

    void newUnitsWithoutChaptersGetADefaultChapter()
    {
        BookContentResponse c = pagedContent(bookA, {});
        c.chapters.clear();
        QVERIFY(LocalBookStore::saveContent(c));
        // The page number has five digits, which shows that the padding in the uid is a minimum
        // width: 7 becomes p0007, while 12345 stays p12345 and is not cut.
        LocalBookStore::enqueuePageText(bookA, 12345, QStringLiteral("far page"));
        await(LocalBookStore::flushPageTexts(bookA));
        const BookContentResponse stored = *LocalBookStore::loadContent(bookA);
        QCOMPARE(stored.units.size(), 1);
        // With no chapter to point to, the unit gets an id derived from the book's, so its chapter
        // is never left blank.
        QCOMPARE(stored.units.first().chapterId, bookA + QStringLiteral("-c1"));
        QCOMPARE(stored.units.first().uid, bookA + QStringLiteral("-p12345"));
    }

    void pendingTextsSurviveAFailedFlush()
    {
        // No content file yet: the texts wait.
        LocalBookStore::enqueuePageText(bookA, 1, QStringLiteral("early"));
        await(LocalBookStore::flushPageTexts(bookA));
        // The flush must not invent a content file: a page text alone has no book header to go
        // with it.
        QVERIFY(!QFileInfo::exists(LocalBookStore::contentPath(bookA)));

        QVERIFY(LocalBookStore::saveContent(pagedContent(bookA, {})));
        // The text was not enqueued again, so the page found afterwards can only come from the
        // buffer that the failed flush left intact.
        await(LocalBookStore::flushPageTexts(bookA));
        QCOMPARE(LocalBookStore::loadContent(bookA)->pages->size(), 1);
    }

    void pageTextsAnswersTheAskedNonEmptyPages()
    {
        QVERIFY(LocalBookStore::saveContent(pagedContent(bookA, { "  one\n", "   ", "three" })));
        // Not flushed by the test, yet asked for at once: the answer has to include texts that
        // have only just been handed in.
        LocalBookStore::enqueuePageText(bookA, 4, QStringLiteral("four"));
        const QMap<qint64, QString> texts
            = await(LocalBookStore::pageTexts(bookA, QList<qint64> { 1, 2, 4, 9 }));
        // Page 1 comes back trimmed, page 2 is only spaces and is left out, page 9 does not exist,
        // and page 3 has text but was not asked for. Page 4 comes from the text enqueued above.
        QCOMPARE(texts, (QMap<qint64, QString> { { 1, "one" }, { 4, "four" } }));
        QVERIFY(await(LocalBookStore::pageTexts(bookB, { 1 })).isEmpty());
    }

    void flushLeavesTheCallersIdIntact()
    {
        // An id on the heap, as ids read from files are: a literal has no
        // count to release, so it would hide a flush releasing it twice. The
        // store keeps copies of the id too, so flush a few times.
        const QString id(bookA.constData(), bookA.size());
        QVERIFY(LocalBookStore::saveContent(pagedContent(id, {})));
        for (int page = 1; page <= 10; ++page) {
            LocalBookStore::enqueuePageText(id, page, QStringLiteral("page %1").arg(page));
            await(LocalBookStore::flushPageTexts(id));
        }
        // Reads the id's characters again after ten rounds of enqueue and flush; had its storage
        // been released too early, this is where it would show.
        QCOMPARE(id, bookA);
        QCOMPARE(LocalBookStore::loadContent(id)->pages->size(), 10);
    }

    // ---- Embedding model ------------------------------------------------------------------

    void saveKeepsAChosenModel()
    {
        BookContentResponse c = content(bookA);
        c.book.modelId = QStringLiteral("bge-en");
        // Five characters repeated 200 times make 1000, far more than a sample needs. Even so, a
        // Chinese text does not dislodge the English model once it has been chosen.
        c.units.first().text = QString::fromUtf8("这是中文。").repeated(200);
        QVERIFY(LocalBookStore::saveContent(c));
        QCOMPARE(LocalBookStore::loadContent(bookA)->book.modelId, QStringLiteral("bge-en"));
        QCOMPARE(recogniser.calls, 0);
    }

    void saveReplacesARetiredModel()
    {
        // A retired model does not count as a choice: the save asks the recogniser and stores its
        // language together with the new model.
        BookContentResponse c = content(bookA);
        c.book.modelId = QStringLiteral("e5-small");
        QVERIFY(LocalBookStore::saveContent(c));
        const Book stored = LocalBookStore::loadContent(bookA)->book;
        QCOMPARE(stored.modelId, QStringLiteral("bge-en"));
        QCOMPARE(stored.detectedLang, QStringLiteral("en"));
    }

    void fallbackModelIsRevisitedForLongSamples_data()
    {
        QTest::addColumn<int>("textLength");
        QTest::addColumn<bool>("reselected");
        // The sample is the unit's text and one space.
        QTest::newRow("sample of 500") << 499 << false;
        QTest::newRow("sample of 501") << 500 << true;
    }
    void fallbackModelIsRevisitedForLongSamples()
    {
        QFETCH(int, textLength);
        QFETCH(bool, reselected);
        BookContentResponse c = content(bookA);
        // This is the model given when nothing better is known, so unlike a real choice it may be
        // reconsidered once there is enough text.
        c.book.modelId = QStringLiteral("nl-embedding");
        c.units.first().text = QString(textLength, u'w');
        QVERIFY(LocalBookStore::saveContent(c));
        // The call count separates a sample that was too short to be examined from one that was
        // examined and led to the same model.
        QCOMPARE(recogniser.calls, reselected ? 1 : 0);
        QCOMPARE(LocalBookStore::loadContent(bookA)->book.modelId,
                 reselected ? QStringLiteral("bge-en") : QStringLiteral("nl-embedding"));
    }

    void resolveWithoutAnySourceIsNotRemembered()
    {
        // The fallback is returned but not cached. If it were remembered, the content that arrives
        // next would be ignored until the caches were reset.
        QCOMPARE(LocalBookStore::resolveModelId(bookA), QStringLiteral("nl-embedding"));
        QVERIFY(!LocalBookStore::cachedModelId(bookA));

        BookContentResponse c = content(bookA);
        c.book.modelId = QStringLiteral("bge-zh");
        // Written directly, so the store's save does not fill the cache; the model cached below
        // must come from the resolve.
        QVERIFY(writeFile(LocalBookStore::contentPath(bookA), Json::toBytes(c)));
        QCOMPARE(LocalBookStore::resolveModelId(bookA), QStringLiteral("bge-zh"));
        QCOMPARE(LocalBookStore::cachedModelId(bookA), QStringLiteral("bge-zh"));
    }

    void resolvePrefersManifestThenIndexThenContent()
    {
        // Each source names a different model, so the answer tells which one was used. They are
        // then taken away one at a time, from the strongest to the weakest.
        BookContentResponse c = content(bookA);
        c.book.modelId = QStringLiteral("bge-zh");
        QVERIFY(writeFile(LocalBookStore::contentPath(bookA), Json::toBytes(c)));
        writeIndex(bookA, QStringLiteral("bge-en"),
                   R"({"completedChunks":3,"totalChunks":3,)"
                   R"("chunkerVersion":"2.0+bge-fp16"})");
        QVERIFY(writeFile(LocalBookStore::manifestPath(bookA),
                          R"({"vectors":{"modelId":"nl-embedding","dim":384,"chunkerVersion":2,)"
                          R"("updatedAt":"2024-01-01T00:00:00Z"}})"));
        QCOMPARE(LocalBookStore::resolveModelId(bookA), QStringLiteral("nl-embedding"));

        // The first answer is cached by now and would be returned again whatever happened to the
        // manifest.
        LocalBookStore::resetCaches();
        QFile::remove(LocalBookStore::manifestPath(bookA));
        QCOMPARE(LocalBookStore::resolveModelId(bookA), QStringLiteral("bge-en"));

        LocalBookStore::resetCaches();
        QVERIFY(QDir(LocalBookStore::libraryDirectory() + "/vectors").removeRecursively());
        // Cleared once the folder is gone, so that no listing of it from before the removal can
        // still report the index.
        LocalBookStore::clearDirectoryCache();
        QCOMPARE(LocalBookStore::resolveModelId(bookA), QStringLiteral("bge-zh"));
    }

    void resolveChoosesAndWritesBack()
    {
        // Neither manifest nor index exists and the content names no model, so it has to be chosen
        // from the text. The choice and the detected language are then stored in the content file,
        // which spares the next run the work.
        BookContentResponse c = content(bookA);
        QVERIFY(writeFile(LocalBookStore::contentPath(bookA), Json::toBytes(c)));
        QCOMPARE(LocalBookStore::resolveModelId(bookA), QStringLiteral("bge-en"));
        const Book stored = LocalBookStore::loadContent(bookA)->book;
        QCOMPARE(stored.modelId, QStringLiteral("bge-en"));
        QCOMPARE(stored.detectedLang, QStringLiteral("en"));
    }

    void resolveWriteDoesNotLosePendingPageTexts()
    {
        // A page text waits in the buffer while the model is chosen and
        // written; the flush that follows must see the chosen model, and the
        // choice must not undo the page.
        QVERIFY(
            writeFile(LocalBookStore::contentPath(bookA), Json::toBytes(pagedContent(bookA, {}))));
        LocalBookStore::enqueuePageText(bookA, 1, QStringLiteral("first"));
        LocalBookStore::enqueuePageText(bookA, 2, QStringLiteral("second")); // pending
        // Resolving rewrites the same content file that the page texts go to. Each writer must
        // start from what the other has stored, or the later one would undo the earlier.
        QCOMPARE(LocalBookStore::resolveModelId(bookA), QStringLiteral("bge-en"));
        await(LocalBookStore::flushPageTexts(bookA));
        const BookContentResponse stored = *LocalBookStore::loadContent(bookA);
        QCOMPARE(stored.pages->size(), 2);
        QCOMPARE(stored.book.modelId, QStringLiteral("bge-en"));

        // From a job on the content queue the resolution runs in place
        // instead of waiting for itself.
        LocalBookStore::resetCaches();
        // The queue runs one job at a time, so a job that queued more work and waited for it would
        // never finish. The caches were reset first, so that the resolve really has to look for
        // the model.
        const std::optional<QString> onQueue = LocalBookStore::contentRewriteQueue().sync(
            [] { return LocalBookStore::resolveModelId(bookA); });
        QCOMPARE(onQueue, QStringLiteral("bge-en"));
    }

    void completeIndexIsFound_data()
    {
        // The sidecar holds the index's progress, chunks says whether the chunk file is written,
        // and found says whether the index counts as complete. The completed flag wins over the
        // counts, as with 0 of 9; without it the counts must be equal and above zero.
        QTest::addColumn<QByteArray>("sidecar");
        QTest::addColumn<bool>("chunks");
        QTest::addColumn<bool>("found");
        QTest::newRow("completed") << QByteArray(
            R"({"completedChunks":0,"totalChunks":9,"chunkerVersion":"1.x-legacy","completed":true})")
                                   << true << true;
        QTest::newRow("all counted") << QByteArray(
            R"({"completedChunks":4,"totalChunks":4,"chunkerVersion":"2.0+bge-fp16"})")
                                     << true << true;
        QTest::newRow("0 of 0") << QByteArray(
            R"({"completedChunks":0,"totalChunks":0,"chunkerVersion":"2.0+bge-fp16"})")
                                << true << false;
        QTest::newRow("half done") << QByteArray(
            R"({"completedChunks":2,"totalChunks":4,"chunkerVersion":"2.0+bge-fp16"})")
                                   << true << false;
        QTest::newRow("no chunk file") << QByteArray(
            R"({"completedChunks":4,"totalChunks":4,"chunkerVersion":"2.0+bge-fp16"})")
                                       << false << false;
        // The total and the chunker version are missing, so the progress cannot be decoded and the
        // index is passed over without an error.
        QTest::newRow("sidecar undecodable")
            << QByteArray(R"({"completedChunks":4})") << true << false;
    }
    // The model is read from the index's file name, id_model. The second book's files start with
    // the first id and an underscore too, so matching on that prefix alone would take "x_bge-zh"
    // for a model. In the rows that expect nothing, its complete index must not be picked up.
    void completeIndexIsFound()
    {
        QFETCH(QByteArray, sidecar);
        QFETCH(bool, chunks);
        QFETCH(bool, found);
        writeIndex(bookA, QStringLiteral("bge-en"), sidecar, chunks);
        // Another book whose id extends this one's does not lend it its index.
        writeIndex(bookA + QStringLiteral("_x"), QStringLiteral("bge-zh"),
                   R"({"completedChunks":1,"totalChunks":1,"chunkerVersion":"2.0+bge-fp16"})");
        QCOMPARE(LocalBookStore::modelIdFromIndexFiles(bookA),
                 found ? std::optional<QString>(QStringLiteral("bge-en")) : std::nullopt);
    }

    void setModelIdRecordsAChange()
    {
        BookContentResponse c = content(bookA);
        c.book.modelId = QStringLiteral("bge-en");
        c.book.detectedLang = QStringLiteral("en");
        c.cover = BookCover { QStringLiteral("AAAA"), QStringLiteral("image/png") };
        QVERIFY(LocalBookStore::saveContent(c));
        changes = 0;

        LocalBookStore::setModelId(bookA, QStringLiteral("bge-en"));
        QCOMPARE(changes, 0); // already so: nothing written

        LocalBookStore::setModelId(bookA, QStringLiteral("bge-zh"));
        // The change touches the model alone; the detected language and the embedded cover have to
        // survive the rewrite of the file.
        const BookContentResponse stored = *LocalBookStore::loadContent(bookA);
        QCOMPARE(stored.book.modelId, QStringLiteral("bge-zh"));
        QCOMPARE(stored.book.detectedLang, QStringLiteral("en"));
        QVERIFY(stored.cover);
        // The cache must follow the new model, or the resolve would go on returning the old one.
        QCOMPARE(LocalBookStore::resolveModelId(bookA), QStringLiteral("bge-zh"));

        // A retired model is replaced by the save's own re-selection.
        LocalBookStore::setModelId(bookA, QStringLiteral("e5-small"));
        QCOMPARE(LocalBookStore::loadContent(bookA)->book.modelId, QStringLiteral("bge-en"));

        // An id that cannot name index files is refused.
        LocalBookStore::setModelId(bookA, QStringLiteral("../evil"));
        QCOMPARE(LocalBookStore::loadContent(bookA)->book.modelId, QStringLiteral("bge-en"));
    }

    void realRecogniserChoosesForEnglish()
    {
        // Replaces the root made by init. Without a detector passed in, the real recogniser does
        // the work and the fixed answer plays no part.
        startRoot(nullptr);
        BookContentResponse c = content(bookA);
        c.units.first().text = QStringLiteral(
            "It was the best of times, it was the worst of times, it was the age of wisdom, "
            "it was the age of foolishness, it was the epoch of belief, it was the epoch of "
            "incredulity, it was the season of Light, it was the season of Darkness.");
        QVERIFY(LocalBookStore::saveContent(c));
        QCOMPARE(LocalBookStore::loadContent(bookA)->book.modelId, QStringLiteral("bge-en"));
        QCOMPARE(LocalBookStore::loadContent(bookA)->book.detectedLang, QStringLiteral("en"));
    }

private:
    // A root of its own on the manual clock, counting the library's changes.
    void startRoot(const LanguageDetector *languageDetector)
    {
        // The old root goes first. Assigning the new one directly would construct it while the old
        // one still existed, and the two would overlap.
        root.reset();
        root = std::make_unique<LibraryTestRoot>(
            LibraryTestRoot::Options { &clock, languageDetector });
        changes = 0;
        changeObjects.clear();
        // The observer belongs to this root's notification centre and has to be added for each new
        // root. The counters are zeroed before this, so they hold only what this root announces.
        root->notifications().addObserver(LocalBookStore::libraryDidChange, this,
                                          [this](const Notification &n) {
                                              ++changes;
                                              changeObjects << n.object.toString();
                                          });
    }

    void writeIndex(const QString &id, const QString &model, const QByteArray &sidecar,
                    bool withChunks = true)
    {
        // The files share the stem id_model: the chunk list lies in chunks, the vectors and the
        // progress sidecar in vectors. Without the chunk file the index is incomplete, whatever
        // the sidecar says.
        const QString root = LocalBookStore::libraryDirectory();
        const QString stem = id + QLatin1Char('_') + model;
        if (withChunks)
            QVERIFY(writeFile(root + "/chunks/" + stem + ".json", "[]"));
        QVERIFY(writeFile(root + "/vectors/" + stem + ".bin", QByteArray(16, '\0')));
        QVERIFY(writeFile(root + "/vectors/" + stem + ".progress.json", sidecar));
    }
};

// Supplies a main with a core application and no GUI, which is enough for the event loop that
// awaiting a coroutine needs. The moc output is included after it because the Q_OBJECT class is
// defined in a source file, not in a header.
QTEST_GUILESS_MAIN(tst_ContentStore)
#include "tst_ContentStore.moc"
