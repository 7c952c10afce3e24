#pragma once

#include <QList>
#include <QString>

namespace folivo {

// The kind of result a search panel shows.
enum class SearchResultFilter { all, file, toc, text, discussion };

// "All", "Files", "Chapters", "Text", "Discussion", in the interface language.
QString searchResultFilterLabel(SearchResultFilter filter);

// The kinds that have results, in the panels' order: files, discussion,
// text, chapters.
QList<SearchResultFilter> searchResultKinds(bool files, bool discussion, bool text, bool toc);
// The kind a panel shows: the chosen one while it has results, else all.
SearchResultFilter effectiveSearchResultFilter(SearchResultFilter selected,
                                               const QList<SearchResultFilter> &available);

} // namespace folivo
