/*
 * Matches the reported uids against the book's own unit list, so the order and duplicates of a
 * report have no effect on the results.
 */
#include "reader/epub/VisibleTracker.h"

namespace folivo {

void VisibleTracker::report(const QStringList &uids)
{
    pendingIds = QSet<QString>(uids.begin(), uids.end());
    ids = pendingIds;
}

std::optional<qsizetype> VisibleTracker::currentUnitIndex(const QList<Unit> &units) const
{
    if (units.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < units.size(); ++i) {
        if (ids.contains(units.at(i).uid))
            return i;
    }
    return 0;
}

double VisibleTracker::readingFraction(const QList<Unit> &units) const
{
    const auto index = currentUnitIndex(units);
    if (!index)
        return 0;
    // With four units this runs from 0 to 0.75, never 1; an index exists only when the count is
    // nonzero.
    return double(*index) / double(units.size());
}

QList<Unit> VisibleTracker::unitsOnScreen(const QList<Unit> &units)
{
    // Discards whatever was written to ids alone.
    ids = pendingIds;
    QList<Unit> out;
    for (const Unit &u : units) {
        if (ids.contains(u.uid))
            out.append(u);
    }
    return out;
}

} // namespace folivo
