/*
 * Defines the category objects that the header only declares.
 */
#include "platform/LogCategories.h"

namespace folivo {

Q_LOGGING_CATEGORY(lcRestore, "folivo.restore")
Q_LOGGING_CATEGORY(lcFileOpen, "folivo.fileopen")
Q_LOGGING_CATEGORY(lcUpdate, "folivo.update")

} // namespace folivo
