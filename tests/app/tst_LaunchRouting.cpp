// Opening books from outside as a new user would: the launch's own book is
// imported and opened in the window, and a second launch's book, handed over
// the user's socket, is imported and opened in the same window. The window's
// menus are drawn open in both appearances.
#include "EventLoopWait.h"
#include "TestServices.h"
#include "WidgetRender.h"
#include "app/AppInstanceChannel.h"
#include "app/AppMenuBar.h"
#include "app/KeyboardShortcutsWindow.h"
#include "app/MainWindow.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "intake/ImportFailureBanner.h"
#include "library/window/LibraryController.h"
#include "platform/Defaults.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/area/ReaderAreaView.h"
#include "settings/SettingsRouter.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTest>
#include <QTreeWidget>
#include <QtConcurrent>

using namespace folivo;

namespace {

const QString epub = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub");
const QString pdf = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf");
constexpr int importTimeoutMs = 60000;

} // namespace

class tst_LaunchRouting : public QObject
{
    Q_OBJECT

    // The window, then the window with each of its menus open under its
    // title in the bar, in both appearances.
    static void renderWithMenus(TestServices &services, MainWindow &window, const QString &name)
    {
        for (const bool dark : { false, true }) {
            services->defaults().setValue(DesignKeys::appearance.name,
                                          dark ? QStringLiteral("dark") : QStringLiteral("light"));
            FOLIVO_TRY_COMPARE(services->appearance().isDark(), dark);
            const QImage base = renderWidget(&window, name, dark);
            for (const QString &menuName :
                 { QStringLiteral("menu-file"), QStringLiteral("menu-edit"),
                   QStringLiteral("menu-view"), QStringLiteral("menu-read"),
                   QStringLiteral("menu-help") }) {
                QMenu *menu = window.menus()->menu(menuName);
                QVERIFY(menu);
                const QRect title = window.menuBar()->actionGeometry(menu->menuAction());
                menu->popup(window.menuBar()->mapToGlobal(title.bottomLeft()));
                FOLIVO_TRY_VERIFY(menu->isVisible());
                const QImage drawn = renderWidget(menu, name + u'-' + menuName, dark);
                QImage composed = base;
                QPainter painter(&composed);
                painter.drawImage(window.mapFromGlobal(menu->mapToGlobal(QPoint(0, 0))), drawn);
                painter.end();
                composed.save(QDir(QStringLiteral(FOLIVO_RENDER_DIR))
                                  .filePath(name + QStringLiteral("-open-") + menuName
                                            + (dark ? QStringLiteral("-dark.png")
                                                    : QStringLiteral("-light.png"))));
                menu->hide();
            }
        }
    }

private Q_SLOTS:
    void booksOpenedFromOutsideOpenInTheWindow()
    {
        TestServices services;
        MainWindow window(services.root());
        window.resize(1200, 760);
        const QString socket = AppInstanceChannel::defaultSocketPath();
        QVERIFY(socket.startsWith(qEnvironmentVariable("FOLIVO_HOME")));
        AppInstanceChannel channel(socket);
        QVERIFY(channel.listen());
        connect(&channel, &AppInstanceChannel::argumentsReceived, &window,
                &MainWindow::routeLaunch);

        // "folivo tidewater.epub": the book is imported and opened.
        window.routeLaunch({ epub }, QDir::currentPath());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(window.readerScreen(), importTimeoutMs);
        const QString first = window.readerScreen()->controller().bookId();
        QVERIFY(!first.isEmpty());

        // A second launch with a PDF, a missing file, a folder and a link to
        // a page no book has: the PDF opens in the same window; the others
        // are refused in its banner.
        const QString longLink = QStringLiteral("folivo://page/99999999999999999999%1/dl.png>")
                                     .arg(QString(200, u'9'));
        const QStringList second { pdf, QStringLiteral("/nowhere/gone.epub"), QDir::tempPath(),
                                   longLink };
        QFuture<bool> handed = QtConcurrent::run([socket, second] {
            return AppInstanceChannel::forward(socket, second, QDir::currentPath());
        });
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(window.readerScreen()
                                           && window.readerScreen()->controller().bookId() != first,
                                       importTimeoutMs);
        QVERIFY(handed.result());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(window.readerScreen()->controller().isPdfBook(),
                                       importTimeoutMs);
        // The banner names the files by their names and the link by itself,
        // its start and end around an ellipsis.
        auto *banner = window.findChild<ImportFailureBanner *>();
        QVERIFY(banner);
        const QStringList refusals = banner->messageLabel()->text().split(u'\n');
        QVERIFY2(refusals.contains(QStringLiteral("gone.epub: The file does not exist.")),
                 qPrintable(refusals.join(u'\n')));
        QVERIFY2(refusals.contains(QStringLiteral("folivo://page/99999999999999999999")
                                   + QString(10, u'9') + QStringLiteral("…") + QString(7, u'9')
                                   + QStringLiteral("/dl.png>: This link cannot be opened.")),
                 qPrintable(refusals.join(u'\n')));

        // Help, Keyboard Shortcuts: the reference card with its key caps.
        window.menus()->action(ReaderCommands::Item::keyboardShortcuts)->trigger();
        FOLIVO_TRY_VERIFY(window.shortcutsWindow() && window.shortcutsWindow()->isVisible());
        QCOMPARE(window.shortcutsWindow()->shownKeys(QStringLiteral("Find…")),
                 (QStringList { QStringLiteral("Ctrl"), QStringLiteral("F") }));
        for (const bool dark : { false, true }) {
            services->defaults().setValue(DesignKeys::appearance.name,
                                          dark ? QStringLiteral("dark") : QStringLiteral("light"));
            FOLIVO_TRY_COMPARE(services->appearance().isDark(), dark);
            renderWidget(window.shortcutsWindow(), QStringLiteral("keyboard-shortcuts"), dark);
        }
        window.shortcutsWindow()->close();

        // The menus follow the reader in front.
        QVERIFY(window.menus()->action(ReaderCommands::Item::toggleBookmark)->isEnabled());
        QVERIFY(!window.menus()->action(ReaderCommands::Item::importBooks)->isEnabled());
        // The title bar names the open book and its author.
        // The PDF names no author.
        FOLIVO_TRY_COMPARE(window.windowTitle(), QStringLiteral("reader book — Unknown Author"));
        renderWithMenus(services, window, QStringLiteral("main-window-reader"));

        // A cloud failure brought back to be shown returns to the library.
        services->notifications().post(MainWindow::openFailureLibrary);
        FOLIVO_TRY_VERIFY(!window.readerScreen());
        FOLIVO_TRY_COMPARE(window.windowTitle(), QStringLiteral("Folivo"));
        QVERIFY(window.menus()->action(ReaderCommands::Item::importBooks)->isEnabled());
        QVERIFY(!window.menus()->action(ReaderCommands::Item::toggleBookmark)->isEnabled());
        // Back in the library, the banner with its refusals stays within the window.
        FOLIVO_TRY_VERIFY(banner->isVisible());
        QVERIFY2(banner->mapTo(&window, QPoint(banner->width(), 0)).x() <= window.width(),
                 qPrintable(QString::number(banner->width())));
        QCOMPARE(window.width(), 1200);
        renderWithMenus(services, window, QStringLiteral("main-window-library"));
        // The library's items go dark while the settings panel is up.
        services->settingsRouter().open(0);
        QVERIFY(!window.menus()->action(ReaderCommands::Item::importBooks)->isEnabled());
        services->settingsRouter().setPresented(false);
        QVERIFY(window.menus()->action(ReaderCommands::Item::importBooks)->isEnabled());

        // Show in Library (the duplicate notice's) closes the open book and
        // goes back to all books.
        window.libraryController().openBook(first);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(window.readerScreen(), importTimeoutMs);
        FOLIVO_TRY_COMPARE(window.windowTitle(), QStringLiteral("tidewater pandoc — Ada Example"));
        window.revealInLibrary(first);
        QVERIFY(!window.readerScreen());
        QVERIFY(window.libraryController().scope().isAll());
        FOLIVO_TRY_COMPARE(window.windowTitle(), QStringLiteral("Folivo"));
    }
};

QTEST_MAIN(tst_LaunchRouting)
#include "tst_LaunchRouting.moc"
