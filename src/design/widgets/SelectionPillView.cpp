/*
 * Centres a LivoButton in a larger widget and paints the capsule, arrow and shadow beneath it. The
 * button's geometry is the one source of the pill's frame: resizeEvent sets it, pillRect reads it,
 * and arrowTip and paintEvent work from pillRect. The button takes the clicks and runs the stored
 * action, while this widget only draws and keeps the margin.
 */
#include "design/widgets/SelectionPillView.h"

#include "design/SelectionPillShape.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"

#include <QCoreApplication>
#include <QPainter>

namespace folivo {

namespace {
// Room for the shadow (radius 12, y 4) around the pill and its arrow.
constexpr int kRoom = 22;
} // namespace

SelectionPillView::SelectionPillView(DesignContext design, std::function<void()> action,
                                     bool isArrowAtBottom, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_action(std::move(action))
    , m_arrowAtBottom(isArrowAtBottom)
    , m_button(new LivoButton(design, LivoButton::Style::normal, this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_button->setHoverStyle(HoverHighlight::Style::row);
    m_button->setIconSymbol(QStringLiteral("lucide_message-square"), 14);
    m_button->setIconColor(Theme::Colors::accent(m_design.themes));
    m_button->setCaption(QCoreApplication::translate("SelectionPill", "Discuss"));
    m_button->setCaptionFont(Theme::Typography::font(13, Theme::FontWeight::semibold));
    m_button->setCaptionColor(Theme::Colors::onMedia());
    m_button->setSpacing(6);
    m_button->setPadding(QMargins(12, 7, 14, 7));
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a pill without an action ignores the press.
        if (m_action)
            m_action();
    });
    // The icon takes the new skin's accent on the next redraw.
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this, [this] {
        m_button->setIconColor(Theme::Colors::accent(m_design.themes));
        update();
    });
    resize(sizeHint());
}

void SelectionPillView::setArrowAtBottom(bool atBottom)
{
    // The margin is the same above and below, so turning the arrow needs a repaint but no new
    // size.
    m_arrowAtBottom = atBottom;
    update();
}

QSize SelectionPillView::sizeHint() const
{
    // A button hint of 100 by 30 gives a widget of 144 by 74.
    return m_button->sizeHint() + QSize(2 * kRoom, 2 * kRoom);
}

// Valid once resizeEvent has placed the button; for a hidden widget Qt holds that event back until
// the show. The QRectF's bottom is y plus height, so a button at y 22 with height 30 ends at 52,
// where QRect::bottom() gives 51.
QRectF SelectionPillView::pillRect() const { return QRectF(m_button->geometry()); }

QPointF SelectionPillView::arrowTip() const
{
    const QRectF r = pillRect();
    return m_arrowAtBottom ? QPointF(r.center().x(), r.bottom() + SelectionPillShape::arrowHeight)
                           : QPointF(r.center().x(), r.top() - SelectionPillShape::arrowHeight);
}

void SelectionPillView::resizeEvent(QResizeEvent *)
{
    const QSize b = m_button->sizeHint();
    // At the hinted size both offsets equal kRoom; at another size the pill stays centred and
    // keeps the button's own size.
    m_button->setGeometry((width() - b.width()) / 2, (height() - b.height()) / 2, b.width(),
                          b.height());
}

void SelectionPillView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = pillRect();
    // The arrow's side enters only this outline, which the fills and the hairline share; the
    // shadow is cast from the plain capsule in r.
    const QPainterPath outline = SelectionPillShape { m_arrowAtBottom }.path(r);
    // Shadow of the whole pill: black 0.18, radius 12, y 4.
    SurfacePainter::paintShadow(p, r, r.height() / 2, QColor(0, 0, 0, qRound(0.18 * 255)), 12,
                                QPointF(0, 4));
    // Body: the material, then the dark tint, then the hairline. The body
    // stays dark in light appearance too.
    p.fillPath(outline,
               SurfacePainter::materialColor(LivoGlassThickness::thick, Appearance::darkScheme()));
    p.fillPath(outline, QColor(20, 24, 20, qRound(0.86 * 255)));
    p.setPen(QPen(QColor(255, 255, 255, qRound(0.14 * 255)), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
}

} // namespace folivo
