/*
 * Adds a fading hover background and a keyboard focus ring to an existing widget without
 * subclassing it. An event filter on the widget turns Enter and Leave into setHovered(), which
 * moves m_progress between 0 and 1 through an animation. On a Paint event the filter draws first
 * and then lets the event go on, so the widget's own content lands on top. The object is a child
 * of the widget and is recorded in one of its dynamic properties, which is how attach() and of()
 * find it again.
 */
#include "design/widgets/HoverHighlight.h"

#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"

#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>

namespace folivo {

namespace {
const char *const kProperty = "folivoHoverHighlight";

// Blends two colours with alpha. Example: halfway from clear black to a red of alpha 0.12, the
// alpha is 0.06 and the red channel is 0.06 / 0.06 = 1, so the hue is already pure red and not a
// dark mix.
QColor mix(const QColor &from, const QColor &to, qreal t)
{
    auto lerp = [t](float a, float b) { return a + (b - a) * float(t); };
    // Interpolate premultiplied, so a fade from clear keeps the target hue.
    const float fa = from.alphaF(), ta = to.alphaF();
    const float a = lerp(fa, ta);
    // Both colours are clear at this point; returning here also avoids dividing by zero below.
    if (a <= 0)
        return QColor(0, 0, 0, 0);
    const float r = lerp(from.redF() * fa, to.redF() * ta) / a;
    const float g = lerp(from.greenF() * fa, to.greenF() * ta) / a;
    const float b = lerp(from.blueF() * fa, to.blueF() * ta) / a;
    return QColor::fromRgbF(r, g, b, a);
}
} // namespace

HoverHighlight::HoverHighlight(DesignContext design, QWidget *widget, Style style)
    : QObject(widget)
    , m_design(design)
    , m_widget(widget)
    , m_style(style)
    , m_animation(new QVariantAnimation(this))
{
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_progress = v.toReal();
        if (m_widget)
            m_widget->update();
    });
    widget->installEventFilter(this);
    // Stored as a plain QObject pointer, the same type that of() asks the variant for; another
    // type on either side could break the lookup.
    widget->setProperty(kProperty, QVariant::fromValue(static_cast<QObject *>(this)));
}

// Keeps one highlight per widget. A second call just changes the style and leaves the hover state
// and the filter as they are; a second object would install another filter and paint the tint
// twice.
HoverHighlight *HoverHighlight::attach(DesignContext design, QWidget *widget, Style style)
{
    if (HoverHighlight *existing = of(widget)) {
        existing->m_style = style;
        widget->update();
        return existing;
    }
    return new HoverHighlight(design, widget, style);
}

// Gives null when the property is unset or holds some other object. The widget itself must not be
// null.
HoverHighlight *HoverHighlight::of(const QWidget *widget)
{
    return qobject_cast<HoverHighlight *>(widget->property(kProperty).value<QObject *>());
}

void HoverHighlight::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    const Theme::Animation::Curve curve = Theme::Animation::hover();
    // The running fade is stopped first, then restarted from the current progress, so a pointer
    // that leaves early fades back from the tint reached so far and not from full strength.
    m_animation->stop();
    m_animation->setDuration(Theme::Animation::effectiveDuration(curve, m_design.appearance));
    m_animation->setEasingCurve(curve.easing);
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(hovered ? 1.0 : 0.0);
    // A zero duration means no fade: the end value is written at once and the repaint requested
    // here.
    if (m_animation->duration() == 0) {
        m_progress = hovered ? 1.0 : 0.0;
        if (m_widget)
            m_widget->update();
    } else {
        m_animation->start();
    }
}

// Gives the two end colours of the fade for a style. Row, accent and toolbar start fully clear,
// while normal keeps a faint tint at rest and doubles it under the pointer, from 0.04 to 0.08.
QColor HoverHighlight::color(const ThemeSpec &spec, Style style, bool hovered,
                             const Appearance &appearance)
{
    switch (style) {
    case Style::row:
        return hovered ? spec.ink.withOpacity(0.08).resolve(appearance) : QColor(0, 0, 0, 0);
    case Style::accent:
        return hovered ? spec.accent.withOpacity(0.12).resolve(appearance) : QColor(0, 0, 0, 0);
    case Style::normal:
        return spec.ink.withOpacity(hovered ? 0.08 : 0.04).resolve(appearance);
    case Style::toolbar: {
        // The platform's primary label colour: near-black or near-white.
        QColor label = appearance.dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
        // Hovering scales the label's own alpha: 217 of 255 is about 0.85, and times 0.12 that
        // leaves about 0.10.
        label.setAlphaF(hovered ? label.alphaF() * 0.12f : 0.0f);
        return label;
    }
    }
    return {};
}

bool HoverHighlight::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widget) {
        // Focus tracking sees each event of the widget before the hover handling, so its state is
        // up to date when a Paint event reaches paint().
        FocusRing::track(m_widget, event);
        switch (event->type()) {
        case QEvent::Enter:
            setHovered(true);
            break;
        case QEvent::Leave:
            setHovered(false);
            break;
        case QEvent::Hide:
            // A hidden view starts unhovered when it comes back.
            m_animation->stop();
            // The fields are cleared directly, as setHovered(false) could start a fade on a widget
            // that is no longer visible.
            m_hovered = false;
            m_progress = 0;
            break;
        case QEvent::Paint:
            paint();
            break;
        default:
            break;
        }
    }
    // The base filter returns false, so the widget still receives the event, including the Paint
    // that draws its content over the highlight.
    return QObject::eventFilter(watched, event);
}

void HoverHighlight::paint()
{
    const Appearance appearance = WidgetAppearance::of(m_widget, m_design.appearance);
    const ThemeSpec spec = m_design.themes.spec();
    // Both end colours are worked out at each paint, so a new skin or appearance shows at the next
    // repaint, even in mid-fade.
    const QColor c = mix(color(spec, m_style, false, appearance),
                         color(spec, m_style, true, appearance), m_progress);
    const bool ring = FocusRing::isShown(m_widget);
    if (c.alpha() == 0 && !ring)
        return;
    QPainter p(m_widget);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(m_widget->rect());
    // Half the height gives the toolbar style a capsule, such as radius 14 for a height of 28; the
    // other styles have square corners.
    const qreal radius = m_style == Style::toolbar ? r.height() / 2 : 0.0;
    if (c.alpha() > 0) {
        if (m_style == Style::toolbar)
            p.fillPath(SurfacePainter::roundedRect(r, radius), c);
        else
            p.fillRect(r, c);
    }
    // The keyboard focus shows on the same shape, whatever paints above it.
    FocusRing::paint(p, m_design, m_widget, FocusRing::outline(r, radius));
}

} // namespace folivo
