/*
 * Checks the design tokens against literal values: colours for each appearance, accents that
 * depend on the current skin, metrics, animation curves, reading themes and glass sets. Token
 * functions hand back a colour object, and resolve() turns it into a concrete QColor for a pair of
 * flags, dark first and increased contrast second. Data-driven slots take their rows from the
 * matching _data slot. The skin test changes the one ThemeManager that initTestCase() builds for
 * the whole run, so it puts the starting skin back before it returns.
 */
#include "design/GlassTokens.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/ThemeReading.h"
#include "platform/Defaults.h"

#include "TestHome.h"

#include <QtTest>

using namespace folivo;

// The token tables, the skin-bound tokens, reading themes and glass sets.
class TestThemeTokens : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void fixedDynamicTokens_data();
    void fixedDynamicTokens();
    void adaptiveTokens_data();
    void adaptiveTokens();
    void familiesAndSemanticTokens();
    void skinBoundTokensFollowTheSkin();
    void metrics();
    void animations();
    void readingThemes_data();
    void readingThemes();
    void readingThemeIds();
    void glassSets();

private:
    // Declaration order matters here. Members are destroyed in reverse, so the manager goes before
    // the Defaults it was built from, and those go before the object that supplied the path.
    TestHome m_home;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<ThemeManager> m_manager;
};

void TestThemeTokens::initTestCase()
{
    // The store has to exist first, because the manager's constructor takes it by reference. QTest
    // calls this slot once, so the test slots share one manager and would see each other's skin
    // changes.
    m_defaults = std::make_unique<Defaults>(m_home.path() + QStringLiteral("/tokens.json"));
    m_manager = std::make_unique<ThemeManager>(*m_defaults);
}

void TestThemeTokens::cleanupTestCase() { }

using TokenFn = const ThemeColor &(*)();
// Lets a QTest column hold the function pointer and QFETCH read it back.
Q_DECLARE_METATYPE(TokenFn)

void TestThemeTokens::fixedDynamicTokens_data()
{
    // Rows carry the token function and not a colour, so the lookup happens inside the test, where
    // the identity of the returned object can be checked too.
    QTest::addColumn<TokenFn>("token");
    QTest::addColumn<QColor>("dark");
    QTest::addColumn<QColor>("light");
    // Builds an expected colour from a hex string and an opacity. For example, c("#F2F2F2", 0.62)
    // has alpha 158, since 0.62 * 255 is 158.1.
    auto c = [](const char *hex, double opacity = 1.0) {
        QColor col = ThemeColor::hex(QString::fromLatin1(hex));
        col.setAlphaF(float(opacity));
        return col;
    };
    using namespace Theme::Colors;
    QTest::newRow("textSecondary") << TokenFn(&textSecondary) << c("#F2F2F2", 0.62) << c("#5C5C61");
    QTest::newRow("textFaint") << TokenFn(&textFaint) << c("#F2F2F2", 0.18) << c("#000000", 0.07);
    QTest::newRow("surfaceCard") << TokenFn(&surfaceCard) << c("#242424") << c("#FFFFFF");
    QTest::newRow("surfaceSunken") << TokenFn(&surfaceSunken) << c("#1E1E1E") << c("#F0F0F0");
    QTest::newRow("surfaceDeep") << TokenFn(&surfaceDeep) << c("#0D0D0D") << c("#F7F7F7");
    QTest::newRow("windowBackground") << TokenFn(&windowBackground) << c("#000000") << c("#F7F7F7");
    QTest::newRow("separatorSoft") << TokenFn(&separatorSoft) << c("#3A3A3C") << c("#E3E3E7");
    QTest::newRow("borderMuted") << TokenFn(&borderMuted) << c("#48484A") << c("#C7C7CC");
    QTest::newRow("overlaySubtle")
        << TokenFn(&overlaySubtle) << c("#FFFFFF", 0.05) << c("#000000", 0.03);
    QTest::newRow("overlayStrong")
        << TokenFn(&overlayStrong) << c("#FFFFFF", 0.16) << c("#000000", 0.1);
    QTest::newRow("greenTint") << TokenFn(&greenTint) << c("#06200F") << c("#F0FDF4");
    QTest::newRow("danger") << TokenFn(&danger) << c("#FF5A4D") << c("#B23A30");
    QTest::newRow("warning is orangeAdaptive") << TokenFn(&warning) << c("#FF8A3D") << c("#B25A18");
    QTest::newRow("info") << TokenFn(&info) << c("#5AA4D6") << c("#2B6B94");
    // This row and the next expect the same value in both columns, so they fail if the token
    // starts to vary with the appearance.
    QTest::newRow("onMedia") << TokenFn(&onMedia) << c("#FFFFFF", 0.92) << c("#FFFFFF", 0.92);
    QTest::newRow("clear") << TokenFn(&clear) << QColor(0, 0, 0, 0) << QColor(0, 0, 0, 0);
}

