#pragma once

#include <QLoggingCategory>

namespace folivo {

// The application's log categories. Enable with QT_LOGGING_RULES, e.g.
// "folivo.restore.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcRestore) // "folivo.restore": restoring state and sessions
Q_DECLARE_LOGGING_CATEGORY(lcFileOpen) // "folivo.fileopen": documents opened from outside
Q_DECLARE_LOGGING_CATEGORY(lcUpdate) // "folivo.update": software updates

} // namespace folivo
