#pragma once

#include <QString>

namespace folivo::TestProcess {

// Every test program, before its first test function, gets a home of its own
// (FOLIVO_HOME, when the environment sets none), so nothing a test runs can
// reach the user's state even where the test sets no TestHome. Credentials
// are each root's (TestServices: in memory unless a test asks for the
// Secret Service). The application itself has no such switch: the test
// programs choose.
//
// The home chosen at start (empty when the environment gave one).
QString home();

} // namespace folivo::TestProcess
