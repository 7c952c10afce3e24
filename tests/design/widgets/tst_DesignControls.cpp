/*
 * Drives the design's widgets and painters with synthetic clicks and settings, then reads back
 * geometry, accessibility data and rendered pixels. Widgets are built from design(), which bundles
 * the shared theme and appearance managers; changes go in through the skin, the stored defaults or
 * desktop settings injected into SystemAppearance. init() resets skin, appearance and contrast
 * before each test, while tests that touch text scaling or the desktop colour scheme put those
 * back themselves. Transitions are switched off once at the start, so end states can be checked
 * straight away.
 */
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/SelectionPillShape.h"
#include "design/SystemAppearance.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/BooleanControlMetrics.h"
#include "design/widgets/BooleanRowLabel.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/FolivoPreferenceRow.h"
#include "design/widgets/FolivoSelectionControl.h"
#include "design/widgets/FolivoSelectionMark.h"
#include "design/widgets/FolivoSelectionRow.h"
#include "design/widgets/FolivoSwitch.h"
#include "design/widgets/GlassSurface.h"
#include "design/widgets/HoverHighlight.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/OverlayScrollerEnforcer.h"
#include "design/widgets/ProgressSpinner.h"
#include "design/widgets/SelectionPillView.h"
#include "design/widgets/StatusDot.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/VisualEffectView.h"
#include "design/widgets/WidgetAppearance.h"
#include "platform/Defaults.h"

#include "Drain.h"
#include "TestHome.h"

#include <QAccessible>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

using namespace folivo;

// Metrics, states, accessibility and drawing of the design's controls.
class TestDesignControls : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void preferenceRowOutsideCard();
    void preferenceRowInCard();
    void preferenceRowDisabledReason();
    void preferenceRowDescriptionAndReason();
    void preferenceRowLoading();
    void preferenceRowDisabledEnvironment();
    void emptyDescriptionAddsNoLine();
    void selectionControl();
    void selectionRowTogglesAnywhereAndSpeaksOnce();
    void selectionRowMarkStaysOnFirstLine_data();
    void selectionRowMarkStaysOnFirstLine();
    void selectionMarkColours();
    void controlsFollowSkinAndAppearance();

    void solidPanelFill_data();
    void solidPanelFill();
    void fallbackShadowHalfInLight();
    void cardSurfaceHairlineFollowsContrast();
    void lightShadowInvisibleInDark();

    void hoverColours_data();
    void hoverColours();
    void hoverFollowsSkinOnRedraw();
    void buttonPressFeedback_data();
    void buttonPressFeedback();
    void appearanceModifierFollowsDefaults();

    void pillShapeGeometry_data();
    void pillShapeGeometry();
    void pillViewColours();
    void statusDotKeepsItsFrame();
    void enforcerMakesOverlayScrollers();
    void enforcerOutsideScrollAreaDoesNothing();
    void visualEffectViewUpdates();

private:
    static QImage grab(QWidget *w, Appearance appearance);
    static QColor pixel(const QImage &img, QPointF at);
    // Dereferences both managers, so it can be called once initTestCase() has run. Each call makes
    // a new context around the same two objects.
    DesignContext design() const { return { *m_themes, *m_appearance }; }

    // Destruction runs from the bottom up, so the managers go before the defaults and the system
    // appearance they were built from.
    TestHome m_home;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<ThemeManager> m_themes;
    std::unique_ptr<SystemAppearance> m_system;
    std::unique_ptr<AppearanceManager> m_appearance;
};

void TestDesignControls::initTestCase()
{
    // Built in order of dependence: the theme manager takes the defaults, and the appearance
    // manager takes the defaults and the system appearance.
    m_defaults = std::make_unique<Defaults>(m_home.path() + QStringLiteral("/controls.json"));
    m_themes = std::make_unique<ThemeManager>(*m_defaults);
    m_system = std::make_unique<SystemAppearance>(false);
    m_appearance = std::make_unique<AppearanceManager>(*m_defaults, *m_system);
    // Instant transitions keep the tests free of timing.
    m_system->applySetting("org.gnome.desktop.interface", "enable-animations", false);
}

void TestDesignControls::cleanupTestCase() { }

void TestDesignControls::init()
{
    // QTest calls init() before each test function and each data row. Tests that end with another
    // skin applied, such as controlsFollowSkinAndAppearance(), rely on this line.
    m_themes->apply(AppSkin::newleaf);
    m_defaults->setValue(DesignKeys::appearance.name, QStringLiteral("light"));
    // Sent as an unsigned int, the type the desktop portal uses for this setting; 0 means no
    // preference.
    m_system->applySetting("org.freedesktop.appearance", "contrast", QVariant::fromValue(uint(0)));
}

