#include "HeldPool.h"
#include "LibraryTestRoot.h"
#include "import/LocalReadingImporter.h"
#include "library/store/AccountSyncTrigger.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/store/ReadingProgress.h"
#include "platform/AccountSyncStorage.h"
#include "platform/ManualClock.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/area/ReaderSearchController.h"
#include "reader/epub/EpubReaderNotifications.h"
#include "reader/layout/ReaderKeys.h"
#include "reader/pdf/PdfReaderNotifications.h"

#include <QCoroSignal>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace folivo;

namespace {

const QString reflowId = QStringLiteral("user-00000000000000a1");
const QString pdfId = QStringLiteral("user-00000000000000b2");
const QString textFixtures = QStringLiteral(FOLIVO_FIXTURES_DIR "/import/text/");

BookContentResponse reflowBook(int units = 10)
{
    BookContentResponse content;
    content.book.id = reflowId;
    content.book.title = QStringLiteral("A Reflowable Book");
    content.book.format = QStringLiteral("epub");
    for (int c = 1; c <= 2; ++c) {
        Chapter chapter;
        chapter.id = QStringLiteral("c%1").arg(c);
        chapter.bookId = reflowId;
        chapter.title = QStringLiteral("Chapter %1").arg(c);
        content.chapters.append(chapter);
    }
    for (int i = 1; i <= units; ++i) {
        Unit unit;
        unit.uid = QStringLiteral("u%1").arg(i);
        unit.bookId = reflowId;
        unit.chapterId = i <= units / 2 ? QStringLiteral("c1") : QStringLiteral("c2");
        unit.order = i;
        unit.text = QStringLiteral("Text of unit %1.").arg(i);
        content.units.append(unit);
    }
    return content;
}

BookContentResponse pdfBook()
{
    BookContentResponse content;
    content.book.id = pdfId;
    content.book.title = QStringLiteral("A PDF Book");
    content.book.format = QStringLiteral("pdf");
    return content;
}

// A real PDF of `pages` pages, written by Qt's PDF writer.
void writePdf(const QString &path, int pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A5));
    QPainter painter(&writer);
    for (int page = 1; page <= pages; ++page) {
        if (page > 1)
            writer.newPage();
        painter.drawText(QPointF(100, 100), QStringLiteral("Page %1").arg(page));
    }
}

// Records what the sync trigger hands to the sync engine.
class RecordingSyncEngine : public AccountSyncTrigger::Engine
{
public:
    void requestAutomaticSync(bool) override { }
    QCoro::Task<void> recordCollectionsChange() override { co_return; }
    void scheduleUserDataRecord(const QString &bookId) override { userData.append(bookId); }
    QStringList userData;
};

// The sync engine as the reading position sees it: its pull brings the
// position another device recorded, written as the engine writes it.
class RemotePositionEngine : public ReadingProgress::Engine
{
public:
    RemotePositionEngine(Defaults &defaults, const AccountSyncStorage &storage)
        : m_defaults(defaults)
        , m_storage(storage)
    {
    }
    void recordBookUserData(const QString &bookId) override { recorded.append(bookId); }
    QCoro::Task<void> pullIfEnabled() override
    {
        if (bringsNothing)
            co_return;
        const auto key = [this](const char *field) {
            return m_storage.scopedDefaultsKey(QStringLiteral("folivo.progress.") + pdfId
                                               + QLatin1Char('.') + QLatin1String(field));
        };
        m_defaults.setValue(key("unitUid"), QStringLiteral("page-7"));
        m_defaults.setValue(key("pct"), 0.3);
        m_defaults.setValue(key("deviceName"), QStringLiteral("Studio"));
        co_return;
    }
    QStringList recorded;
    // The account has nothing newer for the book.
    bool bringsNothing = false;

private:
    Defaults &m_defaults;
    const AccountSyncStorage &m_storage;
};

// The sync engine's pull, held until the test lets it end; it then takes
// the position another device recorded a minute before, as the engine takes
// one: only when it is not older than the one stored here.
class HeldRemotePositionEngine : public QObject, public ReadingProgress::Engine
{
    Q_OBJECT
public:
    HeldRemotePositionEngine(Defaults &defaults, const AccountSyncStorage &storage, Clock &clock,
                             QString bookId)
        : m_defaults(defaults)
        , m_storage(storage)
        , m_clock(clock)
        , m_bookId(std::move(bookId))
    {
    }
    void recordBookUserData(const QString &bookId) override { recorded.append(bookId); }
    QCoro::Task<void> pullIfEnabled() override
    {
        co_await qCoro(this, &HeldRemotePositionEngine::released);
        const QDateTime there = m_clock.now().addSecs(-60);
        const QDateTime here = m_defaults.date(key("updatedAt"));
        if (here.isValid() && there < here)
            co_return;
        m_defaults.setValue(key("unitUid"), remoteUnit);
        m_defaults.setValue(key("pct"), 0.3);
        m_defaults.setValue(key("updatedAt"), there);
        m_defaults.setValue(key("deviceName"), QStringLiteral("Studio"));
    }
    QString remoteUnit;
    QStringList recorded;

Q_SIGNALS:
    void released();

private:
    QString key(const char *field) const
    {
        return m_storage.scopedDefaultsKey(QStringLiteral("folivo.progress.") + m_bookId
                                           + QLatin1Char('.') + QLatin1String(field));
    }

    Defaults &m_defaults;
    const AccountSyncStorage &m_storage;
    Clock &m_clock;
    QString m_bookId;
};

} // namespace

class tst_ReaderAreaController : public QObject
{
    Q_OBJECT

    ManualClock clock { QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC) };
    std::unique_ptr<LibraryTestRoot> root;

    std::unique_ptr<ReaderAreaController> make(const QString &bookId, bool searchable = false)
    {
        ReaderAreaController::Services services { root->defaults(), clock, root->notifications(),
                                                  root->storage() };
        services.syncTrigger = &root->services().syncTrigger;
        if (searchable)
            services.search.emplace(SearchServices {
                &root->services().searchIndex, root->services().threads, clock, root->defaults() });
        return std::make_unique<ReaderAreaController>(bookId, services);
    }

    std::unique_ptr<ReaderAreaController> open(const QString &bookId, bool searchable = false)
    {
        auto controller = make(bookId, searchable);
        QSignalSpy opened(controller.get(), &ReaderAreaController::opened);
        controller->openBook();
        if (!opened.wait(10000))
            return nullptr;
        return controller;
    }

    // The book's progress key `field` as the defaults hold it, in the
    // storage's scope.
    QString progressKey(const QString &bookId, const char *field) const
    {
        return root->storage().scopedDefaultsKey(QStringLiteral("folivo.progress.") + bookId
                                                 + QLatin1Char('.') + QLatin1String(field));
    }
    QString stored(const QString &bookId, const char *field)
    {
        return root->defaults().string(progressKey(bookId, field));
    }
    void store(const QString &bookId, const QString &position)
    {
        root->defaults().setValue(progressKey(bookId, "unitUid"), position);
    }

    // A key pressed over the book, as the screen hands it on; the reader
    // (the PDF view, the page) then moves by itself.
    static void pressKey(ReaderAreaController &c, int key)
    {
        c.handleKey(key, Qt::NoModifier, ReaderKeyContext());
    }

    // The PDF open on page 3 of 20 with account storage active, what its
    // sync is told recorded by `engine`.
    std::unique_ptr<ReaderAreaController> openSyncedPdf(RecordingSyncEngine &engine)
    {
        root->services().syncTrigger.setEngine(&engine);
        store(pdfId, QStringLiteral("page-3"));
        auto pdf = open(pdfId);
        if (!pdf)
            return nullptr;
        pdf->setPdfPageCount(20);
        // The sync hears of nothing until account storage is active (which
        // would also move the library, so the book is opened first).
        root->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        return pdf;
    }

    // The key the layout panel writes for a setting named in a table.
    static QString layoutKey(const QString &setting)
    {
        if (setting == QLatin1String("margins"))
            return ReaderKeys::perScript(ReaderKeys::pageMargins, false).name;
        if (setting == QLatin1String("lines"))
            return ReaderKeys::perScript(ReaderKeys::lineHeight, false).name;
        if (setting == QLatin1String("font"))
            return ReaderKeys::fontFamily.name;
        if (setting == QLatin1String("appearance"))
            return ReaderKeys::appearance.name;
        if (setting == QLatin1String("direction"))
            return ReaderKeys::pdfScrollDirection.name;
        return setting;
    }

    // The 20-page PDF at page 3 in the account's storage, read through the
    // reading progress whose engine brings page 7 from another device.
    std::unique_ptr<ReaderAreaController> openPdfWithProgress(RemotePositionEngine &engine)
    {
        root->activateAccountStorage();
        if (!LocalBookStore::saveContent(pdfBook()))
            return nullptr;
        LocalBookStore::ensureDirectory(QFileInfo(LocalBookStore::pdfPath(pdfId)).path());
        writePdf(LocalBookStore::pdfPath(pdfId), 20);
        store(pdfId, QStringLiteral("page-3"));
        ReadingProgress &progress = root->services().readingProgress;
        progress.setEngine(&engine);
        ReaderAreaController::Services services { root->defaults(), clock, root->notifications(),
                                                  root->storage() };
        services.readingProgress = &progress;
        return std::make_unique<ReaderAreaController>(pdfId, services);
    }

