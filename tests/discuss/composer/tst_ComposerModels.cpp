// The composer's headless rules over a real discussion view model: the
// readiness rule and its invalidation, the text and send rules, the input's
// height, the ask menu's pages and drafts, the labels of attachments, and the
// reflow screen registry.

#include "DiscussViewModelFixture.h"

#include "discuss/composer/AskMenuModel.h"
#include "discuss/composer/ComposerModel.h"
#include "platform/NotificationCenter.h"

#include <QSet>
#include <QSignalSpy>
#include <QtTest>

using namespace folivo;

namespace {

// init() stores a book under both ids before each test. The tests of this class open the first in
// RenderMode::Reflow and the second in RenderMode::Pdf.
const QString reflowId = QStringLiteral("user-harbour");
const QString pdfId = QStringLiteral("user-ledger");

// The uid is derived from the id, 3 giving "u3", so two screens made from one id are equal and a
// test can tap a newly made screen instead of looking up the one in the list.
ReflowScreen screen(int id)
{
    return ReflowScreen { id, { QStringLiteral("u%1").arg(id) }, QStringLiteral("Screen text") };
}

// Keeps the order of the list, so a single comparison checks both which screens are there and how
// they are sorted.
QList<int> ids(const QList<ReflowScreen> &screens)
{
    QList<int> out;
    for (const ReflowScreen &s : screens)
        out.append(s.id);
    return out;
}

} // namespace

// The service is started once, then reset in init(), where a new world is built on it and both
// books are stored; cleanup() ends that world. A test therefore starts with two digested books,
// and one that needs an undigested book removes the index itself. Models are made inside the tests
// over view models from world().
class TestComposerModels : public QObject
{
    Q_OBJECT

    ServiceFixture m_service;
    // Declared after m_service, which it is built on, so it is destroyed first. It is empty until
    // init() has run, and world() must not be called before that.
    std::unique_ptr<DiscussViewModelFixture> m_world;

    DiscussViewModelFixture &world() { return *m_world; }
    // A composer has to be given this same centre, or the notifications a test posts would not
    // reach it.
    NotificationCenter &notifications() { return world().root().notifications(); }

    // Reports the pages in the order given, which lets a test see whether they get sorted later.
    // The list is copied into the lambda because the lambda outlives this call.
    static DiscussViewModel::ReaderContext pdfReader(QList<qint64> visible)
    {
        DiscussViewModel::ReaderContext r;
        r.visibleUids = [] { return QStringList(); };
        r.pdfPages = [visible] { return std::optional<QList<qint64>>(visible); };
        return r;
    }

    // Deletes the vectors file and posts nothing, so a composer that has already looked keeps its
    // earlier answer; the tests use this to tell a remembered answer from a new one. A failing
    // QVERIFY leaves this helper only, and the calling test runs on although it is marked as
    // failed.
    void removeIndex(const QString &bookId)
    {
        QVERIFY(QFile::remove(LocalBookStore::vectorsPath(bookId, DiscussBooks::modelId)));
    }

    // The key under which a book's draft is expected. The first half of
    // editsSaveDraftsOnlyOutsidePreviews() finds a draft under such a key, which is what gives the
    // empty result in its second half a meaning.
    DefaultsKey<QString> draftKey(const QString &bookId)
    {
        return { world().root().library().storage.scopedDefaultsKey(
                     QStringLiteral("folivo.discuss.draft.") + bookId),
                 {} };
    }

private Q_SLOTS:
    // When this fails, Qt Test runs none of the test functions, so they need not check the service
    // again.
    void initTestCase() { QVERIFY(m_service.start()); }

    void init()
    {
        m_service.reset();
        m_world = std::make_unique<DiscussViewModelFixture>(m_service);
        QVERIFY(DiscussViewModelFixture::storeBooks(reflowId, pdfId));
    }

    // Qt Test calls this after a failed test as well, so the world is ended on both paths.
    void cleanup() { DiscussViewModelFixture::end(m_world); }

    // ---- Composer card

