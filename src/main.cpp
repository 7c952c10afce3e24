#include "account/KeychainSecretServiceBackend.h"
#include "app/AppEntry.h"
#include "app/AppServices.h"
#include "app/MainWindow.h"
#include "app/UrlSchemes.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"

#include <QApplication>

using namespace folivo;

int main(int argc, char *argv[])
{
    // The stored language is applied before the application object exists,
    // so the defaults are opened first; the composition root takes them over.
    auto defaults = std::make_unique<Defaults>(AppPaths::defaultsFile());
    AppEntry entry(AppEntry::argumentsOf(argc, argv), false, *defaults);
    entry.prepareProcess();
    registerUrlSchemes();

    QApplication app(argc, argv);
    entry.prepareApplication(app);

    AppServices::Setup setup;
    setup.defaults = std::move(defaults);
    setup.keychainBackend = std::make_shared<KeychainSecretServiceBackend>();
    AppServices services(std::move(setup));

    MainWindow window(services);
    window.show();
    return app.exec();
}
