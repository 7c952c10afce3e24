#pragma once

#include <QString>

namespace folivo {

// The text hit the reflowable reader should bring into view and make current:
// the unit, the occurrence within it, and a number distinct for each request,
// so that focusing the same hit again is a new request.
struct SearchStepFocus
{
    QString uid;
    int ordinal = 0;
    int seq = 0;

    friend bool operator==(const SearchStepFocus &, const SearchStepFocus &) = default;
};

} // namespace folivo
