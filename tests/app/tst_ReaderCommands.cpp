// The menu commands: which items the focused window's reader and library
// enable, where Find and the zoom items go, and the discussion text size.
#include "app/ReaderCommands.h"
#include "platform/Defaults.h"
#include "reader/layout/ReaderKeys.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace folivo;

using Item = ReaderCommands::Item;

namespace {

struct Calls
{
    QStringList log;
    std::function<void()> note(const QString &what)
    {
        return [this, what] { log.append(what); };
    }
};

// The two flags change only what the proxy says it can do. The find and navigation callbacks are
// set in either case, so a command sent to a reader that reports no support would still leave an
// entry in the log.
ReaderCommandProxy readerProxy(Calls &calls, bool find, bool navigation)
{
    ReaderCommandProxy p;
    p.zoomIn = calls.note("reader zoomIn");
    p.zoomOut = calls.note("reader zoomOut");
    p.resetZoom = calls.note("reader resetZoom");
    p.focusDiscuss = calls.note("focusDiscuss");
    p.toggleBookmark = calls.note("toggleBookmark");
    p.goBack = calls.note("goBack");
    p.toggleNavigation = calls.note("toggleNavigation");
    p.toggleDiscussPanel = calls.note("toggleDiscussPanel");
    p.isFindEnabled = find;
    p.isNavigationEnabled = navigation;
    p.find = calls.note("reader find");
    p.findNext = calls.note("findNext");
    p.findPrevious = calls.note("findPrevious");
    return p;
}

// Progress starts at reading, not all, so pickers() can tell the library's value from the one
// reported with no library set.
LibraryCommandProxy libraryProxy(Calls &calls)
{
    LibraryCommandProxy p;
    p.importBooks = calls.note("importBooks");
    p.search = calls.note("library search");
    p.progress = ReadingProgressFilter::reading;
    // Only logs the choice; the proxy's own progress is left as it was.
    p.setProgress = [&calls](ReadingProgressFilter f) {
        calls.log.append("progress " + LibraryContentFilter::rawValue(f));
    };
    return p;
}

} // namespace

class tst_ReaderCommands : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Rebuilt by init() before each test, so commands() may dereference it in any test function.
    std::unique_ptr<Defaults> defaults;
    // Read through a callback at the time of the call, so a test can flip it after the commands
    // object has been made.
    bool discussionHasZoom = false;
    Calls calls;

    std::unique_ptr<ReaderCommands> commands()
    {
        ReaderCommands::Services services;
        services.openSettings = calls.note("settings");
        services.discussionHasZoom = [this] { return discussionHasZoom; };
        return std::make_unique<ReaderCommands>(*defaults, services);
    }

