#pragma once

#include "design/DesignContext.h"

#include <QAbstractButton>

#include <functional>

class QLabel;

namespace folivo {

// A 48-point row that leads somewhere: the title, the current value (one
// line, secondary) and a chevron; a click anywhere on it runs the action.
class ReaderPanelNavigationRow : public QAbstractButton
{
    Q_OBJECT
public:
    ReaderPanelNavigationRow(DesignContext design, const QString &title, const QString &value,
                             std::function<void()> action, QWidget *parent = nullptr);

    QString value() const { return m_valueText; }
    void setValue(const QString &value);
    QLabel *valueLabel() const { return m_value; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyColors();
    void elide();

    DesignContext m_design;
    QLabel *m_title;
    QLabel *m_value;
    QString m_valueText;
};

} // namespace folivo
