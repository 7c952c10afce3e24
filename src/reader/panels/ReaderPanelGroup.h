#pragma once

#include "design/DesignContext.h"

#include <QWidget>

class QVBoxLayout;

namespace folivo {

// A rounded card (radius 12, the card fill) stacking rows without spacing;
// the rows bring their own insets.
class ReaderPanelGroup : public QWidget
{
    Q_OBJECT
public:
    explicit ReaderPanelGroup(DesignContext design, QWidget *parent = nullptr);
    void addRow(QWidget *row);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    QVBoxLayout *m_rows;
};

// The hairline between two rows of a card, inset 12 points on each side.
class ReaderPanelDivider : public QWidget
{
    Q_OBJECT
public:
    explicit ReaderPanelDivider(DesignContext design, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
};

} // namespace folivo
