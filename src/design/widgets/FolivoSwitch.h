#pragma once

#include "design/DesignContext.h"

#include <QAbstractButton>

class QVariantAnimation;

namespace folivo {

// The switch of the design: a capsule track, accent-tinted when on, with a
// white knob that slides. Checkable; the Boolean lives with the caller
// (setChecked / toggled). The label is not shown: it is the switch's
// accessibility name.
class FolivoSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit FolivoSwitch(DesignContext design, const QString &label = QString(),
                          QWidget *parent = nullptr);

    static constexpr qreal trackWidth = 38;
    static constexpr qreal trackHeight = 22;

    QString label() const { return m_label; }
    void setLabel(const QString &label);
    // Knob travel 0 (off) ... 1 (on), as drawn now.
    qreal knobPosition() const { return m_position; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void animateTo(bool on);

    DesignContext m_design;
    QString m_label;
    qreal m_position = 0;
    QVariantAnimation *m_animation;
};

} // namespace folivo
