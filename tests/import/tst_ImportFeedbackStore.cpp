/*
 * Drives the notice queue by hand and then checks the wording made for single notices. Each queue
 * test builds its own store, posts notices, dismisses them by id and advances the manual clock to
 * let the next one appear. The store asks for the current account through a lambda that reads
 * m_user, so assigning that member is how a test signs someone in or out. The wording tests need
 * no store: they pass a notice straight to the text functions, with the English translator that
 * initTestCase installs.
 */
#include "import/DuplicateImportNoticeText.h"
#include "import/ImportFeedbackStore.h"
#include "import/LibraryBookHighlight.h"
#include "platform/ManualClock.h"

#include <QTest>
#include <QTranslator>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

// The id is random, so two notices with the same title still differ, and the tests tell them apart
// by id alone. The single book is neither processing nor without a copy to open.
DuplicateImportNotice notice(const std::optional<QString> &owner, const QString &title)
{
    DuplicateImportNotice n;
    n.id = QUuid::createUuid();
    n.ownerID = owner;
    n.books = { DuplicateImportBook { QStringLiteral("user-0000000000000001"), title, false, true,
                                      std::nullopt } };
    return n;
}

// The id is built from the title, so "One" gives "user-One", and two books with equal titles would
// share an id. Leaving out the reason gives an empty optional.
DuplicateImportBook book(const QString &title, bool processing, bool canOpen,
                         std::optional<DuplicateImportBook::UndigestedReason> reason = {})
{
    return DuplicateImportBook { QStringLiteral("user-") + title, title, processing, canOpen,
                                 reason };
}

} // namespace

// Lets the data table carry a whole notice in a column, as texts() fetches it back by type. The
// macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(folivo::DuplicateImportNotice)

// The queue of duplicate-import notices, per account, and what the card
// says about each.
class TestImportFeedbackStore : public QObject
{
    Q_OBJECT

    ManualClock m_clock;
    // Read again at each call of the store's lambda, so a change here takes effect without telling
    // the store. Empty means signed out. The value survives from one test to the next, so each
    // test using it assigns it first.
    std::optional<QString> m_user;

private Q_SLOTS:
    // As the application does for English: the plural forms of counted texts.
    void initTestCase()
    {
        // A failure here stops the whole run, since QTest runs no test function after a failed
        // initTestCase. Without the file the counted titles, "1 duplicate file" against "5
        // duplicate files", would not come out as the table expects.
        QVERIFY(m_english.load(QStringLiteral(":/i18n/folivo_en.qm")));
        QCoreApplication::installTranslator(&m_english);
    }

    void noticesShowOneAfterAnother()
    {
        m_user = QStringLiteral("alice");
        ImportFeedbackStore store(m_clock, [this] { return m_user; });
        const auto a = notice(m_user, "A"), b = notice(m_user, "B"), c = notice(m_user, "C");
        store.post(a);
        store.post(b);
        store.post(c);
        // The first notice goes on screen at once and is not counted as pending: three posted
        // leave 2.
        QCOMPARE(store.notice()->id, a.id);
        QCOMPARE(store.pendingCount(), 2);

        store.dismiss(b.id); // not on screen: nothing happens
        QCOMPARE(store.notice()->id, a.id);
        // Dismissing leaves a gap of 300 ms before the next notice. At 299 ms there is still none,
        // and one more millisecond brings up B.
        store.dismiss(a.id);
        QVERIFY(!store.notice());
        m_clock.advance(299ms);
        QVERIFY(!store.notice());
        m_clock.advance(1ms);
        QCOMPARE(store.notice()->id, b.id);
        store.dismiss(b.id);
        m_clock.advance(300ms);
        QCOMPARE(store.notice()->id, c.id);
    }

    void anotherOwnersNoticeReplacesTheQueue()
    {
        m_user = QStringLiteral("alice");
        ImportFeedbackStore store(m_clock, [this] { return m_user; });
        store.post(notice(m_user, "A1"));
        store.post(notice(m_user, "A2"));
        store.post(notice(m_user, "A3"));
        m_user = QStringLiteral("bob");
        const auto b = notice(m_user, "B");
        // A notice posted under a new account does not queue behind the old ones. A1 on screen and
        // the two waiting are dropped together, and B shows without the 300 ms gap.
        store.post(b);
        QCOMPARE(store.notice()->id, b.id);
        QCOMPARE(store.pendingCount(), 0);
    }

    void queuedNoticesOfAFormerAccountAreDroppedAtThePop()
    {
        m_user = QStringLiteral("alice");
        ImportFeedbackStore store(m_clock, [this] { return m_user; });
        const auto a = notice(m_user, "A");
        store.post(a);
        store.post(notice(m_user, "A2"));
        m_user.reset(); // signed out while the notice is on screen
        // Signing out does not remove the notice from the store. Hiding it is left to whoever
        // shows it, who asks isVisibleTo with the current account.
        QVERIFY(!DuplicateImportNoticeText::isVisibleTo(*store.notice(), m_user));
        store.dismiss(a.id);
        // The owner is compared when the gap ends: A2 belongs to alice, nobody is signed in, so it
        // is dropped and nothing follows.
        m_clock.advance(300ms);
        QVERIFY(!store.notice());
        QCOMPARE(store.pendingCount(), 0);
    }

