/*
 * Builds a table of contents from outline items and draws its rows by hand. The view holds the
 * state the rows share: appearance, theme and the id of the hovered row. Rows report pointer
 * events to the view, which records them and has the rows repaint, and hand it the arrow, Home and
 * End keys to move the focus; each row reads the view again in paintEvent(). A click leaves the
 * view as pageSelected() with the item's page number.
 */
#include "reader/pdf/PdfTOCView.h"

#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/OverlayScrollerEnforcer.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace folivo {

namespace {

constexpr int indentPerLevel = 12;

} // namespace

ThemeColor PdfTOCView::secondaryGrey()
{
    return ThemeColor::adaptive({ u"#F2F2F2"_qs, 0.4 }, ThemeColor::Entry { u"#F2F2F2"_qs, 0.62 },
                                { u"#6E6E73"_qs, 1.0 }, ThemeColor::Entry { u"#5C5C61"_qs, 1.0 });
}

PdfTOCView::PdfTOCView(const QList<PDFOutlineItem> &items, ThemeManager &themes, QWidget *parent)
    : QWidget(parent)
    , m_items(items)
    , m_themes(themes)
{
    setObjectName(QStringLiteral("readerPdf-toc"));
    setAccessibleName(tr("Chapters"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *header = new QLabel(tr("Chapters"), this);
    header->setObjectName(QStringLiteral("readerPdf-toc-header"));
    header->setFont(Theme::Typography::font(14, Theme::FontWeight::bold));
    header->setContentsMargins(8, 4, 8, 0);
    column->addWidget(header);
    if (m_items.isEmpty()) {
        auto *empty = new QLabel(tr("No Table of Contents"), this);
        empty->setObjectName(QStringLiteral("readerPdf-toc-empty"));
        empty->setFont(Theme::Typography::font(13));
        empty->setContentsMargins(8, 0, 8, 0);
        empty->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        empty->setFixedSize(columnWidth, 60);
        column->addWidget(empty);
    } else {
        auto *scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("readerPdf-toc-list"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        auto *list = new QWidget(scroll);
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(4, 0, 4, 0);
        rows->setSpacing(1);
        for (const PDFOutlineItem &item : m_items) {
            // The row takes the view as its constructor argument and keeps that pointer; it is
            // then reparented to the list, where the scroll area can move it.
            auto *row = new PdfTOCRow(item, this);
            row->setParent(list);
            rows->addWidget(row);
            connect(row, &QAbstractButton::clicked, this,
                    [this, page = item.pageNumber] { Q_EMIT pageSelected(page); });
        }
        rows->addStretch(1);
        // The scroll bar lies over the rows instead of taking their room.
        new OverlayScrollerEnforcer(list);
        scroll->setWidget(list);
        scroll->setFixedWidth(columnWidth);
        scroll->setMaximumHeight(maxListHeight);
        // Measured once all rows are in: a short list gets just the height it needs, while one of
        // 900 is cut to 480 and scrolls.
        const int natural = list->sizeHint().height();
        scroll->setFixedHeight(std::min(natural, maxListHeight));
        column->addWidget(scroll);
    }
    setColorAppearance(m_appearance);
}

void PdfTOCView::setColorAppearance(const Appearance &appearance)
{
    m_appearance = appearance;
    QPalette p = palette();
    // The header label inherits this colour from the view; the empty text needs its own palette
    // below to stay grey.
    p.setColor(QPalette::WindowText, m_themes.spec().ink.resolve(appearance));
    setPalette(p);
    if (auto *empty = findChild<QLabel *>(QStringLiteral("readerPdf-toc-empty"))) {
        QPalette grey = empty->palette();
        grey.setColor(QPalette::WindowText, secondaryGrey().resolve(appearance));
        empty->setPalette(grey);
    }
    update();
    // Rows hold no colours of their own, so a repaint is enough to pick up the new appearance.
    for (QWidget *child : findChildren<PdfTOCRow *>())
        child->update();
}

void PdfTOCView::rowEntered(const QUuid &id)
{
    m_hoveredId = id;
    // All rows repaint because the one that was marked before must lose its tint too.
    for (QWidget *child : findChildren<PdfTOCRow *>())
        child->update();
}

void PdfTOCView::rowLeft(const QUuid &id)
{
    // Entering the next row may come first: only the row still marked clears it.
    if (m_hoveredId == id) {
        m_hoveredId.reset();
        for (QWidget *child : findChildren<PdfTOCRow *>())
            child->update();
    }
}

void PdfTOCView::focusRow(const PdfTOCRow *row, int step)
{
    // Children come back in the order they were added, which is the outline's order, so an index
    // here is a row's position.
    const QList<PdfTOCRow *> rows = findChildren<PdfTOCRow *>();
    const qsizetype from = rows.indexOf(const_cast<PdfTOCRow *>(row));
    if (from < 0 || rows.isEmpty())
        return;
    // Clamping makes large steps useful: in a list of 10, Home from index 3 gives 3 - 10 = -7,
    // held at 0, and End gives 13, held at 9.
    PdfTOCRow *target = rows.at(std::clamp<qsizetype>(from + step, 0, rows.size() - 1));
    target->setFocus(Qt::TabFocusReason);
    if (auto *scroll = findChild<QScrollArea *>(QStringLiteral("readerPdf-toc-list")))
        scroll->ensureWidgetVisible(target, 0, 0);
}

PdfTOCRow::PdfTOCRow(const PDFOutlineItem &item, PdfTOCView *view)
    : QAbstractButton(view)
    , m_item(item)
    , m_view(view)
{
    setCursor(Qt::PointingHandCursor);
    // A click does not take the focus, which would leave the row tinted after the pointer had
    // gone.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(tr("%1, page %2").arg(item.label).arg(item.pageNumber));
    setText(item.label);
    setObjectName(QStringLiteral("readerPdf-toc-row"));
    // As wide as the column gives, never wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize PdfTOCRow::sizeHint() const
{
    const QFontMetrics label(Theme::Typography::font(13));
    // The 8 is the list's margin of 4 on each side, and the 12 matches the 6 above and below the
    // text in paintEvent().
    return QSize(PdfTOCView::columnWidth - 8, label.height() + 12);
}

void PdfTOCRow::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    m_view->rowEntered(m_item.id);
}

void PdfTOCRow::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    m_view->rowLeft(m_item.id);
}

void PdfTOCRow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        m_view->focusRow(this, event->key() == Qt::Key_Up ? -1 : 1);
        break;
    case Qt::Key_Home:
    case Qt::Key_End:
        m_view->focusRow(this,
                         event->key() == Qt::Key_Home ? -int(m_view->items().size())
                                                      : int(m_view->items().size()));
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter chooses the entry, like Space.
        animateClick();
        break;
    default:
        // The base class handles Space; returning skips accept(), so keys it ignores still go on
        // to the parent.
        QAbstractButton::keyPressEvent(event);
        return;
    }
    event->accept();
}

void PdfTOCRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const Appearance appearance = m_view->colorAppearance();
    const QColor ink = m_view->themes().spec().ink.resolve(appearance);
    // The hovered id and the focus give the same tint, so two rows can be marked at once.
    if (m_view->hoveredId() == m_item.id || hasFocus()) {
        QColor hover = ink;
        hover.setAlphaF(0.08);
        painter.fillRect(rect(), hover);
    }
    const QRect inner = rect().adjusted(8, 6, -8, -6);
    const QFont numberFont = Theme::Typography::font(11);
    const QString number = QString::number(m_item.pageNumber);
    const int numberWidth = QFontMetrics(numberFont).horizontalAdvance(number);
    painter.setFont(numberFont);
    painter.setPen(PdfTOCView::secondaryGrey().resolve(appearance));
    painter.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, number);
    const QFont labelFont = Theme::Typography::font(13);
    painter.setFont(labelFont);
    painter.setPen(ink);
    const int indent = m_item.depth * indentPerLevel;
    // The label ends 8 short of the number. In a row 298 wide, inner is 282; at depth 2 with a
    // number 14 wide, 282 - 24 - 22 = 236 is left for the label.
    const QRect labelRect = inner.adjusted(indent, 0, -(numberWidth + 8), 0);
    const QString elided
        = QFontMetrics(labelFont).elidedText(m_item.label, Qt::ElideRight, labelRect.width());
    painter.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter, elided);
}

} // namespace folivo