QImage TestDesignControls::grab(QWidget *w, Appearance appearance)
{
    // Just the dark flag of the appearance is used, so a contrast flag passed to grab() has no
    // effect.
    WidgetAppearance::pin(w, appearance.dark ? ColorScheme::Dark : ColorScheme::Light);
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it is cleared first. Rendering without
    // DrawWindowBackground keeps the widget's backdrop out, so a spot that nothing paints reads as
    // alpha 0. The checks for clear backgrounds depend on both.
    img.fill(Qt::transparent);
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

QColor TestDesignControls::pixel(const QImage &img, QPointF at)
{
    // toPoint() rounds to the nearest whole pixel: (9, 0.5) reads column 9, row 1.
    return img.pixelColor(at.toPoint());
}

void TestDesignControls::preferenceRowOutsideCard()
{
    FolivoPreferenceRow row(design(), QStringLiteral("Sync reading progress"),
                            QStringLiteral("Keeps your place on every device."));
    row.resize(420, row.heightForWidth(420));
    row.show();
    QVERIFY(row.height() >= 56);
    QVERIFY(!row.inSettingsCard());
    QCOMPARE(row.label()->titleSize(), 15.0);
    QCOMPARE(row.label()->spacing(), 4.0);
    // Clicking the label toggles.
    QSignalSpy toggled(&row, &FolivoPreferenceRow::toggled);
    // x = 20 is far to the left of the switch column, which starts at 420 - 44 = 376, so this
    // click tests the label area.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(20, row.height() / 2));
    QCOMPARE(toggled.count(), 1);
    QVERIFY(row.isOn());
    // The switch sits in the 44-point column at the trailing edge.
    QVERIFY(row.switchControl()->geometry().right() == row.width() - 1);
    // At a width of 420 the column covers 376 to 419. QRect::right() is the last pixel inside the
    // rectangle, hence the - 1 in the check above.
    QVERIFY(row.switchControl()->geometry().left() >= row.width() - 44);
    QCOMPARE(row.switchControl()->accessibleName(), QStringLiteral("Sync reading progress"));
    QCOMPARE(row.switchControl()->accessibleDescription(),
             QStringLiteral("Keeps your place on every device."));
    // Text size follows the desktop outside a card.
    m_system->applySetting("org.gnome.desktop.interface", "text-scaling-factor", 1.2);
    // 15 * 1.2 = 18. The factor goes back to 1.0 afterwards because init() does not reset it.
    QCOMPARE(row.label()->titleSize(), 18.0);
    m_system->applySetting("org.gnome.desktop.interface", "text-scaling-factor", 1.0);
}

void TestDesignControls::preferenceRowInCard()
{
    FolivoPreferenceRow row(design(), QStringLiteral("Show covers"),
                            QStringLiteral("Draw book covers in the list."), true);
    row.resize(420, row.heightForWidth(420));
    row.show();
    // The label gets what is left of the row after the 44-point switch column and 16 points of
    // spacing: 360 of 420.
    const qreal labelHeight = row.label()->heightAt(420 - 16 - 44);
    // The taller of label and switch sets the height, with 24 points added in total and the sum
    // rounded up to a whole pixel.
    QCOMPARE(row.height(),
             qCeil(std::max<qreal>(labelHeight, row.switchControl()->sizeHint().height()) + 24));
    // No minimum height in a card.
    FolivoPreferenceRow plain(design(), QStringLiteral("Show covers"), std::nullopt, true);
    QVERIFY(plain.heightForWidth(420) < 56);
    QCOMPARE(row.label()->titleSize(), 13.0);
    QCOMPARE(row.label()->spacing(), 2.0);
    // If the card followed the desktop, the title would grow to 13 * 1.3 = 16.9.
    m_system->applySetting("org.gnome.desktop.interface", "text-scaling-factor", 1.3);
    QCOMPARE(row.label()->titleSize(), 13.0); // fixed in a card
    m_system->applySetting("org.gnome.desktop.interface", "text-scaling-factor", 1.0);
    // A divider of stroke colour along the bottom edge.
    const QImage img = grab(&row, Appearance::light());
    const QColor divider = pixel(img, QPointF(200, row.height() - 0.5));
    QVERIFY(divider.alpha() > 0);
    QCOMPARE(pixel(img, QPointF(200, row.height() - 2.5)).alpha(), 0);
}

void TestDesignControls::preferenceRowDisabledReason()
{
    FolivoPreferenceRow row(design(), QStringLiteral("Upload books"));
    row.setDisabledReason(QStringLiteral("Sign in to upload."));
    row.resize(420, row.heightForWidth(420));
    QVERIFY(!row.switchControl()->isEnabled());
    // A row with no description shows the reason in its place, and the switch gives the same text
    // to assistive technology.
    QCOMPARE(row.label()->description(),
             std::optional<QString>(QStringLiteral("Sign in to upload.")));
    QCOMPARE(row.switchControl()->accessibleDescription(), QStringLiteral("Sign in to upload."));
    // Disabling the switch is not enough, as the label toggles too; a click there must also be
    // ignored.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(20, row.height() / 2));
    QVERIFY(!row.isOn());
}

void TestDesignControls::preferenceRowDescriptionAndReason()
{
    FolivoPreferenceRow row(design(), QStringLiteral("Upload books"),
                            QStringLiteral("Send new books to your account."));
    row.setDisabledReason(QStringLiteral("Sign in to upload."));
    // Two texts compete here. The visible line keeps the description, while the accessible
    // description tells why the switch is off.
    QCOMPARE(row.label()->description(),
             std::optional<QString>(QStringLiteral("Send new books to your account.")));
    QCOMPARE(row.switchControl()->accessibleDescription(), QStringLiteral("Sign in to upload."));
}

void TestDesignControls::preferenceRowLoading()
{
    // The row needs a shown parent, because isVisible() is true only when the ancestors are shown
    // as well. The window also owns the row and deletes it.
    QWidget window;
    auto *row = new FolivoPreferenceRow(design(), QStringLiteral("Digest automatically"),
                                        std::nullopt, false, &window);
    row->resize(420, 56);
    window.show();
    row->setLoading(true);
    QVERIFY(row->spinner()->isVisible());
    QVERIFY(!row->switchControl()->isVisible());
    // The switch that carries the title as its accessible name is hidden while loading, so the
    // spinner has to carry it.
    QCOMPARE(row->spinner()->accessibleName(), QStringLiteral("Digest automatically"));
    // Centred in the same 44-point column.
    const QRect spin = row->spinner()->geometry();
    // Half of 44 is 22, so the centre should be at 420 - 22 = 398. Going through QRectF keeps the
    // half pixel that QRect::center() would drop, and one point of slack covers rounding.
    QVERIFY(std::abs(QRectF(spin).center().x() - (row->width() - 22.0)) <= 1.0);
    // Hiding the switch must not leave the label live: a click during loading changes nothing.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 28));
    QVERIFY(!row->isOn());
    row->setLoading(false);
    QVERIFY(row->switchControl()->isVisible());
}

void TestDesignControls::preferenceRowDisabledEnvironment()
{
    QWidget parent;
    auto *row = new FolivoPreferenceRow(design(), QStringLiteral("Anything"), std::nullopt, false,
                                        &parent);
    row->resize(420, 56);
    // Nothing is called on the row itself. Qt passes the disabled state down to child widgets, and
    // both the switch and the clickable label have to follow it.
    parent.setEnabled(false);
    QVERIFY(!row->switchControl()->isEnabled());
    QVERIFY(!row->labelToggles());
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 28));
    QVERIFY(!row->isOn());
}

