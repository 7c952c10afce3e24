/*
 * Shows a thumbnail cell for each page in a scrolling grid and reports the one clicked. The grid
 * builds the cells once; layoutCells then places them from the viewport's width, and loadVisible
 * starts or cancels thumbnail loading by what is in view. Resizing and showing run these two in
 * that order, since visibility is judged from cell geometry, while scrolling needs only the
 * second. Cells pass navigation keys up to the grid, which alone knows the column count, and it
 * moves the focus.
 */
#include "reader/pdf/PdfAllPagesGrid.h"

#include "design/ThemeManager.h"
#include "reader/pdf/DarkReadingPDFDocument.h"
#include "reader/pdf/PdfPageThumb.h"
#include "reader/pdf/PdfTOCView.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace folivo {

namespace {

constexpr int labelHeight = 16;
constexpr int labelGap = 4;

} // namespace

PdfAllPagesGridCell::PdfAllPagesGridCell(PdfPageThumb *thumb, int pageIndex, bool current,
                                         ThemeManager &themes, QWidget *parent)
    : QAbstractButton(parent)
    , m_thumb(thumb)
    , m_pageIndex(pageIndex)
    , m_current(current)
    , m_themes(themes)
{
    // The grid creates the thumbnail without a parent; from here the cell owns it and deletes it
    // with itself.
    m_thumb->setParent(this);
    setObjectName(QStringLiteral("readerPdf-grid-page-%1").arg(pageIndex + 1));
    setAccessibleName(tr("Page %1").arg(pageIndex + 1));
    setCheckable(true);
    setChecked(current);
    // Checking is the current page's mark, not a toggle.
    setAutoExclusive(false);
    // A click on a checkable button flips its state, so this puts it back. The inner setChecked
    // emits toggled again, but the state then matches m_current and the recursion ends. clicked is
    // still emitted, so the page is chosen all the same.
    connect(this, &QAbstractButton::toggled, this, [this] {
        if (isChecked() != m_current)
            setChecked(m_current);
    });
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void PdfAllPagesGridCell::setColorAppearance(const Appearance &appearance)
{
    m_appearance = appearance;
    m_thumb->setColorAppearance(appearance);
    update();
}

void PdfAllPagesGridCell::placeThumb(const QRect &thumbRect)
{
    m_thumbRect = thumbRect;
    m_thumb->setGeometry(thumbRect);
}

void PdfAllPagesGridCell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = m_themes.accent().resolve(m_appearance);
    // The current page's ring wins over the focus ring, which uses a lighter accent.
    if (m_current || hasFocus()) {
        QPen pen(m_current ? accent : accent.lighter(130), 2);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(m_thumbRect).adjusted(-1, -1, 1, 1), 4, 4);
    }
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(m_current ? accent : PdfTOCView::secondaryGrey().resolve(m_appearance));
    // QRect::bottom() is one less than top plus height, so for a thumbnail placed at 2 with height
    // thumbHeight - 4 it is thumbHeight - 3. Adding 3 gives thumbHeight, and the label ends
    // exactly at the cell's lower edge.
    const QRect label(0, m_thumbRect.bottom() + 3 + labelGap, width(), labelHeight);
    painter.drawText(label, Qt::AlignHCenter | Qt::AlignVCenter, QString::number(m_pageIndex + 1));
}

void PdfAllPagesGridCell::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
        Q_EMIT navigationKey(event->key());
        // Accepted so that the scroll area does not also scroll on the arrow keys.
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter chooses the page, like Space.
        animateClick();
        event->accept();
        return;
    default:
        QAbstractButton::keyPressEvent(event);
    }
}

// Width over height of page 1: 612 by 792 points gives about 0.77. Zero sizes take the fallback,
// which keeps the division valid.
double PdfAllPagesGrid::ratioOf(const DarkReadingPDFDocument &document)
{
    const QSizeF first = document.pagePointSize(0);
    if (document.pageCount() > 0 && first.height() > 0 && first.width() > 0)
        return first.width() / first.height();
    return 0.72;
}

