#pragma once

#include <QString>

namespace folivo {

// The import's reports to the crash reporter: breadcrumbs of level info and
// category "ui.action", and warnings with a "detail". Each call does nothing
// while crash reporting is not running.
namespace ImportBreadcrumbs {

void action(const QString &message);
void warning(const QString &message, const QString &detail);
// Whether crash reporting is running (callers skip building texts otherwise).
bool isRunning();

} // namespace ImportBreadcrumbs

} // namespace folivo
