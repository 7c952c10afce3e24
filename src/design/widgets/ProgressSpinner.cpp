/*
 * Draws twelve fading spokes and turns them with a looping animation that runs from the widget's
 * show event to its hide event. The animation's value is cut to twelfths and kept in m_phase, and
 * a tick asks for a repaint only when that step has changed. paintEvent hands the phase, the
 * colour and a centred square to the static paintSpinner, which reads no member and can draw a
 * frame on another painter.
 */
#include "design/widgets/ProgressSpinner.h"

#include <QPainter>
#include <QVariantAnimation>
#include <QtMath>

namespace folivo {

ProgressSpinner::ProgressSpinner(ControlSize size, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_animation(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(1000);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        // Twelve discrete steps, as the platform's spinner moves.
        const qreal stepped = std::floor(v.toReal() * 12) / 12;
        // qFuzzyCompare is a relative test and fails around zero, a value the phase takes in each
        // turn, so both sides are moved up by 1.
        if (!qFuzzyCompare(stepped + 1, m_phase + 1)) {
            m_phase = stepped;
            update();
        }
    });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

qreal ProgressSpinner::naturalSide() const { return m_size == ControlSize::regular ? 32 : 16; }

void ProgressSpinner::setScale(qreal scale)
{
    m_scale = scale;
    updateGeometry();
    update();
}

void ProgressSpinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

QSize ProgressSpinner::sizeHint() const
{
    const int side = qCeil(naturalSide() * m_scale);
    return { side, side };
}

void ProgressSpinner::paintSpinner(QPainter &p, const QRectF &rect, const QColor &color,
                                   qreal phase)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(rect.width(), rect.height());
    const QPointF c = rect.center();
    const qreal outer = side / 2;
    const qreal inner = outer * 0.45;
    const qreal width = std::max<qreal>(1.0, side * 0.085);
    // Rounding absorbs the error of multiplying a twelfth back, and the modulo takes a phase of 1
    // to spoke 0.
    const int lead = int(std::round(phase * 12)) % 12;
    for (int i = 0; i < 12; ++i) {
        // With lead 3, spoke 3 has age 0 and full alpha, spoke 2 has age 1, and spoke 4 has age 11
        // and a quarter of the alpha.
        const int age = (lead - i + 12) % 12; // 0 = brightest
        QColor spoke = color;
        spoke.setAlphaF(color.alphaF() * float(1.0 - age * (0.75 / 11)));
        QPen pen(spoke, width, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        const qreal angle = qDegreesToRadians(i * 30.0 - 90.0);
        const QPointF dir(std::cos(angle), std::sin(angle));
        // The round cap adds half a pen width, so the line stops that much short of the edge.
        p.drawLine(c + dir * inner, c + dir * (outer - width / 2));
    }
    p.restore();
}

void ProgressSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const qreal side = naturalSide() * m_scale;
    const QRectF r((width() - side) / 2, (height() - side) / 2, side, side);
    paintSpinner(p, r, m_color.isValid() ? m_color : palette().color(QPalette::WindowText),
                 m_phase);
}

void ProgressSpinner::showEvent(QShowEvent *event)
{
    m_animation->start();
    QWidget::showEvent(event);
}

void ProgressSpinner::hideEvent(QHideEvent *event)
{
    m_animation->stop();
    QWidget::hideEvent(event);
}

} // namespace folivo
