#pragma once

#include "design/DesignContext.h"
#include "design/widgets/HoverButton.h"

namespace folivo {

// One choice of the library's panels: the text (semibold when chosen), a
// checkmark at the end when chosen, a soft rounded tint under the pointer;
// the whole row is the click target.
class FilterCheckRow : public HoverButton
{
    Q_OBJECT
public:
    FilterCheckRow(DesignContext design, const QString &text, bool isSelected, qreal rowHeight,
                   QWidget *parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    qreal rowHeight() const { return m_rowHeight; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    bool m_selected;
    qreal m_rowHeight;
};

} // namespace folivo
