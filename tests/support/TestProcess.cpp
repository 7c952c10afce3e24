#include "TestProcess.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace folivo::TestProcess {

namespace {

// Linked into every test program as an object file, so it runs before main().
struct Setup
{
    std::unique_ptr<QTemporaryDir> home;

    Setup()
    {
        if (qEnvironmentVariableIsEmpty("FOLIVO_HOME")) {
            home = std::make_unique<QTemporaryDir>(QDir::tempPath()
                                                   + QStringLiteral("/folivo-tests-XXXXXX"));
            qputenv("FOLIVO_HOME", home->path().toUtf8());
        }
    }
};

const Setup setup;

} // namespace

QString home() { return setup.home ? setup.home->path() : QString(); }

} // namespace folivo::TestProcess
