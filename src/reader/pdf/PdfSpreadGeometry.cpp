/*
 * Works out two-page spreads by arithmetic alone; the next and previous starts are both derived
 * from spreadPages().
 */
#include "reader/pdf/PdfSpreadGeometry.h"

namespace folivo {

namespace PdfSpreadGeometry {

QList<int> spreadPages(int page, int pageCount)
{
    if (page <= 0)
        return { 1 };
    const int p = (pageCount > 0 && pageCount < page) ? pageCount : page;
    if (p == 1)
        return { 1 };
    // Integer division rounds odd pages down to their even partner: 4 gives 2 * 1 + 2 = 4, and 5
    // gives 2 * (3 / 2) + 2 = 4.
    const int left = 2 * ((p - 2) / 2) + 2;
    if (pageCount <= 0 || left < pageCount)
        return { left, left + 1 };
    return { left };
}

int nextSpreadStart(int page, int pageCount)
{
    const QList<int> spread = spreadPages(page, pageCount);
    const int next = spread.last() + 1;
    return next <= pageCount ? next : 0;
}

int previousSpreadStart(int page, int pageCount)
{
    const QList<int> spread = spreadPages(page, pageCount);
    if (spread.first() <= 1)
        return 0;
    return spreadPages(spread.first() - 1, pageCount).first();
}

} // namespace PdfSpreadGeometry

} // namespace folivo
