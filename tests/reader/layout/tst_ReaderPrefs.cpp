/*
 * Checks how stored reader settings are snapped to steps, migrated from older keys and resolved
 * into a layout, and which fonts the catalogue and the style sheet carry. The store tests write
 * raw keys into a new Defaults file, run bootstrap() or one migration, and read the keys back, so
 * they see what is really stored. Marker keys in the same store stop a conversion from running
 * twice, so a test that needs an unconverted state has to begin with a store of its own. The
 * expected numbers follow from the step lists, and a changed list shifts several tables at once.
 */
#include "TestHome.h"

#include "platform/Defaults.h"
#include "reader/epub/EpubReaderBuilder.h"
#include "reader/layout/ReaderKeys.h"
#include "reader/layout/ReaderLayoutPreferences.h"
#include "reader/layout/ReaderPrefs.h"
#include "service/Book.h"

#include <QTemporaryDir>
#include <QtTest>

#include <limits>

using namespace folivo;

using namespace ReaderPrefs;
using namespace ReaderKeys;

class tst_ReaderPrefs : public QObject
{
    Q_OBJECT
    TestHome m_home;
    // Holds the store files of this run and is deleted with them when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    // Incremented before use, so the first store is defaults-1.json and no two stores of a run
    // share a file or its migration markers.
    int m_stores = 0;

    std::unique_ptr<Defaults> freshStore()
    {
        return std::make_unique<Defaults>(m_dir.filePath(u"defaults-%1.json"_qs.arg(++m_stores)));
    }

private Q_SLOTS:
    void nearestStep_data();
    void nearestStep();
    void fontSizes();
    void chineseRule_data();
    void chineseRule();
    void freshBootstrap();
    void layoutMigrationFromOlderValues_data();
    void layoutMigrationFromOlderValues();
    void migrationKeepsExistingPerLanguageValues();
    void fontFamilyLegacyIds_data();
    void fontFamilyLegacyIds();
    void pdfKeysRewrittenAtEveryLaunch();
    void fontSizeMigration_data();
    void fontSizeMigration();
    void resolvedLayout_data();
    void resolvedLayout();
    void fontDisplayNames_data();
    void fontDisplayNames();
    void catalogue();
    void fontFaceBlock();
    void runtimeSheetCarriesTheFontFaces();
};

// The rows fix how a value off the list is treated: the nearest step wins, a tie goes down, a
// value beyond an end takes that end, and a value that is not finite takes the middle entry.
void tst_ReaderPrefs::nearestStep_data()
{
    QTest::addColumn<QList<double>>("steps");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("snapped");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 22 is 2 away from both 20 and 24, so only the tie rule decides. Taking the upper step
    // instead would widen the margins of a reader whose stored value lies halfway.
    QTest::newRow("tie goes to the lower (22)") << pageMarginSteps() << 22.0 << 20.0;
    QTest::newRow("tie goes to the lower (18)") << pageMarginSteps() << 18.0 << 16.0;
    QTest::newRow("between line heights") << layoutSteps(false).lineHeights << 1.45 << 1.4;
    QTest::newRow("far above") << pageMarginSteps() << 1000.0 << 40.0;
    QTest::newRow("far below") << pageMarginSteps() << -5.0 << 16.0;
    QTest::newRow("Chinese letters") << layoutSteps(true).letterSpacings << 0.5 << 0.1;
    // The Chinese layout has no word spacing steps, so there is nothing to snap to and the result
    // is 0 whatever the value.
    QTest::newRow("empty list") << layoutSteps(true).wordSpacings << 0.3 << 0.0;
    // NaN has no nearest step because every comparison with it is false. The middle entry stands
    // in, 24 for the margins.
    QTest::newRow("not a number") << pageMarginSteps() << nan << 24.0;
    // Infinity is not treated as "far above": it gives the middle step 0.04, while the finite 0.5
    // above gives the last step 0.1.
    QTest::newRow("infinite") << layoutSteps(true).letterSpacings << inf << 0.04;
    QTest::newRow("not finite, English letters")
        << layoutSteps(false).letterSpacings << nan << 0.02;
    // With an even count the middle is the upper of the two central entries: index 2 / 2 = 1,
    // which holds 2.
    QTest::newRow("not finite, two entries") << QList<double> { 1, 2 } << nan << 2.0;
    QTest::newRow("one entry") << QList<double> { 7 } << 100.0 << 7.0;
}

void tst_ReaderPrefs::nearestStep()
{
    QFETCH(QList<double>, steps);
    QFETCH(double, value);
    QTEST(snapToStep(steps, value), "snapped");
}