void TestThemeTokens::fixedDynamicTokens()
{
    QFETCH(TokenFn, token);
    QFETCH(QColor, dark);
    QFETCH(QColor, light);
    // Compared as 8-bit rgba() because QColor's own equality looks at 16-bit channels, where an
    // opacity set as a fraction and one set as a byte can differ slightly.
    QCOMPARE(token().resolve({ true, false }).rgba(), dark.rgba());
    QCOMPARE(token().resolve({ false, false }).rgba(), light.rgba());
    // Stored tokens are made once.
    QCOMPARE(&token(), &token());
}

void TestThemeTokens::adaptiveTokens_data()
{
    // Four opacities per token, one for every mix of dark or light with normal or increased
    // contrast.
    QTest::addColumn<TokenFn>("token");
    QTest::addColumn<double>("dark");
    QTest::addColumn<double>("darkMore");
    QTest::addColumn<double>("light");
    QTest::addColumn<double>("lightMore");
    using namespace Theme::Colors;
    QTest::newRow("stroke") << TokenFn(&stroke) << 0.1 << 0.18 << 0.08 << 0.18;
    QTest::newRow("strokeSoft") << TokenFn(&strokeSoft) << 0.08 << 0.2 << 0.12 << 0.24;
    QTest::newRow("strokeStrong") << TokenFn(&strokeStrong) << 0.24 << 0.34 << 0.16 << 0.3;
    QTest::newRow("strokeFocus") << TokenFn(&strokeFocus) << 0.1 << 0.34 << 0.16 << 0.3;
    // The contrast columns repeat the normal ones: asking for more contrast must leave this token
    // unchanged.
    QTest::newRow("overlay has no contrast entries")
        << TokenFn(&overlay) << 0.1 << 0.1 << 0.06 << 0.06;
}

void TestThemeTokens::adaptiveTokens()
{
    QFETCH(TokenFn, token);
    QFETCH(double, dark);
    QFETCH(double, darkMore);
    QFETCH(double, light);
    QFETCH(double, lightMore);
    // Takes the flags in the order resolve() wants them. Expected opacities become bytes by
    // rounding: 0.18 * 255 = 45.9 gives 46.
    auto alpha = [&](bool d, bool more) { return token().resolve({ d, more }).alpha(); };
    QCOMPARE(alpha(true, false), qRound(dark * 255));
    QCOMPARE(alpha(true, true), qRound(darkMore * 255));
    QCOMPARE(alpha(false, false), qRound(light * 255));
    QCOMPARE(alpha(false, true), qRound(lightMore * 255));

    // textTertiary: grey at 0.4 / 0.62 in dark, #6E6E73 / #5C5C61 in light.
    const ThemeColor &tertiary = Theme::Colors::textTertiary();
    // These checks use no row data, so they run again with every row of the table. In dark, more
    // contrast raises the alpha from 102 to 158; in light, it swaps one opaque grey for a darker
    // one.
    QCOMPARE(tertiary.resolve({ true, false }).alpha(), qRound(0.4 * 255));
    QCOMPARE(tertiary.resolve({ true, true }).alpha(), qRound(0.62 * 255));
    QCOMPARE(tertiary.resolve({ false, false }), QColor(0x6E, 0x6E, 0x73));
    QCOMPARE(tertiary.resolve({ false, true }), QColor(0x5C, 0x5C, 0x61));
}

void TestThemeTokens::familiesAndSemanticTokens()
{
    using namespace Theme::Colors;
    // Holds the dark scheme. paperLightSunken() below must still give its light colour under it,
    // so that token does not turn dark with the appearance.
    const Appearance any = Appearance::darkScheme();
    QCOMPARE(green().resolve(any), QColor(0x33, 0xE2, 0x7A));
    QCOMPARE(redTint().resolve(any), QColor(0x3D, 0x1B, 0x17));
    QCOMPARE(blueTint().resolve(Appearance::light()), QColor(0xEE, 0xF6, 0xFB));
    // Aliases are compared with the token they stand for and not with a literal, so a new green
    // moves both sides together. The value of green itself is pinned above.
    QCOMPARE(brand().resolve(any), green().resolve(any));
    QCOMPARE(brandDeep().resolve(any), greenDeep().resolve(any));
    QCOMPARE(highlight().resolve(Appearance::light()), QColor(0x6E, 0x43, 0x99));
    QCOMPARE(paperDarkRaised().resolve(any), QColor(0x17, 0x1B, 0x18));
    QCOMPARE(paperLightSunken().resolve(any), QColor(0xE9, 0xEB, 0xE7));
}

