/*
 * Builds and paints the band above the library list: three parts in one row, of which the two
 * outer ones share the spare width around the title. Clicks are passed on as signals, so the band
 * decides nothing itself; its owner pushes state back through the setters for title, filter,
 * update version and button visibility. Colours of the painted parts are resolved against the
 * current skin and appearance while painting, which is why a skin or appearance change mostly
 * needs a repaint. Two small local widgets draw the capsule behind the icon buttons and the one
 * behind the update badge.
 */
#include "library/view/LibraryTopBar.h"

#include "design/AppearanceManager.h"
#include "design/LibraryColors.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/HoverHighlight.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/WidgetAppearance.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace folivo {

namespace {

// The capsule behind the button group.
class ButtonCapsule : public QWidget
{
public:
    ButtonCapsule(DesignContext design, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Appearance a = WidgetAppearance::of(this, m_design.appearance);
        p.setPen(QPen(LibraryColors::divider().resolve(a), 1));
        p.setBrush(m_design.themes.spec().surface.resolve(a));
        // Half the pen's width is taken off each side so the 1-wide outline is not clipped at the
        // widget's edge. At the group's height of 36 the rectangle is 35 tall and the radius 17.5,
        // which makes the ends half circles.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }

private:
    DesignContext m_design;
};

// The update badge: the leaf in the accent and "Update to v…" in the ink,
// on a faint capsule with a hairline outline.
class UpdateBadge : public LivoButton
{
public:
    UpdateBadge(DesignContext design, QWidget *parent)
        : LivoButton(design, LivoButton::Style::normal, parent)
        , m_design(design)
    {
        setIconSymbol(QStringLiteral("leaf.fill"), 12);
        setCaptionFont(Theme::Typography::font(12, Theme::FontWeight::medium));
        setSpacing(6);
        setPadding(QMargins(10, 0, 10, 0));
        restyle();
        // The leaf and the text follow the skin.
        connect(&design.themes, &ThemeManager::currentSkinChanged, this, &UpdateBadge::restyle);
    }

    // The button keeps the icon and caption colours it was given, so a skin change has to set them
    // again. The capsule needs no such step, since paintEvent() resolves its colours each time.
    void restyle()
    {
        setIconColor(m_design.themes.accent());
        setCaptionColor(m_design.themes.spec().ink);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            // This painter lives in its own block so that it has ended before the base class
            // paints: two painters must not be active on one widget at once.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            const Appearance a = WidgetAppearance::of(this, m_design.appearance);
            // Built once and shared, as the two tints do not depend on the skin. The alphas come
            // to 13 (5% of 255) and 8 (3% of 255).
            static const ThemeColor fill = ThemeColor::dynamicColors(
                QColor(255, 255, 255, qRound(0.05 * 255)), QColor(0, 0, 0, qRound(0.03 * 255)));
            const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
            p.setPen(QPen(LibraryColors::divider().resolve(a), 0.5));
            p.setBrush(fill.resolve(a));
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        }
        // The base class draws last, so the leaf and the text lie on top of the capsule.
        LivoButton::paintEvent(event);
    }

private:
    DesignContext m_design;
};

} // namespace