    void undigestedBookKeepsTheDraftAndOffersProcessing()
    {
        removeIndex(reflowId);
        auto vm = world().make(reflowId, RenderMode::Reflow);
        vm->setInput(QStringLiteral("kept draft"));
        ComposerModel composer(vm, &notifications(), ComposerCloudReading());
        QVERIFY(!composer.canDiscuss());
        QVERIFY(!composer.isEditable());
        // The draft is hidden, not lost: it stays in the view model, and the composer shows an
        // empty text for as long as the book cannot be discussed.
        QCOMPARE(composer.displayedText(), QString());
        QCOMPARE(composer.placeholder(), QStringLiteral("Discuss after digest is ready"));
        QVERIFY(composer.hasInput()); // the send button still knows of the draft

        QSignalSpy offers(&composer, &ComposerModel::processingConfirmationRequested);
        composer.inputClicked();
        QCOMPARE(offers.size(), 1);
        // Neither call may have an effect: the edit would overwrite the kept draft, and the send
        // would start a turn.
        composer.userEdited(QStringLiteral("typed while not ready"));
        composer.sendComposerText();
        QCOMPARE(vm->input(), QStringLiteral("kept draft"));
        QVERIFY(vm->turns().isEmpty());

        // The index arrives; the memo holds until the library says so.
        QVERIFY(DiscussBooks::store(DiscussBooks::reflowBook(reflowId)));
        QVERIFY(!composer.canDiscuss());
        // The index of reflowId is on disk by now, so a composer that ignored the book id in the
        // notification would wrongly turn ready at this point.
        notifications().post(ComposerModel::digestReadyNotification, pdfId);
        QVERIFY(!composer.canDiscuss());
        // Created after the other book's notification, so the one signal it counts belongs to the
        // composer's own book.
        QSignalSpy changed(&composer, &ComposerModel::stateChanged);
        notifications().post(ComposerModel::digestReadyNotification, reflowId);
        QVERIFY(composer.canDiscuss());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(composer.displayedText(), QStringLiteral("kept draft"));
        QCOMPARE(composer.placeholder(), QStringLiteral("Ask Folivo…"));
        // A ready composer takes the click as an ordinary one, and the count stays at the 1
        // reached above.
        composer.inputClicked();
        QCOMPARE(offers.size(), 1);
    }

    void followsTheBooksCloudReading()
    {
        // The cloud side as the composer sees it: a set of books under way
        // and a word on every change.
        removeIndex(reflowId);
        // This set, `cloud` and `notify` are captured by reference in the reading. They are
        // declared before the composer so that they are destroyed after it.
        QSet<QString> underWay;
        QObject cloud;
        std::function<void()> notify;
        ComposerCloudReading reading;
        reading.isUnderWay
            = [&underWay](const QString &bookId) { return underWay.contains(bookId); };
        // A plain QObject plays the cloud. Connecting with `context` ends the subscription when
        // that object is destroyed. objectNameChanged is emitted only for a name that differs, so
        // each notify() appends an "x".
        reading.watch = [&cloud, &notify](QObject *context, std::function<void()> changed) {
            QObject::connect(&cloud, &QObject::objectNameChanged, context,
                             [changed] { changed(); });
            notify = [&cloud] { cloud.setObjectName(cloud.objectName() + QLatin1Char('x')); };
        };
        auto vm = world().make(reflowId, RenderMode::Reflow);
        ComposerModel composer(vm, &notifications(), reading);
        // `notify` is set nowhere but inside watch, so this shows that the composer subscribed
        // while it was being constructed.
        QVERIFY(notify);
        QVERIFY(!composer.isProcessing());
        QVERIFY(composer.offersProcessing());
        QSignalSpy changed(&composer, &ComposerModel::stateChanged);
        // Later values are compared with this one: the start of the book's reading adds one and
        // its end adds another, while a change to another book adds nothing.
        const int revision = composer.readinessRevision();

        // Another book's reading changes nothing here.
        underWay.insert(pdfId);
        // The notice carries no book id, so the composer hears of this change too and has to find
        // out by asking isUnderWay that its own book is unaffected.
        notify();
        QCOMPARE(changed.size(), 0);

        underWay.insert(reflowId);
        notify();
        QVERIFY(composer.isProcessing());
        QVERIFY(!composer.offersProcessing());
        QCOMPARE(composer.readinessRevision(), revision + 1);
        QSignalSpy offers(&composer, &ComposerModel::processingConfirmationRequested);
        composer.inputClicked();
        QCOMPARE(offers.size(), 0);

        // The reading ends with the digest: the composer asks the store again.
        QVERIFY(DiscussBooks::store(DiscussBooks::reflowBook(reflowId)));
        // The index is stored before this notice goes out, because the composer looks at the store
        // again when it is told of the change.
        underWay.remove(reflowId);
        notify();
        QCOMPARE(composer.readinessRevision(), revision + 2);
        QVERIFY(composer.canDiscuss());
    }

