#pragma once

#include "service/Unit.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

// Which text units of the open reflowable book are on screen, as the page
// last reported them. One per open reader, shared by the web view (which
// fills it) and the reader area (which reads it to save the position and to
// build a question's context). It publishes nothing: writing it redraws no
// view. Main thread only.
class VisibleTracker
{
public:
    // The set readers use.
    QSet<QString> ids;
    // The set as last received, before it is copied into `ids`.
    QSet<QString> pendingIds;
    // The unit that began the page shown and its first character shown
    // there, when the page told them (paged mode); -1: none.
    QString anchorUid;
    qint64 anchorOffset = -1;
    // The report follows a link inside the book that the person clicked;
    // the reader area takes it (and clears it).
    bool followedLink = false;

    // A `visible` report: both sets become the given uids.
    void report(const QStringList &uids);

    // The first unit of the book, in stored order, whose uid is on screen;
    // else the book's first unit; none for a book without units.
    std::optional<qsizetype> currentUnitIndex(const QList<Unit> &units) const;
    // The reading fraction that goes with the current unit (index / count).
    double readingFraction(const QList<Unit> &units) const;
    // The units on screen, in book order, after copying `pendingIds` into `ids`.
    QList<Unit> unitsOnScreen(const QList<Unit> &units);
};

// A request to bring one text unit into view. `anchor` says where the caller
// would like it (unit point: x, y in 0...1); the web view places the unit by
// the page's own rule and does not read it.
struct ReflowScrollTarget
{
    QString targetId;
    double anchorX = 0.5;
    double anchorY = 0;
    // A saved reading position or a bookmark: the page shows it on the page
    // it was saved on (the first page the unit heads), not where the unit
    // begins.
    bool readingPosition = false;
    // With `readingPosition`: the unit's character that began the page it
    // was saved on (-1: none), so a paragraph over several pages comes back
    // on the page read, not the first it heads.
    qint64 offset = -1;

    friend bool operator==(const ReflowScrollTarget &, const ReflowScrollTarget &) = default;
};

} // namespace folivo
