/*
 * Builds pages of sample controls and paints them into images without showing them, while a dialog
 * is captured from a real, shown window. The data table carries builder functions instead of
 * finished widgets, so render() can call each one once for light and once for dark and get a fresh
 * page both times. Settings, theme and appearance objects are created once in initTestCase() and
 * shared by every test; the appearance setting among them is rewritten before each capture. Images
 * are saved before their pixels are checked, so a failed colour check still leaves a picture to
 * look at.
 */
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/LivoDialogCenter.h"
#include "design/SystemAppearance.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/ThemeReading.h"
#include "design/widgets/CardSurface.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/FolivoPreferenceRow.h"
#include "design/widgets/FolivoSelectionControl.h"
#include "design/widgets/FolivoSelectionMark.h"
#include "design/widgets/FolivoSelectionRow.h"
#include "design/widgets/FolivoSwitch.h"
#include "design/widgets/GlassSurface.h"
#include "design/widgets/HoverHighlight.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"
#include "design/widgets/SelectionPillView.h"
#include "design/widgets/StatusDot.h"
#include "design/widgets/VisualEffectView.h"
#include "design/widgets/WidgetAppearance.h"
#include "platform/Defaults.h"

#include "TestHome.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QtTest>

using namespace folivo;

// Offscreen renders of every control in light and dark, written as PNG files
// under the build folder (design-renders/) for a person to look at. Each
// render is also checked for the appearance's background and for ink.
class TestDesignRenders : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test runs a slot ending in _data first, then calls the slot of the same name once for
    // each row it added.
    void render_data();
    void render();
    void dialogOverWindow_data();
    void dialogOverWindow();

private:
    // Returns the path written, or an empty string when the image could not be saved; callers test
    // for the empty string.
    QString save(const QImage &img, const QString &name);
    QImage renderWidget(QWidget *w, bool dark, const ThemeColor &background);
    // Dereferences both managers, so it can be used only once initTestCase() has created them.
    DesignContext designContext() const { return { *m_themes, *m_appearance }; }

    // Members are destroyed in reverse order, so the managers go before the Defaults and
    // SystemAppearance they were built from, and the home directory object outlasts them all. Keep
    // that order when adding a member.
    TestHome m_home;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<ThemeManager> m_themes;
    std::unique_ptr<SystemAppearance> m_system;
    std::unique_ptr<AppearanceManager> m_appearance;
    QDir m_out;
};

// Runs once before the first test. If the check at its end fails, Qt Test skips the test
// functions, so none of them has to cope with a missing output folder.
void TestDesignRenders::initTestCase()
{
    // The settings file lives under the test's own home path, and both managers below are built on
    // this one store, so a value written here is common to them.
    m_defaults = std::make_unique<Defaults>(m_home.path() + QStringLiteral("/renders.json"));
    m_themes = std::make_unique<ThemeManager>(*m_defaults);
    m_system = std::make_unique<SystemAppearance>(false);
    m_appearance = std::make_unique<AppearanceManager>(*m_defaults, *m_system);
    // Set before any widget exists. A capture taken partway through a transition would depend on
    // timing.
    m_system->applySetting("org.gnome.desktop.interface", "enable-animations", false);
    // The macro has to expand to a string literal at build time, because QStringLiteral accepts
    // nothing else.
    m_out = QDir(QStringLiteral(FOLIVO_RENDER_DIR));
    // mkpath(".") creates the folder itself together with missing parents, and also succeeds when
    // the folder is already there.
    QVERIFY(m_out.mkpath(QStringLiteral(".")));
}

void TestDesignRenders::cleanupTestCase() { }

QString TestDesignRenders::save(const QImage &img, const QString &name)
{
    const QString path = m_out.filePath(name + QStringLiteral(".png"));
    // QImage picks the format from the .png suffix, and a file left by an earlier run under the
    // same name is overwritten.
    if (!img.save(path))
        return {};
    return path;
}

