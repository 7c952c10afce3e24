#pragma once

#include <QScrollBar>

namespace folivo {

// A scroll bar that takes no room and draws nothing: the page view keeps its
// scroll position in it outside width fit, where pages turn instead of scroll.
class InvisibleScroller : public QScrollBar
{
    Q_OBJECT
public:
    explicit InvisibleScroller(Qt::Orientation orientation, QWidget *parent = nullptr);

    QSize sizeHint() const override { return QSize(0, 0); }
    QSize minimumSizeHint() const override { return QSize(0, 0); }

protected:
    void paintEvent(QPaintEvent *) override { }
};

} // namespace folivo