    void libraryChangeReevaluates()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow);
        ComposerModel composer(vm, &notifications(), ComposerCloudReading());
        QVERIFY(composer.canDiscuss());
        removeIndex(reflowId);
        QVERIFY(composer.canDiscuss()); // memoised
        const int revision = composer.readinessRevision();
        // Unlike digestReadyNotification this one is posted without a book id, so it makes the
        // composer look again whichever book it shows. Removing the file alone did not.
        notifications().post(LocalBookStore::libraryDidChange);
        QVERIFY(!composer.canDiscuss());
        QCOMPARE(composer.readinessRevision(), revision + 1);
    }

    void hostSwitchesTheComposerOff()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow);
        vm->setInput(QStringLiteral("draft"));
        ComposerModel composer(vm, &notifications(), ComposerCloudReading());
        composer.setDisabled(true, QStringLiteral("Reading only"));
        QCOMPARE(composer.placeholder(), QStringLiteral("Reading only"));
        QCOMPARE(composer.displayedText(), QString());
        composer.sendComposerText();
        QVERIFY(vm->turns().isEmpty());
        // Without a text of its own the switch falls back to the general placeholder and does not
        // keep the earlier "Reading only".
        composer.setDisabled(true);
        QCOMPARE(composer.placeholder(), QStringLiteral("Discuss after digest is ready"));
        composer.setDisabled(false);
        QCOMPARE(composer.displayedText(), QStringLiteral("draft"));
    }

    void sendTrimsAndIgnoresBlank()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow);
        ComposerModel composer(vm, &notifications(), ComposerCloudReading());
        composer.userEdited(QStringLiteral("  \n\t"));
        QVERIFY(!composer.hasInput());
        composer.sendComposerText();
        QVERIFY(vm->turns().isEmpty());
        composer.userEdited(QStringLiteral("  What is the harbour?\n"));
        QVERIFY(composer.hasInput());
        composer.sendComposerText();
        QVERIFY(!vm->turns().isEmpty());
        QCOMPARE(vm->turns().first().content, QStringLiteral("What is the harbour?"));
        QVERIFY(composer.placeholder() == QStringLiteral("Ask Folivo…"));
        // Whether the answer is still streaming at this moment depends on timing, so the lock on
        // editing is checked only if it is.
        if (vm->streaming())
            QVERIFY(!composer.isEditable());
        // Lets the answer finish, so no task is left running when cleanup() ends the world.
        QVERIFY(world().settle([&] { return !vm->hasRunningTask(vm->activeThreadId()); }));
    }

    void editsSaveDraftsOnlyOutsidePreviews()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow);
        ComposerModel composer(vm, &notifications(), ComposerCloudReading());
        composer.userEdited(QStringLiteral("my draft"));
        // The draft is not expected in the defaults right after the edit, so the test waits for it
        // to appear.
        QVERIFY(world().settle([&] {
            return world().defaults().get(draftKey(reflowId)) == QStringLiteral("my draft");
        }));

        auto preview = world().make(pdfId, RenderMode::Pdf, {}, BookSource::User, true);
        ComposerModel previewComposer(preview, &notifications(), ComposerCloudReading());
        previewComposer.userEdited(QStringLiteral("preview text"));
        QCOMPARE(preview->input(), QStringLiteral("preview text"));
        // A save that must not happen cannot be waited for. Moving the clock on by two seconds and
        // running the pending events gives a delayed save its chance before the key is found
        // empty.
        world().clock().advance(std::chrono::seconds(2));
        QCoreApplication::processEvents();
        QCOMPARE(world().defaults().get(draftKey(pdfId)), QString());
    }

    // Collapsed, the height follows the content between 38 and 148: 28 gives 38, 100 stays 100 and
    // 600 gives 148. Expanded, it is 320 for short and long text alike. The button appears only
    // above 148, so exactly 148 shows none, but it stays while the input is expanded, as there
    // would be no way back otherwise.
    void inputHeight_data()
    {
        QTest::addColumn<double>("content");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<double>("height");
        QTest::addColumn<bool>("button");
        QTest::newRow("empty input") << 28.0 << false << 38.0 << false;
        QTest::newRow("grows") << 100.0 << false << 100.0 << false;
        QTest::newRow("exactly the maximum") << 148.0 << false << 148.0 << false;
        QTest::newRow("just above") << 148.5 << false << 148.0 << true;
        QTest::newRow("long text") << 600.0 << false << 148.0 << true;
        QTest::newRow("expanded one line") << 20.0 << true << 320.0 << true;
        QTest::newRow("expanded long") << 600.0 << true << 320.0 << true;
    }
    void inputHeight()
    {
        QFETCH(double, content);
        QFETCH(bool, expanded);
        QFETCH(double, height);
        QFETCH(bool, button);
        QCOMPARE(ComposerModel::inputHeight(content, expanded), height);
        QCOMPARE(ComposerModel::showsExpandButton(content, expanded), button);
    }

    void expansionSurvivesShrinkingText()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow);
        ComposerModel composer(vm, &notifications(), ComposerCloudReading());
        QCOMPARE(composer.inputHeight(), 38.0);
        composer.setContentHeight(200);
        QVERIFY(composer.showsExpandButton());
        composer.toggleExpanded();
        // The text now fits on one line, yet the expansion and its button stay until the user
        // toggles again. After that the content height of 20 counts once more and gives the
        // minimum of 38.
        composer.setContentHeight(20);
        QCOMPARE(composer.inputHeight(), 320.0);
        QVERIFY(composer.showsExpandButton());
        composer.toggleExpanded();
        QCOMPARE(composer.inputHeight(), 38.0);
        QVERIFY(!composer.showsExpandButton());
    }

    // ---- Labels and taps

    void labels_data()
    {
        QTest::addColumn<QList<qint64>>("numbers");
        QTest::addColumn<QString>("pages");
        QTest::addColumn<QString>("screens");
        QTest::addColumn<QString>("strip");
        auto row = [](const char *name, QList<qint64> n, const char *pages, const char *screens,
                      const char *strip) {
            QTest::newRow(name) << n << QString::fromUtf8(pages) << QString::fromUtf8(screens)
                                << QString::fromUtf8(strip);
        };
        row("none", {}, "", "", "");
        row("one", { 7 }, "Page 7", "Screen 7", "P7");
        // The numbers arrive unsorted; 5, 3, 4 is sorted first and then seen as the single run
        // 3–5.
        row("run", { 5, 3, 4 }, "Pages 3–5", "Screens 3–5", "P3–5");
        row("two apart", { 8, 3 }, "Pages 3, 8", "Screens 3, 8", "P3, 8");
        // The long label names the first two numbers and the total, while the strip label lists
        // everything and folds runs, so 20 and 21 become 20–21.
        row("many", { 3, 8, 12, 20, 21 }, "Pages 3, 8 and more (5 total)",
            "Screens 3, 8 and more (5 total)", "P3, 8, 12, 20–21");
        // The long label folds a run only when the whole selection is one run: here it says "1,
        // 2", not "1–3". The total counts the six pages and not the three runs.
        row("mixed runs", { 1, 2, 3, 5, 8, 9 }, "Pages 1, 2 and more (6 total)",
            "Screens 1, 2 and more (6 total)", "P1–3, 5, 8–9");
        row("three apart", { 9, 2, 3 }, "Pages 2, 3 and more (3 total)",
            "Screens 2, 3 and more (3 total)", "P2–3, 9");
        // Repeated screen ids stay in the list; pages drop repeats.
        row("repeat", { 4, 4 }, "Page 4", "Screen 4", "P4");
        row("adjacent pair", { 4, 5 }, "Pages 4–5", "Screens 4–5", "P4–5");
    }
    void labels()
    {
        QFETCH(QList<qint64>, numbers);
        QFETCH(QString, pages);
        QFETCH(QString, screens);
        QFETCH(QString, strip);
        QCOMPARE(AskMenuModel::pagesLabel(numbers), pages);
        // ReflowScreen::label() takes screens, so the row's numbers are turned into screens in the
        // given order, and one row tests all three labels.
        QList<ReflowScreen> list;
        for (qint64 n : numbers)
            list.append(screen(int(n)));
        QCOMPARE(ReflowScreen::label(list), screens);
        QCOMPARE(AskMenuModel::pageStripLabel(numbers), strip);
    }

    void pageTaps()
    {
        QList<qint64> selected;
        for (qint64 page : { 9, 2, 5 })
            selected = AskMenuModel::toggledPages(selected, page);
        QCOMPARE(selected, (QList<qint64> { 2, 5, 9 }));
        QCOMPARE(AskMenuModel::toggledPages(selected, 5), (QList<qint64> { 2, 9 }));
        // The last page cannot be tapped away, unlike the last screen in screenTaps().
        QCOMPARE(AskMenuModel::toggledPages({ 4 }, 4), QList<qint64> { 4 });
        const QList<qint64> ten { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
        // Ten pages are the limit: a tap on an eleventh returns the list as it was, while a tap on
        // one of the ten still removes it.
        QCOMPARE(AskMenuModel::toggledPages(ten, 11), ten);
        QCOMPARE(AskMenuModel::toggledPages(ten, 10).size(), 9);
    }

    void screenTaps()
    {
        QList<ReflowScreen> selected;
        for (int id : { 9, 3, 5 })
            selected = AskMenuModel::toggledScreens(selected, screen(id));
        QCOMPARE(ids(selected), (QList<int> { 3, 5, 9 }));
        QCOMPARE(ids(AskMenuModel::toggledScreens(selected, screen(3))), (QList<int> { 5, 9 }));
        QList<ReflowScreen> ten;
        // Even ids from 2 to 20, so screen(3) below is a new one and screen(4) is already chosen.
        for (int id = 1; id <= 10; ++id)
            ten.append(screen(id * 2));
        QCOMPARE(AskMenuModel::toggledScreens(ten, screen(3)), ten);
        QCOMPARE(AskMenuModel::toggledScreens(ten, screen(4)).size(), 9);
        // The last screen may go: the draft may be empty.
        QVERIFY(AskMenuModel::toggledScreens({ screen(1) }, screen(1)).isEmpty());
    }

    // ---- Ask menu over the view model

    void pdfMenuDraftsAndCommits()
    {
        auto vm = world().make(pdfId, RenderMode::Pdf, pdfReader({ 12, 11 }));
        AskMenuModel menu(vm);
        QVERIFY(menu.canAttach());
        QCOMPARE(menu.attachTitle(), QStringLiteral("Attach pages…"));
        menu.presented();
        QVERIFY(!menu.attaching());
        menu.openPicker();
        QVERIFY(menu.attaching());
        QCOMPARE(menu.draftPages(), (QList<qint64> { 12, 11 })); // the pages in view

        QSignalSpy dismissed(&menu, &AskMenuModel::dismissRequested);
        // Committing an emptied draft leaves nullopt and not an empty list, and it still asks for
        // the menu to be dismissed.
        menu.setDraftPages({});
        menu.commitPicker();
        QCOMPARE(vm->choices().lockedPdfPages(), std::nullopt);
        QCOMPARE(dismissed.size(), 1);

        menu.presented();
        menu.openPicker();
        // With nothing locked the draft opens with the pages in view again, so it is emptied first
        // and the three taps alone make up the selection.
        menu.setDraftPages({});
        for (qint64 page : { 9, 3, 5 })
            menu.togglePage(page);
        menu.commitPicker();
        QCOMPARE(vm->choices().lockedPdfPages(), (QList<qint64> { 3, 5, 9 }));
        QCOMPARE(AskMenuModel::attachmentLabel(*vm),
                 QStringLiteral("Pages 3, 5 and more (3 total)"));

        // Back and a new presentation leave the attachment alone and start
        // on the main list; the picker then starts from the locked pages.
        menu.presented();
        menu.openPicker();
        QCOMPARE(menu.draftPages(), (QList<qint64> { 3, 5, 9 }));
        // This tap lives in the draft alone. Closing the picker without a commit throws it away,
        // and the locked pages stay 3, 5, 9.
        menu.togglePage(4);
        menu.closePicker();
        menu.presented();
        QVERIFY(!menu.attaching());
        QVERIFY(menu.draftPages().isEmpty());
        QCOMPARE(vm->choices().lockedPdfPages(), (QList<qint64> { 3, 5, 9 }));

        // The chip's edit button opens straight on the picker.
        vm->choices().setAttachPickerRequested(true);
        menu.presented();
        QVERIFY(menu.attaching());
        // The request is used up by presented(), so it does not carry over to a later
        // presentation.
        QVERIFY(!vm->choices().attachPickerRequested());
        QCOMPARE(menu.draftPages(), (QList<qint64> { 3, 5, 9 }));

        menu.detachPages();
        QCOMPARE(vm->choices().lockedPdfPages(), std::nullopt);
        QCOMPARE(AskMenuModel::attachmentLabel(*vm), std::nullopt);
        // Set directly on the choices, an empty list gets past the menu's own handling; the label
        // has to treat it like nullopt.
        vm->choices().setLockedPdfPages(QList<qint64> {});
        QCOMPARE(AskMenuModel::attachmentLabel(*vm), std::nullopt);
    }

    void reflowMenuNeedsAPagingReader()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow);
        AskMenuModel menu(vm);
        QCOMPARE(menu.attachTitle(), QStringLiteral("Attach screens…"));
        QVERIFY(!menu.canAttach());
        // Captured by reference: flipping it later must change canAttach() without a new
        // setSource(), so the menu has to ask the source each time.
        bool paged = false;
        world().screens.setSource(reflowId, { [&] { return paged; }, {} });
        QVERIFY(!menu.canAttach());
        paged = true;
        QVERIFY(menu.canAttach());

        menu.openPicker();
        for (int id : { 12, 4 })
            menu.toggleScreen(screen(id));
        menu.commitPicker();
        QCOMPARE(ids(vm->choices().attachedScreens()), (QList<int> { 4, 12 }));
        QCOMPARE(AskMenuModel::attachmentLabel(*vm), QStringLiteral("Screens 4, 12"));
        // Locked pages of a reflowed book are ignored; the screens decide.
        vm->choices().setLockedPdfPages(QList<qint64> { 3 });
        QCOMPARE(AskMenuModel::attachmentLabel(*vm), QStringLiteral("Screens 4, 12"));

        menu.openPicker();
        QCOMPARE(ids(menu.draftScreens()), (QList<int> { 4, 12 }));
        menu.setDraftScreens({});
        // For screens "nothing attached" is an empty list, where pages use nullopt.
        menu.commitPicker();
        QVERIFY(vm->choices().attachedScreens().isEmpty());
    }

    // ---- Reflow screen registry

    void registryAnswersOnlyForPagingSources()
    {
        // A registry of its own, so no source from the shared world can answer.
        ReflowScreenRegistry registry;
        QVERIFY(!registry.lookup(reflowId));
        std::optional<ReflowScreensSnapshot> snap
            = QCoro::waitFor(registry.snapshotOnMainActor(reflowId));
        QVERIFY(!snap);

        int calls = 0;
        QList<int> radii;
        // `paged` and `current` are copied into each source, while `calls` and `radii` are shared,
        // so the counts run on across sources. The second lambda is a coroutine whose captures
        // live in the lambda object, so the source must stay in place until its task ends;
        // waitFor() sees to that before the next setSource().
        auto source = [&](bool paged, int current) {
            return ReflowScreenRegistry::Source {
                [paged] { return paged; },
                [&, current](int radius) -> QCoro::Task<std::optional<ReflowScreensSnapshot>> {
                    ++calls;
                    radii.append(radius);
                    ReflowScreensSnapshot snapshot { { screen(current) }, current };
                    co_return snapshot;
                }
            };
        };
        // A source that does not page counts as no source at all: its snapshot function is not
        // even called, as `calls` shows.
        registry.setSource(reflowId, source(false, 1));
        QVERIFY(!registry.lookup(reflowId));
        QVERIFY(!QCoro::waitFor(registry.snapshotOnMainActor(reflowId)));
        QCOMPARE(calls, 0);

        // Set for the same book, this source takes the place of the first.
        registry.setSource(reflowId, source(true, 7));
        QVERIFY(registry.lookup(reflowId));
        snap = QCoro::waitFor(registry.snapshotOnMainActor(reflowId));
        QVERIFY(snap);
        QCOMPARE(snap->currentID, 7);
        // The test passes no radius anywhere; 6 is what the registry itself asks the source for.
        QCOMPARE(radii, QList<int> { 6 });
    }
};

QTEST_GUILESS_MAIN(TestComposerModels)
#include "tst_ComposerModels.moc"
