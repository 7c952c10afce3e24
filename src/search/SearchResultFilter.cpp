/*
 * Names the result filters, lists the kinds that have results and settles which filter applies.
 * The list from searchResultKinds is meant to be the `available` argument of
 * effectiveSearchResultFilter.
 */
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

// The order of the checks is the order of the list; `all` is not a member, as it is no kind of its
// own.
QList<SearchResultFilter> searchResultKinds(bool files, bool discussion, bool text, bool toc)
{
    QList<SearchResultFilter> out;
    if (files)
        out.append(SearchResultFilter::file);
    if (discussion)
        out.append(SearchResultFilter::discussion);
    if (text)
        out.append(SearchResultFilter::text);
    if (toc)
        out.append(SearchResultFilter::toc);
    return out;
}

SearchResultFilter effectiveSearchResultFilter(SearchResultFilter selected,
                                               const QList<SearchResultFilter> &available)
{
    // `all` is accepted without being listed. With only text available, a chosen toc falls back to
    // all.
    if (selected == SearchResultFilter::all || available.contains(selected))
        return selected;
    return SearchResultFilter::all;
}

} // namespace folivo