// Sizes the widget to its content and paints it at double resolution. The caller keeps ownership
// and has to pin the colour scheme and set the palette beforehand; this method only stores the
// matching setting.
QImage TestDesignRenders::renderWidget(QWidget *w, bool dark, const ThemeColor &background)
{
    // The page already exists at this point, so its widgets meet the new value as a change and not
    // while being constructed.
    m_defaults->setValue(DesignKeys::appearance.name,
                         dark ? QStringLiteral("dark") : QStringLiteral("light"));
    // A widget that is never shown gets no show event to trigger styling and layout, so both are
    // forced here, before adjustSize() depends on their results.
    w->ensurePolished();
    if (w->layout())
        w->layout()->activate();
    w->adjustSize();
    // Twice as many pixels with a device pixel ratio of 2 keeps painting in logical units: a page
    // 460 wide gives an image 920 pixels wide.
    QImage img(w->size() * 2, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    // A new QImage holds undefined pixels, and the render call below leaves out the widget's own
    // background, so this fill is what appears behind the controls.
    img.fill(background.resolve({ dark, false }));
    // DrawChildren without DrawWindowBackground keeps the page from painting over the fill.
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

namespace {

// Uses the same { dark, false } appearance as the image fill and the expected colours in the
// checks. Change them together, or palette and background will stop matching.
QPalette FolivoAppearanceModifierPalette(bool dark, const ThemeManager &themes)
{
    return FolivoAppearanceModifier::palette({ dark, false }, themes);
}

using Builder = std::function<QWidget *(DesignContext design)>;

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(Theme::Typography::font(11, Theme::FontWeight::semibold));
    return l;
}

// A column of labelled samples on a page in the design's palette.
QWidget *page(const QList<QPair<QString, QWidget *>> &samples, int width = 460)
{
    // Has no parent, so whoever calls the builder owns the page. Samples are reparented to it
    // below and are deleted along with it.
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);
    for (const auto &[name, widget] : samples) {
        // An empty name leaves out the caption, which places the sample under the heading of the
        // one before it.
        if (!name.isEmpty())
            layout->addWidget(caption(name, root));
        widget->setParent(root);
        layout->addWidget(widget);
    }
    // With the width fixed, adjustSize() can only change the height. The side margins take 48, so
    // samples get 412 at the default width.
    root->setFixedWidth(width);
    return root;
}

// Takes widgets without a parent and becomes their owner, so a whole line can be passed to page()
// as one sample.
QWidget *row(const QList<QWidget *> &widgets, int spacing = 16)
{
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *w : widgets) {
        w->setParent(box);
        layout->addWidget(w);
    }
    // Takes up the spare width, so the widgets stay packed to the left instead of being spread
    // across the page.
    layout->addStretch();
    return box;
}

} // namespace

// Lets Qt Test store the builder in a data column and QFETCH read it back. The macro has to stand
// at global scope, which is why it comes after the unnamed namespace closes.
Q_DECLARE_METATYPE(Builder)

