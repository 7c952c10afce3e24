/*
 * Tells from environment variables whether the process is under test, caching the process-wide
 * answer.
 */
#include "app/AppRuntime.h"

namespace folivo {

namespace AppRuntime {

bool isTestEnvironment(const QProcessEnvironment &environment)
{
    // Only the exact value "1" counts here; "true" does not.
    return environment.contains(QStringLiteral("XCTestConfigurationFilePath"))
        || environment.value(QStringLiteral("FOLIVO_TESTING")) == QLatin1String("1");
}

bool isRunningTests()
{
    static const bool value = isTestEnvironment(QProcessEnvironment::systemEnvironment());
    return value;
}

} // namespace AppRuntime

} // namespace folivo