void TestDesignControls::emptyDescriptionAddsNoLine()
{
    BooleanRowLabel none(design()), empty(design());
    none.setTitle(QStringLiteral("Title"));
    empty.setTitle(QStringLiteral("Title"));
    // An empty string has to count as no description. Treated as a line, it would add the spacing
    // and an empty line below the title.
    empty.setDescription(QString());
    QVERIFY(!empty.showsDescription());
    QCOMPARE(empty.heightAt(300), none.heightAt(300));
    BooleanRowLabel withText(design());
    withText.setTitle(QStringLiteral("Title"));
    withText.setDescription(QStringLiteral("More"));
    // 4 is the spacing used outside a card, so a larger difference shows that a line of text was
    // added and not just the gap.
    QVERIFY(withText.heightAt(300) > none.heightAt(300) + 4);
}

void TestDesignControls::selectionControl()
{
    FolivoSelectionControl control(design(), QStringLiteral("Select The Odyssey"));
    QCOMPARE(control.sizeHint(), QSize(28, 28));
    control.resize(control.sizeHint());
    // The interface is fetched once and read again after the click, so its value and state must
    // follow the control and not stay as they were at the time of the query.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&control);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Select The Odyssey"));
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("Not selected"));
    QVERIFY(!iface->state().checked);
    // The corner of the square takes clicks too.
    QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(1, 1));
    QVERIFY(control.isChecked());
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("Selected"));
    QVERIFY(iface->state().checked);
    QVERIFY(iface->state().selected);
}

