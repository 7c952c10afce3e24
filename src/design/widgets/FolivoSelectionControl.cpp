/*
 * Shows a selection mark as a checkable button and keeps its accessibility value in step with the
 * checked state. The state itself lives in QAbstractButton; setChecked() and a click both end in
 * checkStateSet(), which rewrites the value and asks for a repaint. Drawing is handed to
 * FolivoSelectionMark, so the button and the plain mark look alike.
 */
#include "design/widgets/FolivoSelectionControl.h"

#include "design/ThemeManager.h"
#include "design/widgets/BooleanControlMetrics.h"
#include "design/widgets/DesignAccessibility.h"
#include "design/widgets/FolivoSelectionMark.h"
#include "design/widgets/WidgetAppearance.h"

#include <QCoreApplication>
#include <QPainter>

namespace folivo {

FolivoSelectionControl::FolivoSelectionControl(DesignContext design,
                                               const QString &accessibilityLabel, QWidget *parent)
    : QAbstractButton(parent)
    , m_design(design)
{
    DesignAccessibility::install();
    setCheckable(true);
    setAccessibleName(accessibilityLabel);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            qOverload<>(&QWidget::update));
    // Nothing has called setChecked() yet, so the value for the unchecked start is written here.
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

// Qt does not call checkStateSet() for a setChecked() made inside nextCheckState(), so a click
// must call it here or the accessibility value would keep the old state.
void FolivoSelectionControl::nextCheckState()
{
    QAbstractButton::nextCheckState();
    checkStateSet();
}

void FolivoSelectionControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const qreal s = FolivoSelectionMark::side;
    FolivoSelectionMark::paintMark(
        p, m_design.themes, QPointF((width() - s) / 2, (height() - s) / 2), isChecked(),
        WidgetAppearance::of(this, m_design.appearance), devicePixelRatioF());
}

} // namespace folivo
