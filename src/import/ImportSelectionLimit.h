#pragma once

#include "platform/Error.h"

#include <QString>

namespace folivo {

// The largest batch the import takes at once. The drop resolution tests the
// number of dropped items, staging the number of files.
namespace ImportSelectionLimit {

inline constexpr int maxFiles = 50;

enum class SelectionError { tooManyFiles };

inline const QString errorDomain = QStringLiteral("folivo.import.selection");

// "Import up to 50 files at a time. Please select files in smaller batches."
QString description(SelectionError error);
Error makeError(SelectionError error);
bool isSelectionError(const Error &error, SelectionError which);

} // namespace ImportSelectionLimit

} // namespace folivo
