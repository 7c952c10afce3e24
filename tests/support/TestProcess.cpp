#include "TestProcess.h"

#include "account/Keychain.h"
#include "account/KeychainMemoryBackend.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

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
        // Parallel test programs share one Secret Service session: each keeps
        // its items to itself.
        Keychain::setShared(std::make_shared<Keychain>(
            std::make_shared<KeychainMemoryBackend>(),
            Keychain::applicationId() + QStringLiteral(".account.tests.")
                + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    }
};

const Setup setup;

} // namespace

QString home() { return setup.home ? setup.home->path() : QString(); }

} // namespace folivo::TestProcess
