#include "app/AppRelaunch.h"

#include "app/AppEntry.h"
#include "platform/Defaults.h"
#include "platform/LanguageKeys.h"

#include <QCoreApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QTimer>

namespace folivo {

namespace {

Q_LOGGING_CATEGORY(lcRelaunch, "folivo.language")

// Pause between the new instance's start and this one's orderly quit, and the
// grace given to that quit before the event loop is ended regardless.
constexpr int kQuitDelayMs = 600;
constexpr int kForcedExitDelayMs = 1500;

} // namespace

bool AppRelaunch::relaunchApplication(Defaults &defaults)
{
    return relaunch(QCoreApplication::applicationFilePath(),
                    relaunchArguments(QCoreApplication::arguments().mid(1),
                                      defaults.get(LanguageKeys::appleLanguages)),
                    defaults);
}

QStringList AppRelaunch::relaunchArguments(const QStringList &arguments, const QStringList &chosen)
{
    // The new instance is told the chosen language in the desktop's own
    // form ("--language zh_CN"); with the system's language it is told none.
    QStringList out = AppEntry::withoutLanguageArgument(arguments);
    if (!chosen.isEmpty() && !chosen.first().isEmpty())
        out << AppEntry::languageArgument << QLocale(chosen.first()).name();
    return out;
}

bool AppRelaunch::relaunch(const QString &program, const QStringList &arguments, Defaults &defaults)
{
    // The new instance reads the choice from disk.
    defaults.synchronize();

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets the new instance know its predecessor is on its way out (it should
    // not hand its launch over to it).
    environment.insert(QStringLiteral("FOLIVO_RELAUNCHED_FROM"),
                       QString::number(QCoreApplication::applicationPid()));
    process.setProcessEnvironment(environment);
    if (!process.startDetached()) {
        qCWarning(lcRelaunch) << "relaunch failed:" << program << process.errorString();
        return false;
    }

    QPointer<Defaults> store(&defaults);
    QTimer::singleShot(kQuitDelayMs, QCoreApplication::instance(), [store] {
        QCoreApplication::quit();
        // Reached only when the orderly quit was refused (a window declined to close).
        QTimer::singleShot(kForcedExitDelayMs, QCoreApplication::instance(), [store] {
            if (store)
                store->synchronize();
            QCoreApplication::exit(0);
        });
    });
    return true;
}

} // namespace folivo
