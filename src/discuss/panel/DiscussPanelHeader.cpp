/*
 * Builds the bar above the conversation and keeps it in step with the model, the appearance and
 * the theme. The constructor creates the widgets once; after that, change signals and
 * setFullScreen() lead to sync(), which reads the model again and derives visibility, enabled
 * state, text and colours from it. The full-screen flag decides which buttons show and which menu
 * entries exist. Clicks leave through the optional callbacks in m_actions, the model's slots or
 * historyRequested(). The More menu is emptied and refilled before it opens, so its entries match
 * the state at that moment.
 */
#include "discuss/panel/DiscussPanelHeader.h"

#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/PopupPlacement.h"
#include "design/widgets/WidgetAppearance.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/IconLibrary.h"
#include "discuss/composer/DiscussColors.h"
#include "discuss/panel/DiscussPanelHelperViews.h"
#include "discuss/panel/DiscussPanelModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

namespace folivo {

namespace {

// A header button that shows the keyboard's focus with the design's ring.
class HeaderButton : public QToolButton
{
public:
    HeaderButton(DesignContext design, QWidget *parent)
        : QToolButton(parent)
        , m_design(design)
    {
    }

protected:
    // The focus ring's tracker sees each event first; the button then handles it as usual, and its
    // result is what is returned.
    bool event(QEvent *event) override
    {
        FocusRing::track(this, event);
        return QToolButton::event(event);
    }
    void paintEvent(QPaintEvent *event) override
    {
        QToolButton::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Drawn after the base class has painted, so the ring lies over the button's face and
        // icon.
        FocusRing::paint(p, m_design, this, FocusRing::outline(QRectF(rect()), 6));
    }

private:
    DesignContext m_design;
};

} // namespace

// The buttons are made in the initialiser list by iconButton(), which reads m_design, so m_design
// must stay declared ahead of them in the class.
DiscussPanelHeader::DiscussPanelHeader(DesignContext design, DiscussPanelModel &model,
                                       Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_model(model)
    , m_actions(std::move(actions))
    , m_back(iconButton(QStringLiteral("chevron.left"), tr("Back to Reader")))
    , m_title(new QLabel(this))
    , m_more(iconButton(QStringLiteral("ellipsis"), tr("More")))
    , m_menu(new QMenu(this))
    , m_new(iconButton(QStringLiteral("plus"), tr("New Conversation")))
    , m_close(iconButton(QStringLiteral("xmark"), tr("Close")))
{
    setObjectName(QStringLiteral("discuss-header"));
    setFixedHeight(36);
    m_back->setObjectName(QStringLiteral("discuss-back-button"));
    m_more->setObjectName(QStringLiteral("discuss-more-button"));
    // Takes back the tooltip iconButton() set; the accessible name stays.
    m_more->setToolTip(QString());
    // The menu opens from the button's own click rather than as the
    // button's menu: a tool button's menu indicator can only be hidden by a
    // style sheet, and a style sheet makes the button paint its own
    // light face over the dark appearance.
    m_menu->setObjectName(QStringLiteral("discuss-more-menu"));
    m_close->setAccessibleDescription(tr("Close Discussion Panel"));
    m_title->setFont(ThemePaint::font(14, QFont::DemiBold));
    m_title->setTextFormat(Qt::PlainText);
    // With the horizontal size hint ignored, a long title cannot force the header wider; it takes
    // the stretch the row leaves and elideTitle() cuts it to that.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto *row = new QHBoxLayout(this);
    row->setSpacing(2);
    row->addWidget(m_back);
    row->addWidget(m_title, 1);
    row->addWidget(m_more);
    row->addWidget(m_new);
    row->addWidget(m_close);

    // Back to the reader beside the discussion: the conversation stays open
    // in the side panel (closing it too left the next keys turning pages
    // with the discussion gone).
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (m_actions.onExitFullScreen)
            m_actions.onExitFullScreen();
        else if (m_actions.onClose)
            m_actions.onClose();
    });
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_actions.onClose)
            m_actions.onClose();
    });
    connect(m_more, &QToolButton::clicked, this, [this] {
        rebuildMenu(); // its size, before it is placed
        // A menu is a window of its own: it takes the design's palette, dark
        // in the dark appearance.
        m_menu->setPalette(FolivoAppearanceModifier::palette(
            WidgetAppearance::of(this, m_design.appearance), m_design.themes));
        m_menu->popup(PopupPlacement::within(
            m_more, m_more->mapToGlobal(QPoint(0, m_more->height())), m_menu->sizeHint()));
    });
    connect(m_new, &QToolButton::clicked, &m_model, &DiscussPanelModel::startNewConversation);
    // Covers a menu opened by another route, such as through moreMenu(). On a click this is a
    // second rebuild, after the one that gave popup() its size.
    connect(m_menu, &QMenu::aboutToShow, this, &DiscussPanelHeader::rebuildMenu);
    connect(&m_model, &DiscussPanelModel::headerChanged, this, &DiscussPanelHeader::sync);
    connect(&m_design.appearance, &AppearanceManager::changed, this, &DiscussPanelHeader::sync);
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this, &DiscussPanelHeader::sync);
    // Fills the menu at once, so its actions can be found before it is first opened.
    rebuildMenu();
    sync();
}