// Pins the size table and the helpers that derive values from it. An index outside 0 to 10 is
// clamped, so -3 reads the first size, 12, and 99 the last, 60.
void tst_ReaderPrefs::fontSizes()
{
    QCOMPARE(ReaderPrefs::fontSizes().size(), 11);
    QCOMPARE(fontSizeForIndex(4), 20.0);
    QCOMPARE(fontSizeForIndex(-3), 12.0);
    QCOMPARE(fontSizeForIndex(99), 60.0);
    // 0.0625 is 1/16, so the size at index 4 becomes 20 / 16 = 1.25. The product is exact in
    // binary.
    QCOMPARE(fontSizeForIndex(4) * 0.0625, 1.25);
    QCOMPARE(paragraphSpacing(1.5), 0.5);
    QCOMPARE(middleStep(layoutSteps(true).lineHeights), 1.5);
}

// The rows show when the title counts. An English tag settles the matter even with a Chinese
// title, a missing tag leaves it to the title, and a Japanese tag with Han characters in the title
// still gives true.
void tst_ReaderPrefs::chineseRule_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("zh-Hant") << u"zh-Hant"_qs << u"Title"_qs << true;
    // The tag is compared without regard to letter case, and the region or script after "zh" does
    // not matter.
    QTest::newRow("ZH") << u"ZH"_qs << QString() << true;
    QTest::newRow("cn") << u"cn"_qs << QString() << true;
    QTest::newRow("en-GB with a Chinese title") << u"en-GB"_qs << u"红楼梦"_qs << false;
    QTest::newRow("ja with kanji") << u"ja"_qs << u"漢字"_qs << true;
    QTest::newRow("ko with Hangul") << u"ko"_qs << u"한국어"_qs << false;
    QTest::newRow("nothing at all") << QString() << QString() << false;
    // One Han character among Latin ones is enough when no language is known.
    QTest::newRow("no language, Chinese title") << QString() << u"The 红 book"_qs << true;
}

void tst_ReaderPrefs::chineseRule()
{
    QFETCH(QString, lang);
    QFETCH(QString, title);
    Book book;
    book.title = title;
    // A null lang leaves detectedLang as a new Book has it, which is how the rows without a
    // language differ from those with one.
    if (!lang.isNull())
        book.detectedLang = lang;
    QTEST(isChineseBook(book), "chinese");
}

// Compares the complete key list, so a key that bootstrap() starts or stops writing fails here. A
// store that held nothing ends with 14 keys: two PDF keys, four migration markers and four layout
// keys for each of two languages.
void tst_ReaderPrefs::freshBootstrap()
{
    auto store = freshStore();
    bootstrap(*store);
    QStringList keys = store->allKeys();
    keys.sort();
    QStringList expected
        = { pdfPageMode.name,      pdfScrollDirection.name, layoutMigratedV1.name,
            layoutMigratedV2.name, fontSizeMigratedV3.name, fontSizeMigratedV4.name };
    for (const bool zh : { true, false }) {
        for (const DefaultsKey<double> &base :
             { lineHeight, pageMargins, letterSpacing, wordSpacing })
            expected << perScript(base, zh).name;
    }
    expected.sort();
    QCOMPARE(keys, expected);
    QCOMPARE(store->real(perScript(lineHeight, true).name), 1.5);
    QCOMPARE(store->real(perScript(pageMargins, false).name), 24.0);
    // The fallback of -1 tells a stored 0 from a missing key, which a fallback of 0 would hide.
    QCOMPARE(store->real(perScript(wordSpacing, true).name, -1), 0.0);
    // The text size index is not among the stored keys, so this 4 is the key's own default.
    QCOMPARE(store->get(fontSizeIndex), 4);
}

// One older value feeds both languages but is snapped to each language's own steps, so the results
// can differ: 1.62 becomes 1.65 for Chinese and 1.6 for English.
void tst_ReaderPrefs::layoutMigrationFromOlderValues_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QVariant>("old");
    QTest::addColumn<double>("chinese");
    QTest::addColumn<double>("english");
    QTest::newRow("line height 1.62") << lineHeight.name << QVariant(1.62) << 1.65 << 1.6;
    QTest::newRow("letter spacing -0.01") << letterSpacing.name << QVariant(-0.01) << 0.0 << -0.01;
    QTest::newRow("margins as an integer")
        << pageMargins.name << QVariant(qint64(30)) << 32.0 << 32.0;
    // The text "1.8" is not parsed as a number. Both languages get the default 1.5, as if no older
    // value existed.
    QTest::newRow("text is not a number") << lineHeight.name << QVariant(u"1.8"_qs) << 1.5 << 1.5;
}

