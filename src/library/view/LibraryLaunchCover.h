#pragma once

#include "design/DesignContext.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace folivo {

// The cover the window shows while the application starts: the leaf above
// the word mark, a little above the middle, on the skin's background. The
// leaf rises from 0.25 to full over 0.45 s, the word mark fades in (and
// sharpens) over 0.5 s from 0.16 s, and from 1 s the leaf breathes between
// full and 0.7, two seconds each way. Without motion both stand still.
class LibraryLaunchCover : public QWidget
{
    Q_OBJECT
public:
    struct Marks
    {
        double leafOpacity = 1;
        double wordmarkOpacity = 1;
        double wordmarkBlur = 0;
    };
    // Where the marks sit: the scale min(cap, shorter side) / 393, the leaf
    // 30 x scale, the word mark 88 x scale wide, 15 x scale apart, centred at
    // 44 % of the height.
    struct Layout
    {
        qreal scale = 1;
        QRectF leaf;
        QRectF wordmark;
    };

    static constexpr qreal shortSideCap = 820;

    explicit LibraryLaunchCover(DesignContext design, QWidget *parent = nullptr);

    static Marks marksAt(qint64 elapsedMs, bool reduceMotion);
    static Layout layoutFor(const QSizeF &size, qreal cap = shortSideCap);

    void setReduceMotion(bool reduce);
    // Restarts the entrance (shown anew).
    void restart();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    DesignContext m_design;
    QElapsedTimer m_elapsed;
    QTimer m_frame;
    bool m_reduceMotion = false;
};

} // namespace folivo
