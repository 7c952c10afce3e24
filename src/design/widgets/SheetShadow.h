#pragma once

#include "design/DesignContext.h"

#include <QPointer>
#include <QWidget>

namespace folivo {

// The edge of a window-modal sheet, drawn on the window beneath it. A sheet
// on the skin's background lies flat on a window of the same colour where no
// window manager frames it with a shadow (a bare X session, Xvfb): its text
// then floats over the rows behind it. This layer covers the owner window,
// lets every click through, and draws the dialog shadow and a hairline rim
// around the sheet while the sheet is on screen, following it as it moves.
class SheetShadow : public QWidget
{
    Q_OBJECT
public:
    // The shadow's blur and drop, as the window's alerts have them.
    static constexpr qreal shadowRadius = 30;
    static constexpr qreal shadowY = 14;

    // Casts `sheet`'s shadow on the window of its parent for as long as the
    // sheet lives; nothing for a sheet without a parent.
    static SheetShadow *cast(DesignContext design, QWidget *sheet);

    // The sheet's frame in this layer's coordinates.
    QRect sheetRect() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    SheetShadow(DesignContext design, QWidget *sheet, QWidget *window);
    void follow();
    QRect reach(const QRect &sheet) const;

    DesignContext m_design;
    QPointer<QWidget> m_sheet;
    QPointer<QWidget> m_window;
    QRect m_drawn;
};

} // namespace folivo
