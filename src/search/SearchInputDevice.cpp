/*
 * Passes query changes of a search model on to a callback, trimmed.
 */
#include "search/SearchInputDevice.h"

#include "search/SearchViewModel.h"

namespace folivo {

SearchLiveQueryRelay::SearchLiveQueryRelay(SearchViewModel &viewModel,
                                           std::function<void(const QString &)> write,
                                           QObject *parent)
    : QObject(parent)
{
    // The relay is the connection's context object, so deleting it ends the calls.
    connect(&viewModel, &SearchViewModel::queryChanged, this,
            [write = std::move(write)](const QString &query) { write(trimmedSearchQuery(query)); });
}

} // namespace folivo
