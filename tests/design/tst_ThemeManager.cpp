/*
 * Checks the chosen skin and the light or dark choice against the stored defaults they come from.
 * ThemeManager reads its skin when it is constructed and writes changes back, so the tests store
 * values first, build the manager second and then look at both the manager and the defaults.
 * AppearanceManager combines the stored choice with the desktop settings fed into SystemAppearance
 * and is expected to follow later changes of either. The tables in between fix the colours, names
 * and raw values of the skins. Each test or data row works on a defaults file of its own.
 */
#include "design/AppAppearance.h"
#include "design/AppSkin.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/SystemAppearance.h"
#include "design/ThemeManager.h"
#include "design/ThemeSpec.h"
#include "platform/Defaults.h"

#include "TestHome.h"

#include <QSignalSpy>
#include <QtTest>

using namespace folivo;

// Skins, their persistence and fallbacks, and the appearance choice.
class TestThemeManager : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstStartWritesNewLeaf();
    void storedSkinIsRestored();
    void unknownStoredSkinFallsBack_data();
    void unknownStoredSkinFallsBack();
    void applyStoresBothKeysAndPublishesOnce();
    void settingSameSkinStoresNothing();
    void preferredDarkSkin();
    void skinTables_data();
    void skinTables();
    void sharedColoursOfEverySkin();
    void swatchesAreFixed();
    void skinRawValues();
    void appearanceChoice_data();
    void appearanceChoice();
    void appearanceManagerFollowsChoiceAndSystem();

private:
    std::unique_ptr<Defaults> freshDefaults();
    TestHome m_home;
    // Goes up for the whole run, because one test object serves all tests and data rows.
    int m_files = 0;
};

std::unique_ptr<Defaults> TestThemeManager::freshDefaults()
{
    return std::make_unique<Defaults>(m_home.path()
                                      + QStringLiteral("/defaults-%1.json").arg(++m_files));
}

void TestThemeManager::firstStartWritesNewLeaf()
{
    auto defaults = freshDefaults();
    // The manager works on the defaults by reference, so they are declared first and outlive it.
    ThemeManager manager(*defaults);
    QCOMPARE(manager.currentSkin(), AppSkin::newleaf);
    // Constructing the manager is enough to store the default skin. The preferred dark skin is not
    // written until it is set.
    QCOMPARE(defaults->value("app_selected_skin").toString(), QStringLiteral("newleaf"));
    QVERIFY(!defaults->contains("theme_preferred_dark"));
}

void TestThemeManager::storedSkinIsRestored()
{
    auto defaults = freshDefaults();
    defaults->setValue("app_selected_skin", QStringLiteral("gruvbox"));
    ThemeManager manager(*defaults);
    QCOMPARE(manager.currentSkin(), AppSkin::gruvbox);
    // The raw value is what gets stored and the name is what is displayed, and the two differ:
    // "gruvbox" is called "Amber".
    QCOMPARE(manager.spec().name, QStringLiteral("Amber"));
    QCOMPARE(manager.accent().resolve(Appearance::darkScheme()), QColor(0xFB, 0xB5, 0x34));
    QCOMPARE(manager.accent().resolve(Appearance::light()), QColor(0xA1, 0x60, 0x00));
}

void TestThemeManager::unknownStoredSkinFallsBack_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("a skin name this version does not know")
        << QVariant(QStringLiteral("solarized"));
    QTest::newRow("an empty string") << QVariant(QString());
    // Raw values are matched with their case, so "Mocha" is not "mocha".
    QTest::newRow("raw value in another case") << QVariant(QStringLiteral("Mocha"));
    // A number is not taken as a position in the list of skins, where 3 would be gruvbox.
    QTest::newRow("a number") << QVariant(qint64(3));
}

void TestThemeManager::unknownStoredSkinFallsBack()
{
    QFETCH(QVariant, stored);
    auto defaults = freshDefaults();
    defaults->setValue("app_selected_skin", stored);
    ThemeManager manager(*defaults);
    QCOMPARE(manager.currentSkin(), AppSkin::newleaf);
    // The fallback is also written back, so the unknown value is gone from the defaults
    // afterwards.
    QCOMPARE(defaults->value("app_selected_skin").toString(), QStringLiteral("newleaf"));
}

