#pragma once

#include <QTemporaryDir>

namespace folivo {

// Gives a test its own FOLIVO_HOME for the life of the object, so no test
// reads or writes another's state or the user's. Create it before anything
// that reads a path (in initTestCase, or before the application object).
class TestHome
{
public:
    TestHome();
    ~TestHome();
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
};

} // namespace folivo
