#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"

#include <QList>
#include <QPair>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace folivo {

class TongduDetailCard;

// The Digest card's widget: 296 wide, its height following the face the
// model chose. It rebuilds its face on each change of the model and closes
// itself (the popup or sheet that holds it) when the model asks to.
class TongduDetailCardView : public QWidget
{
    Q_OBJECT
public:
    TongduDetailCardView(DesignContext design, TongduDetailCard &card, QWidget *parent = nullptr);

    QAbstractButton *retryButton() const;
    QPushButton *stopButton() const { return m_stop; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();
    void restyle();
    QLabel *addLabel(QLayout *layout, const QString &text, qreal pointSize, int weight,
                     const ThemeColor &color, bool wrap = true);

    DesignContext m_design;
    TongduDetailCard &m_card;
    QWidget *m_face = nullptr;
    QAbstractButton *m_retry = nullptr;
    QPushButton *m_stop = nullptr;
    QList<QPair<QWidget *, ThemeColor>> m_tinted;
};

} // namespace folivo