void TestThemeManager::applyStoresBothKeysAndPublishesOnce()
{
    auto defaults = freshDefaults();
    ThemeManager manager(*defaults);
    // Connected after construction, so the signal count covers apply() alone.
    QSignalSpy spy(&manager, &ThemeManager::currentSkinChanged);
    manager.apply(AppSkin::mocha);
    // Two keys are stored, but listeners hear of one change.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(manager.currentSkin(), AppSkin::mocha);
    QCOMPARE(defaults->value("app_selected_skin").toString(), QStringLiteral("mocha"));
    QCOMPARE(defaults->value("theme_preferred_dark").toString(), QStringLiteral("mocha"));
    // A new manager on the same defaults starts where this one ended.
    ThemeManager again(*defaults);
    QCOMPARE(again.currentSkin(), AppSkin::mocha);
}

void TestThemeManager::settingSameSkinStoresNothing()
{
    auto defaults = freshDefaults();
    ThemeManager manager(*defaults);
    // Made after the manager, because its constructor already writes the default skin and would be
    // counted.
    QSignalSpy written(defaults.get(), &Defaults::changed);
    QSignalSpy published(&manager, &ThemeManager::currentSkinChanged);
    // New Leaf is already current after a first start, so this must neither write nor publish.
    manager.setCurrentSkin(AppSkin::newleaf);
    QCOMPARE(written.count(), 0);
    QCOMPARE(published.count(), 0);
    manager.setCurrentSkin(AppSkin::nord);
    // Exactly one write, for the selected skin. apply() would have stored the preferred one too.
    QCOMPARE(written.count(), 1);
    QCOMPARE(defaults->value("app_selected_skin").toString(), QStringLiteral("nord"));
    // setCurrentSkin alone leaves the preferred skin alone.
    QVERIFY(!defaults->contains("theme_preferred_dark"));
}

void TestThemeManager::preferredDarkSkin()
{
    auto defaults = freshDefaults();
    defaults->setValue("theme_preferred_dark", QStringLiteral("no-such-skin"));
    ThemeManager manager(*defaults);
    QCOMPARE(manager.preferredDarkSkin(), AppSkin::newleaf);
    // Reading an unknown value leaves it as it is.
    QCOMPARE(defaults->value("theme_preferred_dark").toString(), QStringLiteral("no-such-skin"));
    // Setting the preferred skin also makes it current and stores both keys.
    manager.setPreferredDarkSkin(AppSkin::dracula);
    QCOMPARE(defaults->value("theme_preferred_dark").toString(), QStringLiteral("dracula"));
    QCOMPARE(manager.currentSkin(), AppSkin::dracula);
    QCOMPARE(defaults->value("app_selected_skin").toString(), QStringLiteral("dracula"));
}

// One row for each skin, with its displayed name and nine colours. The light value of onAccent is
// not listed, since it is white for every skin.
void TestThemeManager::skinTables_data()
{
    QTest::addColumn<int>("skin");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>(
        "colours"); // accent d/l, onAccent d, soft d/l, strong d/l, deep d/l
    // In each row the light soft colour repeats the light accent, and the dark deep colour repeats
    // the dark accent. A changed accent therefore has to be changed in two places of its row.
    QTest::newRow("newleaf") << int(AppSkin::newleaf) << "New Leaf"
                             << QStringList { "#33E27A", "#158141", "#05200F", "#75EA9E", "#158141",
                                              "#1BA955", "#13793D", "#33E27A", "#0F6A35" };
    QTest::newRow("dracula") << int(AppSkin::dracula) << "Azure"
                             << QStringList { "#4C9DFF", "#2770C9", "#04152B", "#8CC4FF", "#2770C9",
                                              "#2C79D6", "#256ABE", "#4C9DFF", "#1F5CAA" };
    QTest::newRow("nord") << int(AppSkin::nord) << "Iris"
                          << QStringList { "#9D86FF", "#7458E6", "#120A2E", "#C3B2FF", "#7458E6",
                                           "#7458E6", "#6D4FE5", "#9D86FF", "#5F43CF" };
    QTest::newRow("gruvbox") << int(AppSkin::gruvbox) << "Amber"
                             << QStringList { "#FBB534", "#A16000", "#2B1A02", "#FFD37A", "#A16000",
                                              "#D18E1E", "#995C00", "#FBB534", "#844F00" };
    QTest::newRow("mocha") << int(AppSkin::mocha) << "Coral"
                           << QStringList { "#FF6F8B", "#D72348", "#2C0810", "#FFA0B4", "#D72348",
                                            "#E24E6C", "#CC2144", "#FF6F8B", "#B31A39" };
}