    void texts_data()
    {
        // texts() fetches these columns by name, and the values of each row below must come in
        // this order and with these types.
        QTest::addColumn<DuplicateImportNotice>("n");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("openTitle"); // empty: no open button

        DuplicateImportNotice batch;
        // The title counts all five books while the message names the first three. The 2 in its
        // second line is remainingCount, which is independent of the books held back.
        batch.isBatch = true;
        batch.remainingCount = 2;
        batch.books
            = { book("One", false, true), book("Two", false, false), book("Three", false, false),
                book("Four", false, false), book("Five", false, false) };
        QTest::newRow("batch of five, two go on")
            << batch << "Skipped 5 duplicate files"
            << "Already in your library or being imported: One, Two, Three\nThe other 2 files "
               "will continue importing."
            << "checkmark"
            << "Show existing book";

        // Copied to keep isBatch set. With remainingCount 0 the line about the other files goes
        // away, and a processing book turns the icon into a clock.
        DuplicateImportNotice allSkipped = batch;
        allSkipped.remainingCount = 0;
        allSkipped.books = { book("One", true, false), book("Two", false, false) };
        QTest::newRow("batch, nothing goes on, nothing to open")
            << allSkipped << "Skipped 2 duplicate files"
            << "Already in your library or being imported: One, Two"
            << "clock"
            << "";

        // A batch may hold back a single file, and leave a single one going.
        DuplicateImportNotice one;
        one.isBatch = true;
        one.remainingCount = 1;
        one.books = { book("One", false, true) };
        QTest::newRow("batch, one held back, one goes on")
            << one << "Skipped 1 duplicate file"
            << "Already in your library or being imported: One\nThe other file will continue "
               "importing."
            << "checkmark"
            << "Show existing book";

        DuplicateImportNotice reading;
        // Processing together with canOpen means the book can already be read, so the text offers
        // to open it. The next row has canOpen false and promises the book for later instead.
        reading.books = { book("Walden", true, true) };
        QTest::newRow("being read by AI")
            << reading << "“Walden” is being read by AI"
            << "No need to import again. You can open the existing book and start reading."
            << "clock"
            << "Open existing book";

        DuplicateImportNotice importing;
        importing.books = { book("Walden", true, false) };
        QTest::newRow("being imported")
            << importing << "“Walden” is being imported"
            << "No need to import again. The book will appear in your library when ready."
            << "clock"
            << "";

        DuplicateImportNotice present;
        // The reason adds a second line to the message and leaves title, icon and button as they
        // are for a book in the library.
        present.books
            = { book("Walden", false, true, DuplicateImportBook::UndigestedReason::needsConsent) };
        QTest::newRow("in the library, consent missing")
            << present << "“Walden” is already in your library"
            << "No need to import again. Open the existing book to continue reading.\nNot read by "
               "AI yet. Agree to AI data processing in Settings to read the whole book."
            << "checkmark"
            << "Open existing book";

        // Neither a batch nor a book: the texts must come back empty instead of reaching for a
        // first book.
        DuplicateImportNotice empty;
        QTest::newRow("single without books") << empty << ""
                                              << ""
                                              << "checkmark"
                                              << "";
    }
    void texts()
    {
        QFETCH(DuplicateImportNotice, n);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QString, icon);
        QFETCH(QString, openTitle);
        QCOMPARE(DuplicateImportNoticeText::title(n), title);
        QCOMPARE(DuplicateImportNoticeText::message(n), message);
        QCOMPARE(DuplicateImportNoticeText::iconName(n), icon);
        const auto openable = DuplicateImportNoticeText::openableBook(n);
        // An empty expected title stands for a notice with no book to open. The button's title is
        // asked for only when there is one.
        QCOMPARE(openable.has_value(), !openTitle.isEmpty());
        if (openable)
            QCOMPARE(DuplicateImportNoticeText::openButtonTitle(n), openTitle);
    }

    // Chinese has one form for every count; the count still shows.
    void countsInChinese()
    {
        QTranslator chinese;
        QVERIFY(chinese.load(QStringLiteral(":/i18n/folivo_zh_CN.qm")));
        // Qt searches the translator installed last first, so this one takes precedence over the
        // English one until it is removed.
        QCoreApplication::installTranslator(&chinese);
        DuplicateImportNotice batch;
        batch.isBatch = true;
        batch.remainingCount = 3;
        batch.books = { book("One", false, true) };
        // The texts are translated during these calls, so both are taken before the translator is
        // removed. The finished strings do not change afterwards.
        const QString title = DuplicateImportNoticeText::title(batch);
        const QString message = DuplicateImportNoticeText::message(batch);
        QCoreApplication::removeTranslator(&chinese);
        QCOMPARE(title, QStringLiteral("已跳过1个重复文件"));
        // The list of books comes first in the message, so only its end, which carries the count
        // 3, is compared.
        QVERIFY2(message.endsWith(QStringLiteral("其余3个文件将继续导入。")), qPrintable(message));
    }

    void highlightsAreOneShot()
    {
        // Two highlights of the same book must differ, so that asking for it a second time counts
        // as a new request. A value still equals itself.
        const auto a = LibraryBookHighlight::make(QStringLiteral("user-1"));
        const auto b = LibraryBookHighlight::make(QStringLiteral("user-1"));
        QVERIFY(a != b);
        QVERIFY(a == a);
    }

private:
    // Installing a translator does not hand over ownership, so it is a member and stays alive
    // through all the tests.
    QTranslator m_english;
};

// Only a core application is created, as nothing here draws or opens a window.
QTEST_GUILESS_MAIN(TestImportFeedbackStore)
#include "tst_ImportFeedbackStore.moc"
