#pragma once

#include "platform/Defaults.h"
#include "platform/DefaultsKey.h"

#include <functional>

namespace folivo {

// A two-way binding as the reader panels take it: how to read the value now
// and how to write a new one. The panels keep no copy; every drawing reads
// through `get`, so a change made elsewhere shows at once.
template <typename T> struct PanelBinding
{
    std::function<T()> get;
    std::function<void(const T &)> set;

    // The stored preference `key` in `store`.
    static PanelBinding of(Defaults &store, const DefaultsKey<T> &key)
    {
        return { [&store, key] { return store.get(key); },
                 [&store, key](const T &value) { store.set(key, value); } };
    }
};

} // namespace folivo
