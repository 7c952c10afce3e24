/*
 * Settles the start-up choices that depend on the command line and the stored defaults: the
 * interface language, the help or version text, and the process's names. The static functions work
 * on an argument list alone, and languageOption() is the shared search behind
 * launcherChoseLanguage() and launcherLanguages(). The prepare functions run in the order process,
 * application, services, since interfacePreferences(), used by the second, reads defaults that the
 * first may have just updated. The test flag cuts each of them short.
 */
#include "app/AppEntry.h"

#include "app/AppKeys.h"
#include "app/InterfaceTranslations.h"
#include "platform/AppLanguage.h"
#include "platform/BuildStamp.h"
#include "platform/Defaults.h"
#include "reader/layout/ReaderPrefs.h"
#include "telemetry/CrashReporting.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace folivo {

const QString AppEntry::languageArgument = QStringLiteral("--language");

namespace {

// Where the language option is among `arguments` (as "--language VALUE" or
// "--language=VALUE") and its value; none when it is absent or has no value.
std::optional<std::pair<qsizetype, QString>> languageOption(const QStringList &arguments)
{
    // The "=" is part of the prefix, so "--languages=en" does not match. "--language=" does match,
    // with an empty value, and so counts as a choice.
    const QString joined = AppEntry::languageArgument + u'=';
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument.startsWith(joined))
            return std::pair { i, argument.mid(joined.size()) };
        if (argument == AppEntry::languageArgument) {
            if (i + 1 < arguments.size())
                return std::pair { i, arguments.at(i + 1) };
            // As the last argument the option has no value, which reads the same as no option at
            // all.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

AppEntry::AppEntry(const QStringList &arguments, bool runningTests, Defaults &defaults)
    : m_arguments(arguments)
    , m_runningTests(runningTests)
    , m_defaults(defaults)
{
}

// Decodes with the locale's 8-bit encoding, so it needs no application object and can run first in
// main().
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
    return languageOption(arguments).has_value();
}

// None and an empty list differ: without the option the result is none, while "--language=" gives
// a list with no languages.
std::optional<QStringList> AppEntry::launcherLanguages(const QStringList &arguments)
{
    const auto option = languageOption(arguments);
    if (!option)
        return std::nullopt;
    return parseLanguageList(option->second);
}

// Peels the value in layers: outer parentheses, separators, then each item's quotes and spaces.
// ("zh-Hans", en) loses its parentheses, splits at the comma into "zh-Hans" in quotes and en with
// a leading space, and ends as zh-Hans and en.
QStringList AppEntry::parseLanguageList(const QString &value)
{
    QString list = value.trimmed();
    if (list.startsWith(QLatin1Char('(')) && list.endsWith(QLatin1Char(')')))
        list = list.mid(1, list.size() - 2);
    QStringList languages;
    // "zh_CN,en" as the option takes it, or a LANGUAGE-style "zh_CN:en".
    for (QString item : list.split(QRegularExpression(QStringLiteral("[,:]")))) {
        item = item.trimmed();
        // The size check keeps a single quote character from counting as both the opening and the
        // closing one.
        if (item.size() >= 2 && item.startsWith(QLatin1Char('"'))
            && item.endsWith(QLatin1Char('"')))
            item = item.mid(1, item.size() - 2).trimmed();
        // Empty items are dropped, so "zh_CN,,en" gives two languages and a blank value gives an
        // empty list.
        if (!item.isEmpty())
            languages.append(item);
    }
    return languages;
}

QStringList AppEntry::withoutLanguageArgument(const QStringList &arguments)
{
    QStringList result = arguments;
    const QString joined = languageArgument + u'=';
    for (qsizetype i = 0; i < result.size(); ++i) {
        if (result.at(i).startsWith(joined)) {
            result.remove(i);
            break;
        }
        // The value goes with the option when there is one: "folivo --language en a.epub" becomes
        // "folivo a.epub", while a trailing "--language" is removed alone. The loop ends here, so
        // a later language option stays in the result.
        if (result.at(i) == languageArgument) {
            result.remove(i, i + 1 < result.size() ? 2 : 1);
            break;
        }
    }
    return result;
}

std::optional<QString> AppEntry::informationRequested(const QStringList &arguments)
{
    // The program's own name is skipped. Help is tested before version, so it wins when both are
    // given.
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
            "  --language LANG  Show the interface in LANG for this run (zh_CN, en);\n"
            "                   otherwise the language chosen in Settings, else the\n"
            "                   system's (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).\n"
            "  -h, --help       Show this help and exit.\n"
            "  -v, --version    Show the version and exit.\n"
            "\n"
            "Debug and information messages are off (warnings show);\n"
            "QT_LOGGING_RULES turns them on, for example QT_LOGGING_RULES='folivo.*=true',\n"
            "or QT_LOGGING_RULES='folivo.sync.*.info=true' for the sync's steps alone.\n");
    if (given.contains(QStringLiteral("--version")) || given.contains(QStringLiteral("-v")))
        return QStringLiteral("Folivo ") + BuildStamp::version() + u'\n';
    return std::nullopt;
}

void AppEntry::limitDebugOutput()
{
    // Step-by-step notes are information, not news, the application's own
    // and its libraries' (the web engine's report of its graphics set-up on
    // every book opened) alike: a launch prints warnings only.
    // QT_LOGGING_RULES, applied after these rules, still turns any of them on.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
}

void AppEntry::prepareProcess()
{
    // The names decide where the platform keeps our state; set before anything reads a path.
    QCoreApplication::setOrganizationName(QStringLiteral("Folivo"));
    QCoreApplication::setApplicationName(QStringLiteral("Folivo"));
    QCoreApplication::setApplicationVersion(BuildStamp::version());

    // The launcher's choice holds for this run only: the stored language is neither applied nor
    // written out, and appliedStoredLanguage() stays false.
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
    // Written on each launch outside tests, replacing a value stored under this key before.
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
    // An empty choice falls through to the next source. With "--language=", prepareProcess() has
    // already skipped the stored language, so the list below is whatever the defaults held before
    // this launch.
    if (const auto chosen = launcherLanguages(m_arguments); chosen && !chosen->isEmpty())
        return *chosen;
    const QStringList own = m_defaults.get(AppKeys::appleLanguages);
    if (!own.isEmpty())
        return own;
    return AppLanguage::systemPreferredLanguages();
}

} // namespace folivo