PdfAllPagesGrid::PdfAllPagesGrid(DarkReadingPDFDocument &document, int currentPageIndex,
                                 PdfThumbCache &cache, PdfThumbRenderer &renderer,
                                 ThemeManager &themes, QWidget *parent)
    : QScrollArea(parent)
    , m_document(&document)
    , m_currentPageIndex(currentPageIndex)
    , m_ratio(ratioOf(document))
    , m_canvas(new QWidget(this))
{
    setObjectName(QStringLiteral("readerPdf-grid"));
    setAccessibleName(tr("All pages"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // layoutCells sizes the canvas itself, so the scroll area must not stretch it.
    setWidgetResizable(false);
    m_canvas->setAutoFillBackground(false);
    setWidget(m_canvas);
    viewport()->setAutoFillBackground(false);
    const int count = document.pageCount();
    m_cells.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto *thumb = new PdfPageThumb(document, i, m_ratio, cache, renderer);
        auto *cell = new PdfAllPagesGridCell(thumb, i, i == currentPageIndex, themes, m_canvas);
        connect(cell, &QAbstractButton::clicked, this, [this, i] { Q_EMIT pageSelected(i); });
        connect(cell, &PdfAllPagesGridCell::navigationKey, this,
                [this, i](int key) { navigate(i, key); });
        m_cells.append(cell);
    }
    layoutCells();
}

// Returns null outside the range; focusPage and scrollToPage rely on this to ignore bad indexes.
PdfAllPagesGridCell *PdfAllPagesGrid::cell(int pageIndex) const
{
    if (pageIndex < 0 || pageIndex >= m_cells.size())
        return nullptr;
    return m_cells.at(pageIndex);
}

void PdfAllPagesGrid::setColorAppearance(const Appearance &appearance)
{
    for (PdfAllPagesGridCell *c : m_cells)
        c->setColorAppearance(appearance);
}

void PdfAllPagesGrid::layoutCells()
{
    // A viewport narrower than one column still gets one of the minimum width.
    const int available = std::max(minColumnWidth, viewport()->width() - 2 * padding);
    // n columns need only n - 1 gaps, so one gap is added before dividing. A viewport 400 wide
    // leaves 368: (368 + 12) / 104 gives 3 columns of (368 - 24) / 3 = 114, using 366, and the
    // spare 2 puts the left edge at 17.
    m_columns = std::max(1, (available + columnSpacing) / (minColumnWidth + columnSpacing));
    const int cellWidth
        = std::min(maxColumnWidth, (available - (m_columns - 1) * columnSpacing) / m_columns);
    const int thumbHeight = int(std::lround(cellWidth / std::max(m_ratio, 0.01)));
    const int cellHeight = thumbHeight + labelGap + labelHeight;
    const int used = m_columns * cellWidth + (m_columns - 1) * columnSpacing;
    const int left = padding + std::max(0, (available - used) / 2);
    for (int i = 0; i < m_cells.size(); ++i) {
        const int row = i / m_columns;
        const int column = i % m_columns;
        PdfAllPagesGridCell *c = m_cells.at(i);
        c->setGeometry(left + column * (cellWidth + columnSpacing),
                       padding + row * (cellHeight + rowSpacing), cellWidth, cellHeight);
        // The thumbnail sits 2 points inside, leaving room for the outline.
        c->placeThumb(QRect(2, 2, cellWidth - 4, thumbHeight - 4));
    }
    // Rounds up: 10 cells in 3 columns take 4 rows. With no cells there are 0 rows, and the max
    // below keeps the spacing from going negative.
    const int rows = (int(m_cells.size()) + m_columns - 1) / m_columns;
    const int height = 2 * padding + rows * cellHeight + std::max(0, rows - 1) * rowSpacing;
    m_canvas->resize(viewport()->width(), std::max(height, viewport()->height()));
}

QList<int> PdfAllPagesGrid::visiblePages() const
{
    // In canvas coordinates, the same as the cells' geometry. The left edge is 0 because the
    // canvas is as wide as the viewport.
    const QRect visible(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
    QList<int> pages;
    for (PdfAllPagesGridCell *c : m_cells) {
        if (c->geometry().intersects(visible))
            pages.append(c->pageIndex());
    }
    return pages;
}

// Cancelling the cells out of view keeps a fast scroll through a long document from piling up work
// for pages already passed.
void PdfAllPagesGrid::loadVisible()
{
    const QRect visible(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
    for (PdfAllPagesGridCell *c : m_cells) {
        if (c->geometry().intersects(visible))
            c->thumb()->load();
        else
            c->thumb()->cancelLoad();
    }
}

void PdfAllPagesGrid::navigate(int fromPage, int key)
{
    int target = fromPage;
    switch (key) {
    case Qt::Key_Left:
        target = fromPage - 1;
        break;
    case Qt::Key_Right:
        target = fromPage + 1;
        break;
    case Qt::Key_Up:
        target = fromPage - m_columns;
        break;
    case Qt::Key_Down:
        target = fromPage + m_columns;
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_End:
        target = int(m_cells.size()) - 1;
        break;
    default:
        return;
    }
    // Moves off either end are dropped rather than wrapped. With 3 columns, Down from index 4 goes
    // to 7, or stays put if there are only 7 cells. Left and Right cross from row to row.
    if (target >= 0 && target < m_cells.size())
        focusPage(target);
}

void PdfAllPagesGrid::focusPage(int pageIndex)
{
    PdfAllPagesGridCell *c = cell(pageIndex);
    if (!c)
        return;
    c->setFocus(Qt::TabFocusReason);
    ensureWidgetVisible(c, 0, padding);
    // Called even though scrolling does it too, as a cell already in view causes no scroll.
    loadVisible();
}

void PdfAllPagesGrid::scrollToPage(int pageIndex)
{
    PdfAllPagesGridCell *c = cell(pageIndex);
    if (!c)
        return;
    const int centre = c->geometry().center().y();
    // Near the first and last rows the scroll bar clamps the value, so those cells sit off centre.
    verticalScrollBar()->setValue(centre - viewport()->height() / 2);
    loadVisible();
}

void PdfAllPagesGrid::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    layoutCells();
    loadVisible();
}

void PdfAllPagesGrid::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    layoutCells();
    loadVisible();
    // Happens once, so showing the grid again keeps the reader's place. The flag is set before the
    // delay, so a second show within it starts no second timer.
    if (!m_scrolledToCurrent) {
        m_scrolledToCurrent = true;
        QPointer<PdfAllPagesGrid> self(this);
        QTimer::singleShot(scrollToCurrentDelayMs, this, [self] {
            if (!self)
                return;
            self->scrollToPage(self->m_currentPageIndex);
            // Keys start from the current page.
            if (PdfAllPagesGridCell *current = self->cell(self->m_currentPageIndex))
                current->setFocus(Qt::OtherFocusReason);
        });
    }
}

void PdfAllPagesGrid::scrollContentsBy(int dx, int dy)
{
    // The base class moves the canvas first, then thumbnails are loaded for the new position.
    QScrollArea::scrollContentsBy(dx, dy);
    loadVisible();
}

} // namespace folivo
