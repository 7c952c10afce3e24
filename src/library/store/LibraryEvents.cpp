/*
 * Constructs the signal-only QObject, handing its ownership to an optional parent.
 */
#include "library/store/LibraryEvents.h"

namespace folivo {

LibraryEvents::LibraryEvents(QObject *parent)
    : QObject(parent)
{
}

} // namespace folivo
