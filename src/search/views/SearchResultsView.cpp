#include "search/views/SearchResultsView.h"

#include "design/ThemeManager.h"
#include "design/widgets/OverlayScrollerEnforcer.h"
#include "design/widgets/WidgetAppearance.h"
#include "search/views/PinnedSectionHeader.h"

#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace folivo {

namespace {

class Surface : public QWidget
{
public:
    explicit Surface(QWidget *parent)
        : QWidget(parent)
    {
    }

protected:
    // The panel's card paints the surface under the whole list, rounded corners included.
    void paintEvent(QPaintEvent *) override { }
};

} // namespace

SearchResultsView::SearchResultsView(DesignContext design, QWidget *parent)
    : QScrollArea(parent)
    , m_design(design)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAccessibleName(tr("Search results"));
    m_content = new Surface(this);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    setWidget(m_content);
    // The card's surface shows through (setWidget turns filling on).
    m_content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Thin scroll bars over the rows, not a desktop track beside them.
    new OverlayScrollerEnforcer(m_content);

    m_pinned = new PinnedSectionHeader(design, QString(), 0, false, viewport());
    m_pinned->hide();
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &SearchResultsView::updatePinned);
}

void SearchResultsView::clear()
{
    m_headers.clear();
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            // Later: the row being clicked may be the one asking for this.
            w->deleteLater();
        }
        delete item;
    }
    m_pinned->hide();
}

PinnedSectionHeader *SearchResultsView::addSection(const QString &title, int count,
                                                   bool isTruncated)
{
    auto *header = new PinnedSectionHeader(m_design, title, count, isTruncated, m_content);
    m_column->addWidget(header);
    header->show();
    m_headers.append(header);
    return header;
}

void SearchResultsView::addRow(QWidget *widget)
{
    widget->setParent(m_content);
    m_column->addWidget(widget);
    // A new parent leaves a widget hidden until the layout's queued show: the
    // list would paint empty if drawn before it.
    widget->show();
}

void SearchResultsView::finish()
{
    m_column->addStretch(1);
    m_content->adjustSize();
    updatePinned();
}

void SearchResultsView::centreOn(QWidget *row)
{
    if (!row)
        return;
    m_content->layout()->activate();
    const int centre = row->y() + row->height() / 2;
    verticalScrollBar()->setValue(centre - viewport()->height() / 2);
}

void SearchResultsView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    updatePinned();
}

void SearchResultsView::updatePinned()
{
    const int top = verticalScrollBar()->value();
    PinnedSectionHeader *current = nullptr;
    for (PinnedSectionHeader *header : std::as_const(m_headers)) {
        if (header->y() < top)
            current = header;
    }
    if (!current) {
        m_pinned->hide();
        return;
    }
    m_pinned->setContents(current->title(), current->countText().remove(QLatin1Char('+')).toInt(),
                          current->countText().endsWith(QLatin1Char('+')));
    m_pinned->setGeometry(0, 0, viewport()->width(), current->sizeHint().height());
    m_pinned->raise();
    m_pinned->show();
}

} // namespace folivo
