/*
 * Floats a rounded card over a half-dimmed backdrop and turns a press outside the card, or Escape,
 * into closeRequested(). The card is two nested widgets: the glass, larger by its shadow's
 * margins, and the body inside it, which paints the surface and holds the rows. Each resize runs
 * placeCard(), which asks the virtual cardContentHeight() for the wanted height and caps it.
 * Content that changes without a resize is not noticed here, so a subclass then calls placeCard()
 * itself.
 */
#include "search/views/SearchPanelShell.h"

#include "design/GlassTokens.h"
#include "design/ThemeManager.h"
#include "design/widgets/GlassSurface.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"

#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace folivo {

namespace {

// Shared by the glass, the painted body and its mask, so that their outlines coincide.
constexpr qreal cornerRadius = 26;

GlassTokens cardTokens()
{
    GlassTokens t = Theme::Glass::regular();
    t.cornerRadius = cornerRadius;
    t.rimOpacity = 0;
    return t;
}

// The card's contents, on the skin's surface inside the rounded shape.
class CardBody : public QWidget
{
public:
    CardBody(DesignContext design, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(
            SurfacePainter::roundedRect(QRectF(rect()), cornerRadius),
            WidgetAppearance::resolve(m_design.themes.spec().surface, this, m_design.appearance));
    }
    void resizeEvent(QResizeEvent *event) override
    {
        // Children never paint past the rounded corners.
        setMask(QRegion(
            SurfacePainter::roundedRect(QRectF(rect()), cornerRadius).toFillPolygon().toPolygon()));
        QWidget::resizeEvent(event);
    }

private:
    DesignContext m_design;
};

} // namespace

SearchPanelShell::SearchPanelShell(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
{
    setFocusPolicy(Qt::StrongFocus);
    m_glass = new GlassSurface(design, cardTokens(), this);
    m_glass->setDialogShadow(30, 14);
    auto *glassLayout = new QVBoxLayout(m_glass);
    // The glass keeps its shadow's room as its own contents margins: the
    // body fills exactly the glass's surface.
    glassLayout->setContentsMargins(0, 0, 0, 0);
    glassLayout->setSpacing(0);
    m_body = new CardBody(design, m_glass);
    glassLayout->addWidget(m_body);
    m_layout = new QVBoxLayout(m_body);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

// Leaves 24 on each side up to the cap: 400 gives 352, 1000 gives 640, and below 48 the width is 0
// rather than negative.
qreal SearchPanelShell::cardWidth(qreal spaceWidth)
{
    return qMin(qMax(spaceWidth - 48, 0.0), 640.0);
}

// A space 800 high compares 710 with 608 and gives 608; one 200 high compares 180 with 152 and
// gives 152.
qreal SearchPanelShell::cardMaxHeight(qreal spaceHeight)
{
    return qMin(qMax(0.9 * spaceHeight - 10, 180.0), 0.76 * spaceHeight);
}

QWidget *SearchPanelShell::card() const { return m_body; }

QRect SearchPanelShell::cardRect() const
{
    return QRect(m_body->mapTo(this, QPoint(0, 0)), m_body->size());
}

int SearchPanelShell::cardContentHeight(int) const { return m_body->sizeHint().height(); }

// In a space of 800 by 600 the card is 640 wide, starts at (80, 60) and is at most 456 high. The
// shadow's margins are added around that, so the card itself is centred.
void SearchPanelShell::placeCard()
{
    const int width = qRound(cardWidth(this->width()));
    const int maxHeight = qRound(cardMaxHeight(this->height()));
    const int height = qMin(maxHeight, qMax(0, cardContentHeight(width)));
    const QMargins room = m_glass->shadowMargins();
    const QRect surface((this->width() - width) / 2, qRound(0.1 * this->height()), width, height);
    m_glass->setGeometry(surface.marginsAdded(room));
}

void SearchPanelShell::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    SurfacePainter::paintDimmedLayer(p, rect(), 0.5);
}

// Presses that the card's widgets leave unhandled can propagate up to here, hence the test. The
// shadow's room lies outside cardRect() and counts as backdrop.
void SearchPanelShell::mousePressEvent(QMouseEvent *event)
{
    if (!cardRect().contains(event->position().toPoint()))
        Q_EMIT closeRequested();
    QWidget::mousePressEvent(event);
}

void SearchPanelShell::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT closeRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SearchPanelShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCard();
}

} // namespace folivo