LibraryTopBar::LibraryTopBar(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_title(new QLabel(this))
    , m_clear(new LivoButton(design, LivoButton::Style::icon, this))
{
    setObjectName(QStringLiteral("libraryTopBar"));
    m_title->setTextFormat(Qt::PlainText); // a collection's name is the user's
    setFixedHeight(52);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(8);

    // The title is centred on the bar; equal stretch on both sides of it.
    auto *leading = new QWidget(this);
    leading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *leadingRow = new QHBoxLayout(leading);
    leadingRow->setContentsMargins(0, 0, 0, 0);
    // The signals and setters reach this button through m_import; its parent is the leading
    // container, which stays in the row when the button is hidden.
    m_import = new LivoButton(design, LivoButton::Style::normal, leading);
    m_import->setObjectName(QStringLiteral("libraryImport"));
    m_import->setIconSymbol(QStringLiteral("plus"), 14);
    m_import->setIconColor(design.themes.spec().ink);
    m_import->setCaptionColor(design.themes.spec().ink);
    m_import->setText(tr("Import"));
    m_import->setAccessibleName(tr("Import Books"));
    m_import->setToolTip(tr("Import Books…"));
    m_import->setPadding(QMargins(10, 6, 12, 6));
    m_import->setHoverStyle(HoverHighlight::Style::toolbar);
    m_import->setCursor(Qt::PointingHandCursor);
    connect(m_import, &QAbstractButton::clicked, this, &LibraryTopBar::importRequested);
    leadingRow->addWidget(m_import);
    leadingRow->addStretch(1);
    row->addWidget(leading, 1);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(15);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setObjectName(QStringLiteral("libraryTitle"));
    row->addWidget(m_title);
    m_clear->setObjectName(QStringLiteral("libraryClearScope"));
    m_clear->setIconSymbol(QStringLiteral("xmark.circle.fill"), 14);
    m_clear->setIconColor(LibraryColors::mutedGrey());
    m_clear->setFixedSize(buttonHeight, buttonHeight);
    m_clear->setAccessibleName(tr("Show All Books"));
    m_clear->setToolTip(tr("Show All Books"));
    connect(m_clear, &QAbstractButton::clicked, this, &LibraryTopBar::clearScopeRequested);
    row->addWidget(m_clear);

    auto *trailing = new QWidget(this);
    trailing->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *trailingRow = new QHBoxLayout(trailing);
    trailingRow->setContentsMargins(0, 0, 0, 0);
    trailingRow->setSpacing(8);
    trailingRow->addStretch(1);
    m_update = new UpdateBadge(design, trailing);
    m_update->setObjectName(QStringLiteral("libraryUpdateBadge"));
    m_update->setFixedHeight(buttonHeight);
    m_update->setToolTip(tr("Check for Updates"));
    // Hidden until setUpdateVersion() is given a version.
    m_update->hide();
    connect(m_update, &QAbstractButton::clicked, this, &LibraryTopBar::updateRequested);
    trailingRow->addWidget(m_update);

    // The group has to exist before the makeButton() calls below, because they parent their
    // buttons to it.
    m_group = new ButtonCapsule(design, trailing);
    auto *groupRow = new QHBoxLayout(m_group);
    groupRow->setContentsMargins(0, 0, 0, 0);
    groupRow->setSpacing(0);
    m_favorites = makeButton(QStringLiteral("square.stack"), tr("Favorites"), tr("Favorites"));
    m_search = makeButton(QStringLiteral("lucide_search"), tr("Search"), tr("Find in Library"));
    m_filter = makeButton(QStringLiteral("lucide_filter"), tr("Filter"), tr("Filter & Sort"));
    m_settings = makeButton(QStringLiteral("gearshape"), tr("Settings"), tr("Settings"));
    // This list sets the order on screen, from left to right in a left-to-right layout.
    for (LivoButton *b : { m_favorites, m_search, m_filter, m_settings })
        groupRow->addWidget(b);
    // The filter glyph carries the accent dot while a filter is active.
    LivoButton *filter = m_filter;
    // The painter runs at each paint of the button and reads m_filterActive then, so
    // setFilterActive() only has to store the flag and ask for a repaint. It draws the glyph
    // itself, centred in the label: a label centred at (20, 16) puts the 17-point glyph at (11.5,
    // 7.5) to (28.5, 24.5).
    m_filter->setLabelPainter([this, filter](QPainter &p, const QRectF &label) {
        const Appearance a = WidgetAppearance::of(filter, m_design.appearance);
        const QRectF glyph(label.center().x() - iconSize / 2.0, label.center().y() - iconSize / 2.0,
                           iconSize, iconSize);
        p.drawPixmap(glyph.topLeft(),
                     IconLibrary::pixmap(QStringLiteral("lucide_filter"), iconSize,
                                         m_design.themes.spec().ink.resolve(a),
                                         filter->devicePixelRatioF()));
        if (m_filterActive) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(m_design.themes.accent().resolve(a));
            // The dot is 7 across and sticks out 3 past the glyph's top and right edges. For a
            // glyph ending at x 28.5 and starting at y 7.5, it covers x 24.5 to 31.5 and y 4.5 to
            // 11.5.
            p.drawEllipse(QRectF(glyph.right() - 7 + 3, glyph.top() - 3, 7, 7));
        }
    });
    connect(m_favorites, &QAbstractButton::clicked, this, &LibraryTopBar::favoritesRequested);
    connect(m_search, &QAbstractButton::clicked, this, &LibraryTopBar::searchRequested);
    connect(m_filter, &QAbstractButton::clicked, this, &LibraryTopBar::filterRequested);
    connect(m_settings, &QAbstractButton::clicked, this, &LibraryTopBar::settingsRequested);
    // Four more than a button: the margins set next leave 2 above and 2 below the 32-high buttons.
    // They replace the zero margins given when the row was made.
    m_group->setFixedHeight(buttonHeight + 4);
    groupRow->setContentsMargins(4, 2, 4, 2);
    trailingRow->addWidget(m_group, 0, Qt::AlignVCenter);
    row->addWidget(trailing, 1);

    // A repaint is enough for the band: its background, hairline and title colour are worked out
    // in paintEvent().
    connect(&design.themes, &ThemeManager::currentSkinChanged, this, qOverload<>(&QWidget::update));
    connect(&design.appearance, &AppearanceManager::changed, this, qOverload<>(&QWidget::update));
    // Starts on the whole library, with the clear button hidden, until the owner sets another
    // scope.
    setTitle(tr("All"), false);
}

