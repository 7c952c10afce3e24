#pragma once

#include <QString>

namespace folivo {

// What the conflict alert shows for one book: its id, its title, and one line
// per difference between this device's version and the cloud's.
struct BookConflictDetails
{
    QString bookID;
    QString bookTitle;
    QString differencesDescription; // lines separated by a line feed

    friend bool operator==(const BookConflictDetails &, const BookConflictDetails &) = default;
};

} // namespace folivo