QToolButton *DiscussPanelHeader::iconButton(const QString &symbol, const QString &label)
{
    auto *button = new HeaderButton(m_design, this);
    button->setAutoRaise(true);
    button->setFixedSize(28, 28);
    button->setIconSize(QSize(15, 15));
    button->setAccessibleName(label);
    button->setToolTip(label);
    // The symbol name travels with the button, so paintIcons() can draw the icon again in another
    // colour without a table of its own.
    button->setProperty("folivoSymbol", symbol);
    // Reached by Tab only: a mouse click does not pull the focus away from where the user was
    // typing.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// Only the bar changes at once; the menu's full-screen entries follow the flag at the next
// rebuildMenu().
void DiscussPanelHeader::setFullScreen(bool fullScreen)
{
    m_fullScreen = fullScreen;
    sync();
}

// Tells a thread's own title from whatever else headerTitle() may give; sync() draws the first in
// full ink and the second in the tertiary colour.
bool DiscussPanelHeader::showsThreadTitle() const { return !m_model.activeThreadTitle().isEmpty(); }

void DiscussPanelHeader::paintIcons()
{
    for (QToolButton *b : { m_back, m_more, m_new, m_close }) {
        // The colour is baked into the icon, so this has to run again whenever the enabled state,
        // appearance or skin changes.
        const ThemeColor color = b->isEnabled() ? DiscussColors::inkSecondary()
                                                : DiscussColors::inkTertiary().withOpacity(0.4);
        b->setIcon(IconLibrary::icon(b->property("folivoSymbol").toString(), color,
                                     m_design.appearance, b));
    }
}

// Safe to repeat: everything is derived afresh from the model and m_fullScreen. paintIcons() comes
// last because it reads the enabled state set here for the New Conversation button.
void DiscussPanelHeader::sync()
{
    layout()->setContentsMargins(m_fullScreen ? 8 : 14, 0, 8, 0);
    m_back->setVisible(m_fullScreen);
    m_close->setVisible(!m_fullScreen);
    m_new->setEnabled(m_model.canStartNewConversation());
    const bool own = showsThreadTitle();
    // Set before elideTitle(), which takes these margins off the room for the text.
    m_title->setContentsMargins(m_fullScreen ? 4 : 0, 0, 0, 0);
    elideTitle();
    QPalette pal = m_title->palette();
    pal.setColor(QPalette::WindowText,
                 own ? ThemePaint::ink(this, m_design)
                     : ThemePaint::resolve(DiscussColors::inkTertiary(), this, m_design));
    m_title->setPalette(pal);
    // Assistive tools get the whole title even where the visible one is cut.
    m_title->setAccessibleName(m_model.headerTitle());
    paintIcons();
}

void DiscussPanelHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    elideTitle();
}

// Always cuts from the model's full title, never from the label's text, so a widened header gets
// its words back. A label 200 wide with a left margin of 4 leaves 196 for the text; with no room
// at all the title is set uncut.
void DiscussPanelHeader::elideTitle()
{
    const QString title = m_model.headerTitle();
    const QMargins margins = m_title->contentsMargins();
    const int room = m_title->width() - margins.left() - margins.right();
    m_title->setText(room > 0 ? m_title->fontMetrics().elidedText(title, Qt::ElideRight, room)
                              : title);
    // The tooltip appears only when something was cut.
    m_title->setToolTip(m_title->text() == title ? QString() : title);
}

void DiscussPanelHeader::rebuildMenu()
{
    // clear() deletes the actions the menu owns, so a pointer to one must not be kept across a
    // rebuild.
    m_menu->clear();
    m_menu->addAction(tr("Conversation History"), this, &DiscussPanelHeader::historyRequested);
    QAction *share = m_menu->addAction(tr("Share"), &m_model, &DiscussPanelModel::share);
    share->setEnabled(m_model.hasShareableAnswer());
    // The entry exists only if its callback is set, which is why the lambda can call it without a
    // check.
    if (!m_fullScreen && m_actions.onExpandFullScreen) {
        QAction *full = m_menu->addAction(tr("Full Screen"), this,
                                          [this] { m_actions.onExpandFullScreen(); });
        full->setObjectName(QStringLiteral("discuss-fullscreen-button"));
    }
    if (m_fullScreen && m_actions.onExitFullScreen) {
        QAction *exit = m_menu->addAction(tr("Exit Full Screen"), this,
                                          [this] { m_actions.onExitFullScreen(); });
        exit->setObjectName(QStringLiteral("discuss-exit-fullscreen-button"));
    }
}

} // namespace folivo
