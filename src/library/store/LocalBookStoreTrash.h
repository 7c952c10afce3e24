#pragma once

#include "platform/Expected.h"

#include <QCoroTask>
#include <QString>

namespace folivo {

namespace LocalBookStore {

// retainDeletedBook, awaited: moves the book into Recently Deleted (through
// the installed DeletedBooks) and then emits events().bookTrashed. Fails when
// the book could not be moved: the error is published as the deletion error
// and printed, and the book stays in the library with everything it has.
// Main thread.
QCoro::Task<Expected<void>> moveToRecentlyDeleted(const QString &bookId);

} // namespace LocalBookStore

} // namespace folivo
