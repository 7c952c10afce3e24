#pragma once

#include "design/DesignContext.h"

#include <QAbstractButton>

namespace folivo {

class ProgressSpinner;

// A capsule button: filled with the skin's accent when primary (its text
// then on-accent, whatever `isDanger` says), else with the neutral fill and
// its text in ink or, with `isDanger`, the danger colour. While busy a small
// spinner stands before the label and the button does not react.
class TextCapsuleButton : public QAbstractButton
{
    Q_OBJECT
public:
    TextCapsuleButton(DesignContext design, const QString &label, bool isPrimary = false,
                      bool isDanger = false, QWidget *parent = nullptr);

    bool isPrimary() const { return m_primary; }
    bool isDanger() const { return m_danger; }
    void setDanger(bool danger);
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);
    // The caller's own disabled condition; the button is enabled only while
    // neither this nor busy holds.
    void setDisabledFlag(bool disabled);
    ProgressSpinner *spinner() const { return m_spinner; }
    QColor fillColor() const;
    QColor labelColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refreshEnabled();
    QFont labelFont() const;

    DesignContext m_design;
    bool m_primary;
    bool m_danger;
    bool m_busy = false;
    bool m_disabled = false;
    ProgressSpinner *m_spinner;
};

} // namespace folivo