private Q_SLOTS:
    // QtTest runs this before every test function and every data row. The file path stays the same
    // across them, so the discussion size has to be reset by hand, or a size stored by one zoom
    // row would reach the "first zoom" rows that need none.
    void init()
    {
        defaults = std::make_unique<Defaults>(dir.filePath(QStringLiteral("defaults.json")));
        defaults->reset(ReaderKeys::discussFontSize);
        discussionHasZoom = false;
        calls.log.clear();
    }

    void enabledStates_data()
    {
        QTest::addColumn<QString>("front"); // none, library, reader
        QTest::addColumn<bool>("withLibrary"); // a library proxy beside the reader
        QTest::addColumn<bool>("find");
        QTest::addColumn<bool>("navigation");
        QTest::addColumn<bool>("settings");
        QTest::addColumn<QList<Item>>("enabled");
        // Expected in every row, with no window and under the settings too.
        const QList<Item> always {
            Item::appearance,        Item::checkForUpdates, Item::settings,
            Item::keyboardShortcuts, Item::website,         Item::contactUs
        };
        const QList<Item> reading {
            Item::zoomIn,         Item::zoomOut,       Item::actualSize,        Item::focusDiscuss,
            Item::toggleBookmark, Item::backToLibrary, Item::toggleDiscussPanel
        };
        // Find belongs to this list because a library alone can serve it; Find Next and Find
        // Previous need a reader that can search.
        const QList<Item> library { Item::importBooks, Item::find, Item::displayAs,
                                    Item::readingProgress };
        QTest::newRow("no window") << "none" << false << false << false << false << always;
        QTest::newRow("library") << "library" << false << false << false << false
                                 << always + library;
        // With the settings presented, the library's own items all go off although its proxy is
        // still set.
        QTest::newRow("library under settings")
            << "library" << false << false << false << true << always;
        QTest::newRow("reader, find and contents") << "reader" << false << true << true << false
                                                   << always + reading
                + QList<Item> { Item::find, Item::findNext, Item::findPrevious, Item::contents };
        // Find is on here only through the library list, so findNext and findPrevious must be off,
        // and so must contents as navigation is false.
        QTest::newRow("reader without find, library beside")
            << "reader" << true << false << false << false << always + reading + library;
        QTest::newRow("reader without find or library")
            << "reader" << false << false << false << false << always + reading;
    }
    // Each row names the complete set of enabled items. The loop compares both ways over
    // allItems(), so an item that is on without being listed fails just as a listed one that is
    // off does, and the failure message gives its enum name.
    void enabledStates()
    {
        QFETCH(QString, front);
        QFETCH(bool, withLibrary);
        QFETCH(bool, find);
        QFETCH(bool, navigation);
        QFETCH(bool, settings);
        QFETCH(QList<Item>, enabled);
        auto c = commands();
        if (front == u"reader")
            c->setReaderProxy(readerProxy(calls, find, navigation));
        if (front == u"library" || withLibrary)
            c->setLibraryProxy(libraryProxy(calls));
        c->setSettingsPresented(settings);
        for (const Item item : ReaderCommands::allItems())
            QVERIFY2(c->isEnabled(item) == enabled.contains(item),
                     QMetaEnum::fromType<Item>().valueToKey(int(item)));
        // A disabled item does nothing when run anyway.
        for (const Item item : ReaderCommands::allItems()) {
            if (!c->isEnabled(item) && item != Item::settings) {
                calls.log.clear();
                c->trigger(item);
                QVERIFY(calls.log.isEmpty());
            }
        }
    }

    // Find goes to the reader when it can search, else to the library.
    void findGoesWhereItCan()
    {
        auto c = commands();
        c->setLibraryProxy(libraryProxy(calls));
        // Both proxies are set, but this reader reports no find, so the first trigger falls to the
        // library.
        c->setReaderProxy(readerProxy(calls, false, false));
        c->trigger(Item::find);
        // Setting a new reader proxy on the same commands object is enough to move Find to the
        // reader.
        c->setReaderProxy(readerProxy(calls, true, false));
        c->trigger(Item::find);
        c->trigger(Item::findPrevious);
        QCOMPARE(calls.log, (QStringList { "library search", "reader find", "findPrevious" }));
    }

    // The rows describe a step of 1, a range of 12 to 20 and a size of 15 when nothing is stored:
    // 15 + 1 = 16 and 15 - 1 = 14.
    void discussionZoomSteps_data()
    {
        QTest::addColumn<double>("stored"); // 0: never stored
        QTest::addColumn<Item>("item");
        QTest::addColumn<double>("after");
        QTest::newRow("first zoom in") << 0.0 << Item::zoomIn << 16.0;
        QTest::newRow("first zoom out") << 0.0 << Item::zoomOut << 14.0;
        QTest::newRow("top") << 20.0 << Item::zoomIn << 20.0;
        QTest::newRow("bottom") << 12.0 << Item::zoomOut << 12.0;
        QTest::newRow("too large, in") << 25.0 << Item::zoomIn << 20.0;
        // The limit applies after the step: 25 - 1 = 24, which is cut to 20. Limiting first would
        // give 20 - 1 = 19.
        QTest::newRow("too large, out") << 25.0 << Item::zoomOut << 20.0;
        QTest::newRow("reset") << 18.0 << Item::actualSize << 15.0;
    }
    void discussionZoomSteps()
    {
        QFETCH(double, stored);
        QFETCH(Item, item);
        QFETCH(double, after);
        auto c = commands();
        c->setReaderProxy(readerProxy(calls, false, false));
        // A stored value of 0 leaves the key absent, as init() reset it, so the default size is
        // what gets stepped.
        if (stored > 0)
            defaults->set(ReaderKeys::discussFontSize, stored);
        discussionHasZoom = true;
        c->trigger(item);
        QCOMPARE(defaults->get(ReaderKeys::discussFontSize), after);
        // An empty log shows that the reader's zoom callbacks were not run as well.
        QVERIFY(calls.log.isEmpty());
        // Without the discussion's focus the reader zooms.
        discussionHasZoom = false;
        // The same item now reaches the reader: one log entry, and the stored discussion size
        // stays where the first trigger left it.
        c->trigger(item);
        QCOMPARE(calls.log.size(), 1);
        QCOMPARE(defaults->get(ReaderKeys::discussFontSize), after);
    }

    void pickers()
    {
        auto c = commands();
        // With no library the getter falls back to all, and setting a value does not reach any
        // callback.
        QCOMPARE(c->readingProgress(), ReadingProgressFilter::all);
        c->setReadingProgress(ReadingProgressFilter::finished); // no library: nothing
        QVERIFY(calls.log.isEmpty());
        c->setLibraryProxy(libraryProxy(calls));
        QCOMPARE(c->readingProgress(), ReadingProgressFilter::reading);
        c->setReadingProgress(ReadingProgressFilter::finished);
        QCOMPARE(calls.log,
                 QStringList { "progress "
                               + LibraryContentFilter::rawValue(ReadingProgressFilter::finished) });
        // The proxy's callback only logs, so this value must be kept by the commands object itself
        // after the set.
        QCOMPARE(c->readingProgress(), ReadingProgressFilter::finished);
        c->setGridView(true);
        QVERIFY(c->isGridView());
        // The raw string is written straight through to the defaults under this key.
        c->setAppearanceRaw(QStringLiteral("dark"));
        QCOMPARE(defaults->string(QStringLiteral("app_appearance")), QStringLiteral("dark"));
        c->trigger(Item::settings);
        // Checks the last entry only, since the progress change above is still in the log.
        QCOMPARE(calls.log.last(), QStringLiteral("settings"));
    }
};

// No widgets are used, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(tst_ReaderCommands)
#include "tst_ReaderCommands.moc"
