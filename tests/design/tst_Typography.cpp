/*
 * Checks that the bundled faces load, that the type tokens carry the right size, weight and first
 * family, and which faces really draw mixed Latin and Chinese text. familiesUsed() lays a string
 * out and reads the families from the glyph runs, so it sees the result of font fallback and not
 * just the requested list. Slots run in declaration order, so registration comes first in a full
 * run.
 */
#include "design/DesignFonts.h"
#include "design/Theme.h"
#include "design/ThemeReading.h"

#include "TestHome.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>

using namespace folivo;

// The bundled faces, the type tokens and the reading font's cascade.
class TestTypography : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bundledFacesRegister();
    void typeTokens_data();
    void typeTokens();
    void readingFontCascade();

private:
    static QStringList familiesUsed(const QString &text, const QFont &font);
    TestHome m_home;
};

QStringList TestTypography::familiesUsed(const QString &text, const QFont &font)
{
    // These calls must come in this order, since glyph runs exist once a line has been created. A
    // run holds glyphs of one raw font, so mixed text gives several entries and a family can
    // appear twice.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun &run : layout.glyphRuns())
        families << run.rawFont().familyName();
    return families;
}

void TestTypography::bundledFacesRegister()
{
    const QStringList families = DesignFonts::ensureRegistered();
    QVERIFY(families.contains(QStringLiteral("Literata")));
    QVERIFY(QFontDatabase::styles(QStringLiteral("Literata")).size() >= 4);
    // Safe to call again.
    DesignFonts::ensureRegistered();
}

void TestTypography::typeTokens_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<qreal>("size");
    QTest::addColumn<int>("weight");
    QTest::addColumn<bool>("serif");
    QTest::newRow("display") << Theme::Typography::display() << 34.0 << int(QFont::ExtraBold)
                             << true;
    QTest::newRow("title") << Theme::Typography::title() << 26.0 << int(QFont::Bold) << true;
    QTest::newRow("heading") << Theme::Typography::heading() << 20.0 << int(QFont::DemiBold)
                             << true;
    QTest::newRow("body") << Theme::Typography::body() << 15.0 << int(QFont::Normal) << false;
    QTest::newRow("caption") << Theme::Typography::caption() << 12.0 << int(QFont::Normal) << false;
    QTest::newRow("micro") << Theme::Typography::micro() << 11.0 << int(QFont::Bold) << false;
}

void TestTypography::typeTokens()
{
    // QFontInfo, used below, reports the size of the font really matched. A token set in points
    // would fail: 34 points at 96 dpi is about 45 pixels.
    QFETCH(QFont, font);
    QFETCH(qreal, size);
    QFETCH(int, weight);
    QFETCH(bool, serif);
    // Sizes are in device-independent pixels, as every other metric.
    QCOMPARE(QFontInfo(font).pixelSize(), qRound(size));
    QCOMPARE(int(font.weight()), weight);
    QCOMPARE(font.families().first(), serif ? QStringLiteral("Literata") : QStringLiteral("Inter"));
}

void TestTypography::readingFontCascade()
{
    const QFont font = Theme::Typography::readingFont(17);
    QCOMPARE(font.families(), Theme::Reading::readingFamilies());
    const QStringList latin = familiesUsed(QStringLiteral("Reading"), font);
    QCOMPARE(latin, QStringList { QStringLiteral("Literata") });
    // Latin in Literata and Chinese in the next face that has it.
    const QStringList mixed = familiesUsed(QStringLiteral("Reading 读书"), font);
    QVERIFY(mixed.contains(QStringLiteral("Literata")));
    // Installed faces differ between machines, so the expectation is chosen at run time. Without
    // this face the text must still split into two runs.
    const bool wenkai = QFontDatabase::families().contains(QStringLiteral("LXGW WenKai"));
    if (wenkai)
        QVERIFY2(mixed.contains(QStringLiteral("LXGW WenKai")), qPrintable(mixed.join(", ")));
    else
        QVERIFY2(mixed.size() == 2, qPrintable(mixed.join(", ")));
    // Without the Chinese face, the serif system face takes the characters.
    QFont noWenkai = font;
    QStringList cascade = Theme::Reading::readingFamilies();
    // Both names have to go, or the Lite variant could take the characters.
    cascade.removeAll(QStringLiteral("LXGW WenKai Lite"));
    cascade.removeAll(QStringLiteral("LXGW WenKai"));
    noWenkai.setFamilies(cascade);
    const QStringList fallback = familiesUsed(QStringLiteral("读书"), noWenkai);
    QVERIFY(!fallback.contains(QStringLiteral("LXGW WenKai")));
    if (QFontDatabase::families().contains(QStringLiteral("Noto Serif CJK SC")))
        QCOMPARE(fallback.first(), QStringLiteral("Noto Serif CJK SC"));
}

// The font database needs a GUI application.
QTEST_MAIN(TestTypography)
#include "tst_Typography.moc"