// Makes one icon button of the capsule. The caller still has to add it to the group's row and
// connect its click.
LivoButton *LibraryTopBar::makeButton(const QString &symbol, const QString &name,
                                      const QString &tip)
{
    auto *button = new LivoButton(m_design, LivoButton::Style::icon, m_group);
    button->setObjectName(QStringLiteral("libraryTopBar-") + name);
    button->setIconSymbol(symbol, iconSize);
    button->setIconColor(m_design.themes.spec().ink);
    button->setAccessibleName(name);
    button->setToolTip(tip);
    button->setFixedSize(buttonWidth, buttonHeight);
    button->setHoverStyle(HoverHighlight::Style::toolbar);
    button->setCursor(Qt::PointingHandCursor);
    // Tab can reach the button, but a click does not take the keyboard focus away from where it
    // was, such as the list.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

void LibraryTopBar::setTitle(const QString &title, bool canClearScope)
{
    m_title->setText(title);
    m_title->setAccessibleName(title);
    m_clear->setVisible(canClearScope);
}

void LibraryTopBar::setFilterActive(bool active)
{
    if (m_filterActive == active)
        return;
    m_filterActive = active;
    // The dot belongs to the filter button's label, so that button alone is repainted.
    m_filter->update();
}

void LibraryTopBar::setUpdateVersion(const std::optional<QString> &version)
{
    // Without a version the badge is hidden and keeps its old text, which is replaced before it is
    // read again. With "2.1" it reads "Update to v2.1", and the accessible name follows that text.
    m_update->setVisible(version.has_value());
    if (version) {
        m_update->setText(tr("Update to v%1").arg(*version));
        m_update->setAccessibleName(m_update->text());
    }
}

// Hides the contents of the side containers, not the containers, so their stretch still holds the
// title in the middle. The title, the clear button and the update badge are left as they are.
void LibraryTopBar::setButtonsVisible(bool visible)
{
    m_group->setVisible(visible);
    m_import->setVisible(visible);
}

void LibraryTopBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    p.fillRect(rect(), m_design.themes.spec().bg.resolve(a));
    // The hairline under the band.
    p.fillRect(QRectF(0, height() - 0.5, width(), 0.5), LibraryColors::divider().resolve(a));
    // The label paints its text from its own palette, so the skin's ink is handed to it here,
    // resolved for the appearance this paint uses.
    QPalette pal = m_title->palette();
    pal.setColor(QPalette::WindowText, m_design.themes.spec().ink.resolve(a));
    m_title->setPalette(pal);
}

} // namespace folivo
