/*
 * Draws an on/off switch whose knob slides after a click and jumps when the state is set from
 * code. The checked state belongs to QAbstractButton; m_position is a separate drawing value from
 * 0 to 1 that follows it. A click goes through nextCheckState() to animateTo(), whose animation
 * writes m_position and repaints on each change, while setChecked() from outside goes to
 * checkStateSet(). The paint event derives the track colour, outline and knob place from
 * m_position alone, so they move together.
 */
#include "design/widgets/FolivoSwitch.h"

#include "design/Theme.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"

#include <QPainter>
#include <QVariantAnimation>

namespace folivo {

FolivoSwitch::FolivoSwitch(DesignContext design, const QString &label, QWidget *parent)
    : QAbstractButton(parent)
    , m_design(design)
    , m_animation(new QVariantAnimation(this))
{
    setCheckable(true);
    setLabel(label);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_position = v.toReal();
        update();
    });
}

void FolivoSwitch::setLabel(const QString &label)
{
    m_label = label;
    setAccessibleName(label);
}

QSize FolivoSwitch::sizeHint() const
{
    // Two points around the track for the focus ring.
    return { int(trackWidth) + 4, int(trackHeight) + 4 };
}

// The animation is stopped before the position is written; a running one would overwrite it at its
// next step.
void FolivoSwitch::checkStateSet()
{
    // Set by the caller: jump, no animation.
    m_animation->stop();
    m_position = isChecked() ? 1 : 0;
    update();
}

// Inside this call Qt skips checkStateSet() for the state change, so the knob is still at its old
// place when the slide begins.
void FolivoSwitch::nextCheckState()
{
    QAbstractButton::nextCheckState();
    animateTo(isChecked());
}

void FolivoSwitch::animateTo(bool on)
{
    const Theme::Animation::Curve curve { 150, QEasingCurve(QEasingCurve::OutCubic) };
    const int duration = Theme::Animation::effectiveDuration(curve, m_design.appearance);
    m_animation->stop();
    // With no duration the end position is set directly, and no animation is started.
    if (duration == 0) {
        m_position = on ? 1 : 0;
        update();
        return;
    }
    m_animation->setDuration(duration);
    m_animation->setEasingCurve(curve.easing);
    // Starts from where the knob is drawn now, so a second click in mid-slide turns it round
    // without a jump: at 0.6 on the way to on, it runs from 0.6 back to 0.
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(on ? 1.0 : 0.0);
    m_animation->start();
}

void FolivoSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    const QRectF track((width() - trackWidth) / 2, (height() - trackHeight) / 2, trackWidth,
                       trackHeight);
    // The opacity stays set for the rest of the paint event, so track and knob fade together.
    if (!isEnabled())
        p.setOpacity(0.45);

    // Off: a neutral track; on: the skin's accent, cross-faded while moving.
    const QColor off = a.dark ? QColor(0x39, 0x39, 0x3D) : QColor(0xE3, 0xE3, 0xE6);
    const QColor on = Theme::Colors::accent(m_design.themes).resolve(a);
    // The easing curve does not overshoot, so t stays within 0 to 1 and the mixed colour channels
    // stay in range.
    const qreal t = m_position;
    const QColor fill = QColor::fromRgbF(off.redF() + (on.redF() - off.redF()) * float(t),
                                         off.greenF() + (on.greenF() - off.greenF()) * float(t),
                                         off.blueF() + (on.blueF() - off.blueF()) * float(t));
    const QPainterPath capsule = SurfacePainter::roundedRect(track, trackHeight / 2);
    p.fillPath(capsule, fill);
    // The light track's faint outline fades out as the accent comes in: alpha 15 at t = 0, 8 at
    // 0.5, and none at 1.
    if (!a.dark && t < 1) {
        p.setPen(QPen(QColor(0, 0, 0, qRound(0.06 * 255 * (1 - t))), 0.5));
        p.drawPath(
            SurfacePainter::roundedRect(track.adjusted(0.25, 0.25, -0.25, -0.25), trackHeight / 2));
    }

    const qreal inset = 2;
    const qreal knob = trackHeight - 2 * inset;
    // The knob is 22 - 4 = 18 wide and travels 38 - 4 - 18 = 16 points, so its left edge goes from
    // 2 to 18 inside the track.
    const qreal x = track.left() + inset + t * (trackWidth - 2 * inset - knob);
    const QRectF knobRect(x, track.top() + inset, knob, knob);
    SurfacePainter::paintShadow(p, knobRect, knob / 2, QColor(0, 0, 0, 60), 2, QPointF(0, 0.5));
    p.setPen(Qt::NoPen);
    // In dark mode the knob is slightly grey on the off half and turns white from the midpoint on;
    // this is a step, not a fade.
    p.setBrush(QColor(a.dark && t < 0.5 ? 0xE8 : 0xFF, a.dark && t < 0.5 ? 0xE8 : 0xFF,
                      a.dark && t < 0.5 ? 0xEA : 0xFF));
    p.drawEllipse(knobRect);

    if (hasFocus()) {
        p.setPen(FocusRing::pen(m_design, this, 0.5, 2));
        p.setBrush(Qt::NoBrush);
        // The ring's path lies 1.5 points outside the track, within the 2 points that sizeHint()
        // adds on each side.
        p.drawPath(SurfacePainter::roundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5),
                                               trackHeight / 2 + 1.5));
    }
}

} // namespace folivo