void TestThemeTokens::skinBoundTokensFollowTheSkin()
{
    using namespace Theme::Colors;
    m_manager->apply(AppSkin::newleaf);
    // Kept as a value, not a reference, because it is resolved again after the skin has changed.
    // The skin applied just before makes its expected colour known.
    const ThemeColor before = accent(*m_manager);
    m_manager->apply(AppSkin::dracula);
    // A read after the change gives the Azure accent; the one read before keeps its value.
    QCOMPARE(accent(*m_manager).resolve({ true, false }), QColor(0x4C, 0x9D, 0xFF));
    QCOMPARE(accent(*m_manager).resolve({ false, false }), QColor(0x27, 0x70, 0xC9));
    QCOMPARE(before.resolve({ true, false }), QColor(0x33, 0xE2, 0x7A));
    QCOMPARE(accentMuted(*m_manager).resolve({ true, false }).alpha(), qRound(0.6 * 255));
    QCOMPARE(accentSoft(*m_manager).resolve({ true, false }), QColor(0x8C, 0xC4, 0xFF));
    QCOMPARE(accentDeep(*m_manager).resolve({ false, false }), QColor(0x1F, 0x5C, 0xAA));
    QCOMPARE(onAccent(*m_manager).resolve({ true, false }), QColor(0x04, 0x15, 0x2B));
    QCOMPARE(background(*m_manager).resolve({ false, false }), QColor(Qt::white));
    QCOMPARE(canvas(*m_manager).resolve({ true, false }), QColor(Qt::black));
    QCOMPARE(textPrimary(*m_manager).resolve({ false, false }), QColor(0x11, 0x11, 0x11));
    QCOMPARE(readInk(*m_manager).resolve({ true, false }), QColor(0xED, 0xED, 0xED));
    // Restores the skin for slots that run later on the same manager.
    m_manager->apply(AppSkin::newleaf);
}

void TestThemeTokens::metrics()
{
    // QCOMPARE treats floating-point values as equal when they differ by a tiny relative amount,
    // so these lines pin the numbers without depending on the last bit.
    QCOMPARE(Theme::CornerRadius::pill, 999.0);
    QCOMPARE(Theme::CornerRadius::card, 16.0);
    QCOMPARE(Theme::Spacing::xl, 28.0);
    QCOMPARE(Theme::Spacing::xxl, 40.0);
    QCOMPARE(Theme::FontSize::display, 34.0);
    QCOMPARE(Theme::FontSize::micro, 11.0);
    QCOMPARE(Theme::Icons::size, 13.0);
    QCOMPARE(QString::fromLatin1(Theme::Icons::clear), QStringLiteral("lucide_x-circle"));
    QCOMPARE(QString::fromLatin1(Theme::Icons::retry), QStringLiteral("lucide_rotate-cw"));
}

void TestThemeTokens::animations()
{
    QCOMPARE(Theme::Animation::quick().durationMs, 180);
    QCOMPARE(Theme::Animation::quick().easing.type(), QEasingCurve::OutCubic);
    QCOMPARE(Theme::Animation::standard().durationMs, 280);
    QCOMPARE(Theme::Animation::standard().easing.type(), QEasingCurve::InOutCubic);
    const auto spring = Theme::Animation::spring();
    QCOMPARE(Theme::Animation::springParameters().response, 0.42);
    QCOMPARE(Theme::Animation::springParameters().dampingFraction, 0.8);
    // A damping fraction of 0.8 overshoots slightly and settles at the end.
    qreal peak = 0;
    // Samples the curve at 101 points. An ideal spring with damping ratio z overshoots by exp(-pi
    // * z / sqrt(1 - z * z)); for 0.8 that is exp(-4.19), about 0.015, so the peak should be near
    // 1.015. A critically damped curve would stay at 1 and fail the lower bound, while a ratio of
    // 0.6 would reach about 1.095 and fail the upper one.
    for (int i = 0; i <= 100; ++i)
        peak = std::max(peak, spring.easing.valueForProgress(i / 100.0));
    QVERIFY(peak > 1.0 && peak < 1.05);
    // The curve must end on 1, or an animation would stop beside its target.
    QCOMPARE(spring.easing.valueForProgress(1.0), 1.0);
    QVERIFY(spring.durationMs > 400 && spring.durationMs < 800);
}

