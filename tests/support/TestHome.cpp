/*
 * Swaps FOLIVO_HOME for a temporary directory, then restores it; a previously empty value ends up
 * unset.
 */
#include "TestHome.h"

namespace folivo {

TestHome::TestHome()
    : m_previous(qgetenv("FOLIVO_HOME"))
{
    qputenv("FOLIVO_HOME", m_dir.path().toUtf8());
}

TestHome::~TestHome()
{
    if (m_previous.isEmpty())
        qunsetenv("FOLIVO_HOME");
    else
        qputenv("FOLIVO_HOME", m_previous);
}

} // namespace folivo
