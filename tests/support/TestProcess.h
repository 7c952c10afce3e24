#pragma once

#include <QString>

namespace folivo::TestProcess {

// Every test program, before its first test function, gets a home of its own
// (FOLIVO_HOME, when the environment sets none), so nothing a test runs can
// reach the user's state even where the test sets no TestHome; and it
// publishes an in-memory keychain under a service name of its own for code
// not yet handed one by a composition root. The application itself has no
// such switch: the test programs choose.
//
// The home chosen at start (empty when the environment gave one).
QString home();

} // namespace folivo::TestProcess
