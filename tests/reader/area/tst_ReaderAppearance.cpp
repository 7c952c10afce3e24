// The four reading appearances, the stored setting that resolves them
// against the light or dark scheme, and the discussion splitter's drag.
#include "TestHome.h"
#include "platform/Defaults.h"
#include "reader/area/DiscussSplitterDrag.h"
#include "reader/layout/ReaderAppearance.h"

#include <QtTest>

using namespace folivo;

// The colour and setting tests work on a fresh Defaults made by init(), while the splitter tests
// use only a local drag value. home is declared before defaults, so it is destroyed after it and
// the directory outlasts the object using it.
class tst_ReaderAppearance : public QObject
{
    Q_OBJECT
    TestHome home;
    std::unique_ptr<Defaults> defaults;

private Q_SLOTS:
    void init();
    void casesAndColours_data();
    void casesAndColours();
    void rawValuesAreExact_data();
    void rawValuesAreExact();
    void followsTheSchemeUntilChosen();
    void panelScheme();
    void splitterDrag_data();
    void splitterDrag();
    void splitterStartWidthIsTakenOnce();
};

// Qt Test calls this before every test function and again before each data row.
void tst_ReaderAppearance::init()
{
    // The file is named after the test function, so a choice stored by one function cannot reach
    // another. Rows of the same function share a path, since the row's tag is not part of the
    // name.
    defaults = std::make_unique<Defaults>(home.path() + u"/appearance-"_qs
                                          + QString::fromLatin1(QTest::currentTestFunction())
                                          + u".json"_qs);
}

void tst_ReaderAppearance::casesAndColours_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("text");
    QTest::newRow("white") << u"white"_qs << u"Pure White"_qs << QColor(Qt::white)
                           << QColor(0x1A, 0x1A, 0x1A);
    QTest::newRow("black") << u"black"_qs << u"Black"_qs << QColor(Qt::black)
                           << QColor(0xEA, 0xEA, 0xE7);
    // The stored value and the shown name differ here: "sepia" is displayed as "Brown", so neither
    // can stand in for the other.
    QTest::newRow("sepia") << u"sepia"_qs << u"Brown"_qs << QColor(0xF5, 0xE8, 0xCC)
                           << QColor(0x5B, 0x46, 0x36);
    QTest::newRow("green") << u"green"_qs << u"Green"_qs << QColor(0xDB, 0xF2, 0xDB)
                           << QColor(0x22, 0x33, 0x1F);
}

void tst_ReaderAppearance::casesAndColours()
{
    QFETCH(QString, raw);
    QFETCH(QString, name);
    QFETCH(QColor, background);
    QFETCH(QColor, text);
    const auto a = ReaderAppearance::fromRawValue(raw);
    QVERIFY(a);
    QCOMPARE(a->rawValue(), raw);
    QCOMPARE(a->displayName(), name);
    QCOMPARE(a->background(), background);
    QCOMPARE(a->textColor(), text);
    QStringList all;
    for (ReaderAppearance c : ReaderAppearance::allCases())
        all.append(c.rawValue());
    // Compares the order as well as the content, so moving a case in allCases() fails here.
    QCOMPARE(all, (QStringList { u"white"_qs, u"black"_qs, u"sepia"_qs, u"green"_qs }));
}

// Matching is exact: no case folding, no trimming, and the empty string is no appearance either.
void tst_ReaderAppearance::rawValuesAreExact_data()
{
    QTest::addColumn<QString>("raw");
    QTest::newRow("capitalised") << u"Sepia"_qs;
    QTest::newRow("upper case") << u"BLACK"_qs;
    QTest::newRow("blank around") << u" white"_qs;
    QTest::newRow("empty") << QString();
    QTest::newRow("other") << u"paper"_qs;
}

void tst_ReaderAppearance::rawValuesAreExact()
{
    QFETCH(QString, raw);
    QCOMPARE(ReaderAppearance::fromRawValue(raw).has_value(), false);
    // Stored, it counts as nothing stored.
    defaults->setValue(ReaderAppearanceSetting::storageKey, raw);
    // Built after the bad value is stored, so the setting meets it from the start and must fall
    // back to the scheme: black for dark, white for light.
    const ReaderAppearanceSetting setting(*defaults);
    QCOMPARE(setting.resolvedAppearance(ColorScheme::Dark), ReaderAppearance::black);
    QCOMPARE(setting.resolvedAppearance(ColorScheme::Light), ReaderAppearance::white);
}

