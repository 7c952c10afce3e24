// The pop-ups of the window at its smallest size (1000 × 600), in English and
// in Chinese, light and dark: Filter & Sort, Keyboard Shortcuts, the
// composer's "Attach screens…" picker and What's New each lie inside the
// window (on its part of the screen), and every item in them can be brought
// into view (scrolling counts). The window as it shows with each is written
// under ui-renders/journeys/.
#include "AppConfigRoutes.h"
#include "EventLoopWait.h"
#include "Journey.h"
#include "app/AppMenuBar.h"
#include "app/AppServices.h"
#include "app/InterfaceTranslations.h"
#include "app/KeyboardShortcutsWindow.h"
#include "app/MainWindow.h"
#include "app/ReaderCommands.h"
#include "app/UpdatePromptHost.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "discuss/composer/AskPlusMenu.h"
#include "discuss/composer/CapsuleButton.h"
#include "discuss/composer/ComposerCard.h"
#include "discuss/composer/ReflowScreenPicker.h"
#include "discuss/panel/DiscussPanel.h"
#include "library/view/FilterCheckRow.h"
#include "library/view/LibraryFilterPanel.h"
#include "library/view/LibraryTopBar.h"
#include "library/view/LibraryView.h"
#include "platform/Defaults.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/area/ReaderDiscussionButton.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateViews.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <functional>

using namespace folivo;

