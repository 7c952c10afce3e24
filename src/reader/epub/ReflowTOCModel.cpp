/*
 * Holds the chapter rows in reading order along with the current and the hovered chapter id, and
 * emits changed only when one of those ids really changes, so that listeners can repaint on each
 * signal.
 */
#include "reader/epub/ReflowTOCModel.h"

#include <algorithm>

namespace folivo {

ReflowTOCModel::ReflowTOCModel(const QList<Chapter> &chapters,
                               std::optional<QString> currentChapterId, QObject *parent)
    : QObject(parent)
    , m_rows(chapters)
    , m_currentId(std::move(currentChapterId))
{
    // The sort works on the model's own copy, and select() takes indexes into this sorted list,
    // not into the list passed in.
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [](const Chapter &a, const Chapter &b) { return a.order < b.order; });
}

void ReflowTOCModel::setCurrentChapterId(const std::optional<QString> &id)
{
    if (id == m_currentId)
        return;
    m_currentId = id;
    Q_EMIT changed();
}

bool ReflowTOCModel::isCurrent(const Chapter &chapter) const
{
    return m_currentId && *m_currentId == chapter.id;
}

void ReflowTOCModel::pointerEntered(const QString &id)
{
    if (m_hoveredId == id)
        return;
    m_hoveredId = id;
    Q_EMIT changed();
}

void ReflowTOCModel::pointerLeft(const QString &id)
{
    if (m_hoveredId != id)
        return;
    m_hoveredId.reset();
    Q_EMIT changed();
}

bool ReflowTOCModel::isHovered(const Chapter &chapter) const
{
    return m_hoveredId && *m_hoveredId == chapter.id;
}

void ReflowTOCModel::select(qsizetype index)
{
    // An index outside the rows is ignored without a signal; in an empty list that is each index.
    if (index < 0 || index >= m_rows.size())
        return;
    Q_EMIT chapterSelected(m_rows.at(index));
}

} // namespace folivo
