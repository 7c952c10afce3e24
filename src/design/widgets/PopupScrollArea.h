#pragma once

#include <QScrollArea>

namespace folivo {

// The body of a pop-up that PopupKeeper may cut to its window: it asks for
// its content's whole size, so the pop-up opens whole where there is room,
// and scrolls (overlay scroll bars, nothing horizontal) where it was cut.
// Arrow keys go on to the pop-up, which moves between its rows; whatever
// takes the focus inside is scrolled into view.
class PopupScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit PopupScrollArea(QWidget *content, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace folivo