void TestThemeTokens::readingThemes_data()
{
    // The enum travels as an int and is cast back in the test. String literals fit the QString
    // columns because QTest's stream operator for const char * converts them.
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("bg");
    QTest::addColumn<QString>("ink");
    QTest::newRow("ink") << int(Theme::Reading::ThemeId::ink) << "Ink"
                         << "#000000"
                         << "#FFFFFF";
    QTest::newRow("slate") << int(Theme::Reading::ThemeId::slate) << "Graphite"
                           << "#15171A"
                           << "#E4E7EC";
    QTest::newRow("paper") << int(Theme::Reading::ThemeId::paper) << "Plain Paper"
                           << "#F4F0E7"
                           << "#2A2621";
    QTest::newRow("sand") << int(Theme::Reading::ThemeId::sand) << "Warm Sand"
                          << "#EAE0CF"
                          << "#3A3020";
    QTest::newRow("dusk") << int(Theme::Reading::ThemeId::dusk) << "Night Flight"
                          << "#161020"
                          << "#E0D4EC";
    QTest::newRow("sepia") << int(Theme::Reading::ThemeId::sepia) << "Vintage Paper"
                           << "#22190F"
                           << "#E4CFA6";
}

void TestThemeTokens::readingThemes()
{
    QFETCH(int, id);
    QFETCH(QString, label);
    QFETCH(QString, bg);
    QFETCH(QString, ink);
    const auto spec = Theme::Reading::spec(Theme::Reading::ThemeId(id));
    QCOMPARE(int(spec.id), id);
    QCOMPARE(spec.label, label);
    QCOMPARE(spec.bg, ThemeColor::hex(bg));
    QCOMPARE(spec.ink, ThemeColor::hex(ink));
    // Uses the enum value as a list index, so themes() must stay in the order of ThemeId. A theme
    // inserted at different places in the two makes this line fail.
    QCOMPARE(Theme::Reading::themes().at(id).label, label);
}

void TestThemeTokens::readingThemeIds()
{
    using namespace Theme::Reading;
    QCOMPARE(themes().size(), 6);
    QCOMPARE(rawValue(ThemeId::sepia), QStringLiteral("sepia"));
    QCOMPARE(themeIdFromRawValue(QStringLiteral("sepia")), std::optional<ThemeId>(ThemeId::sepia));
    // This is slate's label in lower case. Labels are not identifiers, so looking one up gives an
    // empty optional.
    QVERIFY(!themeIdFromRawValue(QStringLiteral("graphite")));
    QCOMPARE(allThemeIds().size(), 6);
    QCOMPARE(olive(), QColor(0x70, 0x83, 0x57));
    QCOMPARE(readingFamilies().first(), QStringLiteral("Literata"));
}

void TestThemeTokens::glassSets()
{
    const GlassTokens &regular = Theme::Glass::regular();
    QCOMPARE(regular.cornerRadius, 26.0);
    QVERIFY(!regular.tint);
    QCOMPARE(regular.rimOpacity, 0.16);
    QCOMPARE(regular.fallbackMaterial, LivoGlassThickness::thin);
    QCOMPARE(regular.shadowRadius, 15.0);
    QCOMPARE(regular.shadowY, 8.0);
    // The rim is white at the rimOpacity checked above: 0.16 * 255 = 40.8, which rounds to alpha
    // 41.
    QCOMPARE(regular.resolvedRimColor().resolve({ true, false }).rgba(),
             QColor(255, 255, 255, 41).rgba());
    QCOMPARE(regular.resolvedFallbackTint().resolve({ true, false }).rgba(),
             QColor(0, 0, 0, 46).rgba());
    const GlassTokens &solid = Theme::Glass::darkSolid();
    QVERIFY(solid.forceMaterial && solid.fixedDark);
    // Resolved for the light appearance, where the tint must still be a dark grey: 0.15 * 255 =
    // 38.25, so its channels are 38. Both dark sets have to agree on it.
    QCOMPARE(solid.tint->resolve({ false, false }), QColor::fromRgbF(0.15f, 0.15f, 0.15f));
    QCOMPARE(Theme::Glass::darkPanel().tint->resolve({ false, false }),
             solid.tint->resolve({ false, false }));
    QCOMPARE(Theme::Glass::panel().cornerRadius, regular.cornerRadius);
    QVERIFY(!Theme::Glass::panel().forceMaterial);
}

// A plain QCoreApplication is enough, because colours, easing curves and strings need no window
// system. The .moc include below is required since the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestThemeTokens)
#include "tst_ThemeTokens.moc"
