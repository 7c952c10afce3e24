/*
 * Draws one selectable row and keeps its chosen state, which changes through setSelected(); the
 * row does not toggle itself when clicked. A change of state repaints the row but leaves its size
 * alone, since sizeHint() does not look at the state.
 */
#include "library/view/FilterCheckRow.h"

#include "design/AppearanceManager.h"
#include "design/LibraryColors.h"
#include "design/ThemeManager.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/WidgetAppearance.h"

#include <QPainter>

namespace folivo {

FilterCheckRow::FilterCheckRow(DesignContext design, const QString &text, bool isSelected,
                               qreal rowHeight, QWidget *parent)
    : HoverButton(parent)
    , m_design(design)
    , m_selected(isSelected)
    , m_rowHeight(rowHeight)
{
    setText(text);
    setAccessibleName(text);
    setCheckable(false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(int(rowHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FilterCheckRow::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

QSize FilterCheckRow::sizeHint() const
{
    QFont font = this->font();
    font.setPixelSize(14);
    // Measured in the heavier weight whether chosen or not, so the width asked for does not jump
    // when the choice changes.
    font.setWeight(QFont::DemiBold);
    const int text = QFontMetrics(font).horizontalAdvance(this->text());
    // Text plus 54, where paintEvent() takes 10 at the left and 36 at the right; the other 8 are
    // slack.
    return { 10 + text + 12 + 8 + 14 + 10, int(m_rowHeight) };
}

void FilterCheckRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    if (isHovering() || hasFocus()) {
        p.setPen(Qt::NoPen);
        p.setBrush(LibraryColors::rowHover().resolve(a));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    QFont font = this->font();
    font.setPixelSize(14);
    font.setWeight(m_selected ? QFont::DemiBold : QFont::Normal);
    p.setFont(font);
    p.setPen(m_design.themes.spec().ink.resolve(a));
    // The right inset of 36 is kept without a checkmark too, so the text is cut at the same place
    // in both states.
    const QRectF textRect = QRectF(rect()).adjusted(10, 0, -(10 + 14 + 12), 0);
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(font).elidedText(text(), Qt::ElideRight, textRect.width()));
    if (m_selected) {
        const QPixmap check
            = IconLibrary::pixmap(QStringLiteral("checkmark"), 14,
                                  LibraryColors::checkmark().resolve(a), devicePixelRatioF());
        p.drawPixmap(QPointF(width() - 10 - 14, (height() - 14) / 2.0), check);
    }
}

} // namespace folivo