void TestThemeManager::skinTables()
{
    QFETCH(int, skin);
    QFETCH(QString, name);
    QFETCH(QStringList, colours);
    // The column holds the enum value as an int, which is turned back into a skin here.
    const AppSkin s = AppSkin::Value(skin);
    const ThemeSpec spec = s.spec();
    const Appearance dark = Appearance::darkScheme(), light = Appearance::light();
    auto hex = [](const QString &h) { return ThemeColor::hex(h); };
    QCOMPARE(spec.id, s);
    QCOMPARE(spec.name, name);
    QCOMPARE(s.displayName(), name);
    // The indexes follow the order given at the column: 0 and 1 accent, 2 onAccent, 3 and 4 soft,
    // 5 and 6 strong, 7 and 8 deep, dark before light in each pair.
    QCOMPARE(spec.accent.resolve(dark), hex(colours[0]));
    QCOMPARE(spec.accent.resolve(light), hex(colours[1]));
    QCOMPARE(spec.onAccent.resolve(dark), hex(colours[2]));
    QCOMPARE(spec.onAccent.resolve(light), QColor(Qt::white));
    QCOMPARE(s.accentSoft().resolve(dark), hex(colours[3]));
    QCOMPARE(s.accentSoft().resolve(light), hex(colours[4]));
    QCOMPARE(s.accentStrong().resolve(dark), hex(colours[5]));
    QCOMPARE(s.accentStrong().resolve(light), hex(colours[6]));
    QCOMPARE(s.accentDeep().resolve(dark), hex(colours[7]));
    QCOMPARE(s.accentDeep().resolve(light), hex(colours[8]));
}

void TestThemeManager::sharedColoursOfEverySkin()
{
    // Skins differ in their accents, while background, surface and text colours must be the same
    // in all of them. A skin added to allCases() is checked here without a new row.
    for (const AppSkin skin : AppSkin::allCases()) {
        const ThemeSpec spec = skin.spec();
        const Appearance dark = Appearance::darkScheme(), light = Appearance::light();
        QCOMPARE(spec.bg.resolve(dark), QColor(Qt::black));
        QCOMPARE(spec.bg.resolve(light), QColor(Qt::white));
        QCOMPARE(spec.surface.resolve(dark), QColor(0x15, 0x15, 0x15));
        QCOMPARE(spec.surface.resolve(light), QColor(0xF5, 0xF5, 0xF5));
        QCOMPARE(spec.ink.resolve(dark), QColor(0xF2, 0xF2, 0xF2));
        QCOMPARE(spec.ink.resolve(light), QColor(0x11, 0x11, 0x11));
        QCOMPARE(spec.readBg.resolve(light), QColor(Qt::white));
        QCOMPARE(spec.readInk.resolve(dark), QColor(0xED, 0xED, 0xED));
        QCOMPARE(spec.readInk.resolve(light), QColor(0x1A, 0x1A, 0x1A));
    }
}

void TestThemeManager::swatchesAreFixed()
{
    // Swatches are a list of their own and do not follow the accent: that of nord is #9D86FF in
    // the dark, while its swatches run from #2E3440 to #B48EAD.
    const QList<QColor> swatches = AppSkin(AppSkin::nord).swatches();
    QCOMPARE(swatches.size(), 5);
    QCOMPARE(swatches.first(), QColor(0x2E, 0x34, 0x40));
    QCOMPARE(swatches.last(), QColor(0xB4, 0x8E, 0xAD));
    QCOMPARE(AppSkin(AppSkin::newleaf).swatches().at(4), QColor(0x5C, 0xC8, 0xFF));
}

void TestThemeManager::skinRawValues()
{
    QStringList raws;
    for (const AppSkin s : AppSkin::allCases())
        raws << s.rawValue();
    // These strings are what the defaults hold. Renaming one would make a stored choice unknown,
    // and the next start would fall back to New Leaf. The order of allCases() is fixed here as
    // well.
    QCOMPARE(raws, (QStringList { "newleaf", "dracula", "nord", "gruvbox", "mocha" }));
    for (const AppSkin s : AppSkin::allCases())
        QCOMPARE(AppSkin::fromRawValue(s.rawValue()), std::optional<AppSkin>(s));
    // An unknown name gives an empty optional. The fallback to New Leaf is the manager's doing.
    QVERIFY(!AppSkin::fromRawValue(QStringLiteral("solarized")));
}

