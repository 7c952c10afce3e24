#include "app/AppEntry.h"

#include "app/AppKeys.h"
#include "app/AppLanguage.h"
#include "app/BuildStamp.h"
#include "app/InterfaceTranslations.h"
#include "platform/Defaults.h"
#include "reader/layout/ReaderPrefs.h"
#include "telemetry/CrashReporting.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace folivo {

const QString AppEntry::languageArgument = QStringLiteral("-AppleLanguages");

AppEntry::AppEntry(const QStringList &arguments, bool runningTests, Defaults &defaults)
    : m_arguments(arguments)
    , m_runningTests(runningTests)
    , m_defaults(defaults)
{
}

QStringList AppEntry::argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

bool AppEntry::launcherChoseLanguage(const QStringList &arguments)
{
    const qsizetype at = arguments.indexOf(languageArgument);
    return at >= 0 && at + 1 < arguments.size();
}

std::optional<QStringList> AppEntry::launcherLanguages(const QStringList &arguments)
{
    if (!launcherChoseLanguage(arguments))
        return std::nullopt;
    return parseLanguageList(arguments.at(arguments.indexOf(languageArgument) + 1));
}

QStringList AppEntry::parseLanguageList(const QString &value)
{
    QString list = value.trimmed();
    if (list.startsWith(QLatin1Char('(')) && list.endsWith(QLatin1Char(')')))
        list = list.mid(1, list.size() - 2);
    QStringList languages;
    for (QString item : list.split(QLatin1Char(','))) {
        item = item.trimmed();
        if (item.size() >= 2 && item.startsWith(QLatin1Char('"'))
            && item.endsWith(QLatin1Char('"')))
            item = item.mid(1, item.size() - 2).trimmed();
        if (!item.isEmpty())
            languages.append(item);
    }
    return languages;
}

QStringList AppEntry::withoutLanguageArgument(const QStringList &arguments)
{
    QStringList result = arguments;
    const qsizetype at = result.indexOf(languageArgument);
    if (at >= 0)
        result.remove(at, at + 1 < result.size() ? 2 : 1);
    return result;
}

std::optional<QString> AppEntry::informationRequested(const QStringList &arguments)
{
    const QStringList given = arguments.mid(1);
    if (given.contains(QStringLiteral("--help")) || given.contains(QStringLiteral("-h")))
        return QStringLiteral(
                   "Usage: folivo [FILE | folivo://LINK]...\n"
                   "\n"
                   "Opens Folivo, imports each book FILE into the library and opens a\n"
                   "single one; an in-app LINK goes to the book on screen. When Folivo is\n"
                   "already running, it takes the files and links and comes to the front.\n"
                   "\n"
                   "Options:\n"
                   "  -h, --help     Show this help and exit.\n"
                   "  -v, --version  Show the version and exit.\n"
                   "\n"
                   "Debug messages are off; QT_LOGGING_RULES turns them on, for example\n"
                   "QT_LOGGING_RULES='folivo.*.debug=true'.\n");
    if (given.contains(QStringLiteral("--version")) || given.contains(QStringLiteral("-v")))
        return QStringLiteral("Folivo ") + BuildStamp::version() + u'\n';
    return std::nullopt;
}

void AppEntry::limitDebugOutput()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

void AppEntry::prepareProcess()
{
    // The names decide where the platform keeps our state; set before anything reads a path.
    QCoreApplication::setOrganizationName(QStringLiteral("Folivo"));
    QCoreApplication::setApplicationName(QStringLiteral("Folivo"));
    QCoreApplication::setApplicationVersion(BuildStamp::version());

    if (m_runningTests || launcherChoseLanguage(m_arguments))
        return;
    AppLanguage::apply(m_defaults);
    m_defaults.synchronize();
    m_appliedStoredLanguage = true;
}

void AppEntry::prepareApplication(QCoreApplication &app)
{
    InterfaceTranslations::install(app, interfacePreferences());
    if (m_runningTests)
        return;
    m_defaults.set(AppKeys::showScrollBars, AppKeys::showScrollBars.defaultValue);
}

void AppEntry::prepareServices(Keychain &keychain)
{
    if (m_runningTests)
        return;
    ReaderPrefs::bootstrap(m_defaults);
    CrashReporting::start(m_defaults, keychain);
}

QStringList AppEntry::interfacePreferences() const
{
    if (const auto chosen = launcherLanguages(m_arguments); chosen && !chosen->isEmpty())
        return *chosen;
    const QStringList own = m_defaults.get(AppKeys::appleLanguages);
    if (!own.isEmpty())
        return own;
    return AppLanguage::systemPreferredLanguages();
}

} // namespace folivo