namespace {

const QString epub = QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern.epub");
const QString pdf = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf");
const QSize smallest(1000, 600);

// Gives a rectangle for the failure messages as position, then size: one at x 10, y 20, 300 wide
// and 40 high reads "10,20 300x40".
QString describe(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Screen coordinates are the common ground here, since an item, its scroll views, the pop-up and
// the window each have their own. The size leaves out any window frame, so frame-inclusive checks
// use frameGeometry() instead.
QRect globalRect(const QWidget *w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

} // namespace

// One Journey serves all rows of a language, so each pop-up step first brings the window to the
// state it needs and closes its pop-up again. The steps are void helpers using QVERIFY, which on
// failure leaves only the helper itself; the caller has to ask QTest::currentTestFailed() before
// it goes on.
class tst_JourneyPopups : public QObject
{
    Q_OBJECT

    std::unique_ptr<Journey> m_journey;
    // The language m_journey was made in: journeyIn() compares it to decide on reuse, and check()
    // puts it in the picture's file name.
    QString m_language;

    // The journey in the language, its window at the smallest size.
    bool journeyIn(const QString &language)
    {
        if (m_journey && m_language == language)
            return true;
        // Destroyed before the next one is made: assigning the new Journey straight away would
        // construct it while the old one was still alive. The translations change in between, so
        // the new window's texts are looked up in the new language.
        m_journey.reset();
        InterfaceTranslations::install(*QCoreApplication::instance(), { language });
        m_language = language;
        m_journey = std::make_unique<Journey>(QStringLiteral("popups-") + language);
        if (!m_journey->start())
            return false;
        // Books of two formats: Filter & Sort offers a format section too.
        m_journey->launchWith({ pdf, epub });
        return m_journey->waitForBook(QString(), QStringLiteral("PDF"))
            && m_journey->waitForBook(QString(), QStringLiteral("EPUB"));
    }

    void toSmallest()
    {
        MainWindow &window = m_journey->window();
        // resize() keeps within the window's minimum size, so the wait below also proves that the
        // window can really be this small: a larger minimum would make it time out.
        window.resize(smallest);
        FOLIVO_TRY_COMPARE(window.size(), smallest);
    }

    // What the window occupies of its screen.
    QRect windowRegion() const
    {
        MainWindow &window = m_journey->window();
        // The frame counts as part of the window, but whatever hangs off the screen or lies under
        // a desktop panel does not. A frame at 500,100 of 1000x600 on a free area of 1280x800
        // leaves 500,100 780x600.
        return window.frameGeometry() & window.screen()->availableGeometry();
    }

    // The item, scrolled into view in every scroll area around it, shows
    // whole in them, in the pop-up and in the window's region.
    static bool reachable(QWidget *popup, QWidget *item, const QRect &region, QString *why)
    {
        // Collected from the innermost scroll area outwards, stopping short of the pop-up.
        // Scrolling in that order lets each outer area work with the place the inner one has
        // already moved the item to.
        QList<QScrollArea *> around;
        for (QWidget *w = item->parentWidget(); w && w != popup; w = w->parentWidget())
            if (auto *scroll = qobject_cast<QScrollArea *>(w))
                around.append(scroll);
        for (QScrollArea *scroll : around)
            scroll->ensureWidgetVisible(item, 0, 0);
        // Lets layout and scrolling that are still queued take effect, so that the rectangles
        // below are read from where things end up.
        QCoreApplication::processEvents();
        const QRect shown = globalRect(item);
        QList<std::pair<QString, QRect>> within { { QStringLiteral("pop-up"), globalRect(popup) },
                                                  { QStringLiteral("window"), region } };
        for (QScrollArea *scroll : around)
            within.append({ QStringLiteral("scrolled view"), globalRect(scroll->viewport()) });
        // Every bound must hold, not just the nearest. An item 700 high in a view 400 high can
        // never be contained, so it passes when its top left corner is inside and its left and
        // right edges do not stick out. Width gets no such allowance: an item too wide for any
        // bound fails.
        for (const auto &[name, bounds] : within) {
            // An item taller than its view shows from its top.
            const bool fits = bounds.contains(shown)
                || (shown.height() > bounds.height() && bounds.contains(shown.topLeft())
                    && bounds.left() <= shown.left() && bounds.right() >= shown.right());
            // The first bound that fails is reported, with the item's class and its accessible
            // name, or its object name when it has none.
            if (!fits) {
                *why = QStringLiteral("%1 '%2' at %3 outside the %4 at %5")
                           .arg(QString::fromLatin1(item->metaObject()->className()),
                                item->accessibleName().isEmpty() ? item->objectName()
                                                                 : item->accessibleName(),
                                describe(shown), name, describe(bounds));
                return false;
            }
        }
        return true;
    }

    // The pop-up lies inside the window's region, its items can all be
    // reached, and the window is written with it.
    void check(QWidget *popup, const std::function<QList<QWidget *>()> &items, const QString &name,
               bool dark)
    {
        QVERIFY(popup && popup->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        // Placed once it has its content, which a pop-up lays out after it
        // shows: on a loaded machine that takes turns of the event loop.
        const QRect region = windowRegion();
        // The region is measured once, while the pop-up's frame is read anew at each try, so a
        // pop-up that is still moving or growing gets up to five seconds to settle inside.
        FOLIVO_TRY_VERIFY2_WITH_TIMEOUT(
            region.contains(popup->frameGeometry()),
            qPrintable(QStringLiteral("%1 at %2 outside the window at %3")
                           .arg(name, describe(popup->frameGeometry()), describe(region))),
            5000);
        const qsizetype count = items().size();
        // Without this an empty list would skip the loop below and pass with nothing checked.
        QVERIFY(count > 0);
        // The window as it shows, before anything is scrolled.
        QCoreApplication::processEvents();
        // Grabs the screen rather than the main window's widget, so that a pop-up that is a window
        // of its own is in the picture too.
        const QPixmap shown = popup->screen()->grabWindow(0, region.x(), region.y(), region.width(),
                                                          region.height());
        const QDir out(QStringLiteral(FOLIVO_RENDER_DIR "/journeys"));
        out.mkpath(QStringLiteral("."));
        // For example popups-filter-sort-en-dark.png. Name, language and appearance together keep
        // the sixteen pictures of a full run apart.
        QVERIFY(shown.save(out.filePath(
            QStringLiteral("popups-%1-%2-%3.png")
                .arg(name, m_language, dark ? QStringLiteral("dark") : QStringLiteral("light")))));
        // Each item as the pop-up holds it then (a panel may rebuild its rows).
        for (qsizetype i = 0; i < count; ++i) {
            const QList<QWidget *> now = items();
            // Guards the index below: if the list had shrunk since it was counted, now[i] could
            // lie past its end.
            QCOMPARE(now.size(), count);
            QString why;
            QVERIFY2(reachable(popup, now[i], region, &why), qPrintable(why));
        }
    }

    void setDark(bool dark)
    {
        Defaults &defaults = m_journey->root().defaults();
        // Goes through the stored setting and waits for the appearance to follow. whatsNew()
        // restarts the application afterwards without setting it again, so its dark picture
        // depends on the stored value.
        defaults.setValue(DesignKeys::appearance.name,
                          dark ? QStringLiteral("dark") : QStringLiteral("light"));
        FOLIVO_TRY_COMPARE(m_journey->root().appearance().isDark(), dark);
    }

    template <typename T> static QList<QWidget *> shownItems(QWidget *popup)
    {
        QList<QWidget *> items;
        // Finds T and its subclasses at any depth. isVisibleTo() drops items hidden within the
        // pop-up but keeps those merely scrolled out of sight, which are the ones reachable() has
        // to bring into view.
        for (T *w : popup->findChildren<T *>())
            if (w->isVisibleTo(popup))
                items.append(w);
        return items;
    }

    void filterAndSort(bool dark)
    {
        Journey &journey = *m_journey;
        // The filter button is on the library's top bar, so a book left open has to be closed
        // first.
        if (journey.reader()) {
            Journey::click(journey.reader()->backButton());
            FOLIVO_TRY_VERIFY(!journey.reader());
        }
        LibraryView *library = journey.window().findChild<LibraryView *>();
        QVERIFY(library);
        Journey::click(library->topBar()->filterButton());
        LibraryFilterPanel *panel = library->filterPanel();
        FOLIVO_TRY_VERIFY(panel->isVisible());
        // Asks the panel afresh at each call, so no pointer to a row from before a rebuild is
        // kept.
        const auto rows = [panel] {
            QList<QWidget *> out;
            for (FilterCheckRow *row : panel->rows())
                out.append(row);
            return out;
        };
        check(panel, rows, QStringLiteral("filter-sort"), dark);
        if (QTest::currentTestFailed())
            return;
        // The last row, reached by the keyboard, is scrolled into view.
        panel->scrollArea()->verticalScrollBar()->setValue(0);
        // check() left the list scrolled to its end, hence the reset above. One press per row is
        // enough wherever the focus starts: with 12 rows, 12 presses reach the last from before
        // the first, and from the first row 11 do, the twelfth having to leave the focus there.
        for (qsizetype i = 0; i < rows().size(); ++i)
            QTest::keyClick(panel, Qt::Key_Down);
        FilterCheckRow *last = panel->rows().constLast();
        FOLIVO_TRY_VERIFY(last->hasFocus());
        QVERIFY2(globalRect(panel->scrollArea()->viewport()).contains(globalRect(last)),
                 qPrintable(QStringLiteral("row at %1, view at %2, scrolled by %3")
                                .arg(describe(globalRect(last)),
                                     describe(globalRect(panel->scrollArea()->viewport())))
                                .arg(panel->scrollArea()->verticalScrollBar()->value())));
        QTest::keyClick(panel, Qt::Key_Escape);
        FOLIVO_TRY_VERIFY(!panel->isVisible());
    }

    void keyboardShortcuts(bool dark)
    {
        MainWindow &window = m_journey->window();
        window.menus()->action(ReaderCommands::Item::keyboardShortcuts)->trigger();
        // Read once, straight after the trigger, so the action must have created the window by the
        // time it returns; the wait covers only its showing.
        KeyboardShortcutsWindow *shortcuts = window.shortcutsWindow();
        FOLIVO_TRY_VERIFY(shortcuts && shortcuts->isVisible());
        check(
            shortcuts,
            [shortcuts] { return shownItems<KeyCap>(shortcuts) << shortcuts->doneButton(); },
            QStringLiteral("keyboard-shortcuts"), dark);
        shortcuts->close();
        FOLIVO_TRY_VERIFY(!shortcuts->isVisible());
    }

    void attachScreens(bool dark)
    {
        Journey &journey = *m_journey;
        // The picker wanted here is the one for reflowed books, so an open PDF is closed and the
        // EPUB opened in its place. The light pass leaves the EPUB and its discussion panel open,
        // and the dark pass then skips both steps.
        if (journey.reader() && journey.reader()->controller().isPdfBook()) {
            Journey::click(journey.reader()->backButton());
            FOLIVO_TRY_VERIFY(!journey.reader());
        }
        if (!journey.reader()) {
            QVERIFY(journey.openFromShelf(QString(), QStringLiteral("EPUB")));
            QVERIFY(journey.waitForReader());
        }
        ReaderAreaView *reader = journey.reader();
        if (!reader->discussPanel() || !reader->discussPanel()->isVisible()) {
            Journey::click(reader->discussButton());
            FOLIVO_TRY_VERIFY(reader->discussPanel() && reader->discussPanel()->isVisible());
        }
        AskPlusButton *plus = reader->discussPanel()->composerCard()->plusButton();
        FOLIVO_TRY_VERIFY(plus->isVisible());
        Journey::click(plus->button());
        FOLIVO_TRY_VERIFY(plus->openMenu());
        AskPlusMenu *menu = plus->openMenu();
        // A click on a disabled row would do nothing, so the row must be enabled before it is
        // pressed.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(menu->attachRow()->isEnabled(), 10000);
        Journey::click(menu->attachRow());
        FOLIVO_TRY_VERIFY(qobject_cast<ReflowScreenPicker *>(menu->picker()));
        auto *picker = qobject_cast<ReflowScreenPicker *>(menu->picker());
        // check() requires the same number of items at every turn, so the picker has to finish
        // loading before it is counted.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(picker->loaded(), 15000);
        check(
            menu, [menu] { return shownItems<QAbstractButton>(menu); },
            QStringLiteral("attach-screens"), dark);
        menu->close();
        FOLIVO_TRY_VERIFY(!plus->openMenu());
    }

    void whatsNew(bool dark)
    {
        Journey &journey = *m_journey;
        // A newer version with its notes on the service, and entries this
        // device has not seen: the next launch shows them.
        AppConfigState &config = journey.service().appConfig();
        config.linuxEntry
            = AppConfigState::entry("99.0.0", "0.0.1", "", "https://folivo.app/download");
        config.changelog = {
            AppConfigState::changelogEntry(
                900, "99.0.0", "99.0.0",
                { "Highlights sync between devices within seconds",
                  "Search finds words across every book of the library",
                  "The discussion remembers the passage it was started from" }),
        };
        // Puts the mark below the entry's 900, whatever the light pass left there, so that the
        // entry counts as unseen again. It has to be written before the restart, whose launch
        // decides what to show.
        journey.root().defaults().setValue(UpdateChecker::lastSeenKey, 0);
        QVERIFY(journey.restart());
        // The size set by the test slot was given to the window before the restart. The prompts,
        // too, are fetched only now, from the window of the new launch.
        toSmallest();
        UpdatePromptHost &prompts = journey.window().updatePrompts();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            prompts.whatsNewCard() && prompts.whatsNewCard()->isVisible(), 15000);
        WhatsNewCard *card = prompts.whatsNewCard();
        QVERIFY(card->isUpdateMode());
        // Labels are checked as well as buttons, because the notes themselves are text that a
        // small window could cut off.
        check(
            card, [card] { return shownItems<QLabel>(card) + shownItems<QAbstractButton>(card); },
            QStringLiteral("whats-new"), dark);
        QTest::mouseClick(card->laterButton(), Qt::LeftButton);
        // The host gives up the card once it is dismissed, so card must not be used after this.
        FOLIVO_TRY_VERIFY(!prompts.whatsNewCard());
    }

private Q_SLOTS:
    void popUpsStayInsideTheSmallestWindow_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("popup");
        // Language is the outer loop so that its four rows run one after another and journeyIn()
        // makes one Journey per language; the other nesting would change language, and rebuild, at
        // every row.
        for (const char *language : { "en", "zh-Hans" }) {
            for (const char *popup :
                 { "filter-sort", "keyboard-shortcuts", "attach-screens", "whats-new" })
                QTest::addRow("%s %s", popup, language)
                    << QString::fromLatin1(language) << QString::fromLatin1(popup);
        }
    }
    void popUpsStayInsideTheSmallestWindow()
    {
        QFETCH(QString, language);
        QFETCH(QString, popup);
        QVERIFY(journeyIn(language));
        // Light first, then dark in the same Journey. The size is set again each time, and a
        // failure in light ends the row before dark is tried.
        for (const bool dark : { false, true }) {
            toSmallest();
            setDark(dark);
            if (popup == u"filter-sort")
                filterAndSort(dark);
            else if (popup == u"keyboard-shortcuts")
                keyboardShortcuts(dark);
            else if (popup == u"attach-screens")
                attachScreens(dark);
            else
                whatsNew(dark);
            if (QTest::currentTestFailed())
                return;
        }
    }

    void cleanupTestCase()
    {
        m_journey.reset();
        // The translations are installed on the application object, which outlives the Journey, so
        // English is put back by hand.
        InterfaceTranslations::install(*QCoreApplication::instance(), { QStringLiteral("en") });
    }
};

QTEST_MAIN(tst_JourneyPopups)
#include "tst_JourneyPopups.moc"
