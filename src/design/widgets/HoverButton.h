#pragma once

#include <QAbstractButton>

namespace folivo {

// A button that draws itself and needs to know whether the pointer is over
// it: repaints when the pointer enters or leaves.
class HoverButton : public QAbstractButton
{
public:
    using QAbstractButton::QAbstractButton;

    bool isHovering() const { return m_hovering; }

protected:
    void enterEvent(QEnterEvent *event) override
    {
        m_hovering = true;
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        m_hovering = false;
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    bool m_hovering = false;
};

} // namespace folivo
