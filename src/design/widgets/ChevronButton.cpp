/*
 * Draws a page arrow whose visibility is driven from outside through setParentHovered(), while its
 * colour follows its own hover and press state. The fade animation writes m_opacity, and each step
 * asks for a repaint that uses it. Mouse transparency is switched together with the parent's hover
 * state, so clicks stop as soon as the fade-out starts, not when it ends.
 */
#include "design/widgets/ChevronButton.h"

#include "design/ThemeManager.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/WidgetAppearance.h"

#include <QEnterEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace folivo {

ChevronButton::ChevronButton(Direction direction, DesignContext design, qreal iconSize,
                             std::optional<ThemeColor> baseColor,
                             std::optional<ThemeColor> hoverColor, QWidget *parent)
    : QAbstractButton(parent)
    , m_direction(direction)
    , m_design(design)
    , m_iconSize(iconSize)
    , m_base(std::move(baseColor))
    , m_hover(std::move(hoverColor))
    , m_fade(new QVariantAnimation(this))
{
    setAccessibleName(direction == Direction::left ? tr("Previous page") : tr("Next page"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    // Matches the initial m_parentHovered of false; setParentHovered(false) would return early and
    // not set it.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_fade->setDuration(160);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_opacity = v.toReal();
        update();
    });
    // The default hover colour is the skin's ink, so a new skin can change the arrow without any
    // call to setColors().
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            qOverload<>(&QWidget::update));
    resize(sizeHint());
}

QString ChevronButton::symbol() const
{
    return m_direction == Direction::left ? QStringLiteral("chevron.left")
                                          : QStringLiteral("chevron.right");
}

void ChevronButton::setParentHovered(bool hovered)
{
    // A repeated notice must not restart a running fade.
    if (hovered == m_parentHovered)
        return;
    m_parentHovered = hovered;
    // Inert while hidden, though it keeps its place in the layout.
    setAttribute(Qt::WA_TransparentForMouseEvents, !hovered);
    // Cleared here rather than left to a leave event, so the arrow does not fade back in with its
    // hover colour.
    if (!hovered)
        m_hovering = false;
    m_fade->stop();
    // Starting from the present opacity avoids a jump: a fade-in reversed at 0.4 runs from 0.4
    // down to 0.
    m_fade->setStartValue(m_opacity);
    m_fade->setEndValue(hovered ? 1.0 : 0.0);
    m_fade->start();
}

void ChevronButton::setColors(std::optional<ThemeColor> baseColor,
                              std::optional<ThemeColor> hoverColor)
{
    m_base = std::move(baseColor);
    m_hover = std::move(hoverColor);
    update();
}

ThemeColor ChevronButton::defaultBaseColor()
{
    return ThemeColor::adaptive({ QStringLiteral("#F2F2F2"), 0.62 }, std::nullopt,
                                { QStringLiteral("#5C5C61"), 1.0 }, std::nullopt);
}

ThemeColor ChevronButton::currentColor() const
{
    const ThemeColor hover = m_hover ? *m_hover : m_design.themes.spec().ink;
    // Pressed is tested before hovered, because both usually hold at once during a click.
    if (isDown())
        return hover.withOpacity(0.6);
    if (m_hovering)
        return hover;
    return m_base ? *m_base : defaultBaseColor();
}

QSize ChevronButton::sizeHint() const { return QSize(qCeil(m_iconSize + 10), 44); }

void ChevronButton::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ChevronButton::leaveEvent(QEvent *event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ChevronButton::paintEvent(QPaintEvent *)
{
    if (m_opacity <= 0)
        return;
    QPainter p(this);
    p.setOpacity(m_opacity);
    const QColor color = WidgetAppearance::resolve(currentColor(), this, m_design.appearance);
    const QPixmap pm = IconLibrary::pixmap(symbol(), m_iconSize, color, devicePixelRatioF());
    // Centres the icon: a size of 20 gives a hint of 30 by 44, so the icon starts at (5, 12). The
    // pixmap's whole pixel area is mapped onto this logical square, whatever the device pixel
    // ratio.
    const QRectF target((width() - m_iconSize) / 2.0, (height() - m_iconSize) / 2.0, m_iconSize,
                        m_iconSize);
    p.drawPixmap(target, pm, QRectF(pm.rect()));
}

} // namespace folivo
