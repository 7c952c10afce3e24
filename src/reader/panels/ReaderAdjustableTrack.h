#pragma once

#include <QWidget>

namespace folivo {

// A slider track of the reader panels as assistive technologies see it: one
// slider element named by its title, with the value text the control gives
// and increase/decrease actions that adjust it by one step.
class ReaderAdjustableTrack : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual QString accessibleValueText() const = 0;
    // One step up or down; the control clamps at its ends.
    virtual void adjust(bool up) = 0;

    // Installs the accessibility interface once per process.
    static void installAccessibility();
};

} // namespace folivo