void TestDesignControls::selectionRowTogglesAnywhereAndSpeaksOnce()
{
    FolivoSelectionRow row(design(), QStringLiteral("Keep a copy on this Mac"),
                           QStringLiteral("Uses disk space."));
    row.resize(360, row.heightForWidth(360));
    QVERIFY(row.height() >= 28);
    // One click near the bottom right corner and one near the top, at x = 200. The second has to
    // undo the first, so both must land.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() - 3, row.height() - 3));
    QVERIFY(row.isChecked());
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(200, 4));
    QVERIFY(!row.isChecked());
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&row);
    QCOMPARE(iface->role(), QAccessible::CheckBox);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Keep a copy on this Mac"));
    QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("Uses disk space."));
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("Not selected"));
    // The label draws for the row and is no element of its own.
    QVERIFY(row.label()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

void TestDesignControls::selectionRowMarkStaysOnFirstLine_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("width");
    QTest::newRow("short") << QStringLiteral("Agree") << 360;
    // Long and narrow enough to wrap, so a mark centred on the whole label would sit below the
    // first line and fail.
    QTest::newRow("long, wrapping")
        << QStringLiteral("I understand that the cloud keeps a processed copy of this book and "
                          "that it is deleted after thirty days")
        << 220;
}

void TestDesignControls::selectionRowMarkStaysOnFirstLine()
{
    QFETCH(QString, title);
    QFETCH(int, width);
    FolivoSelectionRow row(design(), title);
    row.resize(width, row.heightForWidth(width));
    row.show();
    const QRectF mark = row.markRect();
    const qreal baseline = row.label()->y() + row.label()->firstBaseline();
    // The mark reaches below the text baseline by 0.22 of the title size, which would be 3.3 for a
    // title of 15. The guide is that height inside the mark, and it has to meet the first baseline
    // within one pixel.
    const qreal guide = mark.bottom() - 0.22 * row.label()->titleSize();
    QVERIFY2(std::abs(guide - baseline) <= 1.0,
             qPrintable(QStringLiteral("guide %1 baseline %2").arg(guide).arg(baseline)));
    // The mark's centre lies within the first line's band.
    QVERIFY(mark.center().y() < row.label()->y() + row.label()->fontMetrics().height() + 2);
}

void TestDesignControls::selectionMarkColours()
{
    FolivoSelectionMark mark(design(), true);
    mark.resize(18, 18);
    QImage img = grab(&mark, Appearance::light());
    // Sampled near the left edge of the 18-pixel mark. The colour is the light accent of the skin
    // that init() applies.
    QCOMPARE(pixel(img, QPointF(3, 9)).rgb(), QColor(0x15, 0x81, 0x41).rgb()); // accent fill
    mark.setSelected(false);
    img = grab(&mark, Appearance::darkScheme());
    QCOMPARE(pixel(img, QPointF(9, 9)).rgb(), QColor(Qt::black).rgb()); // the skin's background
    QVERIFY(pixel(img, QPointF(9, 0.5)).alpha() > 0); // the outline
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&mark);
    // The mark is silent because the control or row around it does the speaking; a name here would
    // be announced twice.
    QVERIFY(iface->text(QAccessible::Name).isEmpty());
}

void TestDesignControls::controlsFollowSkinAndAppearance()
{
    FolivoSelectionMark mark(design(), true);
    mark.resize(18, 18);
    // The mark already exists when the skin changes, so it must not keep the accent it was built
    // with.
    m_themes->apply(AppSkin::dracula);
    QCOMPARE(pixel(grab(&mark, Appearance::darkScheme()), QPointF(3, 9)).rgb(),
             QColor(0x4C, 0x9D, 0xFF).rgb());
    FolivoSwitch sw(design(), QStringLiteral("On"));
    sw.resize(sw.sizeHint());
    sw.setChecked(true);
    // The knob is at its end at once because animations are off. With the knob at the far side, x
    // = 8 samples the track on the left.
    QCOMPARE(sw.knobPosition(), 1.0);
    const QImage dark = grab(&sw, Appearance::darkScheme());
    QCOMPARE(pixel(dark, QPointF(8, sw.height() / 2.0)).rgb(), QColor(0x4C, 0x9D, 0xFF).rgb());
    const QImage light = grab(&sw, Appearance::light());
    QCOMPARE(pixel(light, QPointF(8, sw.height() / 2.0)).rgb(), QColor(0x27, 0x70, 0xC9).rgb());
}

