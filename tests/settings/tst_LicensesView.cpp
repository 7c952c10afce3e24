/*
 * Checks the licence catalogue as data and then the sheet that displays it. The data tests look up
 * entries by name, compare their licence details and texts, and check uniqueness, grouping and
 * captions. The sheet test follows one entry from the loaded list to its detail page, opens its
 * homepage through a substituted opener, and goes back and closes. It compares the sheet with the
 * same catalogue() the data tests read, so a new entry needs no change to the expected row count.
 */
#include "EventLoopWait.h"
#include "TestServices.h"
#include "WidgetRender.h"

#include "app/AppServices.h"
#include "design/widgets/WidgetAppearance.h"
#include "settings/LicenseCatalogue.h"
#include "settings/LicensesView.h"
#include "settings/SheetCard.h"

#include <QAbstractButton>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtTest>

using namespace folivo;

namespace {

// Takes one picture per scheme under the same name. A failed QVERIFY leaves only this helper; the
// calling test is marked as failed but goes on.
void renderLicensesBoth(QWidget *widget, const QString &name)
{
    for (const bool dark : { false, true }) {
        WidgetAppearance::pin(widget, dark ? ColorScheme::Dark : ColorScheme::Light);
        QCoreApplication::processEvents();
        QVERIFY(!renderWidget(widget, name, dark).isNull());
    }
    // Removes the pin, so later steps do not run in the dark scheme left by the last pass.
    WidgetAppearance::pin(widget, std::nullopt);
}

// Returns the first match, or null if there is none. The pointer refers into the given list and is
// valid only while that list lives unchanged, so never pass a temporary and keep the result.
const LicenseEntry *licenseNamed(const QList<LicenseEntry> &entries, const QString &name)
{
    for (const LicenseEntry &entry : entries) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

} // namespace

// The acknowledgements: what this build ships, with the licence texts of
// their packages, and the sheet that lists them.
class TestLicensesView : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServices> m_root;

private Q_SLOTS:
    void init() { m_root = std::make_unique<TestServices>(); }
    void cleanup() { m_root.reset(); }

