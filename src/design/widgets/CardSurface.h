#pragma once

#include "design/DesignContext.h"

#include <QWidget>

namespace folivo {

// An opaque card (surfaceGrouped, a hairline in light appearance).
class CardSurface : public QWidget
{
    Q_OBJECT
public:
    explicit CardSurface(DesignContext design, qreal cornerRadius = 16, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    qreal m_cornerRadius;
};

} // namespace folivo
