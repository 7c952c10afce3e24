#pragma once

#include <QProcessEnvironment>

namespace folivo {

// Facts about how this process runs that start-up and other subsystems consult.
namespace AppRuntime {

// True when the process runs under a test harness: the environment holds
// "XCTestConfigurationFilePath" (whatever its value) or our own runner's
// FOLIVO_TESTING=1 (set by CTest for every test). Computed once, on first use.
bool isRunningTests();

// The rule behind isRunningTests(), for a given environment.
bool isTestEnvironment(const QProcessEnvironment &environment);

} // namespace AppRuntime

} // namespace folivo
