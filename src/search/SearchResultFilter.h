#pragma once

#include <QString>

namespace folivo {

// The kind of result a search panel shows.
enum class SearchResultFilter { all, file, toc, text, discussion };

// "All", "Files", "Chapters", "Text", "Discussion", in the interface language.
QString searchResultFilterLabel(SearchResultFilter filter);

} // namespace folivo
