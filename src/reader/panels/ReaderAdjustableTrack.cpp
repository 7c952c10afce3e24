/*
 * Turns mouse, keyboard and assistive input into calls on the virtual hooks of a slider track,
 * which holds no value itself. A press or drag passes its x position to pointerAt(), the arrows go
 * to arrowKey(), and accessibility actions go straight to adjust(). The accessible interface is
 * supplied by a factory installed when the first track is built.
 */
#include "reader/panels/ReaderAdjustableTrack.h"

#include "design/widgets/WidgetAppearance.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace folivo {

namespace {

class AccessibleTrack : public QAccessibleWidget
{
public:
    explicit AccessibleTrack(ReaderAdjustableTrack *track)
        : QAccessibleWidget(track, QAccessible::Slider)
    {
    }

    ReaderAdjustableTrack *track() const { return static_cast<ReaderAdjustableTrack *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        // Only the value comes from the track; name, description and the rest keep the widget's
        // ordinary answers.
        if (t == QAccessible::Value)
            return track()->accessibleValueText();
        return QAccessibleWidget::text(t);
    }

    // Its drawn parts are not separate elements.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }

    QStringList actionNames() const override
    {
        return { QAccessibleActionInterface::increaseAction(),
                 QAccessibleActionInterface::decreaseAction() };
    }

    void doAction(const QString &name) override
    {
        if (name == QAccessibleActionInterface::increaseAction())
            track()->adjust(true);
        else if (name == QAccessibleActionInterface::decreaseAction())
            track()->adjust(false);
    }
};

QAccessibleInterface *trackFactory(const QString &, QObject *object)
{
    if (auto *track = qobject_cast<ReaderAdjustableTrack *>(object))
        return new AccessibleTrack(track);
    // Null tells Qt that this factory does not handle the object, so other factories get their
    // turn.
    return nullptr;
}

} // namespace

ReaderAdjustableTrack::ReaderAdjustableTrack(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
{
    // One factory serves every track in the process, since the cast in it also matches subclasses.
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(&trackFactory);
    }
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

QColor ReaderAdjustableTrack::resolve(const ThemeColor &color) const
{
    return WidgetAppearance::resolve(color, this, m_design.appearance);
}

void ReaderAdjustableTrack::drawBar(QPainter &p, double length, double thickness,
                                    const QColor &color) const
{
    QPainterPath bar;
    // A track 20 high with a bar 4 thick gives a top edge at 8 and a corner radius of 2, which
    // makes the ends half circles.
    bar.addRoundedRect(QRectF(0, (height() - thickness) / 2, length, thickness), thickness / 2,
                       thickness / 2);
    p.fillPath(bar, color);
}

void ReaderAdjustableTrack::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    pointerAt(event->position().x());
    update();
}

void ReaderAdjustableTrack::mouseMoveEvent(QMouseEvent *event)
{
    // Move events carry no single button, so the held ones are tested. While the button is down
    // the widget keeps the mouse, so x can be below zero or beyond the width and pointerAt() has
    // to cope with both.
    if (event->buttons() & Qt::LeftButton)
        pointerAt(event->position().x());
}

void ReaderAdjustableTrack::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        arrowKey(event->key() == Qt::Key_Right);
        event->accept();
        return;
    }
    // The base class ignores keys it does not use, which lets them travel on to the parent.
    QWidget::keyPressEvent(event);
}

} // namespace folivo
