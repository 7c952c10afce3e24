#pragma once

#include <QWidget>

class QVariantAnimation;

namespace folivo {

// The platform's indeterminate circular progress indicator: twelve spokes
// whose brightness turns once a second, in the foreground colour.
class ProgressSpinner : public QWidget
{
    Q_OBJECT
public:
    enum class ControlSize { regular, small };

    explicit ProgressSpinner(ControlSize size = ControlSize::regular, QWidget *parent = nullptr);

    // The drawing's side before scaling (32 regular, 16 small).
    qreal naturalSide() const;
    // Draws the spinner scaled about its centre.
    void setScale(qreal scale);
    void setColor(const QColor &color);

    QSize sizeHint() const override;

    // Paints one frame at `phase` (0...1) centred in `rect`.
    static void paintSpinner(QPainter &painter, const QRectF &rect, const QColor &color,
                             qreal phase);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    ControlSize m_size;
    qreal m_scale = 1.0;
    QColor m_color;
    qreal m_phase = 0;
    QVariantAnimation *m_animation;
};

} // namespace folivo
