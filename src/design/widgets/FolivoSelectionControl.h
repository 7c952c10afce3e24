#pragma once

#include "design/DesignContext.h"

#include <QAbstractButton>

namespace folivo {

// A selection mark as a button: the mark centred in a 28-point square that
// takes clicks over its whole area; a click toggles the checked state.
// Accessibility: the given label, the value "Selected" or "Not selected",
// and the checked state.
class FolivoSelectionControl : public QAbstractButton
{
    Q_OBJECT
public:
    explicit FolivoSelectionControl(DesignContext design,
                                    const QString &accessibilityLabel = QString(),
                                    QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // "Selected" / "Not selected", localised.
    static QString accessibilityValue(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    DesignContext m_design;
};

} // namespace folivo
