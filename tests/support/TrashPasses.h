#pragma once

#include "ClockDriver.h"

#include "library/trash/BookTrashStore.h"

#include <QCoroSignal>
#include <QTest>

namespace folivo {

// Lets the refresh passes of Recently Deleted end before a test's root goes:
// moving a book into it or out of it starts passes, and a pass resumed after
// the root went would use a store that is gone. A request made during a pass
// returns at once and only has the running passes go round once more, so the
// running ones are waited out first; a request made while none runs returns
// once the passes it runs (and any asked for meanwhile) have all ended.
namespace TrashPasses {

inline QCoro::Task<bool> nextPass(BookTrashStore *trash)
{
    co_await qCoro(trash, &BookTrashStore::refreshed);
    co_return true;
}

inline QCoro::Task<bool> refreshToTheEnd(BookTrashStore *trash)
{
    co_await trash->requestRefresh();
    co_return true;
}

// `clock`: the root's manual clock, when it has one, which is moved on to
// whatever the passes sleep for.
inline void settle(BookTrashStore &trash, ManualClock *clock = nullptr)
{
    for (int pass = 0; pass < 50 && trash.isRefreshing(); ++pass)
        ClockDriver::run(nextPass(&trash), clock);
    QVERIFY(!trash.isRefreshing());
    ClockDriver::run(refreshToTheEnd(&trash), clock);
    QVERIFY(!trash.isRefreshing());
}

} // namespace TrashPasses

} // namespace folivo
