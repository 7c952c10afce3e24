/*
 * Stacks the conversation rows vertically and creates a row's widget only when its place is
 * needed. setIds fixes the order, realise builds the cells that fall within a vertical range, and
 * rows not built yet take up an estimated height. relayout turns these heights into the tops that
 * rowBelow searches and the total that heightForWidth reports. Layout requests and resizes lead
 * back to relayout, and a cell's own request first clears its measured heights.
 */
#include "discuss/panel/MessageRowStack.h"

#include <QEvent>

#include <algorithm>

namespace folivo {

MessageRowStack::MessageRowStack(Builder build, Estimator estimate, QWidget *parent)
    : QWidget(parent)
    , m_build(std::move(build))
    , m_estimate(std::move(estimate))
{
    setObjectName(QStringLiteral("discuss-rows"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Lets a parent layout ask heightForWidth, while the Fixed vertical policy holds the stack to
    // that height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void MessageRowStack::setIds(const QList<QUuid> &ids)
{
    // Entries are matched by id, so a row that moves keeps its cell and measured heights. What is
    // left in this hash afterwards has gone from the list.
    QHash<QUuid, Entry> kept;
    for (Entry &entry : m_entries)
        kept.insert(entry.id, entry);
    QList<Entry> entries;
    entries.reserve(ids.size());
    QHash<QUuid, int> index;
    for (const QUuid &id : ids) {
        Entry entry = kept.take(id);
        entry.id = id;
        index.insert(id, int(entries.size()));
        entries.append(entry);
    }
    for (const Entry &gone : std::as_const(kept)) {
        if (gone.cell) {
            // Sent before the delete and before m_entries is replaced, so receivers can still
            // reach the cell at its old index.
            Q_EMIT cellRemoved(gone.id);
            m_cellIds.remove(gone.cell);
            delete gone.cell;
        }
    }
    m_entries = std::move(entries);
    m_index = std::move(index);
    // Estimates depend on the row's place (the last row shows progress).
    for (Entry &entry : m_entries)
        entry.estimateWidth[0] = entry.estimateWidth[1] = -1;
    relayout();
}

QUuid MessageRowStack::idAt(int index) const
{
    return index >= 0 && index < m_entries.size() ? m_entries.at(index).id : QUuid();
}

QWidget *MessageRowStack::cell(int index) const
{
    return index >= 0 && index < m_entries.size() ? m_entries.at(index).cell : nullptr;
}

int MessageRowStack::builtCount() const
{
    return int(std::count_if(m_entries.cbegin(), m_entries.cend(),
                             [](const Entry &e) { return e.cell != nullptr; }));
}

// Returns true only when it made a cell. The new cell has no place until relayout runs, which
// realise sees to.
bool MessageRowStack::ensureBuilt(int index)
{
    if (index < 0 || index >= m_entries.size() || m_entries.at(index).cell)
        return false;
    QWidget *cell = m_build(index);
    if (cell->parentWidget() != this)
        cell->setParent(this);
    m_entries[index].cell = cell;
    m_cellIds.insert(cell, m_entries.at(index).id);
    cell->installEventFilter(this);
    // Shown before it is measured: a layout leaves out what is hidden.
    cell->show();
    return true;
}

bool MessageRowStack::realise(int top, int bottom)
{
    bool builtAny = false;
    // Building replaces estimates with real heights, which moves the rows
    // under them; look again until the range holds no estimate.
    for (int pass = 0; pass < 8; ++pass) {
        bool built = false;
        // ensureBuilt stands first so that || cannot skip it once a row has been built. If rows
        // estimated at 100 come out 40 high, later rows slide up into the range and the next pass
        // builds them.
        for (int i = rowBelow(top); i < m_entries.size() && m_entries.at(i).top <= bottom; ++i)
            built = ensureBuilt(i) || built;
        if (!built)
            break;
        builtAny = true;
        relayout();
    }
    return builtAny;
}

int MessageRowStack::rowTop(int index) const
{
    return index >= 0 && index < m_entries.size() ? m_entries.at(index).top : 0;
}

int MessageRowStack::rowHeight(int index) const
{
    return index >= 0 && index < m_entries.size() ? m_entries.at(index).height : 0;
}

int MessageRowStack::rowBelow(int y) const
{
    // Relies on tops rising down the list, as relayout leaves them. With a first row of height 40,
    // y = 39 gives row 0 and y = 40 gives row 1; a y in a gap gives the row after it, and one past
    // the end gives the row count.
    const auto it = std::partition_point(m_entries.cbegin(), m_entries.cend(),
                                         [y](const Entry &e) { return e.top + e.height <= y; });
    return int(it - m_entries.cbegin());
}

void MessageRowStack::invalidateEstimates()
{
    for (Entry &entry : m_entries)
        entry.estimateWidth[0] = entry.estimateWidth[1] = -1;
    relayout();
}

int MessageRowStack::estimateOf(Entry &entry, int index, int width) const
{
    // Two widths are remembered, so asking for 600, 580 and 600 again calls the estimator twice. A
    // third width replaces the older entry.
    for (int slot = 0; slot < 2; ++slot) {
        if (entry.estimateWidth[slot] == width)
            return entry.estimate[slot];
    }
    const int estimate = std::max(0, m_estimate(index, width));
    entry.estimateWidth[entry.nextEstimate] = width;
    entry.estimate[entry.nextEstimate] = estimate;
    entry.nextEstimate = 1 - entry.nextEstimate;
    return estimate;
}

int MessageRowStack::heightOf(Entry &entry, int width) const
{
    // The index comes from the entry's address, so the reference must point into m_entries, not at
    // a copy.
    if (!entry.cell)
        return estimateOf(entry, int(&entry - m_entries.data()), width);
    // An explicitly hidden cell has no height, though the spacing around it still counts.
    if (entry.cell->isHidden())
        return 0;
    for (int slot = 0; slot < 2; ++slot) {
        if (entry.measuredWidth[slot] == width)
            return entry.measuredHeight[slot];
    }
    const int height = entry.cell->hasHeightForWidth() ? entry.cell->heightForWidth(width)
                                                       : entry.cell->sizeHint().height();
    entry.measuredWidth[entry.nextSlot] = width;
    entry.measuredHeight[entry.nextSlot] = height;
    entry.nextSlot = 1 - entry.nextSlot;
    return height;
}

int MessageRowStack::heightForWidth(int width) const
{
    if (m_entries.isEmpty())
        return 0;
    // The total from the last relayout answers for that width; other widths are summed without
    // moving a cell.
    if (width == m_laidOutWidth)
        return m_totalHeight;
    int total = 0;
    for (Entry &entry : m_entries)
        total += heightOf(entry, width);
    return total + spacing * int(m_entries.size() - 1);
}

QSize MessageRowStack::sizeHint() const
{
    const int w = width() > 0 ? width() : 320;
    return { w, heightForWidth(w) };
}

void MessageRowStack::relayout()
{
    // Placing a cell can lead back here, and a nested pass would move rows while the outer one is
    // still adding up tops.
    if (m_inLayout)
        return;
    m_inLayout = true;
    const int w = width();
    int y = 0;
    for (Entry &entry : m_entries) {
        entry.height = heightOf(entry, w);
        entry.top = y;
        if (entry.cell) {
            const QRect place(0, y, w, entry.height);
            if (entry.cell->geometry() != place)
                entry.cell->setGeometry(place);
        }
        y += entry.height + spacing;
    }
    // Takes off the gap added after the last row: heights 40 and 60 give 100 plus one spacing,
    // matching heightForWidth.
    const int total = m_entries.isEmpty() ? 0 : y - spacing;
    const bool changed = total != m_totalHeight || w != m_laidOutWidth;
    m_totalHeight = total;
    m_laidOutWidth = w;
    m_inLayout = false;
    if (changed)
        updateGeometry();
    // Sent after each completed pass, changed or not, with the guard already released so a
    // receiver may start another layout.
    Q_EMIT laidOut();
}

bool MessageRowStack::event(QEvent *event)
{
    // A row asked for a new size: no layout stands between it and the
    // stack, so the request comes here.
    if (event->type() == QEvent::LayoutRequest) {
        relayout();
        return true;
    }
    return QWidget::event(event);
}

bool MessageRowStack::eventFilter(QObject *watched, QEvent *event)
{
    // A row laid itself out again: its heights are measured anew (the
    // stack's own request follows).
    if (event->type() == QEvent::LayoutRequest) {
        const int index = m_index.value(m_cellIds.value(watched), -1);
        if (index >= 0) {
            Entry &entry = m_entries[index];
            entry.measuredWidth[0] = entry.measuredWidth[1] = -1;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MessageRowStack::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

} // namespace folivo
