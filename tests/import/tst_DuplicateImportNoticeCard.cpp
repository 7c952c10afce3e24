#include "ImportRenderSupport.h"
#include "TestServices.h"

#include "design/ThemeManager.h"
#include "design/widgets/WidgetAppearance.h"
#include "import/DuplicateImportNoticeCard.h"
#include "import/DuplicateImportNoticeLayer.h"
#include "import/ImportFeedbackStore.h"
#include "platform/ManualClock.h"

#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

// The id and title are fixed because the tests compare against them. The flags pass through
// unchanged: the tests ask for a book still in process (true, false) or one that can be opened
// (false, true). An owner of nullopt stands for nobody signed in.
DuplicateImportNotice single(const std::optional<QString> &owner, bool processing, bool canOpen,
                             std::optional<DuplicateImportBook::UndigestedReason> reason = {})
{
    DuplicateImportNotice n;
    n.id = QUuid::createUuid();
    n.ownerID = owner;
    n.books = { DuplicateImportBook { QStringLiteral("user-00000000000000a1"),
                                      QStringLiteral("The Lighthouse Keeper"), processing, canOpen,
                                      reason } };
    return n;
}

// The remaining count is set by hand and is not worked out from the four books in the list.
DuplicateImportNotice batch(const std::optional<QString> &owner)
{
    DuplicateImportNotice n;
    n.id = QUuid::createUuid();
    n.ownerID = owner;
    n.isBatch = true;
    n.remainingCount = 2;
    const char *titles[] = { "Walden", "Notes on the Weather", "The Lighthouse Keeper", "Moss" };
    // The ids run from b0 to b3; index 1 is still processing and index 2 alone can be opened. A
    // card that took the first book of the list would ask for b0, and the click test, which
    // expects b2, would fail.
    for (int i = 0; i < 4; ++i)
        n.books.append(DuplicateImportBook { QStringLiteral("user-00000000000000b%1").arg(i),
                                             QString::fromLatin1(titles[i]), i == 1, i == 2,
                                             std::nullopt });
    return n;
}

// Stands in for the library: a page in the skin's colours with a few rows.
class FakeLibrary : public QWidget
{
public:
    explicit FakeLibrary(DesignContext design)
        : m_design(design)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // Looked up at paint time, so a scheme pinned on the window by renders() shows in these
        // colours.
        const Appearance a = WidgetAppearance::of(this, m_design.appearance);
        p.fillRect(rect(), m_design.themes.spec().bg.resolve(a));
        p.setPen(m_design.themes.spec().ink.resolve(a));
        // The last column starts at 40 + 5 * 110 = 590 and ends at 680, inside the 720 pixels the
        // tests give the window.
        for (int i = 0; i < 6; ++i) {
            p.fillRect(QRect(40 + i * 110, 60, 90, 130),
                       m_design.themes.spec().accent.withOpacity(0.25 + 0.1 * i).resolve(a));
            p.drawText(QRect(40 + i * 110, 196, 90, 20), Qt::AlignCenter,
                       QStringLiteral("Book %1").arg(i + 1));
        }
    }

private:
    DesignContext m_design;
};

} // namespace

// The duplicate-import card over the library: what it shows, for whom, its
// keys and buttons, and its look in light and dark (ui-renders/).
class TestDuplicateImportNoticeCard : public QObject
{
    Q_OBJECT

    TestServices m_root;
    ManualClock m_clock;
    // The store's lambda captures the test object and reads this member when it is called, so a
    // later change counts at once. Qt Test runs the functions on one object, so a value left here
    // would carry over into the next test.
    std::optional<QString> m_user;

private Q_SLOTS:
    void escapeSaysGotIt()
    {
        ImportFeedbackStore store(m_clock, [this] { return m_user; });
        FakeLibrary library(m_root->design());
        library.resize(720, 520);
        // The open callback is left empty, since this card has no open button that could call it.
        DuplicateImportNoticeLayer layer(m_root->design(), &library, store, {});
        library.show();
        // The window is up before the first check, so a hidden layer here means that there is no
        // notice, not that its window is still unshown.
        QVERIFY(QTest::qWaitForWindowExposed(&library));
        QVERIFY(!layer.isVisible());

        store.post(single(m_user, true, false));
        QVERIFY(layer.isVisible());
        QCOMPARE(layer.objectName(), QStringLiteral("duplicate-import-notice"));
        QVERIFY(layer.card());
        QVERIFY(!layer.card()->openButton()); // nothing to open
        QCOMPARE(layer.card()->iconName(), QStringLiteral("clock"));
        QCOMPARE(layer.card()->titleLabel()->text(),
                 QStringLiteral("“The Lighthouse Keeper” is being imported"));
        QTest::keyClick(&layer, Qt::Key_Return); // no default action without a book to open
        QVERIFY(store.notice());
        QTest::keyClick(&layer, Qt::Key_Escape);
        QVERIFY(!store.notice());
        QVERIFY(!layer.isVisible());
    }

