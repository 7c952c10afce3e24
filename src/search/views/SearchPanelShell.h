#pragma once

#include "design/DesignContext.h"

#include <QWidget>

class QVBoxLayout;

namespace folivo {

class GlassSurface;

// The frame of both search panels: it fills the space it is given with a
// dimmed backdrop and floats a glass card of the skin's surface, at most 640
// points wide and 10 % of the height below the top. A click on the backdrop
// or Escape asks the owner to close; the shell never hides itself.
class SearchPanelShell : public QWidget
{
    Q_OBJECT
public:
    explicit SearchPanelShell(DesignContext design, QWidget *parent = nullptr);

    // The card's width and greatest height in a space of `space`.
    static qreal cardWidth(qreal spaceWidth);
    static qreal cardMaxHeight(qreal spaceHeight);

    // Where the panel's own rows go, top to bottom.
    QVBoxLayout *cardLayout() const { return m_layout; }
    QWidget *card() const;
    // The rounded card itself, without the room kept for its shadow.
    QRect cardRect() const;

Q_SIGNALS:
    void closeRequested();

protected:
    DesignContext design() const { return m_design; }
    // The card's natural height for its width (the panels know their content).
    virtual int cardContentHeight(int width) const;
    void placeCard();

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    DesignContext m_design;
    GlassSurface *m_glass = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_layout = nullptr;
};

} // namespace folivo
