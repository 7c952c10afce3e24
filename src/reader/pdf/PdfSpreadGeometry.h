#pragma once

#include <QList>

namespace folivo {

// How two-page display groups pages like a printed book: page 1 stands
// alone, then 2-3, 4-5 and so on; a document that ends on an even page shows
// that page alone. Page numbers are 1-based.
namespace PdfSpreadGeometry {

// The page numbers of the spread holding `page`, ascending. A page count of 0
// or less means the count is not known; a page past a known count is taken as
// the last page; a page of 0 or less gives [1].
QList<int> spreadPages(int page, int pageCount);

// The first page number of the spread after / before the one holding
// `page`, or 0 at either end of the document (a known page count is needed).
int nextSpreadStart(int page, int pageCount);
int previousSpreadStart(int page, int pageCount);

} // namespace PdfSpreadGeometry

} // namespace folivo