void TestDesignRenders::render_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Builder>("build");

    // The lambda only runs later, inside render(), and runs twice. It therefore takes the design
    // context as an argument and creates all its widgets anew on each call.
    QTest::newRow("settings-controls") << QStringLiteral(
        "settings-controls") << Builder([](DesignContext design) {
        auto *on = new FolivoPreferenceRow(
            design, QStringLiteral("Sync reading progress"),
            QStringLiteral("Keeps your place on every device you sign in on."));
        on->setOn(true);
        auto *disabled = new FolivoPreferenceRow(design, QStringLiteral("Upload new books"));
        disabled->setDisabledReason(QStringLiteral("Sign in to upload books to your account."));
        auto *loading = new FolivoPreferenceRow(design, QStringLiteral("Digest automatically"),
                                                QStringLiteral("Reads every imported book once."));
        loading->setLoading(true);
        auto *card = new CardSurface(design, 16);
        auto *cardLayout = new QVBoxLayout(card);
        // No vertical margins and no spacing, so the rows touch each other and the card's edges
        // and any gap seen comes from the rows themselves.
        cardLayout->setContentsMargins(14, 0, 14, 0);
        cardLayout->setSpacing(0);
        auto *c1 = new FolivoPreferenceRow(design, QStringLiteral("Show covers"),
                                           QStringLiteral("Draw covers in the list."), true);
        c1->setOn(true);
        cardLayout->addWidget(c1);
        cardLayout->addWidget(
            new FolivoPreferenceRow(design, QStringLiteral("Compact rows"), std::nullopt, true));
        auto *sel = new FolivoSelectionRow(
            design, QStringLiteral("Keep a copy on this computer"),
            QStringLiteral("The original file stays in your library folder."));
        sel->setChecked(true);
        // A deliberately long title, to show how the row copes with text that may not fit on one
        // line.
        auto *selLong
            = new FolivoSelectionRow(design,
                                     QStringLiteral("I understand that cloud processing keeps a "
                                                    "processed copy of this book for thirty days"));
        auto *swOn = new FolivoSwitch(design, QStringLiteral("On"));
        swOn->setChecked(true);
        auto *swOff = new FolivoSwitch(design, QStringLiteral("Off"));
        auto *swDisabled = new FolivoSwitch(design, QStringLiteral("Disabled"));
        // Checked as well as disabled, so the picture shows the on state of a switch that can't be
        // used.
        swDisabled->setChecked(true);
        swDisabled->setEnabled(false);
        auto *ctrlOn = new FolivoSelectionControl(design, QStringLiteral("Select"));
        ctrlOn->setChecked(true);
        return page(
            { { QStringLiteral("Preference row"), on },
              { QStringLiteral("Disabled reason"), disabled },
              { QStringLiteral("Loading"), loading },
              { QStringLiteral("In a settings card"), card },
              { QStringLiteral("Selection rows"), sel },
              { QString(), selLong },
              { QStringLiteral("Switches, selection marks and controls"),
                row({ swOn, swOff, swDisabled, new FolivoSelectionMark(design, true),
                      new FolivoSelectionMark(design, false), ctrlOn,
                      new FolivoSelectionControl(design, QStringLiteral("Unselected")) }) } });
    });

    QTest::newRow("surfaces") << QStringLiteral("surfaces") << Builder([](DesignContext design) {
        // Returns a surface without a parent, which page() adopts. The label sits in a layout with
        // zero margins, so the inset around the text is left to setPadding().
        auto makeGlass = [design](const GlassTokens &t, const QString &text, bool dialogShadow) {
            auto *g = new GlassSurface(design, t);
            if (dialogShadow)
                g->setDialogShadow(30, 14);
            g->setPadding(QMargins(20, 16, 20, 16));
            auto *l = new QVBoxLayout(g);
            l->setContentsMargins(0, 0, 0, 0);
            auto *label = new QLabel(text, g);
            label->setFont(Theme::Typography::font(13));
            // A surface that stays dark needs light text in the light render too. A colour set on
            // the label itself wins over the palette that render() later gives the page.
            if (t.fixedDark) {
                QPalette p = label->palette();
                p.setColor(QPalette::WindowText, QColor(0xF2, 0xF2, 0xF2));
                label->setPalette(p);
            }
            l->addWidget(label);
            return g;
        };
        GlassTokens dialog;
        dialog.cornerRadius = 22;
        dialog.tint = Theme::Colors::surfaceCard();
        dialog.rimOpacity = 0.12;
        dialog.forceMaterial = true;
        GlassTokens search;
        search.rimOpacity = 0;
        auto *cardSurface = new CardSurface(design, 16);
        // This surface and the material view below are empty here, so each gets an explicit height
        // instead of relying on content to give it one.
        cardSurface->setFixedHeight(60);
        auto *visual = new VisualEffectView(design, VisualEffectView::Material::hudWindow);
        visual->setFixedHeight(40);
        return page(
            { { QStringLiteral("Dialog card (solid panel, dialog shadow)"),
                makeGlass(dialog, QStringLiteral("Solid panel"), true) },
              { QStringLiteral("Regular glass (fallback drawing)"),
                makeGlass(Theme::Glass::regular(), QStringLiteral("Fallback material"), false) },
              { QStringLiteral("Search panel (no rim, dialog shadow)"),
                makeGlass(search, QStringLiteral("No rim"), true) },
              { QStringLiteral("Dark solid"),
                makeGlass(Theme::Glass::darkSolid(), QStringLiteral("Always dark"), false) },
              { QStringLiteral("Card surface"), cardSurface },
              { QStringLiteral("HUD material"), visual } });
    });

    QTest::newRow("buttons-and-pill") << QStringLiteral(
        "buttons-and-pill") << Builder([](DesignContext design) {
        // Makes one button in a chosen state. Hover and press are passed in as flags, because no
        // pointer ever reaches a page that is only painted.
        auto button = [design](LivoButton::Style style, HoverHighlight::Style hover, bool hovered,
                               bool down, const QString &text) {
            auto *b = new LivoButton(design, style);
            b->setIconSymbol(QStringLiteral("sparkles"), 14);
            b->setIconColor(Theme::Colors::accent(design.themes));
            b->setCaption(text);
            b->setPadding(QMargins(12, 7, 14, 7));
            b->setHoverStyle(hover);
            // The highlight is looked up after setHoverStyle() has run; the toolbar button below
            // follows the same order.
            if (hovered)
                HoverHighlight::of(b)->setHovered(true);
            b->setDown(down);
            return b;
        };
        auto *toolbar = new LivoButton(design, LivoButton::Style::icon);
        toolbar->setIconSymbol(QStringLiteral("lucide_search"), 17);
        toolbar->setFixedSize(40, 32);
        toolbar->setHoverStyle(HoverHighlight::Style::toolbar);
        HoverHighlight::of(toolbar)->setHovered(true);
        auto *toolbarRest = new LivoButton(design, LivoButton::Style::icon);
        toolbarRest->setIconSymbol(QStringLiteral("gearshape"), 17);
        toolbarRest->setFixedSize(40, 32);
        // Empty callbacks are enough, since nothing activates the pills during a render.
        auto *pillBottom = new SelectionPillView(
            design, [] {}, true);
        auto *pillTop = new SelectionPillView(
            design, [] {}, false);
        auto *dotBox = row(
            { new StatusDot(DiscussStatus::streaming), new QLabel(QStringLiteral("Answering…")),
              new StatusDot(DiscussStatus::idle), new QLabel(QStringLiteral("Idle")) },
            6);
        // The flags combine freely: "Pressed" is both hovered and down, like a button held under
        // the pointer, while "Row pressed" is down without hover.
        return page({ { QStringLiteral("Normal (rest, hovered, pressed)"),
                        row({ button(LivoButton::Style::normal, HoverHighlight::Style::normal,
                                     false, false, QStringLiteral("Start Digest")),
                              button(LivoButton::Style::normal, HoverHighlight::Style::normal, true,
                                     false, QStringLiteral("Hovered")),
                              button(LivoButton::Style::normal, HoverHighlight::Style::normal, true,
                                     true, QStringLiteral("Pressed")) },
                            8) },
                      { QStringLiteral("Row and accent hover"),
                        row({ button(LivoButton::Style::row, HoverHighlight::Style::row, true,
                                     false, QStringLiteral("Row hovered")),
                              button(LivoButton::Style::row, HoverHighlight::Style::row, false,
                                     true, QStringLiteral("Row pressed")),
                              button(LivoButton::Style::normal, HoverHighlight::Style::accent, true,
                                     false, QStringLiteral("Accent")) },
                            8) },
                      { QStringLiteral("Toolbar highlight"), row({ toolbar, toolbarRest }, 4) },
                      { QStringLiteral("Selection pill"), row({ pillBottom, pillTop }, 0) },
                      { QStringLiteral("Status dot"), dotBox } });
    });

    QTest::newRow("tokens-and-icons") << QStringLiteral(
        "tokens-and-icons") << Builder([](DesignContext design) {
        auto *swatches = new QWidget;
        swatches->setFixedHeight(250);
        // Skins, families and reading themes as painted tiles.
        class Tiles : public QWidget
        {
        public:
            // Keeps a reference, so the appearance manager has to outlive the tile widget. It
            // does, because the test object owns it and render() deletes each page at the end of
            // its pass.
            explicit Tiles(const AppearanceManager &appearance)
                : m_appearance(appearance)
            {
            }

        protected:
            void paintEvent(QPaintEvent *) override
            {
                QPainter p(this);
                p.setRenderHint(QPainter::Antialiasing);
                // Looked up on every paint and not in the constructor, because render() pins the
                // colour scheme only after the builder has returned.
                const Appearance a = WidgetAppearance::of(this, m_appearance);
                QFont f = Theme::Typography::font(10, Theme::FontWeight::medium);
                p.setFont(f);
                int y = 0;
                for (const AppSkin skin : AppSkin::allCases()) {
                    const ThemeSpec spec = skin.spec();
                    // Set again for each skin, since the tiles below leave the painter with no pen
                    // and the next name would not be drawn.
                    p.setPen(Theme::Colors::textSecondary().resolve(a));
                    p.drawText(QRectF(0, y, 80, 22), Qt::AlignVCenter, spec.name);
                    int x = 84;
                    // Five tiles in steps of 38 starting at 84 end at 274; the extra 8 then puts
                    // the first swatch dot at 282.
                    for (const ThemeColor &c :
                         { spec.accent, skin.accentSoft(), skin.accentStrong(), skin.accentDeep(),
                           spec.onAccent }) {
                        p.setPen(Qt::NoPen);
                        p.setBrush(c.resolve(a));
                        p.drawRoundedRect(QRectF(x, y + 2, 34, 18), 5, 5);
                        x += 38;
                    }
                    x += 8;
                    // Swatches are plain colours, not resolved against the appearance, so they
                    // look the same in the light and dark renders.
                    for (const QColor &c : skin.swatches()) {
                        p.setBrush(c);
                        p.drawEllipse(QRectF(x, y + 4, 14, 14));
                        x += 17;
                    }
                    y += 24;
                }
                y += 6;
                int x = 0;
                for (const auto &t : Theme::Reading::themes()) {
                    const QRectF r(x, y, 74, 56);
                    // Half a unit wide, which comes to one pixel in the double-size image.
                    p.setPen(QPen(Theme::Colors::stroke().resolve(a), 0.5));
                    p.setBrush(t.bg);
                    p.drawRoundedRect(r, 8, 8);
                    p.setPen(t.ink);
                    p.setFont(Theme::Typography::readingFont(13));
                    // The sample text is centred in the band from 4 to 36 of the 56 high tile, and
                    // the label in the band from 30 to 56, so the first sits above the second.
                    p.drawText(r.adjusted(0, 4, 0, -20), Qt::AlignCenter, QStringLiteral("Aa 书"));
                    p.setFont(f);
                    p.drawText(r.adjusted(0, 30, 0, 0), Qt::AlignCenter, t.label);
                    x += 80;
                }
            }

        private:
            const AppearanceManager &m_appearance;
        };
        auto *tiles = new Tiles(design.appearance);
        // The height is fixed by hand and has to cover what paintEvent() draws: 24 for each skin,
        // a gap of 6 and tiles 56 high. Five skins need 182 and fit; a sixth would need 206 and be
        // cut off, so raise this when adding skins.
        tiles->setFixedHeight(200);
        delete swatches;

        auto *icons = new QWidget;
        auto *grid = new QGridLayout(icons);
        grid->setSpacing(10);
        int i = 0;
        QStringList names = Theme::Icons::symbolMap().values();
        // Different symbols may share one icon, which should appear once. Sorting keeps each
        // icon's place independent of the map's order, so pictures from two runs can be compared.
        names.removeDuplicates();
        names.sort();
        for (const QString &name : names) {
            auto *icon = new FolivoIcon(design, name, 18, icons);
            // Fills rows of 14: icon 13 ends the first row, icon 14 starts the second, and icon 30
            // lands in row 2, column 2, counting from zero.
            grid->addWidget(icon, i / 14, i % 14);
            ++i;
        }
        auto *type = new QWidget;
        auto *typeLayout = new QVBoxLayout(type);
        typeLayout->setContentsMargins(0, 0, 0, 0);
        // The sizes in these labels are typed text, not read from the fonts, so they need updating
        // by hand when the typography changes.
        const QList<QPair<QString, QFont>> fonts
            = { { QStringLiteral("Display 34"), Theme::Typography::display() },
                { QStringLiteral("Title 26"), Theme::Typography::title() },
                { QStringLiteral("Heading 20"), Theme::Typography::heading() },
                { QStringLiteral("Body 15 — 正文"), Theme::Typography::body() },
                { QStringLiteral("Caption 12"), Theme::Typography::caption() },
                { QStringLiteral("Micro 11"), Theme::Typography::micro() },
                { QStringLiteral("Reading: Literata 与霞鹜文楷"),
                  Theme::Typography::readingFont(17) } };
        for (const auto &[text, font] : fonts) {
            auto *l = new QLabel(text, type);
            l->setFont(font);
            typeLayout->addWidget(l);
        }
        // The wider page leaves 512 for the samples. Reading tiles start 80 apart and are 74 wide,
        // so six end at 474 and fit, while a seventh would reach 554.
        return page(
            { { QStringLiteral(
                    "Skins (accent, soft, strong, deep, on accent; swatches) and reading themes"),
                tiles },
              { QStringLiteral("Icon set"), icons },
              { QStringLiteral("Type"), type } },
            560);
    });
}

