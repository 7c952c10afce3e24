#pragma once

#include "design/DesignContext.h"
#include "reader/panels/PanelBinding.h"

#include <QWidget>

class QLabel;

namespace folivo {

class FolivoSwitch;

// A 48-point row: the title, and a switch named by it. A click on the title
// flips the value while the row is enabled. Inset 14 points inside a card.
class ReaderPanelToggleRow : public QWidget
{
    Q_OBJECT
public:
    ReaderPanelToggleRow(DesignContext design, const QString &title, PanelBinding<bool> isOn,
                         bool grouped, QWidget *parent = nullptr);

    FolivoSwitch *toggle() const { return m_switch; }
    QLabel *titleLabel() const { return m_title; }
    // Reads the binding again.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColors();

    DesignContext m_design;
    PanelBinding<bool> m_isOn;
    QLabel *m_title;
    FolivoSwitch *m_switch;
};

} // namespace folivo
