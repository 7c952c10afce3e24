#include "account/KeychainSecretServiceBackend.h"
#include "app/AppEntry.h"
#include "app/AppInstanceChannel.h"
#include "app/AppServices.h"
#include "app/MainWindow.h"
#include "app/UrlSchemes.h"
#include "import/ImportHeap.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/SystemClock.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

using namespace folivo;

int main(int argc, char *argv[])
{
    // "--help" and "--version" answer here, never in a running instance.
    if (const std::optional<QString> information
        = AppEntry::informationRequested(AppEntry::argumentsOf(argc, argv))) {
        std::fputs(information->toLocal8Bit().constData(), stdout);
        return 0;
    }
    AppEntry::limitDebugOutput();
    ImportHeap::restartWithLargePages(argv);
    ImportHeap::keepFreedMemory();
    // The stored language is applied before the application object exists,
    // so the defaults are opened first; the composition root takes them over.
    auto defaults = std::make_unique<Defaults>(AppPaths::defaultsFile());
    AppEntry entry(AppEntry::argumentsOf(argc, argv), false, *defaults);
    entry.prepareProcess();
    registerUrlSchemes();

    QApplication app(argc, argv);

    // One Folivo per user: a second launch hands its files and links to the
    // running one (which comes to the front) and ends here, before it has
    // changed any stored value the running one keeps.
    const QStringList opened = AppEntry::withoutLanguageArgument(app.arguments()).mid(1);
    AppInstanceChannel channel(AppInstanceChannel::defaultSocketPath());
    switch (channel.start(opened, QDir::currentPath(), 1500)) {
    case AppInstanceChannel::Launch::Forwarded:
        return 0;
    case AppInstanceChannel::Launch::Unanswered:
        // Another instance holds the library: a second one must not write it.
        std::fputs("Folivo is already running and did not answer.\n", stderr);
        return 1;
    case AppInstanceChannel::Launch::Owner:
    case AppInstanceChannel::Launch::Failed:
        break;
    }
    entry.prepareApplication(app);

    AppServices::Setup setup;
    setup.defaults = std::move(defaults);
    setup.keychainBackend = std::make_shared<KeychainSecretServiceBackend>();
    setup.clock = std::make_shared<SystemClock>();
    setup.automaticSync = true;
    AppServices services(std::move(setup));
    // Before any reader exists: the reader preferences in their current
    // form; then crash reporting, when the user's setting allows.
    entry.prepareServices(services.keychain());

    MainWindow window(services);
    // Files of this launch and of later ones go to the window that claims
    // them; in-app links to the book on screen.
    QObject::connect(&channel, &AppInstanceChannel::argumentsReceived, &window,
                     [&window](const QStringList &arguments, const QString &cwd) {
                         window.routeLaunch(arguments, cwd);
                         window.raise();
                         window.activateWindow();
                     });
    window.routeLaunch(opened, QDir::currentPath());
    window.show();
    return app.exec();
}
