#pragma once

#include "import/DuplicateImportNotice.h"

#include <QString>

#include <optional>

namespace folivo {

// What the duplicate-import card says about a notice.
namespace DuplicateImportNoticeText {

QString title(const DuplicateImportNotice &notice);
QString message(const DuplicateImportNotice &notice);
QString undigestedReason(DuplicateImportBook::UndigestedReason reason);
// The first book that can be opened now, if any.
std::optional<DuplicateImportBook> openableBook(const DuplicateImportNotice &notice);
// "Open existing book" for one file, "Show existing book" for a batch.
QString openButtonTitle(const DuplicateImportNotice &notice);
// "clock" while any book is processing, otherwise "checkmark".
QString iconName(const DuplicateImportNotice &notice);
// Shown only to the account that owns it (two absent owners are equal).
bool isVisibleTo(const DuplicateImportNotice &notice, const std::optional<QString> &currentUser);

} // namespace DuplicateImportNoticeText

} // namespace folivo