// Runs the layout migration alone, without bootstrap(), so the results cannot come from another
// startup step.
void tst_ReaderPrefs::layoutMigrationFromOlderValues()
{
    QFETCH(QString, base);
    QFETCH(QVariant, old);
    auto store = freshStore();
    store->setValue(base, old);
    migrateLayoutIfNeeded(*store);
    QTEST(store->real(perScript({ base }, true).name), "chinese");
    QTEST(store->real(perScript({ base }, false).name), "english");
    QCOMPARE(store->value(base), old); // the older key stays
}

// Migration fills in only missing per-language keys. A value that is already there stays as
// stored, even off the steps, and is snapped when the layout is resolved: the key keeps 1.44 while
// resolvedLayout() reports 1.4.
void tst_ReaderPrefs::migrationKeepsExistingPerLanguageValues()
{
    auto store = freshStore();
    store->setValue(perScript(lineHeight, false).name, 1.44);
    migrateLayoutIfNeeded(*store);
    QCOMPARE(store->real(perScript(lineHeight, false).name), 1.44);
    ReaderLayoutPreferences prefs(*store);
    QCOMPARE(prefs.resolvedLayout(false).lineHeight, 1.4);
    // Once the marker is set, nothing is converted again.
    store->remove(perScript(lineHeight, true).name);
    // The older key is present and the Chinese one is gone, which without the marker would be
    // reason enough to convert 1.8.
    store->setValue(lineHeight.name, 1.8);
    migrateLayoutIfNeeded(*store);
    QVERIFY(!store->contains(perScript(lineHeight, true).name));
}

// Three short ids are rewritten, matched exactly and with letter case. Other strings, a value of
// another type and an absent key pass through unchanged.
void tst_ReaderPrefs::fontFamilyLegacyIds_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("after");
    // This id becomes the empty value, which fontDisplayNames_data() shows as LXGW WenKai for
    // Chinese and Literata for English.
    QTest::newRow("kai") << QVariant(u"kai"_qs) << QVariant(u""_qs);
    QTest::newRow("song") << QVariant(u"song"_qs) << QVariant(notoSerifFontCSS);
    QTest::newRow("hei") << QVariant(u"hei"_qs) << QVariant(notoSansFontCSS);
    QTest::newRow("Song keeps its case") << QVariant(u"Song"_qs) << QVariant(u"Song"_qs);
    QTest::newRow("a font list") << QVariant(u"\"Lora\", serif"_qs)
                                 << QVariant(u"\"Lora\", serif"_qs);
    QTest::newRow("absent stays absent") << QVariant() << QVariant();
    QTest::newRow("not a string") << QVariant(qint64(3)) << QVariant(qint64(3));
}

void tst_ReaderPrefs::fontFamilyLegacyIds()
{
    QFETCH(QVariant, stored);
    QFETCH(QVariant, after);
    auto store = freshStore();
    store->setValue(fontFamily.name, stored);
    bootstrap(*store);
    QCOMPARE(store->value(fontFamily.name), after);
    QCOMPARE(notoSerifFontCSS.size(), 22);
}

// These two keys are not preserved as the others are: each bootstrap() overwrites them, so a value
// stored between two launches does not survive the second.
void tst_ReaderPrefs::pdfKeysRewrittenAtEveryLaunch()
{
    auto store = freshStore();
    bootstrap(*store);
    store->setValue(pdfScrollDirection.name, u"vertical"_qs);
    store->setValue(pdfPageMode.name, u"slide"_qs);
    bootstrap(*store);
    QCOMPARE(store->string(pdfScrollDirection.name), u"horizontal"_qs);
    QCOMPARE(store->string(pdfPageMode.name), u"curl"_qs);
}

// A stored index means a different size depending on the version that wrote it, so it is first
// turned into points and then into the index of a near size in the present table. Index 4 of the
// first version meant 24 points and becomes 5.
void tst_ReaderPrefs::fontSizeMigration_data()
{
    QTest::addColumn<QVariant>("index");
    QTest::addColumn<bool>("v3");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("first version 0 (17)") << QVariant(qint64(0)) << false << QVariant(qint64(2));
    QTest::newRow("first version 4 (24)") << QVariant(qint64(4)) << false << QVariant(qint64(5));
    // The v3 marker selects the later of the two older tables. There index 1 meant 20.5 points,
    // and the result 4 is the present size 20.
    QTest::newRow("previous version 1 (20.5)")
        << QVariant(qint64(1)) << true << QVariant(qint64(4));
    QTest::newRow("previous version 6 (42)") << QVariant(qint64(6)) << true << QVariant(qint64(8));
    // The index is clamped within the old table before the conversion, so 15 means that table's
    // last size, 48, and gives 9 and not the present last index, 10.
    QTest::newRow("first version 15 clamps to 48")
        << QVariant(qint64(15)) << false << QVariant(qint64(9));
    QTest::newRow("first version -2 clamps to 17")
        << QVariant(qint64(-2)) << false << QVariant(qint64(2));
    QTest::newRow("not an integer stays") << QVariant(u"big"_qs) << false << QVariant(u"big"_qs);
    QTest::newRow("absent stays absent") << QVariant() << false << QVariant();
}