void TestThemeManager::appearanceChoice_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("expected");
    // An invalid QVariant stands for a choice that was never made.
    QTest::newRow("absent") << QVariant() << int(AppAppearance::system);
    QTest::newRow("system") << QVariant(QStringLiteral("system")) << int(AppAppearance::system);
    QTest::newRow("light") << QVariant(QStringLiteral("light")) << int(AppAppearance::light);
    QTest::newRow("dark") << QVariant(QStringLiteral("dark")) << int(AppAppearance::dark);
    QTest::newRow("unknown text behaves as system")
        << QVariant(QStringLiteral("sepia")) << int(AppAppearance::system);
    // Case matters here as it does for skins, so "Dark" does not select dark.
    QTest::newRow("other case behaves as system")
        << QVariant(QStringLiteral("Dark")) << int(AppAppearance::system);
}

void TestThemeManager::appearanceChoice()
{
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    auto defaults = freshDefaults();
    defaults->setValue(DesignKeys::appearance.name, stored);
    QCOMPARE(int(AppAppearance::Value(AppAppearance::current(*defaults))), expected);
    // Following the system means that no scheme is forced, hence the empty optional.
    QCOMPARE(AppAppearance(AppAppearance::system).colorScheme(), std::nullopt);
    QCOMPARE(AppAppearance(AppAppearance::dark).colorScheme(),
             std::optional<ColorScheme>(ColorScheme::Dark));
    QCOMPARE(AppAppearance(AppAppearance::light).label(), QStringLiteral("Light"));
    QCOMPARE(AppAppearance(AppAppearance::system).label(), QStringLiteral("Follow System"));
}

void TestThemeManager::appearanceManagerFollowsChoiceAndSystem()
{
    auto defaults = freshDefaults();
    // The desktop is simulated: each setting is handed in below through applySetting(), by
    // namespace, key and value.
    SystemAppearance system(false);
    AppearanceManager manager(*defaults, system);
    QSignalSpy changed(&manager, &AppearanceManager::changed);

    // Following the system: the portal's colour scheme decides.
    system.applySetting("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint(1)));
    // In the portal's colour scheme setting 1 asks for dark and 2 for light. The manager answers
    // directly after the call, with no turn of the event loop between.
    QVERIFY(manager.isDark());
    system.applySetting("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint(2)));
    QVERIFY(!manager.isDark());

    // A stored "dark" wins over the system, at once.
    defaults->setValue(DesignKeys::appearance.name, QStringLiteral("dark"));
    // Polls, so a change of the defaults may take a few turns to reach the manager.
    QTRY_VERIFY(manager.isDark());
    QCOMPARE(manager.choice(), AppAppearance::dark);
    // The desktop asks for light again while "dark" is stored, and the stored choice has to hold.
    system.applySetting("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint(2)));
    QVERIFY(manager.isDark());

    // Anything but light and dark follows the system again.
    defaults->setValue(DesignKeys::appearance.name, QStringLiteral("whatever"));
    // Back to the last desktop value, which was 2, so the result is light.
    QTRY_VERIFY(!manager.isDark());

    // Contrast and reduced motion are false unless the desktop says so.
    QVERIFY(!manager.current().increaseContrast);
    QVERIFY(!manager.reduceMotion());
    system.applySetting("org.freedesktop.appearance", "contrast", QVariant::fromValue(uint(1)));
    QVERIFY(manager.current().increaseContrast);
    // The sense is reversed: animations switched off in the desktop means reduced motion is on.
    system.applySetting("org.gnome.desktop.interface", "enable-animations", false);
    QVERIFY(manager.reduceMotion());
    system.applySetting("org.gnome.desktop.interface", "text-scaling-factor", 1.25);
    QCOMPARE(manager.textScale(), 1.25);
    // A lower bound only. The colour scheme, stored choice, contrast, animations and text scale
    // are all changed above, and how many signals each step sends is left open.
    QVERIFY(changed.count() >= 6);
}

// Colours and settings are only compared and never painted, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestThemeManager)
#include "tst_ThemeManager.moc"