void TestDesignControls::solidPanelFill_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("fixedDark");
    QTest::newRow("light") << false << false;
    QTest::newRow("dark") << true << false;
    QTest::newRow("light, fixed dark") << false << true;
}

void TestDesignControls::solidPanelFill()
{
    QFETCH(bool, dark);
    QFETCH(bool, fixedDark);
    GlassTokens tokens;
    tokens.forceMaterial = true;
    tokens.fixedDark = fixedDark;
    // Removes the rim, so the samples below see the fill and the sheen alone.
    tokens.rimWidth = 0;
    QImage img(200, 200, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    SurfacePainter::paintGlass(p, QRectF(0, 0, 200, 200), tokens, { dark, false });
    // The painter has to finish before the image is read.
    p.end();
    const QColor grey = QColor::fromRgbF(0.15f, 0.15f, 0.15f);
    const QColor mid = img.pixelColor(100, 100);
    // Without a tint the panel is grey 0.15 in both appearances; the sheen
    // (white 0.06 at the top, black 0.10 at the bottom) only where it applies.
    QVERIFY(std::abs(mid.red() - grey.red()) <= 1);
    const QColor top = img.pixelColor(100, 30), bottom = img.pixelColor(100, 180);
    // The plain light row has no sheen. The other two, dark appearance and a panel fixed to dark
    // in light appearance, must be lighter near the top and darker near the bottom.
    if (!dark && !fixedDark) {
        QVERIFY(std::abs(top.red() - grey.red()) <= 1);
        QVERIFY(std::abs(bottom.red() - grey.red()) <= 1);
    } else {
        QVERIFY(top.red() > grey.red());
        QVERIFY(bottom.red() < grey.red());
    }
}

void TestDesignControls::fallbackShadowHalfInLight()
{
    GlassTokens tokens; // defaults: shadow black 0.28, radius 15, y 8
    // The surface covers y from 50 to 200, so (150, 205) lies 5 pixels below it, where the shadow
    // alone can leave alpha. The shadow's offset of 8 pushes it towards that side.
    auto shadowAlphaBelow = [&](bool dark) {
        QImage img(300, 300, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        SurfacePainter::paintGlass(p, QRectF(50, 50, 200, 150), tokens, { dark, false });
        p.end();
        return img.pixelColor(150, 205).alpha(); // just below the surface
    };
    const int light = shadowAlphaBelow(false), dark = shadowAlphaBelow(true);
    QVERIFY(dark > 0);
    // Twice the light alpha should equal the dark one. Halving and rounding to whole bytes loses a
    // little, hence the tolerance of 3.
    QVERIFY(std::abs(light * 2 - dark) <= 3);
}

void TestDesignControls::cardSurfaceHairlineFollowsContrast()
{
    // Painted on opaque white, so a translucent hairline shows up as a darker shade. The sample is
    // on the top edge of the card, and more contrast must lower its red value.
    auto edge = [](bool contrast) {
        QImage img(100, 100, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        SurfacePainter::paintCardSurface(p, QRectF(10, 10, 80, 80), 0, { false, contrast });
        p.end();
        return img.pixelColor(50, 10);
    };
    QVERIFY(edge(true).red() < edge(false).red());
    // In dark appearance there is no border.
    QImage img(100, 100, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    SurfacePainter::paintCardSurface(p, QRectF(10, 10, 80, 80), 0, Appearance::darkScheme());
    p.end();
    QCOMPARE(img.pixelColor(50, 10).rgb(), QColor(0x1C, 0x1C, 0x1E).rgb());
}

void TestDesignControls::lightShadowInvisibleInDark()
{
    QCOMPARE(SurfacePainter::lightShadowColor(0.08, Appearance::darkScheme()).alpha(), 0);
    // 0.08 * 255 = 20.4 gives alpha 20. The dialog shadow checked below behaves the other way
    // round: it stays in dark appearance and gets stronger.
    QCOMPARE(SurfacePainter::lightShadowColor(0.08, Appearance::light()).alpha(), 20);
    QCOMPARE(SurfacePainter::dialogShadowColor(Appearance::light()).alpha(), 46);
    QCOMPARE(SurfacePainter::dialogShadowColor(Appearance::darkScheme()).alpha(), 115);
}

void TestDesignControls::hoverColours_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<QColor>("expected");
    // Expected colours are written out by hand for the light appearance of the skin that init()
    // applies: an ink of 0x11 in each channel and the green accent.
    auto ink = [](double a) {
        QColor c(0x11, 0x11, 0x11);
        c.setAlphaF(float(a));
        return c;
    };
    QColor accent(0x15, 0x81, 0x41);
    accent.setAlphaF(0.12f);
    QTest::newRow("row at rest is clear")
        << int(HoverHighlight::Style::row) << false << QColor(0, 0, 0, 0);
    QTest::newRow("row hovered") << int(HoverHighlight::Style::row) << true << ink(0.08);
    QTest::newRow("normal at rest") << int(HoverHighlight::Style::normal) << false << ink(0.04);
    QTest::newRow("normal hovered") << int(HoverHighlight::Style::normal) << true << ink(0.08);
    QTest::newRow("accent hovered") << int(HoverHighlight::Style::accent) << true << accent;
    QTest::newRow("accent at rest is clear")
        << int(HoverHighlight::Style::accent) << false << QColor(0, 0, 0, 0);
}

void TestDesignControls::hoverColours()
{
    QFETCH(int, style);
    QFETCH(bool, hovered);
    QFETCH(QColor, expected);
    const QColor c = HoverHighlight::color(m_themes->spec(), HoverHighlight::Style(style), hovered,
                                           Appearance::light());
    QCOMPARE(c.alpha(), expected.alpha());
    // A fully clear colour can carry any rgb value, so the channels are compared when there is
    // something to see.
    if (expected.alpha() > 0)
        QCOMPARE(c.rgb(), expected.rgb());
}

void TestDesignControls::hoverFollowsSkinOnRedraw()
{
    QWidget w;
    w.resize(40, 20);
    HoverHighlight *h = HoverHighlight::attach(design(), &w, HoverHighlight::Style::accent);
    QCOMPARE(grab(&w, Appearance::light()).pixelColor(20, 10).alpha(), 0);
    h->setHovered(true);
    QColor before = grab(&w, Appearance::light()).pixelColor(20, 10);
    QVERIFY(before.alpha() > 0);
    // No call on the highlight follows the skin change, so the next paint has to pick up the new
    // accent. The opacity belongs to the style and not to the skin, so alpha must stay as it was.
    m_themes->apply(AppSkin::mocha);
    QColor after = grab(&w, Appearance::light()).pixelColor(20, 10);
    QVERIFY(after.rgb() != before.rgb());
    QCOMPARE(after.alpha(), before.alpha());
    // Leaving clears it.
    QEvent leave(QEvent::Leave);
    // The event goes to the host widget and not to the highlight, which must therefore react to
    // what its host receives.
    QApplication::sendEvent(&w, &leave);
    QVERIFY(!h->isHovered());
}

void TestDesignControls::buttonPressFeedback_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<qreal>("opacity");
    // Scale and opacity while the button is held down. The row style keeps both at 1.0 and shows
    // the press through its background instead.
    QTest::newRow("normal") << int(LivoButton::Style::normal) << 0.98 << 0.92;
    QTest::newRow("row") << int(LivoButton::Style::row) << 1.0 << 1.0;
    QTest::newRow("icon") << int(LivoButton::Style::icon) << 1.0 << 0.6;
}

void TestDesignControls::buttonPressFeedback()
{
    QFETCH(int, style);
    QFETCH(qreal, scale);
    QFETCH(qreal, opacity);
    LivoButton button(design(), LivoButton::Style(style));
    button.resize(80, 30);
    QCOMPARE(button.pressScale(), 1.0);
    QCOMPARE(button.pressOpacity(), 1.0);
    // Sets the pressed state without a mouse. With animations off, scale and opacity reach their
    // targets at once and can be read on the next lines.
    button.setDown(true);
    QCOMPARE(button.pressScale(), scale);
    QCOMPARE(button.pressOpacity(), opacity);
    // Only a pressed row button shows the sunken background.
    const QColor bg = grab(&button, Appearance::darkScheme()).pixelColor(40, 15);
    // The button has no text, so its centre shows the background alone. The two expected greys are
    // the dark and light values that tst_ThemeTokens.cpp pins for surfaceSunken.
    if (LivoButton::Style(style) == LivoButton::Style::row)
        QCOMPARE(bg.rgb(), QColor(0x1E, 0x1E, 0x1E).rgb());
    else
        QCOMPARE(bg.alpha(), 0);
    if (LivoButton::Style(style) == LivoButton::Style::row)
        QCOMPARE(grab(&button, Appearance::light()).pixelColor(40, 15).rgb(),
                 QColor(0xF0, 0xF0, 0xF0).rgb());
}

void TestDesignControls::appearanceModifierFollowsDefaults()
{
    QWidget window;
    FolivoAppearanceModifier::apply(design(), &window);
    // White because init() has stored the light appearance.
    QCOMPARE(window.palette().color(QPalette::Window), QColor(Qt::white));
    m_defaults->setValue(DesignKeys::appearance.name, QStringLiteral("dark"));
    // Polls while the event loop runs, since a change in the defaults need not reach the palette
    // before setValue() returns.
    QTRY_COMPARE(window.palette().color(QPalette::Window), QColor(Qt::black));
    QCOMPARE(window.palette().color(QPalette::WindowText), QColor(0xF2, 0xF2, 0xF2));
    // Any other value behaves like "system": the desktop's scheme decides.
    m_system->applySetting("org.freedesktop.appearance", "color-scheme",
                           QVariant::fromValue(uint(2)));
    // The match is exact, so the capital letter and the trailing space make this an unknown value.
    // The desktop was set to 2, prefer light, beforehand, so the window must turn from black to
    // white here; the later value 1 means prefer dark.
    m_defaults->setValue(DesignKeys::appearance.name, QStringLiteral("Dark "));
    QTRY_COMPARE(window.palette().color(QPalette::Window), QColor(Qt::white));
    m_system->applySetting("org.freedesktop.appearance", "color-scheme",
                           QVariant::fromValue(uint(1)));
    QTRY_COMPARE(window.palette().color(QPalette::Window), QColor(Qt::black));
    // A skin change reaches the palette as well.
    m_themes->apply(AppSkin::gruvbox);
    // A plain comparison without waiting, so the new skin must have reached the palette by the
    // time apply() returns.
    QCOMPARE(window.palette().color(QPalette::Highlight), QColor(0xFB, 0xB5, 0x34));
    // Back to 0, no preference, because init() leaves this setting alone.
    m_system->applySetting("org.freedesktop.appearance", "color-scheme",
                           QVariant::fromValue(uint(0)));
}

void TestDesignControls::pillShapeGeometry_data()
{
    QTest::addColumn<bool>("atBottom");
    QTest::newRow("arrow at the bottom") << true;
    QTest::newRow("arrow at the top") << false;
}

void TestDesignControls::pillShapeGeometry()
{
    QFETCH(bool, atBottom);
    const QRectF rect(10, 20, 100, 30);
    const QPainterPath path = SelectionPillShape { atBottom }.path(rect);
    const QRectF bounds = path.boundingRect();
    // The tip lies 4 points outside the frame; the other edge is the frame's.
    if (atBottom) {
        // The frame ends at y = 50, so the tip is at 54.
        QCOMPARE(bounds.bottom(), rect.bottom() + 4);
        QCOMPARE(bounds.top(), rect.top());
        QVERIFY(path.contains(QPointF(rect.center().x(), rect.bottom() + 2)));
        // On the centre line, x = 60, the arrow still covers y = 52. At (65, 51) the point is
        // already outside its slanted side.
        QVERIFY(!path.contains(QPointF(rect.center().x() + 5, rect.bottom() + 1)));
    } else {
        QCOMPARE(bounds.top(), rect.top() - 4);
        QCOMPARE(bounds.bottom(), rect.bottom());
        QVERIFY(path.contains(QPointF(rect.center().x(), rect.top() - 2)));
    }
    QCOMPARE(bounds.left(), rect.left());
    QCOMPARE(bounds.right(), rect.right());
    // Ends of radius 15: the corner is cut, the end's middle is inside.
    QVERIFY(!path.contains(QPointF(rect.left() + 1, rect.top() + 1)));
    QVERIFY(path.contains(QPointF(rect.left() + 1, rect.center().y())));
    // The point at 45 degrees on the end's arc, moved one pixel inwards on both axes: about (15.4,
    // 25.4). It is 13.6 from the arc's centre (25, 35), so within the radius of 15, while the
    // corner point (11, 21) checked above is 19.8 away.
    QVERIFY(path.contains(QPointF(rect.left() + 15 - 15 * std::cos(M_PI / 4) + 1,
                                  rect.center().y() - 15 * std::sin(M_PI / 4) + 1)));
}

void TestDesignControls::pillViewColours()
{
    // Declared before the pill, so the counter outlives the callback that holds a reference to it.
    int pressed = 0;
    SelectionPillView pill(
        design(), [&pressed] { ++pressed; }, true);
    pill.resize(pill.sizeHint());
    QCOMPARE(pill.button()->text(), QStringLiteral("Discuss"));
    // The same distance of 4 that pillShapeGeometry() expects of the drawn path.
    QCOMPARE(pill.arrowTip().y(), pill.pillRect().bottom() + 4);
    // The body stays dark in light appearance.
    const QImage light = grab(&pill, Appearance::light());
    // Taken 6 points in from the left end at mid-height, away from the middle, where the sample
    // could hit the button's text.
    const QColor body = light.pixelColor(
        QPoint(qRound(pill.pillRect().left() + 6), qRound(pill.pillRect().center().y())));
    QVERIFY(body.lightness() < 60);
    QTest::mouseClick(pill.button(), Qt::LeftButton);
    QCOMPARE(pressed, 1);
    pill.setArrowAtBottom(false);
    // The tip must follow the flag on the existing view, moving from below the pill to above it.
    QCOMPARE(pill.arrowTip().y(), pill.pillRect().top() - 4);
}

void TestDesignControls::statusDotKeepsItsFrame()
{
    StatusDot dot(DiscussStatus::streaming);
    QCOMPARE(dot.size(), QSize(8, 8));
    QCOMPARE(dot.accessibleName(), QStringLiteral("Answering\u2026"));
    dot.setStatus(DiscussStatus::idle);
    // Idle keeps the 8 by 8 frame, so neighbours in a layout do not shift when the status changes.
    // The empty name leaves nothing to announce.
    QCOMPARE(dot.size(), QSize(8, 8));
    QVERIFY(dot.accessibleName().isEmpty());
}

void TestDesignControls::enforcerMakesOverlayScrollers()
{
    QScrollArea area;
    // Created without a parent. Adding the enforcer to the layout makes it a child of this widget,
    // and setWidget() gives the widget to the area, which then deletes both.
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    auto *enforcer = new OverlayScrollerEnforcer;
    layout->addWidget(enforcer);
    // Far taller than the area's 200, so there is something to scroll.
    content->setMinimumHeight(2000);
    area.setWidget(content);
    // Starts from a different policy, so the ScrollBarAsNeeded seen below must be the enforcer's
    // work.
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area.resize(200, 200);
    area.show();
    QTRY_VERIFY(OverlayScrollerEnforcer::hasOverlayScrollers(&area));
    QCOMPARE(area.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QVERIFY(enforcer->isObserving());
    // A style imposed later (the counterpart of a changed preference) is undone.
    const int before = enforcer->applicationCount();
    area.verticalScrollBar()->setStyle(QApplication::style());
    QTRY_VERIFY(enforcer->applicationCount() > before);
    QTRY_VERIFY(OverlayScrollerEnforcer::hasOverlayScrollers(&area));
    // Moving the view out of its window and back registers no further observer.
    QWidget other;
    enforcer->setParent(&other);
    enforcer->setParent(content);
    // Changing the parent took the enforcer out of the layout, so it is added again. It must not
    // stay in the other widget, which is destroyed before the area and would delete it.
    layout->addWidget(enforcer);
    QVERIFY(enforcer->isObserving());
}

void TestDesignControls::enforcerOutsideScrollAreaDoesNothing()
{
    QWidget plain;
    auto *enforcer = new OverlayScrollerEnforcer(&plain);
    plain.show();
    // Checking that nothing happened means little while events are pending, so the drain has to
    // report success before the count is read.
    QVERIFY(Drain::windowSystem());
    QVERIFY(!enforcer->enclosingScrollArea());
    QCOMPARE(enforcer->applicationCount(), 0);
}

void TestDesignControls::visualEffectViewUpdates()
{
    VisualEffectView view(design(), VisualEffectView::Material::sidebar,
                          VisualEffectView::BlendingMode::behindWindow);
    QCOMPARE(view.state(), VisualEffectView::State::active);
    const QColor sidebar = view.materialColor();
    // This overload changes material and blending mode in place. The state is not passed and must
    // stay active.
    view.update(VisualEffectView::Material::hudWindow,
                VisualEffectView::BlendingMode::withinWindow);
    QCOMPARE(view.material(), VisualEffectView::Material::hudWindow);
    QCOMPARE(view.blendingMode(), VisualEffectView::BlendingMode::withinWindow);
    QCOMPARE(view.state(), VisualEffectView::State::active);
    QVERIFY(view.materialColor() != sidebar);
    // The material must be dark although init() has selected the light appearance.
    QVERIFY(view.materialColor().lightness() < 50);
}

// Widgets need a full application object, which this macro creates before the slots run.
QTEST_MAIN(TestDesignControls)
#include "tst_DesignControls.moc"