// Both markers must be set afterwards even when there was nothing to convert, or an index chosen
// later would be taken for an old one and moved.
void tst_ReaderPrefs::fontSizeMigration()
{
    QFETCH(QVariant, index);
    QFETCH(bool, v3);
    QFETCH(QVariant, expected);
    auto store = freshStore();
    store->setValue(fontSizeIndex.name, index);
    if (v3)
        store->setValue(fontSizeMigratedV3.name, true);
    migrateFontSizeIfNeeded(*store);
    QCOMPARE(store->value(fontSizeIndex.name), expected);
    QVERIFY(store->boolean(fontSizeMigratedV3.name));
    QVERIFY(store->boolean(fontSizeMigratedV4.name));
    // A second run converts nothing.
    migrateFontSizeIfNeeded(*store);
    QCOMPARE(store->value(fontSizeIndex.name), expected);
}

// The line length follows from the margins and the language. Margins are snapped first: 33 becomes
// 32 and so gives the same 37 as the "en 32" row.
void tst_ReaderPrefs::resolvedLayout_data()
{
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<double>("margins");
    QTest::addColumn<double>("lineLength");
    QTest::newRow("zh 16") << true << 16.0 << 30.0;
    QTest::newRow("zh 24") << true << 24.0 << 38.0;
    QTest::newRow("zh 40") << true << 40.0 << 46.0;
    QTest::newRow("en 16") << false << 16.0 << 27.5;
    QTest::newRow("en 20") << false << 20.0 << 31.0;
    QTest::newRow("en 32") << false << 32.0 << 37.0;
    QTest::newRow("en 40") << false << 40.0 << 40.0;
    QTest::newRow("en off the steps") << false << 33.0 << 37.0;
}

void tst_ReaderPrefs::resolvedLayout()
{
    QFETCH(bool, chinese);
    QFETCH(double, margins);
    auto store = freshStore();
    ReaderLayoutPreferences prefs(*store);
    if (chinese)
        prefs.setChineseMargins(margins);
    else
        prefs.setEnglishMargins(margins);
    // Both languages get a value in every row to show that they do not mix. English words at 0.11
    // resolve to 0.12 but leave Chinese word spacing at 0, and Chinese letters at 0.06 resolve to
    // 0.07 but leave the English ones at 0.
    prefs.setEnglishWords(0.11);
    prefs.setChineseLetters(0.06);
    const auto r = prefs.resolvedLayout(chinese);
    QCOMPARE(r.pageMargins, ReaderPrefs::snapToStep(pageMarginSteps(), margins));
    QTEST(r.lineLength, "lineLength");
    QCOMPARE(r.lineHeight, 1.5);
    QCOMPARE(r.wordSpacing, chinese ? 0.0 : 0.12);
    QCOMPARE(r.letterSpacing, chinese ? 0.07 : 0.0);
}

// A stored value is looked up among the fonts of both languages, so Lora keeps its name in a
// Chinese book. Only an empty or unknown value falls back to the language's default font.
void tst_ReaderPrefs::fontDisplayNames_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("name");
    QTest::newRow("song, Chinese") << u"song"_qs << true << u"Noto Serif SC"_qs;
    QTest::newRow("song, English") << u"song"_qs << false << u"Noto Serif SC"_qs;
    QTest::newRow("hei") << u"hei"_qs << false << u"Noto Sans SC"_qs;
    QTest::newRow("kai, Chinese") << u"kai"_qs << true << u"LXGW WenKai"_qs;
    QTest::newRow("kai, English") << u"kai"_qs << false << u"Literata"_qs;
    QTest::newRow("empty, Chinese") << QString() << true << u"LXGW WenKai"_qs;
    QTest::newRow("original") << originalFontValue << false << u"Original"_qs;
    QTest::newRow("English font in a Chinese book") << u"\"Lora\", serif"_qs << true << u"Lora"_qs;
    QTest::newRow("unknown list, Chinese") << u"\"Comic\", cursive"_qs << true << u"LXGW WenKai"_qs;
    QTest::newRow("unknown list, English") << u"\"Comic\", cursive"_qs << false << u"Literata"_qs;
}

