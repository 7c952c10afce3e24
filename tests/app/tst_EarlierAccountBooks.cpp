// The books an older version left in another account's folder, as a person
// meets them in the window: the library's notice with their count, its
// "Add to My Library" that puts them on the shelf (signed out, signed in
// before sync, signed in with the account's storage on), and its close
// button that leaves them for the next start.

#include "EventLoopWait.h"
#include "MainWindowSteps.h"
#include "TestHome.h"
#include "TestServices.h"
#include "WidgetRender.h"

#include "app/LibraryServices.h"
#include "app/MainWindow.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/widgets/LivoButton.h"
#include "library/view/LibraryNoticeBar.h"
#include "library/view/LibraryView.h"
#include "library/window/LibraryController.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

using namespace folivo;

namespace {

const QString epub = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub");
const QString pdf = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf");
const QString olderAccount = QStringLiteral("older-version-account");
constexpr int loadTimeoutMs = 60000;

using MainWindowSteps::importBook;
using MainWindowSteps::isListed;
using MainWindowSteps::setDark;

} // namespace

class tst_EarlierAccountBooks : public QObject
{
    Q_OBJECT

    QTranslator m_english;

    // What an older version leaves: two books imported into the library,
    // which it then kept in an account's folder, with no record of the
    // account's address. The folder of those books.
    static QString leaveEarlierAccountBooks(const TestHome &home, QStringList &ids)
    {
        QString folder;
        TestServices first(home);
        ids = { importBook(first, epub), importBook(first, pdf) };
        if (ids.contains(QString()))
            return {};
        const QString stateRoot = first->library().storage.stateRoot();
        folder = first->library().storage.accountDirectory(olderAccount) + QStringLiteral("/")
            + AccountSyncStorage::localBooksFolderName;
        QDir().mkpath(QFileInfo(folder).absolutePath());
        if (!QDir().rename(
                stateRoot + QStringLiteral("/") + AccountSyncStorage::localBooksFolderName, folder))
            return {};
        return folder;
    }

    static bool showReady(MainWindow &window)
    {
        window.resize(1000, 680);
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        return folivo::waitInEventLoop(
            [&] { return window.libraryController().hasLoadedBooks() && !window.launchCover(); },
            loadTimeoutMs);
    }

    static bool offerShown(LibraryNoticeBar *bar)
    {
        return bar->isVisible() && bar->shownNotice()
            && bar->shownNotice()->kind == LibraryNotice::Kind::offer;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The English plural forms, as the application installs them.
        QVERIFY(m_english.load(QStringLiteral(":/i18n/folivo_en.qm")));
        QCoreApplication::installTranslator(&m_english);
    }

    void addingThemPutsTheBooksInTheLibrary_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("storageOn");
        QTest::newRow("signed out") << false << false;
        QTest::newRow("signed in, before sync") << true << false;
        QTest::newRow("signed in, the account's storage on") << true << true;
    }

    void addingThemPutsTheBooksInTheLibrary()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, storageOn);
        TestHome home;
        QStringList ids;
        const QString folder = leaveEarlierAccountBooks(home, ids);
        QVERIFY(!folder.isEmpty());

        TestServices::Options options;
        options.signedIn = signedIn;
        TestServices services(home, options);
        if (storageOn)
            services->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        MainWindow window(services.root());
        QVERIFY(showReady(window));
        LibraryNoticeBar *bar = window.libraryView()->noticeBar();
        FOLIVO_TRY_VERIFY(offerShown(bar));
        QCOMPARE(bar->textLabel()->text(),
                 QStringLiteral("Books from an earlier account are on this computer (2 books)."));
        QCOMPARE(bar->viewButton()->text(), QStringLiteral("Add to My Library"));
        QCOMPARE(bar->viewButton()->accessibleName(), QStringLiteral("Add to My Library"));
        QVERIFY(bar->closeButton()->isVisible());
        for (const QString &id : std::as_const(ids))
            QVERIFY(!isListed(window, id));
        if (!signedIn) {
            for (const bool dark : { false, true }) {
                setDark(services, dark);
                renderWidget(window.libraryView(), QStringLiteral("library-earlier-account-books"),
                             dark);
            }
            setDark(services, false);
        }

        QTest::mouseClick(bar->viewButton(), Qt::LeftButton);
        for (const QString &id : std::as_const(ids))
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(isListed(window, id), loadTimeoutMs);
        FOLIVO_TRY_VERIFY(!offerShown(bar));
        QVERIFY(!QFileInfo::exists(folder));
        // Signed in with its storage on, the books are the account's now.
        const AccountSyncStorage &storage = services->library().storage;
        QCOMPARE(storage.isStorageActivated(), storageOn);
        const QString inView = storage.localBooksDirectory();
        QCOMPARE(inView.contains(QStringLiteral("/accounts/")), storageOn);
        for (const QString &id : std::as_const(ids))
            QVERIFY2(QFileInfo::exists(inView + QStringLiteral("/") + id + QStringLiteral(".json")),
                     qPrintable(id));
    }

    // Closing the offer moves nothing, and the next start offers it again;
    // an import meanwhile leaves it.
    void closingItLeavesThemForTheNextStart()
    {
        TestHome home;
        QStringList ids;
        const QString folder = leaveEarlierAccountBooks(home, ids);
        QVERIFY(!folder.isEmpty());
        const QStringList before = QDir(folder).entryList(QDir::Files);
        {
            TestServices services(home);
            MainWindow window(services.root());
            QVERIFY(showReady(window));
            LibraryNoticeBar *bar = window.libraryView()->noticeBar();
            FOLIVO_TRY_VERIFY(offerShown(bar));
            // An import closes an error banner, never the offer.
            window.libraryController().importing().importFiles(
                { QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/rotated.pdf") });
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!window.libraryController().displayedBooks().isEmpty(),
                                           loadTimeoutMs);
            // (A toast of the import may stand in front of it meanwhile.)
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(offerShown(bar), 15000);
            QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
            FOLIVO_TRY_VERIFY(!bar->isVisible());
            QCOMPARE(QDir(folder).entryList(QDir::Files), before);
            for (const QString &id : std::as_const(ids))
                QVERIFY(!isListed(window, id));
        }
        TestServices services(home);
        MainWindow window(services.root());
        QVERIFY(showReady(window));
        FOLIVO_TRY_VERIFY(offerShown(window.libraryView()->noticeBar()));
    }
};

QTEST_MAIN(tst_EarlierAccountBooks)
#include "tst_EarlierAccountBooks.moc"
