/*
 * A checkable button that draws only a selection mark and keeps its spoken value in step with its
 * check state. Changes by code and by click both end in checkStateSet(), which writes the value
 * property read by the accessibility interface and repaints.
 */
#include "design/FolivoSelectionControl.h"

#include "design/BooleanControlMetrics.h"
#include "design/DesignAccessibility.h"
#include "design/FolivoSelectionMark.h"
#include "design/ThemeManager.h"
#include "design/WidgetAppearance.h"

#include <QCoreApplication>
#include <QPainter>

namespace folivo {

FolivoSelectionControl::FolivoSelectionControl(const QString &accessibilityLabel, QWidget *parent)
    : QAbstractButton(parent)
{
    DesignAccessibility::install();
    setCheckable(true);
    setAccessibleName(accessibilityLabel);
    // Keyboard focus comes by Tab only; a click toggles the control without taking focus from
    // another widget.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&ThemeManager::shared(), &ThemeManager::currentSkinChanged, this,
            qOverload<>(&QWidget::update));
    // Writes the value for the initial unchecked state, which no state change would otherwise do.
    checkStateSet();
}

QString FolivoSelectionControl::accessibilityValue(bool on)
{
    return on ? QCoreApplication::translate("FolivoSelection", "Selected")
              : QCoreApplication::translate("FolivoSelection", "Not selected");
}

QSize FolivoSelectionControl::sizeHint() const
{
    const int s = int(BooleanControlMetrics::selectionSize);
    return { s, s };
}

void FolivoSelectionControl::checkStateSet()
{
    setProperty(DesignAccessibility::valueProperty, accessibilityValue(isChecked()));
    update();
}

// Qt does not call checkStateSet() for a change made inside nextCheckState(), so it is called
// here; without it a click would leave the old value text in place.
void FolivoSelectionControl::nextCheckState()
{
    QAbstractButton::nextCheckState();
    checkStateSet();
}

void FolivoSelectionControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const qreal s = FolivoSelectionMark::side;
    // Centres the mark when a layout makes the widget larger than the mark.
    FolivoSelectionMark::paintMark(p, QPointF((width() - s) / 2, (height() - s) / 2), isChecked(),
                                   WidgetAppearance::of(this), devicePixelRatioF());
}

} // namespace folivo