void tst_ReaderPrefs::fontDisplayNames()
{
    QFETCH(QString, value);
    QFETCH(bool, chinese);
    QTEST(fontDisplayName(value, chinese), "name");
}

// Pins the counts and the order of the catalogue, since other tests reach fonts by position, and
// checks that each download address is the base followed by the file name.
void tst_ReaderPrefs::catalogue()
{
    QCOMPARE(chineseFonts().size(), 8);
    QCOMPARE(englishFonts().size(), 14);
    QStringList ids;
    for (const ReaderFontOption &o : downloadableFonts()) {
        ids << o.id;
        QVERIFY(o.downloadURL);
        QCOMPARE(*o.downloadURL, fontDownloadBase() + *o.fileName);
    }
    QCOMPARE(
        ids,
        (QStringList { u"zhuque_fangsong"_qs, u"noto_sans"_qs, u"chill_round"_qs, u"lxgw_bright"_qs,
                       u"ma_shan_zheng"_qs, u"lora"_qs, u"source_serif"_qs, u"newsreader"_qs,
                       u"crimson_pro"_qs, u"merriweather"_qs, u"atkinson"_qs }));
    // The addresses are built by plain joining, so the base has to end with the slash.
    QVERIFY(fontDownloadBase().endsWith(u"fonts/"_qs));
    const ReaderFontOption newYork = englishFonts()[12];
    QCOMPARE(newYork.cssValue, u"\"New York\", ui-serif, serif"_qs);
    QCOMPARE(newYork.primaryFamilyName().value_or(QString()), u"New York"_qs);
    // The first English entry has no primary family name, so callers must handle an empty
    // optional.
    QVERIFY(!englishFonts()[0].primaryFamilyName());
    ReaderFontOption a = englishFonts()[2];
    ReaderFontOption b = a;
    QCOMPARE(a, b);
    // Changing one field by one byte must make two options unequal, which shows that the file size
    // takes part in the comparison.
    b.fileSize = *a.fileSize + 1;
    QVERIFY(!(a == b));
    QCOMPARE(ReaderFontOption::groupFromRaw(4), ReaderFontOption::Group::Original);
    // A raw number past the last group gives an empty optional instead of an invalid enum value.
    QVERIFY(!ReaderFontOption::groupFromRaw(5));
}

// The block is one @font-face rule per font, joined by a line break and four spaces with nothing
// before the first or after the last. Splitting at that separator therefore gives the rules
// themselves, nine of them.
void tst_ReaderPrefs::fontFaceBlock()
{
    const QString css = fontFaceCSS();
    const QStringList rules = css.split(u"\n    "_qs);
    QCOMPARE(rules.size(), 9);
    QVERIFY(!css.startsWith(u'\n') && !css.endsWith(u' '));
    QCOMPARE(
        rules.first(),
        u"@font-face{ font-family:\"Chill Round Gothic\"; font-weight:300 900; "
        "font-style:normal; font-display:swap; "
        "src:url(\"folivo-epub://readium/ChillRoundGothic-Regular.ttf\") format(\"truetype\"); }"_qs);
    QVERIFY(rules.last().contains(u"\"Atkinson Hyperlegible\""_qs));
    QVERIFY(!css.contains(u"Noto Sans SC"_qs));
    QVERIFY(!css.contains(u"Zhuque"_qs));
    QVERIFY(!css.contains(u"Georgia"_qs));
    QVERIFY(!css.contains(u"Literata"_qs));
}

// The block from fontFaceCSS() must appear unchanged inside the reader's full sheet, next to the
// faces of fonts such as LXGW WenKai Bold that it does not list itself.
void tst_ReaderPrefs::runtimeSheetCarriesTheFontFaces()
{
    const QString &css = EpubReaderBuilder::runtimeCSS();
    QVERIFY(css.contains(fontFaceCSS()));
    QVERIFY(css.contains(u"font-family:\"LXGW WenKai\"; font-weight:700;"_qs));
    QVERIFY(css.contains(u"LXGWWenKai-Bold.ttf"_qs));
    QVERIFY(css.indexOf(u"EBGaramond.ttf"_qs) < css.indexOf(fontFaceCSS()));
    QVERIFY(css.contains(u"max-height: calc(100vh - 36px - var(--folivo-pad-bottom, 44px))"_qs));
    // Comparing addresses shows that repeated calls return the same string object, so the
    // reference taken above stays usable after another call.
    QCOMPARE(&EpubReaderBuilder::runtimeCSS(), &css);
}

// No window or font database is used here, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(tst_ReaderPrefs)
#include "tst_ReaderPrefs.moc"
