#include "search/SearchResultFilter.h"

#include <QCoreApplication>

namespace folivo {

QString searchResultFilterLabel(SearchResultFilter filter)
{
    switch (filter) {
    case SearchResultFilter::all:
        return QCoreApplication::translate("SearchResultFilter", "All");
    case SearchResultFilter::file:
        return QCoreApplication::translate("SearchResultFilter", "Files");
    case SearchResultFilter::toc:
        return QCoreApplication::translate("SearchResultFilter", "Chapters");
    case SearchResultFilter::text:
        return QCoreApplication::translate("SearchResultFilter", "Text");
    case SearchResultFilter::discussion:
        return QCoreApplication::translate("SearchResultFilter", "Discussion");
    }
    return {};
}

} // namespace folivo