// Handles both appearances of one data row in a single call. A failed check returns at once, so
// when the light pass fails the dark picture is not made.
void TestDesignRenders::render()
{
    QFETCH(QString, name);
    QFETCH(Builder, build);
    for (const bool dark : { false, true }) {
        // The unique_ptr deletes the page and all its samples at the end of each pass, also when a
        // check returns early.
        std::unique_ptr<QWidget> w(build(designContext()));
        WidgetAppearance::pin(w.get(), dark ? ColorScheme::Dark : ColorScheme::Light);
        w->setPalette(FolivoAppearanceModifierPalette(dark, *m_themes));
        const QImage img = renderWidget(w.get(), dark, Theme::Colors::windowBackground());
        const QString path
            = save(img, name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
        QVERIFY2(!path.isEmpty(), qPrintable(name));
        // The page shows its background and something drawn on it.
        const QColor bg = Theme::Colors::windowBackground().resolve({ dark, false });
        // Read in image pixels, so this point is one logical unit from the corner. It lies well
        // inside the page's margin of 24, where no sample should draw.
        QCOMPARE(img.pixelColor(2, 2).rgb(), bg.rgb());
        // Counts samples that differ from the background, taking every third pixel both ways. An
        // image of 920 by 600 gives 307 × 200 = 61400 samples, of which more than 200 must differ,
        // so a blank page fails.
        int inked = 0;
        for (int y = 0; y < img.height(); y += 3)
            for (int x = 0; x < img.width(); x += 3)
                inked += img.pixelColor(x, y).rgb() != bg.rgb();
        QVERIFY2(inked > 200, qPrintable(name));
    }
}

void TestDesignRenders::dialogOverWindow_data()
{
    QTest::addColumn<bool>("dark");
    // Each appearance is its own row here, so a failure in light does not stop the dark one from
    // running.
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestDesignRenders::dialogOverWindow()
{
    QFETCH(bool, dark);
    // Written before any widget is created, so the window and dialog start out in the right
    // appearance.
    m_defaults->setValue(DesignKeys::appearance.name,
                         dark ? QStringLiteral("dark") : QStringLiteral("light"));
    // Declared before the window, so it is destroyed after the window and everything parented to
    // it.
    LivoDialogCenter center;
    QWidget window;
    window.resize(560, 420);
    window.setPalette(FolivoAppearanceModifierPalette(dark, *m_themes));
    window.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&window);
    auto *content = new QLabel(QStringLiteral("Library content behind the dialog"), &window);
    content->setFont(Theme::Typography::heading());
    layout->addWidget(content, 0, Qt::AlignTop);
    auto *host = new LivoDialogHost(designContext(), &window, center);
    // The dialog can only become visible inside a shown window, and the wait below depends on
    // that.
    window.show();

    // Fills in the text field, checkbox, cancel button and a destructive action together, so one
    // picture covers all these parts. The action's handler is empty because nothing presses it.
    LivoDialogSpec spec;
    spec.title = QStringLiteral("Delete 3 books?");
    spec.message
        = QStringLiteral("The books are removed from this device and moved to Recently Deleted, "
                         "where they stay for 7 days.");
    spec.field = LivoDialogSpec::Field { QStringLiteral("Reason (optional)"), QString() };
    spec.checkboxLabel = QStringLiteral("Also delete the cloud copies");
    spec.cancelTitle = QStringLiteral("Cancel");
    spec.actions << LivoDialogSpec::Action::make(QStringLiteral("Delete"),
                                                 LivoDialogSpec::Action::Role::destructive, {});
    center.present(spec);
    // Runs the event loop until the view exists and is visible, or fails on timeout. The pointer
    // is tested first because there may be no view yet.
    QTRY_VERIFY(host->dialogView() && host->dialogView()->isVisible());
    // Handles events still waiting after the view became visible, so that pending layout and paint
    // work is done before the grab.
    QApplication::processEvents();
    // The lookups below use widget coordinates directly as image pixels, which holds at a device
    // pixel ratio of 1.
    const QImage img = window.grab().toImage();
    QVERIFY(!save(img, dark ? QStringLiteral("dialog-dark") : QStringLiteral("dialog-light"))
                 .isEmpty());
    // Dimmed around, the card's colour in the middle of the card.
    const QRectF surface
        = host->dialogView()->card()->surfaceRect().translated(host->dialogView()->card()->pos());
    // Takes a point 6 in from the panel's left edge at half its height, beside the content and not
    // on it. A surface at left 100, top 90 and 200 high is read at (106, 190).
    const QColor cardColour
        = img.pixelColor(QPoint(qRound(surface.left() + 6), qRound(surface.center().y())));
    const QColor expected = Theme::Colors::surfaceCard().resolve({ dark, false });
    // Compares the red channel only, with a leeway of 12 either way: an expected value of 40
    // accepts 28 to 52.
    QVERIFY2(std::abs(cardColour.red() - expected.red()) <= 12,
             qPrintable(QStringLiteral("%1 vs %2").arg(cardColour.name(), expected.name())));
    // Reads near the bottom left corner, away from the label at the top; in a grab 420 high that
    // is (3, 417). Only the light row depends on the pixel, since the condition is already true
    // when dark is set.
    QVERIFY(img.pixelColor(3, img.height() - 3).lightness()
                < Theme::Colors::background(*m_themes).resolve({ dark, false }).lightness()
            || dark);
}

// Supplies main() with an application object. The moc output is included after it because a
// Q_OBJECT class defined in a .cpp file needs its generated code in the same translation unit.
QTEST_MAIN(TestDesignRenders)
#include "tst_DesignRenders.moc"
