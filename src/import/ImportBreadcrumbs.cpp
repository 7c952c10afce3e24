/*
 * Forwards the import's breadcrumbs and warnings to `CrashReporting` unchanged; `isRunning()` lets
 * callers ask first and spare themselves building texts.
 */
#include "import/ImportBreadcrumbs.h"

#include "telemetry/CrashReporting.h"

namespace folivo {

namespace ImportBreadcrumbs {

bool isRunning() { return CrashReporting::isStarted(); }

void action(const QString &message) { CrashReporting::actionBreadcrumb(message); }

void warning(const QString &message, const QString &detail)
{
    CrashReporting::captureWarning(message, detail);
}

} // namespace ImportBreadcrumbs

} // namespace folivo
