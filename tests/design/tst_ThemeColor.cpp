/*
 * Pins down how colour text becomes a colour and how a ThemeColor picks its value for an
 * appearance. Text goes through ThemeColor::hex(), which answers bad input with a colour and not
 * an error. Dynamic colours choose by dark or light alone, whereas adaptive ones also look at
 * contrast and carry an opacity for each entry. In the appearances written as two flags, the first
 * is dark and the second is increased contrast.
 */
#include "design/ThemeColor.h"

#include "TestHome.h"

#include <QtTest>

using namespace folivo;

// Hex parsing, dynamic and adaptive colours.
class TestThemeColor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void hexParse_data();
    void hexParse();
    void dynamicResolves();
    void adaptiveFollowsContrast();
    void adaptiveParsesAtResolution();
    void opacityMultiplies();

private:
    TestHome m_home;
};

void TestThemeColor::hexParse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("expected");
    const QColor white(255, 255, 255, 255);
    const QColor black(0, 0, 0, 255);
    QTest::newRow("short #FFF") << "#FFF" << white;
    QTest::newRow("six digits without #") << "FFFFFF" << white;
    QTest::newRow("lower case with blanks around") << "  #ffffff \n" << white;
    QTest::newRow("eight digits read as AARRGGBB") << "#80FF0000" << QColor(255, 0, 0, 128);
    QTest::newRow("five digits give black") << "#12345" << black;
    QTest::newRow("empty text gives black") << "" << black;
    // Nothing readable counts as 0, and the six-digit form is opaque, so this is solid black. The
    // eight-digit form below takes its alpha from the text and ends up transparent.
    QTest::newRow("non-hex six characters give black") << "#GGGGGG" << black;
    // Read as AARRGGBB the value is 0x0033E27A, so the top byte, the alpha, is 0.
    QTest::newRow("0x prefix makes eight characters, alpha 0")
        << "0x33E27A" << QColor(0x33, 0xE2, 0x7A, 0);
    QTest::newRow("unreadable eight characters give transparent black")
        << "#ZZZZZZZZ" << QColor(0, 0, 0, 0);
    // Each digit d becomes d * 17: 1 gives 0x11, A gives 10 * 17 = 170 = 0xAA, 3 gives 0x33.
    QTest::newRow("three digits times 17") << "#1A3" << QColor(0x11, 0xAA, 0x33);
    // The scan reads 0x12 and stops at G. That number is taken as the whole value, so it lands in
    // the lowest byte, which is blue.
    QTest::newRow("inner non-hex stops the scan") << "#12G456" << QColor(0, 0, 0x12);
    QTest::newRow("punctuation trimmed both ends") << "(#33E27A);" << QColor(0x33, 0xE2, 0x7A);
    // Blanks are trimmed only at the ends, so seven characters remain, which is not a length the
    // parser reads.
    QTest::newRow("inner blank is kept, wrong length") << "#33E 27A" << black;
}

void TestThemeColor::hexParse()
{
    QFETCH(QString, text);
    QFETCH(QColor, expected);
    const QColor c = ThemeColor::hex(text);
    // Compares packed 8-bit values. The second check sends the same text through a ThemeColor,
    // which must agree.
    QCOMPARE(c.rgba(), expected.rgba());
    QCOMPARE(ThemeColor::fromHex(text).resolve(Appearance::darkScheme()).rgba(), expected.rgba());
}

void TestThemeColor::dynamicResolves()
{
    // The dark value comes first, then the light one.
    const ThemeColor c = ThemeColor::dynamic(u"#000000", u"#FFFFFF");
    QCOMPARE(c.kind(), ThemeColor::Kind::Dynamic);
    QCOMPARE(c.resolve({ true, false }), QColor(Qt::black));
    QCOMPARE(c.resolve({ false, false }), QColor(Qt::white));
    // Contrast does not change a dynamic colour.
    QCOMPARE(c.resolve({ true, true }), QColor(Qt::black));
    // A default-constructed appearance (no dark match) gives the light value.
    QCOMPARE(c.resolve(Appearance()), QColor(Qt::white));
}

void TestThemeColor::adaptiveFollowsContrast()
{
    // The entries are dark, dark with more contrast, light, light with more contrast. The last may
    // be left out.
    const ThemeColor c = ThemeColor::adaptive({ QStringLiteral("#F2F2F2"), 0.4 },
                                              ThemeColor::Entry { QStringLiteral("#F2F2F2"), 0.62 },
                                              { QStringLiteral("#6E6E73"), 1.0 }, std::nullopt);
    // 0.4 * 255 = 102, and with more contrast 0.62 * 255 = 158.1, rounded to 158.
    QCOMPARE(c.resolve({ true, false }).alpha(), qRound(0.4 * 255));
    QCOMPARE(c.resolve({ true, true }).alpha(), qRound(0.62 * 255));
    QCOMPARE(c.resolve({ true, true }).rgb(), QColor(0xF2, 0xF2, 0xF2).rgb());
    // No light more-contrast entry: the light entry stays.
    QCOMPARE(c.resolve({ false, true }), QColor(0x6E, 0x6E, 0x73));
    QCOMPARE(c.resolve({ false, false }), QColor(0x6E, 0x6E, 0x73));
}

void TestThemeColor::adaptiveParsesAtResolution()
{
    // The entry's opacity replaces even an eight-digit alpha.
    const ThemeColor c = ThemeColor::adaptive({ QStringLiteral("#00FF0000"), 0.5 }, std::nullopt,
                                              { QStringLiteral("nonsense"), 0.25 }, std::nullopt);
    // The text says alpha 0, but the entry's 0.5 takes its place: 127.5 rounds to 128.
    QCOMPARE(c.resolve({ true, false }).rgba(), QColor(255, 0, 0, 128).rgba());
    // Unreadable text still resolves to black, and the entry's 0.25 gives 63.75, rounded to 64.
    QCOMPARE(c.resolve({ false, false }).rgba(), QColor(0, 0, 0, 64).rgba());
}

void TestThemeColor::opacityMultiplies()
{
    const ThemeColor base = ThemeColor::dynamic(u"#80FFFFFF", u"#000000");
    // withOpacity() scales the alpha already there, 128 * 0.5 = 64, where an adaptive entry
    // replaces it.
    QCOMPARE(base.withOpacity(0.5).resolve({ true, false }).alpha(), 64);
    // Repeated calls multiply: 255 * 0.5 * 0.5 = 63.75, rounded to 64.
    QCOMPARE(base.withOpacity(0.5).withOpacity(0.5).resolve({ false, false }).alpha(), 64);
    QCOMPARE(ThemeColor().resolve({ false, false }).alpha(), 0);
}

QTEST_GUILESS_MAIN(TestThemeColor)
#include "tst_ThemeColor.moc"