    void theOpenButtonOpensOrShows()
    {
        ImportFeedbackStore store(m_clock, [this] { return m_user; });
        FakeLibrary library(m_root->design());
        library.resize(720, 520);
        // Declared before the layer, whose callback holds a reference to it.
        QList<QPair<QString, bool>> asked;
        DuplicateImportNoticeLayer layer(m_root->design(), &library, store,
                                         [&asked](const QString &id, bool open) {
                                             asked.append({ id, open });
                                         });
        library.show();
        QVERIFY(QTest::qWaitForWindowExposed(&library));

        store.post(single(m_user, false, true));
        QCOMPARE(layer.card()->openButton()->text(), QStringLiteral("Open existing book"));
        QTest::keyClick(&layer, Qt::Key_Return);
        // The second value tells opening (true) from showing (false): a single book is opened,
        // while a batch below only asks for its book to be shown.
        QCOMPARE(asked, (QList<QPair<QString, bool>> { { "user-00000000000000a1", true } }));
        QVERIFY(!store.notice());

        store.post(batch(m_user));
        QCOMPARE(layer.card()->openButton()->text(), QStringLiteral("Show existing book"));
        QTest::mouseClick(layer.card()->openButton(), Qt::LeftButton);
        QCOMPARE(asked.last(), qMakePair(QStringLiteral("user-00000000000000b2"), false));
    }

    void shownOnlyToItsAccount()
    {
        m_user = QStringLiteral("alice");
        ImportFeedbackStore store(m_clock, [this] { return m_user; });
        FakeLibrary library(m_root->design());
        library.resize(720, 520);
        DuplicateImportNoticeLayer layer(m_root->design(), &library, store, {});
        library.show();
        QVERIFY(QTest::qWaitForWindowExposed(&library));
        store.post(single(m_user, false, true));
        QVERIFY(layer.isVisible());
        m_user.reset(); // signed out
        // Changing the member notifies nobody, so the layer has to be told to compare the account
        // with the notice's owner again.
        layer.sync();
        QVERIFY(!layer.isVisible());
        QVERIFY(store.notice()); // kept for its owner
        m_user = QStringLiteral("alice");
        layer.sync();
        QVERIFY(layer.isVisible());
        // Leaves the tests that follow without an account.
        m_user.reset();
    }

    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void renders()
    {
        QFETCH(bool, dark);
        const struct
        {
            QString name;
            DuplicateImportNotice notice;
        } cards[] = {
            { QStringLiteral("duplicate-notice-single"),
              single(std::nullopt, false, true,
                     DuplicateImportBook::UndigestedReason::needsSignIn) },
            { QStringLiteral("duplicate-notice-batch"), batch(std::nullopt) },
            { QStringLiteral("duplicate-notice-importing"), single(std::nullopt, true, false) },
        };
        for (const auto &card : cards) {
            ImportFeedbackStore store(m_clock, [] { return std::optional<QString>(); });
            FakeLibrary library(m_root->design());
            // Pinned before the window is shown, so the first paint already uses the scheme.
            WidgetAppearance::pin(&library, dark ? ColorScheme::Dark : ColorScheme::Light);
            library.resize(720, 520);
            DuplicateImportNoticeLayer layer(m_root->design(), &library, store, {});
            library.show();
            QVERIFY(QTest::qWaitForWindowExposed(&library));
            store.post(card.notice);
            QVERIFY(layer.card());
            const QImage image = renderWidget(&library, card.name, dark);
            QVERIFY(!image.isNull());
            // The card sits in the middle, 360 wide, inside the window.
            const QRect cardRect = layer.card()->geometry();
            QVERIFY(layer.rect().contains(cardRect));
            // The one-pixel allowance covers integer rounding: a 360-wide card at x = 180 in a
            // 720-wide layer has its centre at (180 + 539) / 2 = 359, while half the layer is 360.
            QVERIFY(qAbs(cardRect.center().x() - layer.width() / 2) <= 1);
            QVERIFY(
                layer.card()->titleLabel()->height()
                >= layer.card()->titleLabel()->heightForWidth(layer.card()->titleLabel()->width()));
            // Its message is not cut: the label is as tall as its text needs.
            QLabel *message = layer.card()->messageLabel();
            QVERIFY(message->height() >= message->heightForWidth(message->width()));
        }
    }
};

// Widgets need a full QApplication, which this macro creates; the .moc include after it is needed
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestDuplicateImportNoticeCard)
#include "tst_DuplicateImportNoticeCard.moc"
