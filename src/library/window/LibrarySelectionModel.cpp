/*
 * Holds the selected ids, the explicit mode flag and the range anchor, and emits `changed` after a
 * change. The setters return early when nothing differs, so listeners are not woken for nothing.
 * Select-all and pruning go through `setSelectedIds` or `exitSelection` and leave the signal to
 * them.
 */
#include "library/window/LibrarySelectionModel.h"

namespace folivo {

LibrarySelectionModel::LibrarySelectionModel(QObject *parent)
    : QObject(parent)
{
}

void LibrarySelectionModel::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    Q_EMIT changed();
}

void LibrarySelectionModel::setSelectedIds(const QSet<QString> &ids)
{
    if (m_selected == ids)
        return;
    m_selected = ids;
    Q_EMIT changed();
}

void LibrarySelectionModel::toggle(const QString &id)
{
    // `remove` tells whether the id was there, so one call both tests and removes.
    if (m_selected.remove(id)) {
        Q_EMIT changed();
        return;
    }
    m_selected.insert(id);
    m_anchor = id;
    Q_EMIT changed();
}

void LibrarySelectionModel::extendSelection(const QString &id, const QStringList &displayedIds)
{
    // `indexOf` gives -1 for an id not displayed. With a, b, c, d displayed and the anchor at d,
    // extending to b adds b, c and d; earlier selected ids stay.
    const qsizetype to = displayedIds.indexOf(id);
    const qsizetype from = m_anchor ? displayedIds.indexOf(*m_anchor) : -1;
    if (from >= 0 && to >= 0) {
        for (qsizetype i = qMin(from, to); i <= qMax(from, to); ++i)
            m_selected.insert(displayedIds.at(i));
    } else {
        m_selected.insert(id);
    }
    m_anchor = id;
    Q_EMIT changed();
}

void LibrarySelectionModel::toggleAll(const QSet<QString> &ids)
{
    // Every set contains the empty set, so without the first test an empty list would clear the
    // selection by the wrong branch.
    if (!ids.isEmpty() && m_selected.contains(ids))
        setSelectedIds({});
    else
        setSelectedIds(ids);
}

void LibrarySelectionModel::prune(const QSet<QString> &visibleIds)
{
    if (m_selected.isEmpty())
        return;
    // `intersect` changes the set it is called on, hence the copy.
    const QSet<QString> kept = QSet<QString>(m_selected).intersect(visibleIds);
    // `kept` is a subset of the selection, so equal sizes mean nothing was dropped.
    if (kept.size() == m_selected.size())
        return;
    if (kept.isEmpty()) {
        exitSelection();
        return;
    }
    setSelectedIds(kept);
}

void LibrarySelectionModel::exitSelection()
{
    // The anchor is tested too, since it can outlive the last selected id after a toggle.
    if (!m_active && m_selected.isEmpty() && !m_anchor)
        return;
    m_active = false;
    m_selected.clear();
    m_anchor.reset();
    Q_EMIT changed();
}

} // namespace folivo