void tst_ReaderAppearance::followsTheSchemeUntilChosen()
{
    ReaderAppearanceSetting setting(*defaults);
    QCOMPARE(setting.resolvedAppearance(ColorScheme::Dark), ReaderAppearance::black);
    QCOMPARE(setting.resolvedAppearance(ColorScheme::Light), ReaderAppearance::white);
    // Resolving must not write the default back; a stored value would stop the appearance from
    // following the scheme.
    QVERIFY(!defaults->contains(ReaderAppearanceSetting::storageKey));
    setting.set(ReaderAppearance::white);
    QCOMPARE(defaults->string(ReaderAppearanceSetting::storageKey), u"white"_qs);
    // White under the dark scheme shows that the stored choice decides, since the scheme alone
    // would have given black.
    QCOMPARE(setting.resolvedAppearance(ColorScheme::Dark), ReaderAppearance::white);
    setting.set(ReaderAppearance::sepia);
    QCOMPARE(setting.resolvedAppearance(ColorScheme::Dark), ReaderAppearance::sepia);
    QCOMPARE(setting.resolvedAppearance(ColorScheme::Light), ReaderAppearance::sepia);
}

void tst_ReaderAppearance::panelScheme()
{
    ReaderAppearanceSetting setting(*defaults);
    setting.set(ReaderAppearance::green);
    // The panel's scheme follows the chosen appearance, not the scheme passed in: green has a
    // light background and gives Light even under Dark, and black gives Dark under Light.
    QCOMPARE(setting.panelScheme(ColorScheme::Dark, false), std::optional(ColorScheme::Light));
    setting.set(ReaderAppearance::black);
    QCOMPARE(setting.panelScheme(ColorScheme::Light, false), std::optional(ColorScheme::Dark));
    // With the second argument true no scheme is imposed, although black is still chosen.
    QCOMPARE(setting.panelScheme(ColorScheme::Light, true), std::nullopt);
}

// Every row starts from a width of 360, and dragging left is negative and widens. So -100 gives
// 460, -600 would give 960 but stops at 800, and 200 would give 160 but stops at 260.
void tst_ReaderAppearance::splitterDrag_data()
{
    QTest::addColumn<double>("translation");
    QTest::addColumn<double>("width");
    QTest::newRow("100 left widens") << -100.0 << 460.0;
    QTest::newRow("600 left stops at 800") << -600.0 << 800.0;
    QTest::newRow("200 right stops at 260") << 200.0 << 260.0;
    // 360 + 73.5 is 433.5, which rounds up to 434; the next row's 433.4 rounds down.
    QTest::newRow("433.5 commits 434") << -73.5 << 434.0;
    QTest::newRow("433.4 commits 433") << -73.4 << 433.0;
}

void tst_ReaderAppearance::splitterDrag()
{
    QFETCH(double, translation);
    QFETCH(double, width);
    DiscussSplitterDrag drag;
    drag.currentDiscussWidth = 360;
    drag.change(translation);
    QVERIFY(drag.isDragging);
    // end() returns the width to commit, already clamped and rounded, and closes the drag.
    QCOMPARE(drag.end(), width);
    QVERIFY(!drag.isDragging);
}

void tst_ReaderAppearance::splitterStartWidthIsTakenOnce()
{
    DiscussSplitterDrag drag;
    drag.currentDiscussWidth = 360;
    drag.change(-50);
    // Translations count from the start of the drag and do not add up: 360 + 100 is 460, where
    // adding to the 410 of the first change would give 510.
    drag.change(-100); // from where the drag began, not from 410
    QCOMPARE(drag.dragStartWidth, 360.0);
    QCOMPARE(drag.currentDiscussWidth, 460.0);
}

// No GUI application is needed: QColor is a plain value type that works without one.
QTEST_GUILESS_MAIN(tst_ReaderAppearance)
#include "tst_ReaderAppearance.moc"
