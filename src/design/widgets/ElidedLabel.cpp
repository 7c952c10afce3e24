/*
 * Paints a label's text shortened to the present width, while text() keeps the full string.
 * Painting and the tooltip both rely on shownText(), so a tooltip appears exactly when the painted
 * line is cut.
 */
#include "design/widgets/ElidedLabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace folivo {

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Lets a layout size the label without regard to its text width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const { return { 0, QLabel::minimumSizeHint().height() }; }

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect area = contentsRect();
    // Mirrors left and right alignment in right-to-left layouts.
    style()->drawItemText(&p, area, int(QStyle::visualAlignment(layoutDirection(), alignment())),
                          palette(), isEnabled(), shownText(), foregroundRole());
}

bool ElidedLabel::event(QEvent *event)
{
    // A whole line needs no tooltip; a cut one tells the rest.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        // Reached only without a tooltip set by the caller; one that is set goes to QLabel
        // instead.
        auto *help = static_cast<QHelpEvent *>(event);
        if (isElided())
            QToolTip::showText(help->globalPos(), text(), this, rect());
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

} // namespace folivo