private Q_SLOTS:
    void init()
    {
        LibraryTestRoot::Options options;
        options.clock = &clock;
        root = std::make_unique<LibraryTestRoot>(options);
        QVERIFY(LocalBookStore::saveContent(reflowBook()));
        QVERIFY(LocalBookStore::saveContent(pdfBook()));
        LocalBookStore::ensureDirectory(QFileInfo(LocalBookStore::pdfPath(pdfId)).path());
        writePdf(LocalBookStore::pdfPath(pdfId), 3);
    }
    void cleanup()
    {
        // A closed reader's reads on the thread pool (cover, content) finish
        // before the library store they read goes with the root.
        QThreadPool::globalInstance()->waitForDone();
        root.reset();
    }

    void preferencesStartAtTheirDefaults()
    {
        auto c = make(reflowId);
        QCOMPARE(c->fontSizeIndex(), 4);
        QVERIFY(c->isDiscussPanelOpen());
        QCOMPARE(c->discussWidth(), 360.0);
        QCOMPARE(c->pdfFitMode(), PdfFitMode::width);
        QCOMPARE(root->defaults().string(ReaderKeys::pdfFitMode.name), QStringLiteral("width"));
        QVERIFY(!c->pdfIsTwoUp());
        QVERIFY(!c->pdfDarkReading());

        // Values of the wrong kind read as the defaults.
        root->defaults().setValue(ReaderKeys::discussPanelOpen.name, QStringLiteral("no"));
        root->defaults().setValue(ReaderKeys::discussWidth.name, QStringLiteral("wide"));
        root->defaults().setValue(ReaderKeys::pdfFitMode.name, QStringLiteral("zoom"));
        root->defaults().setValue(ReaderKeys::pdfDark(pdfId).name, true);
        auto d = make(pdfId);
        QVERIFY(d->isDiscussPanelOpen());
        QCOMPARE(d->discussWidth(), 360.0);
        QCOMPARE(d->pdfFitMode(), PdfFitMode::width);
        QVERIFY(d->pdfDarkReading());
        QVERIFY(!make(reflowId)->pdfDarkReading());

        root->defaults().setValue(ReaderKeys::discussPanelOpen.name, false);
        QVERIFY(!make(reflowId)->isDiscussPanelOpen());
    }

    void opensAndRestoresTheSavedPosition()
    {
        store(reflowId, QStringLiteral("u7"));
        store(pdfId, QStringLiteral("page-2"));

        auto reflowController = make(reflowId);
        QSignalSpy scrolls(reflowController.get(), &ReaderAreaController::scrollRequested);
        QSignalSpy opened(reflowController.get(), &ReaderAreaController::opened);
        reflowController->openBook();
        QVERIFY(opened.wait(10000));
        QCOMPARE(reflowController->opening(), ReaderAreaController::Opening::ready);
        QCOMPARE(scrolls.size(), 1);
        const auto target = scrolls.first().first().value<ReflowScrollTarget>();
        QCOMPARE(target.targetId, QStringLiteral("u7"));
        QCOMPARE(target.anchorY, 0.0);
        // Shown where it was read, not where the unit begins.
        QVERIFY(target.readingPosition);

        auto pdf = open(pdfId);
        QVERIFY(pdf);
        QVERIFY(pdf->isPdfBook());
        QVERIFY(!pdf->isPdfFileMissing());
        QCOMPARE(pdf->selectedPage(), 2);
    }

    void storedPdfPositionsThatAreNotPages_data()
    {
        QTest::addColumn<QString>("position");
        QTest::newRow("letters") << QStringLiteral("page-abc");
        QTest::newRow("no prefix") << QStringLiteral("u7");
        QTest::newRow("prefix alone") << QStringLiteral("page-");
    }
    void storedPdfPositionsThatAreNotPages()
    {
        QFETCH(QString, position);
        store(pdfId, position);
        auto pdf = open(pdfId);
        QVERIFY(pdf);
        QCOMPARE(pdf->selectedPage(), 1);
    }

    void coverStaysItsMinimumTime()
    {
        auto pdf = make(pdfId);
        QSignalSpy opened(pdf.get(), &ReaderAreaController::opened);
        pdf->openBook();
        QVERIFY(opened.wait(10000));
        QVERIFY(pdf->isReaderReady());
        QVERIFY(!pdf->isCoverDismissed());
        clock.advance(std::chrono::milliseconds(599));
        QVERIFY(!pdf->isCoverDismissed());
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(pdf->isCoverDismissed());

        // A reflowable book waits for its page; when it paints after the
        // minimum time, the cover goes at once.
        auto book = open(reflowId);
        QVERIFY(book);
        clock.advance(std::chrono::seconds(2));
        QVERIFY(!book->isReaderReady());
        QVERIFY(!book->isCoverDismissed());
        book->setReaderReady();
        QCoreApplication::processEvents();
        QVERIFY(book->isCoverDismissed());
    }

    // A reader that never gets ready (its page never paints) gives up after
    // the bound and says so, instead of spinning under the cover for ever;
    // one that gets ready in time stays.
    void readerNotReadyInTimeFails()
    {
        auto book = open(reflowId);
        QVERIFY(book);
        QSignalSpy changes(book.get(), &ReaderAreaController::changed);
        clock.advance(std::chrono::milliseconds(ReaderAreaController::readyTimeoutMs - 1));
        QCOMPARE(book->opening(), ReaderAreaController::Opening::ready);
        QVERIFY(book->failureText().isEmpty());
        clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(book->opening(), ReaderAreaController::Opening::failed);
        QVERIFY(!book->failureText().isEmpty());
        QVERIFY(!changes.isEmpty());
        QVERIFY(!book->isReaderReady());
        QVERIFY(!book->isCoverDismissed());
        // A page that paints after all does not bring the cover back.
        book->setReaderReady();
        QCOMPARE(book->opening(), ReaderAreaController::Opening::failed);
        QVERIFY(!book->isReaderReady());

        auto pdf = open(pdfId);
        auto painted = open(reflowId);
        clock.advance(std::chrono::seconds(5));
        painted->setReaderReady();
        clock.advance(std::chrono::milliseconds(ReaderAreaController::readyTimeoutMs));
        for (ReaderAreaController *c : { pdf.get(), painted.get() }) {
            QCOMPARE(c->opening(), ReaderAreaController::Opening::ready);
            QVERIFY(c->isReaderReady());
            QVERIFY(c->isCoverDismissed());
        }

        // The page's own failure is taken at once.
        auto failing = open(reflowId);
        failing->setReaderFailed();
        QCOMPARE(failing->opening(), ReaderAreaController::Opening::failed);
        QVERIFY(!failing->failureText().isEmpty());
    }

    // Plain text, Markdown and Word books keep no EPUB: their reader
    // document is made from their stored units, each unit in book order
    // under its own uid.
    void textBooksGetAReaderDocument_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("markdown") << "garden.md"
                                  << "Long days and short nights.";
        QTest::newRow("word") << "garden.docx"
                              << "Long days and short nights.";
        QTest::newRow("text") << "novel-gb18030.txt"
                              << "";
    }
    void textBooksGetAReaderDocument()
    {
        QFETCH(QString, file);
        QFETCH(QString, sentence);
        const Expected<QString> id = LocalReadingImporter::importFile(textFixtures + file, file);
        QVERIFY2(id, qPrintable(id ? QString() : id.error().toString()));
        QVERIFY(!QFile::exists(LocalBookStore::epubPath(*id)));
        auto book = open(*id);
        QVERIFY(book);
        QCOMPARE(book->opening(), ReaderAreaController::Opening::ready);
        QVERIFY(book->content());
        const std::optional<QString> taken = book->takePreloadedReaderHtml();
        QVERIFY(taken);
        // Handed over once: the reader made from it keeps what it needs.
        QVERIFY(!book->takePreloadedReaderHtml());
        const QString document = *taken;
        qsizetype at = 0;
        for (const Unit &unit : book->content()->units) {
            const qsizetype found
                = document.indexOf(QStringLiteral("data-uid=\"%1\"").arg(unit.uid), at);
            QVERIFY2(found > at, qPrintable(unit.uid));
            at = found;
        }
        QVERIFY(document.contains(u"class=\"folivo-chapter\""_qs));
        if (!sentence.isEmpty())
            QVERIFY(document.contains(sentence));
        QVERIFY(book->isNavigationEnabled());

        // An EPUB book whose EPUB file is gone has no document to make up.
        auto stored = open(reflowId);
        QVERIFY(!stored->takePreloadedReaderHtml());
    }

    void missingContentFailsInsteadOfSpinning()
    {
        QVERIFY(QFile::remove(LocalBookStore::contentPath(reflowId)));
        auto book = open(reflowId);
        QVERIFY(book);
        QCOMPARE(book->opening(), ReaderAreaController::Opening::failed);
        QVERIFY(!book->failureText().isEmpty());
        QVERIFY(!book->isReaderReady());

        QFile damaged(LocalBookStore::contentPath(pdfId));
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("{ not json");
        damaged.close();
        auto pdf = open(pdfId);
        QCOMPARE(pdf->opening(), ReaderAreaController::Opening::failed);
    }

    void missingPdfFileIsReported()
    {
        QVERIFY(QFile::remove(LocalBookStore::pdfPath(pdfId)));
        auto pdf = open(pdfId);
        QCOMPARE(pdf->opening(), ReaderAreaController::Opening::ready);
        QVERIFY(pdf->isPdfFileMissing());
        // Nothing to wait for: the cover still goes.
        clock.advance(std::chrono::seconds(1));
        QVERIFY(pdf->isCoverDismissed());
    }

    // The window closes and the root goes while the opening's reads (cover,
    // content) still wait for a pool thread. When they run, no library state
    // is installed any more (a read through it would abort): they must read
    // nothing.
    void readsLeftQueuedWhenTheRootGoesReadNothing_data()
    {
        QTest::addColumn<QString>("bookId");
        QTest::newRow("reflowable") << reflowId;
        QTest::newRow("pdf") << pdfId;
    }
    void readsLeftQueuedWhenTheRootGoesReadNothing()
    {
        QFETCH(QString, bookId);
        const std::shared_ptr<WorkGate> gate = root->services().store.workGate();
        HeldPool pool;
        QVERIFY(pool.isHolding());
        auto controller = make(bookId, true);
        controller->openBook();
        controller.reset();
        root.reset();
        QVERIFY(gate->isClosed());
        QVERIFY(pool.release());
    }

    void pdfPageTurnsSaveOnceAfterTheLast()
    {
        auto pdf = open(pdfId);
        pdf->setPdfPageCount(200);
        QSignalSpy saved(pdf.get(), &ReaderAreaController::progressSaved);
        for (int page = 2; page <= 6; ++page) {
            pressKey(*pdf, Qt::Key_PageDown);
            pdf->setSelectedPage(page);
            clock.advance(std::chrono::milliseconds(200));
        }
        QCOMPARE(saved.size(), 0);
        clock.advance(std::chrono::milliseconds(1799));
        QCOMPARE(saved.size(), 0);
        clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(saved.size(), 1);
        QCOMPARE(stored(pdfId, "unitUid"), QStringLiteral("page-6"));
        QCOMPARE(saved.first().at(1).toDouble(), 5.0 / 200.0);

        pdf->setSelectedPage(200);
        pdf->leave();
        QCOMPARE(saved.last().at(1).toDouble(), 0.995);
        // Leaving saves once: the pending save is gone, a second leave is nothing.
        pdf->leave();
        clock.advance(std::chrono::seconds(5));
        QCOMPARE(saved.size(), 2);
    }

    // A position that changed while the book was open goes to the account
    // sync once, when the screen is left; an unchanged one is not sent.
    void leavingSendsANewPositionOnce_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QStringList>("sent");
        // What the account's storage holds after (its keys were not moved
        // in: the page the book opened on is not written again).
        QTest::addColumn<QString>("left");
        QTest::newRow("moved") << 5 << QStringList { pdfId } << QStringLiteral("page-5");
        QTest::newRow("where it was") << 3 << QStringList() << QString();
    }
    void leavingSendsANewPositionOnce()
    {
        QFETCH(int, page);
        QFETCH(QStringList, sent);
        QFETCH(QString, left);
        RecordingSyncEngine engine;
        auto pdf = openSyncedPdf(engine);
        QVERIFY(pdf);
        pdf->setSelectedPage(page);
        clock.advance(std::chrono::seconds(3)); // the debounced save, not sent
        QVERIFY(LibraryTestRoot::drainMainThread());
        QVERIFY(engine.userData.isEmpty());
        pdf->leave();
        pdf->leave();
        QVERIFY(LibraryTestRoot::drainMainThread());
        QCOMPARE(engine.userData, sent);
        QCOMPARE(stored(pdfId, "unitUid"), left);
        root->services().syncTrigger.setEngine(nullptr);
    }

    // The toolbar goes and comes as the PDF reader asks; a new fit mode,
    // from the screen or written by anyone, brings it back.
    void aNewFitModeBringsTheToolbarBack()
    {
        auto pdf = make(pdfId);
        QSignalSpy changes(pdf.get(), &ReaderAreaController::pdfToolbarVisibleChanged);
        QVERIFY(pdf->pdfToolbarVisible());
        pdf->setPdfToolbarVisible(false);
        pdf->setPdfToolbarVisible(false);
        QCOMPARE(changes.count(), 1);
        pdf->setPdfFitMode(PdfFitMode::page);
        QVERIFY(pdf->pdfToolbarVisible());
        pdf->setPdfToolbarVisible(false);
        root->defaults().set(ReaderKeys::pdfFitMode, PdfFitModes::rawValue(PdfFitMode::custom));
        QVERIFY(pdf->pdfToolbarVisible());
        pdf->setPdfToolbarVisible(false);
        root->defaults().set(ReaderKeys::pdfIsTwoUp, true); // another setting leaves it
        QVERIFY(!pdf->pdfToolbarVisible());
        QCOMPARE(changes.count(), 5);
    }

    // Opening a book has the account sync record its user data once, when
    // account storage is active; before, it hears of nothing.
    void openingRecordsTheBooksUserData()
    {
        RecordingSyncEngine engine;
        auto pdf = openSyncedPdf(engine);
        QVERIFY(pdf);
        QVERIFY(LibraryTestRoot::drainMainThread());
        QVERIFY(engine.userData.isEmpty());
        pdf.reset();
        auto again = open(pdfId);
        QVERIFY(again);
        QVERIFY(LibraryTestRoot::drainMainThread());
        QCOMPARE(engine.userData, QStringList { pdfId });
        root->services().syncTrigger.setEngine(nullptr);
    }

    // A bookmark another device set reaches the open book's list when the
    // pull that brought it ends (the engine writes it without a notice).
    void aBookmarkFromAnotherDeviceShowsInTheOpenBook()
    {
        auto pdf = open(pdfId);
        QVERIFY(pdf);
        QVERIFY(pdf->bookmarks().isEmpty());
        QSignalSpy changed(pdf.get(), &ReaderAreaController::bookmarksChanged);
        const BookmarkEntry theirs { QStringLiteral("page-2"), QStringLiteral("Page 2"),
                                     clock.now() };
        Bookmarks::save({ theirs }, pdfId);
        root->notifications().post(LocalBookStore::libraryDidChange);
        QTRY_COMPARE(pdf->bookmarks(), QList<BookmarkEntry> { theirs });
        QCOMPARE(changed.size(), 1);
        root->notifications().post(LocalBookStore::libraryDidChange);
        QVERIFY(LibraryTestRoot::drainMainThread());
        QCOMPARE(changed.size(), 1); // nothing new, nothing redrawn
    }

    // A citation or bookmark taken is not reading: leaving on it hands
    // nothing on; a page turned from it is.
    void aJumpIsHandedOnOnlyWhenReadOn_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("citation") << "citation";
        QTest::newRow("bookmark") << "bookmark";
    }
    void aJumpIsHandedOnOnlyWhenReadOn()
    {
        QFETCH(QString, how);
        RemotePositionEngine engine(root->defaults(), root->storage()); // brings page 7
        auto pdf = openPdfWithProgress(engine);
        QVERIFY(pdf);
        QSignalSpy opened(pdf.get(), &ReaderAreaController::opened);
        pdf->openBook();
        QVERIFY(opened.wait(10000));
        pdf->setPdfPageCount(20);
        QTRY_COMPARE(stored(pdfId, "unitUid"), QStringLiteral("page-7"));

        if (how == QLatin1String("citation"))
            pdf->handleInAppLink(QStringLiteral("folivo://page/12"));
        else
            pdf->jumpToBookmark(QStringLiteral("page-12"));
        QCOMPARE(pdf->selectedPage(), 12);
        clock.advance(std::chrono::seconds(3));
        QVERIFY(LibraryTestRoot::drainMainThread());
        pdf->applicationDeactivated();
        QVERIFY(engine.recorded.isEmpty());
        QCOMPARE(stored(pdfId, "unitUid"), QStringLiteral("page-7"));

        pdf->setSelectedPage(13);
        clock.advance(std::chrono::seconds(3));
        QVERIFY(LibraryTestRoot::drainMainThread());
        pdf->leave();
        QCOMPARE(engine.recorded, QStringList { pdfId });
        QCOMPARE(stored(pdfId, "unitUid"), QStringLiteral("page-13"));
        root->services().readingProgress.setEngine(nullptr);
    }

    // Switching the application away saves a page turned within the save's
    // delay at once and hands it to the account sync, as leaving does; what
    // was sent is not sent again.
    void deactivationAndLeavingSendAPositionAtOnce()
    {
        RecordingSyncEngine engine;
        auto pdf = openSyncedPdf(engine);
        QVERIFY(pdf);
        pdf->setSelectedPage(4);
        clock.advance(std::chrono::milliseconds(500));
        pdf->applicationDeactivated();
        QCOMPARE(stored(pdfId, "unitUid"), QStringLiteral("page-4"));
        QVERIFY(LibraryTestRoot::drainMainThread());
        QCOMPARE(engine.userData, QStringList { pdfId });
        pdf->applicationDeactivated();
        clock.advance(std::chrono::seconds(3));
        QVERIFY(LibraryTestRoot::drainMainThread());
        QCOMPARE(engine.userData, QStringList { pdfId });

        // Turned and left (the window closed, the application quit) before
        // the save's delay: saved and sent at once.
        pdf->setSelectedPage(9);
        clock.advance(std::chrono::milliseconds(500));
        pdf->leave();
        QCOMPARE(stored(pdfId, "unitUid"), QStringLiteral("page-9"));
        QVERIFY(LibraryTestRoot::drainMainThread());
        QCOMPARE(engine.userData, (QStringList { pdfId, pdfId }));
        root->services().syncTrigger.setEngine(nullptr);
    }

    // What is kept on this computer and what goes to the account, action by
    // action, on the injected clock. The book was read to u2 here (stored
    // and sent). Steps: "show U" (the page reports U first on screen),
    // "offset N" (the page begins at character N of the unit shown),
    // "key" (a page key over the book), "larger" (text size), "layout S"
    // (setting S of the layout panel, see layoutKey), "contents C", "bookmark U",
    // "cite U" (an answer's link), "search U" (a search hit), "link" (a
    // link in the book's own pages was clicked), "wait N" (N seconds pass),
    // "away" / "back" (the window deactivated / activated), "leave".
    void whatIsKeptHereAndWhatIsSent_data()
    {
        QTest::addColumn<QString>("steps");
        // Where the book reopens; "U@N": at character N of unit U.
        QTest::addColumn<QString>("here");
        QTest::addColumn<QString>("account"); // the account's position
        QTest::addColumn<int>("sent"); // how often it was handed on
        QTest::newRow("opened and left") << "show u2 wait 25 leave"
                                         << "u2"
                                         << "u2" << 0;
        QTest::newRow("a turn") << "show u2 key show u3 wait 3"
                                << "u3"
                                << "u3" << 1;
        QTest::newRow("a turn, left at once") << "show u2 key show u3 leave"
                                              << "u3"
                                              << "u3" << 1;
        // A paragraph running over several pages: the page read within it
        // is this computer's place; the account's unit is the same.
        QTest::newRow("a turn within the paragraph")
            << "show u2 key offset 300 show u2 wait 3 leave"
            << "u2@300"
            << "u2" << 0;
        QTest::newRow("contents") << "show u2 contents c2 show u6 wait 3 leave"
                                  << "u6"
                                  << "u2" << 0;
        QTest::newRow("contents, read on")
            << "show u2 contents c2 show u6 wait 3 key show u7 wait 3"
            << "u7"
            << "u7" << 1;
        QTest::newRow("contents, read on in the same paragraph")
            << "show u2 contents c2 show u6 wait 3 key offset 300 show u6 wait 3"
            << "u6"
            << "u6" << 1;
        // Laid out again (the layout panel, a larger text), the page may
        // begin elsewhere: still the jump's place, not read on from.
        QTest::newRow("contents, then wider margins")
            << "show u2 contents c2 show u6 wait 3 layout margins show u5 wait 3 leave"
            << "u5"
            << "u2" << 0;
        QTest::newRow("contents, then a larger text")
            << "show u2 contents c2 show u6 wait 3 larger show u5 wait 3 leave"
            << "u5"
            << "u2" << 0;
        QTest::newRow("contents, wider margins, then read on")
            << "show u2 contents c2 show u6 wait 3 layout margins show u5 wait 3 key show u7 wait 3"
            << "u7"
            << "u7" << 1;
        QTest::newRow("contents, stayed 20 s") << "show u2 contents c2 show u6 wait 21 leave"
                                               << "u6"
                                               << "u6" << 1;
        QTest::newRow("contents, 19 s") << "show u2 contents c2 show u6 wait 19 leave"
                                        << "u6"
                                        << "u2" << 0;
        QTest::newRow("contents, window inactive for the stay")
            << "show u2 contents c2 show u6 wait 5 away wait 25 leave"
            << "u6"
            << "u2" << 0;
        QTest::newRow("contents, away and back, then stayed")
            << "show u2 contents c2 show u6 wait 15 away back wait 10 leave"
            << "u6"
            << "u2" << 0;
        QTest::newRow("contents, back and stayed 20 s")
            << "show u2 contents c2 show u6 wait 15 away back wait 21"
            << "u6"
            << "u6" << 1;
        QTest::newRow("bookmark") << "show u2 bookmark u8 show u8 wait 3 away"
                                  << "u8"
                                  << "u2" << 0;
        QTest::newRow("citation") << "show u2 cite u9 show u9 wait 3 leave"
                                  << "u9"
                                  << "u2" << 0;
        QTest::newRow("search hit") << "show u2 search u5 show u5 wait 3 leave"
                                    << "u5"
                                    << "u2" << 0;
        QTest::newRow("link in the book") << "show u2 link show u4 wait 3 leave"
                                          << "u4"
                                          << "u2" << 0;
        QTest::newRow("a jump from a jump")
            << "show u2 cite u9 show u9 wait 10 contents c1 show u1 wait 15 leave"
            << "u1"
            << "u2" << 0;
    }
    void whatIsKeptHereAndWhatIsSent()
    {
        QFETCH(QString, steps);
        QFETCH(QString, here);
        QFETCH(QString, account);
        QFETCH(int, sent);
        root->activateAccountStorage();
        QVERIFY(LocalBookStore::saveContent(reflowBook()));
        store(reflowId, QStringLiteral("u2"));
        RemotePositionEngine engine(root->defaults(), root->storage());
        engine.bringsNothing = true;
        ReadingProgress &progress = root->services().readingProgress;
        progress.setEngine(&engine);
        ReaderAreaController::Services services { root->defaults(), clock, root->notifications(),
                                                  root->storage() };
        services.readingProgress = &progress;
        auto book = std::make_unique<ReaderAreaController>(reflowId, services);
        QSignalSpy opened(book.get(), &ReaderAreaController::opened);
        book->openBook();
        QVERIFY(opened.wait(10000));
        QVERIFY(LibraryTestRoot::drainMainThread());

        const QStringList words = steps.split(QLatin1Char(' '));
        const std::shared_ptr<VisibleTracker> tracker = book->visibleTracker();
        for (qsizetype i = 0; i < words.size(); ++i) {
            const QString &w = words.at(i);
            const QString next = i + 1 < words.size() ? words.at(i + 1) : QString();
            if (w == QLatin1String("show")) {
                tracker->report({ next });
                if (tracker->anchorUid != next)
                    tracker->anchorOffset = 0;
                tracker->anchorUid = next;
                book->readerProgressChanged();
                ++i;
            } else if (w == QLatin1String("offset")) {
                tracker->anchorOffset = next.toLongLong();
                ++i;
            } else if (w == QLatin1String("key")) {
                pressKey(*book, Qt::Key_Right);
            } else if (w == QLatin1String("larger")) {
                book->zoomIn();
            } else if (w == QLatin1String("layout")) {
                book->layoutPreferenceChanged(layoutKey(next));
                ++i;
            } else if (w == QLatin1String("contents")) {
                book->jumpToChapter(next);
                ++i;
            } else if (w == QLatin1String("bookmark")) {
                book->jumpToBookmark(next);
                ++i;
            } else if (w == QLatin1String("cite")) {
                book->handleInAppLink(QStringLiteral("folivo://uid/") + next);
                ++i;
            } else if (w == QLatin1String("search")) {
                book->noteJump(next);
                ++i;
            } else if (w == QLatin1String("link")) {
                book->notePersonMove();
                tracker->followedLink = true;
            } else if (w == QLatin1String("wait")) {
                clock.advance(std::chrono::seconds(next.toInt()));
                QVERIFY(LibraryTestRoot::drainMainThread());
                ++i;
            } else if (w == QLatin1String("away")) {
                book->applicationDeactivated();
            } else if (w == QLatin1String("back")) {
                book->applicationActivated();
            } else if (w == QLatin1String("leave")) {
                book->leave();
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step ") + w));
            }
        }
        QVERIFY(LibraryTestRoot::drainMainThread());
        const std::optional<ReadingPlace> place = progress.placeHere(reflowId);
        QVERIFY(place);
        const QStringList unitAndOffset = here.split(QLatin1Char('@'));
        QCOMPARE(place->unitUid, unitAndOffset.first());
        if (unitAndOffset.size() > 1)
            QCOMPARE(place->offset, unitAndOffset.last().toLongLong());
        QCOMPARE(stored(reflowId, "unitUid"), account);
        QCOMPARE(int(engine.recorded.size()), sent);
        progress.setEngine(nullptr);
    }

    // A stored place that cannot be shown as it is opens at the nearest
    // place the book has, and nothing goes to the account.
    void badStoredPlacesOpenNearbyAndSendNothing_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("page");
        QTest::newRow("beyond the last page") << "page-300" << 20;
        QTest::newRow("page 0") << "page-0" << 1;
        QTest::newRow("a page in range") << "page-5" << 5;
    }
    void badStoredPlacesOpenNearbyAndSendNothing()
    {
        QFETCH(QString, stored);
        QFETCH(int, page);
        RemotePositionEngine engine(root->defaults(), root->storage());
        engine.bringsNothing = true;
        auto pdf = openPdfWithProgress(engine);
        QVERIFY(pdf);
        store(pdfId, stored);
        root->defaults().setValue(progressKey(pdfId, "pct"), 7.5);
        QSignalSpy opened(pdf.get(), &ReaderAreaController::opened);
        pdf->openBook();
        QVERIFY(opened.wait(10000));
        pdf->setPdfPageCount(20);
        QCOMPARE(pdf->selectedPage(), page);
        clock.advance(std::chrono::seconds(25));
        QVERIFY(LibraryTestRoot::drainMainThread());
        pdf->applicationDeactivated();
        pdf->leave();
        QVERIFY(engine.recorded.isEmpty());
        QCOMPARE(this->stored(pdfId, "unitUid"), stored);
        root->services().readingProgress.setEngine(nullptr);
    }

    // Opening the book pulls the account's position; one recorded on another
    // device is offered, and the answer keeps either position.
    void anotherDevicesPositionIsOffered_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("page");
        QTest::addColumn<QStringList>("handedOn");
        QTest::newRow("go to") << true << 7 << QStringList();
        // Ignored: this reader's page stays this computer's place (the
        // account's stays the other device's); it did not move, so nothing
        // goes to the account.
        QTest::newRow("ignore") << false << 3 << QStringList();
    }
    void anotherDevicesPositionIsOffered()
    {
        QFETCH(bool, accept);
        QFETCH(int, page);
        QFETCH(QStringList, handedOn);
        // The library of the account's storage holds the book.
        RemotePositionEngine engine(root->defaults(), root->storage());
        auto pdf = openPdfWithProgress(engine);
        QVERIFY(pdf);
        ReadingProgress &progress = root->services().readingProgress;
        QSignalSpy offered(pdf.get(), &ReaderAreaController::remoteProgressPromptChanged);
        QSignalSpy opened(pdf.get(), &ReaderAreaController::opened);
        pdf->openBook();
        QVERIFY(opened.wait(10000));
        pdf->setPdfPageCount(20);
        QCOMPARE(pdf->selectedPage(), 3);
        QTRY_COMPARE(offered.size(), 1);
        QVERIFY(pdf->remoteProgressPrompt());
        QCOMPARE(pdf->remoteProgressPrompt()->messageText(),
                 QStringLiteral("Read to page 7 in Studio, jump there?"));

        if (accept)
            pdf->acceptRemoteProgress();
        else
            pdf->dismissRemoteProgress();
        QVERIFY(!pdf->remoteProgressPrompt());
        QCOMPARE(pdf->selectedPage(), page);
        QCOMPARE(progress.placeHere(pdfId)->unitUid, QStringLiteral("page-%1").arg(page));
        QCOMPARE(stored(pdfId, "unitUid"), QStringLiteral("page-7"));
        QCOMPARE(engine.recorded, handedOn);
        if (accept) {
            // The position taken is not this reader's change: leaving on it
            // hands nothing on.
            pdf->leave();
            QCOMPARE(engine.recorded, handedOn);
        }
        progress.setEngine(nullptr);
    }

    // This computer's place is older than the account's position, which
    // another device read to later (and this one took at an activation):
    // the book reopens at this computer's place, sends nothing for it,
    // however the person's hand rests on the page, and offers the other
    // device's place.
    void anotherDevicesLaterPositionIsOfferedOverThisComputersPlace_data()
    {
        QTest::addColumn<QString>("bookId");
        QTest::addColumn<QString>("here");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<bool>("touched"); // a click on the page as it opens
        QTest::newRow("pdf") << pdfId << "page-3"
                             << "page-7" << false;
        QTest::newRow("pdf, clicked") << pdfId << "page-3"
                                      << "page-7" << true;
        QTest::newRow("reflowable") << reflowId << "u3"
                                    << "u7" << false;
        QTest::newRow("reflowable, clicked") << reflowId << "u3"
                                             << "u7" << true;
    }
    void anotherDevicesLaterPositionIsOfferedOverThisComputersPlace()
    {
        QFETCH(QString, bookId);
        QFETCH(QString, here);
        QFETCH(QString, remote);
        QFETCH(bool, touched);
        root->activateAccountStorage();
        QVERIFY(LocalBookStore::saveContent(bookId == pdfId ? pdfBook() : reflowBook()));
        LocalBookStore::ensureDirectory(QFileInfo(LocalBookStore::pdfPath(pdfId)).path());
        writePdf(LocalBookStore::pdfPath(pdfId), 20);
        const auto key = [&](const char *field) { return progressKey(bookId, field); };
        Defaults &defaults = root->defaults();
        defaults.setValue(key("here.unitUid"), here);
        defaults.setValue(key("here.pct"), 0.3);
        defaults.setValue(key("here.updatedAt"), clock.now().addSecs(-3600));
        defaults.setValue(key("unitUid"), remote);
        defaults.setValue(key("pct"), 0.7);
        defaults.setValue(key("deviceName"), QStringLiteral("Studio"));
        defaults.setValue(key("updatedAt"), clock.now().addSecs(-60));
        RemotePositionEngine engine(defaults, root->storage());
        engine.bringsNothing = true;
        ReadingProgress &progress = root->services().readingProgress;
        progress.setEngine(&engine);
        ReaderAreaController::Services services { defaults, clock, root->notifications(),
                                                  root->storage() };
        services.readingProgress = &progress;
        auto book = std::make_unique<ReaderAreaController>(bookId, services);
        QSignalSpy opened(book.get(), &ReaderAreaController::opened);
        book->openBook();
        QVERIFY(opened.wait(10000));
        if (bookId == pdfId) {
            book->setPdfPageCount(20);
            QCOMPARE(book->selectedPage(), 3);
            if (touched)
                book->notePersonMove();
        } else {
            book->restoreReadingPosition(); // as the screen does with its page
            // Before the page has reported where it landed.
            if (touched)
                book->notePersonMove();
            book->visibleTracker()->report({ here, QStringLiteral("u4") });
            book->readerProgressChanged();
        }
        clock.advance(std::chrono::seconds(3));
        QVERIFY(LibraryTestRoot::drainMainThread());
        QTRY_VERIFY(book->remoteProgressPrompt());
        QCOMPARE(book->remoteProgressPrompt()->unitUid, remote);
        QCOMPARE(book->remoteProgressPrompt()->deviceName, QStringLiteral("Studio"));
        book->applicationDeactivated();
        book->leave();
        QVERIFY(engine.recorded.isEmpty());
        QCOMPARE(stored(bookId, "unitUid"), remote);
        QCOMPARE(progress.placeHere(bookId)->unitUid, here);
        progress.setEngine(nullptr);
    }

    // A book never read on this device opens at its start. Switched away
    // from before the account's position has come, the reader saved nothing
    // (the person read nothing) and hands nothing on, so the position
    // another device recorded is offered when it comes, and that device is
    // not taken back to the start.
    void anotherDevicesPositionIsOfferedOnABookOpenedHereFirst_data()
    {
        QTest::addColumn<QString>("bookId");
        QTest::addColumn<QString>("remoteUnit");
        // "Ignore": the start shown stays this computer's place, so the next
        // opening comes back to it, not to the other device's place.
        QTest::addColumn<bool>("ignored");
        QTest::newRow("pdf") << pdfId << QStringLiteral("page-7") << false;
        QTest::newRow("reflowable") << reflowId << QStringLiteral("u7") << false;
        QTest::newRow("pdf, ignored") << pdfId << QStringLiteral("page-7") << true;
        QTest::newRow("reflowable, ignored") << reflowId << QStringLiteral("u7") << true;
    }
    void anotherDevicesPositionIsOfferedOnABookOpenedHereFirst()
    {
        QFETCH(QString, bookId);
        QFETCH(QString, remoteUnit);
        QFETCH(bool, ignored);
        root->activateAccountStorage();
        QVERIFY(LocalBookStore::saveContent(bookId == pdfId ? pdfBook() : reflowBook()));
        LocalBookStore::ensureDirectory(QFileInfo(LocalBookStore::pdfPath(pdfId)).path());
        writePdf(LocalBookStore::pdfPath(pdfId), 20);
        HeldRemotePositionEngine engine(root->defaults(), root->storage(), clock, bookId);
        engine.remoteUnit = remoteUnit;
        ReadingProgress &progress = root->services().readingProgress;
        progress.setEngine(&engine);
        ReaderAreaController::Services services { root->defaults(), clock, root->notifications(),
                                                  root->storage() };
        services.readingProgress = &progress;
        auto book = std::make_unique<ReaderAreaController>(bookId, services);
        QSignalSpy offered(book.get(), &ReaderAreaController::remoteProgressPromptChanged);
        QSignalSpy opened(book.get(), &ReaderAreaController::opened);
        book->openBook();
        QVERIFY(opened.wait(10000));
        // The book's start on screen.
        if (bookId == pdfId) {
            book->setPdfPageCount(20);
            QCOMPARE(book->selectedPage(), 1);
        } else {
            book->visibleTracker()->report({ QStringLiteral("u1"), QStringLiteral("u2") });
            book->readerProgressChanged();
        }
        // Within the reader's wait for the account's answer.
        clock.advance(std::chrono::milliseconds(500));
        QVERIFY(LibraryTestRoot::drainMainThread());
        book->applicationDeactivated();
        QVERIFY(LibraryTestRoot::drainMainThread());
        QCOMPARE(stored(bookId, "unitUid"), QString());
        QVERIFY(engine.recorded.isEmpty());

        Q_EMIT engine.released();
        QTRY_COMPARE(offered.size(), 1);
        QVERIFY(book->remoteProgressPrompt());
        QCOMPARE(book->remoteProgressPrompt()->unitUid, remoteUnit);
        QCOMPARE(book->remoteProgressPrompt()->deviceName, QStringLiteral("Studio"));
        if (ignored)
            book->dismissRemoteProgress();
        book->leave();
        QVERIFY(engine.recorded.isEmpty());
        QCOMPARE(stored(bookId, "unitUid"), remoteUnit);
        if (ignored) {
            QVERIFY(progress.placeHere(bookId));
            QCOMPARE(progress.placeHere(bookId)->unitUid,
                     bookId == pdfId ? QStringLiteral("page-1") : QStringLiteral("u1"));
        }
        progress.setEngine(nullptr);
    }

    // The menus' "Contents & Navigation" and Find follow the book, and every
    // change of them is announced, so a menu never keeps a state copied
    // while the book was loading.
    void navigationAndFindFollowTheBook()
    {
        using Flags = std::pair<bool, bool>; // navigation, find
        QList<Flags> announced;
        auto pdf = make(pdfId, true);
        const auto flags = [](const ReaderAreaController &c) {
            return Flags(c.isNavigationEnabled(), c.isFindEnabled());
        };
        connect(pdf.get(), &ReaderAreaController::changed, this,
                [&] { announced.append(flags(*pdf)); });
        QCOMPARE(flags(*pdf), Flags(false, false));
        QSignalSpy opened(pdf.get(), &ReaderAreaController::opened);
        pdf->openBook();
        QVERIFY(opened.wait(10000));
        // A PDF is searched too, once the search has read the file: after the
        // reader has it open, so its first page is not held up; its pages are
        // there once its document is.
        QVERIFY(LibraryTestRoot::drainMainThread());
        QCOMPARE(flags(*pdf), Flags(false, false));
        pdf->setPdfPageCount(3);
        QCOMPARE(flags(*pdf).first, true);
        QTRY_COMPARE(flags(*pdf), Flags(true, true));
        QCOMPARE(announced.last(), flags(*pdf));

        auto book = open(reflowId, true);
        QCOMPARE(flags(*book), Flags(true, true));
        // Without what the search stands on nothing can be found.
        QCOMPARE(flags(*open(reflowId)), Flags(true, false));

        // A book without chapters has no contents to go to.
        BookContentResponse plain = reflowBook();
        plain.book.id = QStringLiteral("user-00000000000000c3");
        plain.chapters.clear();
        QVERIFY(LocalBookStore::saveContent(plain));
        QCOMPARE(flags(*open(plain.book.id, true)), Flags(false, true));

        // A book that failed to open, and a PDF whose file is gone: nothing.
        QVERIFY(QFile::remove(LocalBookStore::pdfPath(pdfId)));
        auto missing = open(pdfId, true);
        missing->setPdfPageCount(3);
        QCOMPARE(flags(*missing), Flags(false, false));
        QVERIFY(QFile::remove(LocalBookStore::contentPath(reflowId)));
        QCOMPARE(flags(*open(reflowId, true)), Flags(false, false));
    }

    // "Discuss" on a selection asks the composer for the focus: a closed
    // column opens, and the composer is asked again once the column shows.
    void discussOnASelectionOpensTheColumn()
    {
        auto book = open(reflowId);
        book->setDiscussPanelOpen(false);
        int requests = 0;
        const auto token
            = root->notifications().addObserver(EpubReaderNotifications::focusDiscussComposer, this,
                                                [&](const Notification &) { ++requests; });
        root->notifications().post(EpubReaderNotifications::focusDiscussComposer);
        QVERIFY(book->isDiscussPanelOpen());
        QCOMPARE(requests, 1);
        clock.advance(std::chrono::milliseconds(ReaderAreaController::composerFocusDelayMs));
        QCOMPARE(requests, 2);
        // Open already: the composer shown takes the focus by itself.
        root->notifications().post(EpubReaderNotifications::focusDiscussComposer);
        clock.advance(std::chrono::seconds(1));
        QCOMPARE(requests, 3);
        QVERIFY(book->isDiscussPanelOpen());
        root->notifications().removeObserver(token);
    }

    void pdfWithoutADocumentSavesNothing()
    {
        store(pdfId, QStringLiteral("page-3"));
        auto pdf = open(pdfId);
        QSignalSpy saved(pdf.get(), &ReaderAreaController::progressSaved);
        pdf->setSelectedPage(2);
        clock.advance(std::chrono::seconds(3));
        pdf->leave();
        QCOMPARE(saved.size(), 0);
        QCOMPARE(stored(pdfId, "unitUid"), QStringLiteral("page-3"));
    }

    void reflowSavesTheFirstUnitOnScreen()
    {
        auto book = open(reflowId);
        QSignalSpy saved(book.get(), &ReaderAreaController::progressSaved);
        // Opened at its start, then read on.
        book->visibleTracker()->report({ QStringLiteral("u1"), QStringLiteral("u2") });
        book->readerProgressChanged();
        pressKey(*book, Qt::Key_Right);
        book->visibleTracker()->report(
            { QStringLiteral("u6"), QStringLiteral("u4"), QStringLiteral("u5") });
        book->readerProgressChanged();
        book->leave();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(stored(reflowId, "unitUid"), QStringLiteral("u4"));
        QCOMPARE(saved.first().at(1).toDouble(), 0.3);
    }

    // A stored unit begun on the page before the one it was read on (a
    // paragraph a page break splits) opens on that earlier page: the unit
    // that page starts with was not read, so opening and leaving keep the
    // stored position (another device's, say) and hand nothing on; a page
    // turned from there is reading.
    void whereTheRestoreLandsIsNotRead()
    {
        store(reflowId, QStringLiteral("u8"));
        auto book = open(reflowId);
        QSignalSpy saved(book.get(), &ReaderAreaController::progressSaved);
        book->visibleTracker()->report(
            { QStringLiteral("u6"), QStringLiteral("u7"), QStringLiteral("u8") });
        book->readerProgressChanged();
        clock.advance(std::chrono::seconds(3));
        QVERIFY(LibraryTestRoot::drainMainThread());
        book->applicationDeactivated();
        QCOMPARE(saved.size(), 0);
        QCOMPARE(stored(reflowId, "unitUid"), QStringLiteral("u8"));

        book->visibleTracker()->report({ QStringLiteral("u9") });
        book->readerProgressChanged();
        book->leave();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(stored(reflowId, "unitUid"), QStringLiteral("u9"));
    }

    // What the person did, step by step, and where the book must stand in
    // the keys after it: only the person's own moves are reading, however
    // soon after the opening they come, and the page laying itself out
    // (its first report, a resize, a late font) never is. Steps: "report
    // u1 u2" (the page reports the units on screen), "key Right", "page N"
    // (the PDF view shows page N), "chapter C" (from the contents), "larger"
    // (text size), "layout S" (setting S changed in the layout panel, see
    // layoutKey), "wait" (past the save's delay), "away" (the application
    // switched away), "stored U" ("-": what was stored at the opening).
    void onlyThePersonsMovesAreSaved_data()
    {
        QTest::addColumn<QString>("bookId");
        QTest::addColumn<QString>("before"); // stored when the book opens
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("left"); // stored once the screen is left
        const auto steps
            = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char('|')); };
        QTest::newRow("reflow: layouts only")
            << reflowId << QString() << steps("report u1 u2|wait|report u2 u3|wait|away|stored -")
            << QString();
        QTest::newRow("reflow: turned before the page reported")
            << reflowId << QString() << steps("key Right|report u3 u4|away|stored u3")
            << QStringLiteral("u3");
        QTest::newRow("reflow: a late report of the opening after the turn")
            << reflowId << QString()
            << steps("report u1|key Right|report u1 u2|away|stored -|report u3")
            << QStringLiteral("u3");
        QTest::newRow("reflow: a key that does not move")
            << reflowId << QString()
            << steps("report u1 u2|key Left|report u1 u2|wait|away|stored -|key Right|"
                     "report u4|away|stored u4")
            << QStringLiteral("u4");
        // A chapter picked in the contents is a jump: read on from, it is
        // reading.
        QTest::newRow("reflow: a chapter from the contents")
            << reflowId << QString()
            << steps("report u1|chapter c2|report u6 u7|away|stored -|key Right|report u8|away|"
                     "stored u8")
            << QStringLiteral("u8");
        QTest::newRow("reflow: a larger text moves the first unit")
            << reflowId << QString() << steps("report u1 u2|larger|report u2|wait|stored u2")
            << QStringLiteral("u2");
        // The layout panel's settings lay the text out again, as the text
        // size does; the colours do not.
        QTest::newRow("reflow: wider margins move the first unit")
            << reflowId << QString()
            << steps("report u1 u2|layout margins|report u2 u3|wait|stored u2")
            << QStringLiteral("u2");
        QTest::newRow("reflow: another font moves the first unit")
            << reflowId << QString() << steps("report u1 u2|layout font|report u2|wait|stored u2")
            << QStringLiteral("u2");
        QTest::newRow("reflow: wider line spacing moves the first unit")
            << reflowId << QString() << steps("report u1 u2|layout lines|report u2|away|stored u2")
            << QStringLiteral("u2");
        QTest::newRow("reflow: the colours alone are no move")
            << reflowId << QString()
            << steps("report u1 u2|layout appearance|report u2|wait|away|stored -") << QString();
        QTest::newRow("pdf: the scroll direction moves the page")
            << pdfId << QString() << steps("layout direction|page 2|away|stored page-2")
            << QStringLiteral("page-2");
        QTest::newRow("reflow stored: turned before the restore's page reported")
            << reflowId << QStringLiteral("u5") << steps("key Right|report u7 u8|away|stored u7")
            << QStringLiteral("u7");
        QTest::newRow("pdf: turned at once")
            << pdfId << QString() << steps("key PageDown|page 2|away|stored page-2")
            << QStringLiteral("page-2");
        QTest::newRow("pdf: the view moves by itself")
            << pdfId << QString() << steps("page 2|wait|away|stored -") << QString();
    }
    void onlyThePersonsMovesAreSaved()
    {
        QFETCH(QString, bookId);
        QFETCH(QString, before);
        QFETCH(QStringList, steps);
        QFETCH(QString, left);
        if (!before.isEmpty())
            store(bookId, before);
        auto book = open(bookId);
        QVERIFY(book);
        if (book->isPdfBook())
            book->setPdfPageCount(20);
        else
            book->restoreReadingPosition(); // as the screen does with its page
        for (const QString &step : steps) {
            QStringList words = step.split(QLatin1Char(' '));
            const QString verb = words.takeFirst();
            if (verb == QLatin1String("report")) {
                book->visibleTracker()->report(words);
                book->readerProgressChanged();
            } else if (verb == QLatin1String("key")) {
                const int key = words.first() == QLatin1String("Right") ? Qt::Key_Right
                    : words.first() == QLatin1String("Left")            ? Qt::Key_Left
                                                                        : Qt::Key_PageDown;
                pressKey(*book, key);
            } else if (verb == QLatin1String("page")) {
                book->setSelectedPage(words.first().toInt());
            } else if (verb == QLatin1String("chapter")) {
                book->jumpToChapter(words.first());
            } else if (verb == QLatin1String("larger")) {
                book->zoomIn();
            } else if (verb == QLatin1String("layout")) {
                book->layoutPreferenceChanged(layoutKey(words.first()));
            } else if (verb == QLatin1String("wait")) {
                clock.advance(std::chrono::seconds(3));
                QVERIFY(LibraryTestRoot::drainMainThread());
            } else if (verb == QLatin1String("away")) {
                book->applicationDeactivated();
                QVERIFY(LibraryTestRoot::drainMainThread());
            } else if (verb == QLatin1String("stored")) {
                const QString expected
                    = words.first() == QLatin1String("-") ? before : words.first();
                QVERIFY2(stored(bookId, "unitUid") == expected,
                         qPrintable(step + QStringLiteral(": ") + stored(bookId, "unitUid")));
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
        }
        book->leave();
        QCOMPARE(stored(bookId, "unitUid"), left);
    }

    // Until the reader reports what is on screen, the stored position is the
    // truth: neither leaving, nor switching away, nor the bookmark command
    // may replace it with the book's first unit.
    void nothingIsSavedOrBookmarkedBeforeAPositionIsKnown()
    {
        store(reflowId, QStringLiteral("u8"));
        auto book = open(reflowId);
        QSignalSpy saved(book.get(), &ReaderAreaController::progressSaved);
        book->applicationDeactivated();
        book->toggleCurrentBookmark();
        book->leave();
        QCOMPARE(saved.size(), 0);
        QCOMPARE(stored(reflowId, "unitUid"), QStringLiteral("u8"));
        QVERIFY(book->bookmarks().isEmpty());
        QVERIFY(Bookmarks::load(reflowId).isEmpty());
    }

    void bookmarksToggleListJumpAndRemove()
    {
        auto pdf = open(pdfId);
        pdf->setPdfPageCount(30);
        pdf->setSelectedPage(12);
        pdf->toggleCurrentBookmark();
        QCOMPARE(pdf->bookmarks().size(), 1);
        QCOMPARE(pdf->bookmarks().first().position, QStringLiteral("page-12"));
        QCOMPARE(pdf->bookmarks().first().label, QStringLiteral("Page 12"));
        QVERIFY(pdf->isCurrentBookmarked());
        pdf->setSelectedPage(3);
        QVERIFY(!pdf->isCurrentBookmarked());
        pdf->jumpToBookmark(QStringLiteral("page-12"));
        QCOMPARE(pdf->selectedPage(), 12);
        QVERIFY(pdf->isCurrentBookmarked());
        pdf->jumpToBookmark(QStringLiteral("page-"));
        pdf->jumpToBookmark(QStringLiteral("u3"));
        QCOMPARE(pdf->selectedPage(), 12);
        pdf->toggleCurrentBookmark();
        QVERIFY(pdf->bookmarks().isEmpty());
        QVERIFY(Bookmarks::load(pdfId).isEmpty());

        auto book = open(reflowId);
        book->visibleTracker()->report({ QStringLiteral("u7"), QStringLiteral("u9") });
        book->readerProgressChanged();
        book->toggleCurrentBookmark();
        QCOMPARE(book->bookmarks().first().position, QStringLiteral("u7"));
        QCOMPARE(book->bookmarks().first().label, QStringLiteral("Chapter 2"));
        // Stored by another screen meanwhile: reloaded, not doubled.
        BookmarkEntry other { QStringLiteral("u2"), QStringLiteral("Chapter 1"), clock.now() };
        Bookmarks::add(other, reflowId);
        book->visibleTracker()->report({ QStringLiteral("u2") });
        book->readerProgressChanged();
        book->toggleCurrentBookmark();
        QCOMPARE(book->bookmarks().size(), 2);
        QVERIFY(book->isCurrentBookmarked());
        QSignalSpy scrolls(book.get(), &ReaderAreaController::scrollRequested);
        book->jumpToBookmark(QStringLiteral("u7"));
        QCOMPARE(scrolls.size(), 1);
        // Made of the page's first unit, it goes back to that page, as a
        // saved position does, not to where the unit begins.
        const auto target = scrolls.first().first().value<ReflowScrollTarget>();
        QCOMPARE(target.targetId, QStringLiteral("u7"));
        QVERIFY(target.readingPosition);
        book->removeBookmark(QStringLiteral("u7"));
        book->removeBookmark(QStringLiteral("u2"));
        QVERIFY(book->bookmarks().isEmpty());
    }

    void linksMoveTheReader_data()
    {
        QTest::addColumn<QString>("bookId");
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("page"); // expected page, PDF
        QTest::addColumn<QString>("scroll"); // expected scroll target, reflowable ("": none)
        QTest::newRow("page") << pdfId << "folivo://page/7" << 7 << "";
        QTest::newRow("page 0") << pdfId << "folivo://page/0" << 1 << "";
        QTest::newRow("page beyond the end") << pdfId << "folivo://page/999" << 120 << "";
        QTest::newRow("page not a number") << pdfId << "folivo://page/x" << 5 << "";
        QTest::newRow("uid of a page") << pdfId << "folivo://uid/" + pdfId + "-p0012" << 12 << "";
        QTest::newRow("uid of another kind")
            << pdfId << "folivo://uid/" + pdfId + "-q12" << 5 << "";
        QTest::newRow("web link") << pdfId << "https://page/7" << 5 << "";
        QTest::newRow("unit") << reflowId << "folivo://uid/u9" << 1 << "u9";
        QTest::newRow("unit not in the book") << reflowId << "folivo://uid/u99" << 1 << "";
        QTest::newRow("page in a reflowable book") << reflowId << "folivo://page/3" << 1 << "";
    }
    void linksMoveTheReader()
    {
        QFETCH(QString, bookId);
        QFETCH(QString, link);
        QFETCH(int, page);
        QFETCH(QString, scroll);
        auto c = open(bookId);
        if (c->isPdfBook()) {
            c->setPdfPageCount(120);
            c->setSelectedPage(5);
        }
        c->setDiscussFullScreen(true);
        QSignalSpy scrolls(c.get(), &ReaderAreaController::scrollRequested);
        QSignalSpy cited(c.get(), &ReaderAreaController::citedPageShown);
        c->handleInAppLink(link);
        QCOMPARE(c->selectedPage(), page);
        // A page the citation reached is shown tinted; a link that went
        // nowhere tints nothing.
        const bool moved = c->isPdfBook() && link.startsWith(QLatin1String("folivo:"))
            && !link.endsWith(QLatin1String("/x")) && !link.endsWith(QLatin1String("-q12"));
        QCOMPARE(cited.size(), moved ? 1 : 0);
        if (moved)
            QCOMPARE(cited.first().first().toInt(), page);
        QCOMPARE(scrolls.size(), scroll.isEmpty() ? 0 : 1);
        if (!scroll.isEmpty()) {
            const auto target = scrolls.first().first().value<ReflowScrollTarget>();
            QCOMPARE(target.targetId, scroll);
            // A citation points at the unit's own text: shown where it begins.
            QVERIFY(!target.readingPosition);
        }
        QCOMPARE(c->isDiscussFullScreen(), !link.startsWith(QLatin1String("folivo:")));
    }

    void keyTable_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<bool>("searchOpen");
        QTest::addColumn<bool>("textField");
        QTest::addColumn<int>("action");
        const int pass = int(ReaderKeyAction::pass);
        const int close = int(ReaderKeyAction::closeSearchBar);
        const int toggle = int(ReaderKeyAction::toggleDiscussPanel);
        const int next = int(ReaderKeyAction::nextPage);
        const int prev = int(ReaderKeyAction::previousPage);
        const int none = Qt::NoModifier;
        QTest::newRow("escape, bar open")
            << int(Qt::Key_Escape) << none << false << true << false << close;
        QTest::newRow("escape in the search field")
            << int(Qt::Key_Escape) << none << false << true << true << close;
        QTest::newRow("escape, bar closed")
            << int(Qt::Key_Escape) << none << false << false << false << pass;
        QTest::newRow("tab") << int(Qt::Key_Tab) << none << false << false << false << toggle;
        QTest::newRow("tab, pdf") << int(Qt::Key_Tab) << none << true << false << false << toggle;
        QTest::newRow("tab in a text field")
            << int(Qt::Key_Tab) << none << false << false << true << pass;
        QTest::newRow("page up") << int(Qt::Key_PageUp) << none << false << false << false << prev;
        QTest::newRow("left") << int(Qt::Key_Left) << none << false << false << false << prev;
        QTest::newRow("up") << int(Qt::Key_Up) << none << false << false << false << prev;
        QTest::newRow("page down")
            << int(Qt::Key_PageDown) << none << false << false << false << next;
        QTest::newRow("right") << int(Qt::Key_Right) << none << false << false << false << next;
        QTest::newRow("down") << int(Qt::Key_Down) << none << false << false << false << next;
        QTest::newRow("space") << int(Qt::Key_Space) << none << false << false << false << next;
        QTest::newRow("shift space")
            << int(Qt::Key_Space) << int(Qt::ShiftModifier) << false << false << false << prev;
        QTest::newRow("shift right")
            << int(Qt::Key_Right) << int(Qt::ShiftModifier) << false << false << false << next;
        QTest::newRow("ctrl right")
            << int(Qt::Key_Right) << int(Qt::ControlModifier) << false << false << false << pass;
        QTest::newRow("alt right")
            << int(Qt::Key_Right) << int(Qt::AltModifier) << false << false << false << pass;
        QTest::newRow("right in the composer")
            << int(Qt::Key_Right) << none << false << false << true << pass;
        QTest::newRow("right, pdf") << int(Qt::Key_Right) << none << true << false << false << pass;
        QTest::newRow("a letter") << int(Qt::Key_A) << none << false << false << false << pass;
    }
    void keyTable()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, pdf);
        QFETCH(bool, searchOpen);
        QFETCH(bool, textField);
        QFETCH(int, action);
        ReaderKeyContext context;
        context.contentLoaded = true;
        context.isPdf = pdf;
        context.searchBarOpen = searchOpen;
        context.textFieldFocused = textField;
        QCOMPARE(int(readerKeyAction(key, Qt::KeyboardModifiers(modifiers), context)), action);
        // Tab on a control of the discussion column moves among its
        // controls; it never closes the column under the user.
        if (key == Qt::Key_Tab) {
            ReaderKeyContext inDiscussion = context;
            inDiscussion.discussFocused = true;
            QCOMPARE(int(readerKeyAction(key, Qt::KeyboardModifiers(modifiers), inDiscussion)),
                     int(ReaderKeyAction::pass));
        }
        // Presses outside the reader's window, under a sheet or before the
        // content is loaded are never taken.
        for (auto change :
             { &ReaderKeyContext::inReaderWindow, &ReaderKeyContext::contentLoaded }) {
            ReaderKeyContext other = context;
            other.*change = false;
            QCOMPARE(readerKeyAction(key, Qt::KeyboardModifiers(modifiers), other),
                     ReaderKeyAction::pass);
        }
        ReaderKeyContext sheet = context;
        sheet.sheetShown = true;
        QCOMPARE(readerKeyAction(key, Qt::KeyboardModifiers(modifiers), sheet),
                 ReaderKeyAction::pass);
    }

    void keysActOnTheScreen()
    {
        auto book = open(reflowId);
        book->setSearchBarOpen(true);
        QCOMPARE(book->handleKey(Qt::Key_Escape, Qt::NoModifier, {}),
                 ReaderKeyAction::closeSearchBar);
        QVERIFY(!book->isSearchBarOpen());
        QVERIFY(book->isDiscussPanelOpen());
        // Escape leaves a full-screen discussion, and only then does it take
        // the key.
        book->setDiscussFullScreen(true);
        QCOMPARE(book->handleKey(Qt::Key_Escape, Qt::NoModifier, {}),
                 ReaderKeyAction::exitDiscussFullScreen);
        QVERIFY(!book->isDiscussFullScreen());
        QCOMPARE(book->handleKey(Qt::Key_Escape, Qt::NoModifier, {}), ReaderKeyAction::pass);
        book->handleKey(Qt::Key_Tab, Qt::NoModifier, {});
        QVERIFY(!book->isDiscussPanelOpen());
        QVERIFY(!root->defaults().boolean(ReaderKeys::discussPanelOpen.name, true));
    }

    void zoomCommands()
    {
        auto book = open(reflowId);
        book->setFontSizeIndex(10);
        book->zoomIn();
        QCOMPARE(book->fontSizeIndex(), 10);
        book->setFontSizeIndex(0);
        book->zoomOut();
        QCOMPARE(book->fontSizeIndex(), 0);
        book->resetZoom();
        QCOMPARE(book->fontSizeIndex(), 4);

        auto pdf = open(pdfId);
        QStringList posted;
        auto token = root->notifications().addObserver(
            PdfReaderNotifications::zoomIn, this,
            [&](const Notification &n) { posted.append(n.name); });
        pdf->zoomIn();
        QCOMPARE(pdf->fontSizeIndex(), 4);
        QCOMPARE(posted, QStringList { PdfReaderNotifications::zoomIn });
        pdf->setPdfFitMode(PdfFitMode::custom);
        pdf->resetZoom();
        QCOMPARE(root->defaults().string(ReaderKeys::pdfFitMode.name), QStringLiteral("width"));
        root->notifications().removeObserver(token);
    }
};

QTEST_MAIN(tst_ReaderAreaController)
#include "tst_ReaderAreaController.moc"