    void everyShippedComponentHasItsLicenceText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("license");
        QTest::addColumn<QString>("inText");
        QTest::newRow("Qt") << u"Qt"_qs << u"Libraries"_qs << u"LGPL-3.0-only"_qs
                            << u"GNU LESSER GENERAL PUBLIC LICENSE"_qs;
        QTest::newRow("QCoro") << u"QCoro"_qs << u"Libraries"_qs << u"MIT"_qs
                               << u"Daniel Vrátil"_qs;
        QTest::newRow("QtKeychain") << u"QtKeychain"_qs << u"Libraries"_qs << u"BSD-3-Clause"_qs
                                    << u"Redistribution and use"_qs;
        QTest::newRow("SQLite") << u"SQLite"_qs << u"Libraries"_qs << u"Public Domain"_qs
                                << u"public domain"_qs;
        QTest::newRow("libzip") << u"libzip"_qs << u"Libraries"_qs << u"BSD-3-Clause"_qs
                                << u"Dieter Baron"_qs;
        QTest::newRow("Gumbo") << u"Gumbo"_qs << u"Libraries"_qs << u"Apache-2.0"_qs
                               << u"TERMS AND CONDITIONS FOR USE"_qs;
        QTest::newRow("CLD2") << u"CLD2"_qs << u"Libraries"_qs << u"Apache-2.0"_qs
                              << u"Google Inc."_qs;
        QTest::newRow("MD4C") << u"MD4C"_qs << u"Libraries"_qs << u"MIT"_qs << u"Martin Mitáš"_qs;
        QTest::newRow("libmobi") << u"libmobi"_qs << u"Libraries"_qs << u"LGPL-3.0-or-later"_qs
                                 << u"section 4"_qs;
        QTest::newRow("zlib") << u"zlib"_qs << u"Libraries"_qs << u"Zlib"_qs
                              << u"Jean-loup Gailly"_qs;
        QTest::newRow("Literata, bundled")
            << u"Literata"_qs << u"Font"_qs << u"OFL-1.1"_qs << u"The Literata Project Authors"_qs;
        QTest::newRow("EB Garamond, bundled")
            << u"EB Garamond"_qs << u"Font"_qs << u"OFL-1.1"_qs << u"SIL OPEN FONT LICENSE"_qs;
        QTest::newRow("Lora, from the catalogue")
            << u"Lora"_qs << u"Font"_qs << u"OFL-1.1"_qs << u"Reserved Font Name \"Lora\""_qs;
        QTest::newRow("Lucide") << u"Lucide"_qs << u"Icons"_qs << u"ISC"_qs << u"Cole Bemis"_qs;
    }
    void everyShippedComponentHasItsLicenceText()
    {
        QFETCH(QString, name);
        QFETCH(QString, category);
        QFETCH(QString, license);
        QFETCH(QString, inText);
        // The pointer stays good after this statement because catalogue() hands out a reference to
        // one kept list, not a copy.
        const LicenseEntry *entry = licenseNamed(LicenseCatalogue::catalogue(), name);
        // Stops before the pointer is used and names the missing component in the failure message.
        QVERIFY2(entry, qPrintable(name));
        QCOMPARE(entry->category, category);
        QCOMPARE(entry->license, license);
        QVERIFY(!entry->id.isNull());
        QVERIFY(QUrl(entry->homepage).scheme() == u"https");
        // Case is ignored because licence texts differ in their capitals. On failure the first 300
        // characters are printed, enough to recognise which text was loaded instead.
        QVERIFY2(entry->fullText.contains(inText, Qt::CaseInsensitive),
                 qPrintable(entry->fullText.left(300)));
    }

    void theCatalogueHoldsEveryEntryOnce()
    {
        const QList<LicenseEntry> &entries = LicenseCatalogue::catalogue();
        QSet<QString> names;
        QSet<QUuid> ids;
        for (const LicenseEntry &entry : entries) {
            QVERIFY2(!entry.fullText.isEmpty(), qPrintable(entry.name));
            names.insert(entry.name);
            ids.insert(entry.id);
        }
        // Sets drop duplicates, so equal sizes mean that no name or id occurs twice. Two entries
        // sharing a name would leave the set one short. licenseNamed() depends on this, since it
        // stops at the first match.
        QCOMPARE(names.size(), entries.size());
        QCOMPARE(ids.size(), entries.size());
        // Built once: the same list on every read.
        QCOMPARE(&LicenseCatalogue::catalogue(), &entries);
        // The fonts of the catalogue share one licence body below their line.
        const LicenseEntry *lora = licenseNamed(entries, u"Lora"_qs);
        const LicenseEntry *newsreader = licenseNamed(entries, u"Newsreader"_qs);
        const qsizetype loraBody = lora->fullText.indexOf(u"This Font Software"_qs);
        QCOMPARE(lora->fullText.mid(loraBody),
                 newsreader->fullText.mid(newsreader->fullText.indexOf(u"This Font Software"_qs)));
    }

    void sectionsKeepTheFixedOrder()
    {
        LicenseEntry stray;
        stray.name = u"Stray"_qs;
        stray.category = u"Sounds"_qs;
        LicenseEntry model;
        model.name = u"Model"_qs;
        model.category = u"Models"_qs;
        LicenseEntry icon;
        icon.category = u"Icons"_qs;
        LicenseEntry library;
        library.category = u"Libraries"_qs;
        // The input order is deliberately mixed. Five entries go in and three sections come out:
        // Libraries, Models, Icons. Sounds is not a known category and gets no section, and Font
        // has no entries here and is left out rather than shown empty.
        const QList<LicenseSection> sections
            = LicenseCatalogue::sections({ stray, icon, model, library, icon });
        QCOMPARE(sections.size(), 3);
        QCOMPARE(sections.at(0).category, u"Libraries"_qs);
        QCOMPARE(sections.at(1).category, u"Models"_qs);
        QCOMPARE(sections.at(2).category, u"Icons"_qs);
        // The icon entry was passed twice and both are kept: grouping does not remove duplicates.
        QCOMPARE(sections.at(2).items.size(), 2);
        // A category without a section still has a title, which is its own name unchanged.
        QCOMPARE(LicenseCatalogue::title(u"Sounds"_qs), u"Sounds"_qs);
        QCOMPARE(LicenseCatalogue::title(u"Font"_qs), u"Font"_qs);
        LicenseEntry google;
        google.license = u"OFL-1.1"_qs;
        google.version = u"Google Fonts"_qs;
        // The caption is the licence, a space, then "v" joined to the version, even when the
        // version is words and not a number.
        QCOMPARE(LicenseCatalogue::caption(google), u"OFL-1.1 vGoogle Fonts"_qs);
    }

    void theSheetListsLoadsAndOpensAnEntry()
    {
        QMainWindow window;
        window.resize(800, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *view = new LicensesView(m_root->root().design(), &window);
        view->setAttribute(Qt::WA_DeleteOnClose);
        QList<QUrl> opened;
        // Collects the addresses in a list, so the test can count them and no browser is started.
        view->setOpenUrl([&opened](const QUrl &url) { opened.append(url); });
        view->open();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        QCOMPARE(view->size(), QSize(520, 560));
        // The list is filled some time after opening, so nothing about sections or rows may be
        // checked before this.
        FOLIVO_TRY_VERIFY(view->isLoaded());
        const QList<LicenseSection> expected
            = LicenseCatalogue::sections(LicenseCatalogue::catalogue());
        // There is no Models title because a category without entries is not shown.
        QCOMPARE(view->sectionTitles(), (QStringList { u"Libraries"_qs, u"Font"_qs, u"Icons"_qs }));
        QCOMPARE(view->rows().size(), LicenseCatalogue::catalogue().size());
        // The last row of each card has no divider; the one-row card none.
        for (SheetCard *card : view->findChildren<SheetCard *>()) {
            // The search returns every SheetCard in the view, so cards that are empty or do not
            // hold licence rows are skipped. The count is tested first because itemAt(0) returns
            // null for an empty layout.
            if (card->rows()->count() == 0
                || !qobject_cast<LicenseRow *>(card->rows()->itemAt(0)->widget()))
                continue;
            // Dividers stand between rows: ten rows need nine, a single row none.
            QCOMPARE(card->dividerCount(), card->rows()->count() - 1);
        }
        // The scroll area takes the filled list's height on its next turn.
        auto *content = view->findChild<QWidget *>(QStringLiteral("licensesList"));
        QVERIFY(content);
        // Without this wait the picture could be taken while the list is still squeezed to its
        // earlier height.
        FOLIVO_TRY_VERIFY(content->height() >= content->minimumSizeHint().height());
        renderLicensesBoth(view, QStringLiteral("licenses-list"));

        // Found by name, so the test does not depend on the order of the rows.
        LicenseRow *mobi = nullptr;
        for (LicenseRow *row : view->rows()) {
            if (row->entry().name == u"libmobi")
                mobi = row;
        }
        QVERIFY(mobi);
        auto *scroll = view->findChild<QScrollArea *>();
        QVERIFY(scroll);
        // Simulated mouse events go to the middle of the row, so it has to be scrolled into sight
        // before the pointer can hover over it.
        scroll->ensureWidgetVisible(mobi);
        QCoreApplication::processEvents();
        QTest::mouseMove(mobi);
        // Hover is reported through the event loop, so it is awaited before the click.
        FOLIVO_TRY_VERIFY(mobi->isHovered());
        QTest::mouseClick(mobi, Qt::LeftButton);
        QVERIFY(view->isShowingDetail());
        QCOMPARE(view->detail()->entry().name, u"libmobi"_qs);
        QVERIFY(view->detail()->fullText()->toPlainText().contains(u"Lesser General Public"_qs));
        QVERIFY(view->detail()->fullText()->isReadOnly());
        renderLicensesBoth(view, QStringLiteral("licenses-detail"));

        QTest::mouseClick(view->detail()->homepageButton(), Qt::LeftButton);
        QCOMPARE(opened, (QList<QUrl> { QUrl(u"https://github.com/bfabiszewski/libmobi"_qs) }));
        // A homepage that is no address does nothing.
        view->detail()->openHomepage(u"not a url"_qs);
        view->detail()->openHomepage(QString());
        // Still just the one address from the button click; neither the malformed nor the empty
        // homepage reached the opener.
        QCOMPARE(opened.size(), 1);
        QVERIFY(view->isVisible());

        // Leaving takes two steps: Back returns from the detail page to the list, and Done closes
        // the sheet.
        QTest::mouseClick(view->backButton(), Qt::LeftButton);
        QVERIFY(!view->isShowingDetail());
        QTest::mouseClick(view->doneButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(!view->isVisible());
    }
};

// The sheet and its window are widgets, so a full QApplication is needed.
QTEST_MAIN(TestLicensesView)
#include "tst_LicensesView.moc"
