/*
 * Builds a sub-page's title bar from two layers that share one grid cell: the centred title, and
 * the back button at the leading edge. A click on the button runs the callback given at
 * construction. applyColors() runs once at the end of the constructor, again on every skin or
 * appearance change, and on each show.
 */
#include "reader/panels/ReaderPanelHeader.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/WidgetAppearance.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace folivo {

namespace {

// A button without chrome: its children draw it; it shows a ring while it
// has the keyboard focus.
class BackButton : public QAbstractButton
{
public:
    explicit BackButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!hasFocus())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor ring = palette().color(QPalette::Highlight);
        p.setPen(QPen(ring, 1.5));
        // The 1.5-wide stroke reaches 0.75 beyond its path, so an inset of 1 keeps it inside the
        // widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
};

} // namespace

ReaderPanelHeader::ReaderPanelHeader(DesignContext design, const QString &title,
                                     std::function<void()> onBack, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_title(new QLabel(title, this))
    , m_back(new BackButton(this))
    , m_backText(new QLabel(tr("Back"), m_back))
{
    setMinimumHeight(44);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    // A long title wraps, which is why the header has a minimum height and not a fixed one: it can
    // grow with the extra lines.
    m_title->setWordWrap(true);

    auto *back = m_back;
    // The button has no text() of its own, as the visible word is a child label, so its name must
    // be set for assistive technology.
    back->setAccessibleName(tr("Back"));
    back->setMinimumSize(44, 44);
    auto *backRow = new QHBoxLayout(back);
    backRow->setContentsMargins(0, 0, 0, 0);
    backRow->setSpacing(4);
    auto *chevron = new FolivoIcon(design, QStringLiteral("chevron.left"), 10, back);
    chevron->setColor(m_design.themes.accent());
    // The icon and the label cover the button; letting mouse events through makes the button
    // beneath them take the click.
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_backText->setAttribute(Qt::WA_TransparentForMouseEvents);
    backRow->addWidget(chevron);
    backRow->addWidget(m_backText);
    // The callback is moved into the connection and lives as long as it does. It must hold a
    // callable, since calling an empty std::function throws.
    connect(m_back, &QAbstractButton::clicked, this, [onBack = std::move(onBack)] { onBack(); });

    // The title spans the whole width, 84 points in from each side, so that
    // it never runs under the back button.
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(84, 0, 84, 0);
    titleRow->addWidget(m_title);
    auto *backLayer = new QHBoxLayout;
    backLayer->setContentsMargins(0, 0, 0, 0);
    backLayer->addWidget(m_back);
    backLayer->addStretch(1);
    auto *stack = new QGridLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    // Both layers go into cell 0, 0 and overlap, so the button's width does not push the title off
    // centre: at width 300 the title gets 84 to 216, centred on 150.
    stack->addLayout(titleRow, 0, 0);
    stack->addLayout(backLayer, 0, 0);

    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            &ReaderPanelHeader::applyColors);
    connect(&m_design.appearance, &AppearanceManager::changed, this,
            &ReaderPanelHeader::applyColors);
    applyColors();
}

void ReaderPanelHeader::applyColors()
{
    QPalette title = m_title->palette();
    title.setColor(
        QPalette::WindowText,
        WidgetAppearance::resolve(m_design.themes.spec().ink, this, m_design.appearance));
    m_title->setPalette(title);
    // Inside a button a label draws in the button's text role.
    QPalette back = m_backText->palette();
    const QColor accent
        = WidgetAppearance::resolve(m_design.themes.accent(), this, m_design.appearance);
    back.setColor(QPalette::WindowText, accent);
    back.setColor(QPalette::ButtonText, accent);
    m_backText->setPalette(back);
    // The icon is looked up because no member keeps it. It takes the theme colour itself, while
    // the labels need a colour already resolved for their palettes.
    if (auto *chevron = m_back->findChild<FolivoIcon *>())
        chevron->setColor(m_design.themes.accent());
}

void ReaderPanelHeader::showEvent(QShowEvent *event)
{
    // Colours resolve against the window the widget ended up in.
    applyColors();
    QWidget::showEvent(event);
}

} // namespace folivo
