#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QCoreApplication;

namespace folivo {

class Defaults;
class Keychain;

// What the process does between main() and its first window, kept out of
// main() so every rule here can be tested:
//
//   auto defaults = std::make_unique<Defaults>(AppPaths::defaultsFile());
//   AppEntry entry(AppEntry::argumentsOf(argc, argv), false, *defaults);
//   entry.prepareProcess();           // before the application object
//   registerUrlSchemes();             // (UI) before the application object
//   QApplication app(argc, argv);
//   entry.prepareApplication(app);    // translations, start-up defaults
//   ... then the composition root, which takes over the defaults;
//   entry.prepareServices(keychain);  // reader preferences, crash reporting
//
// Under a test harness (`runningTests`: the application passes false) the
// stored language is not applied and no start-up default is written;
// translations are still installed.
class AppEntry
{
public:
    // `defaults` is the application's store; it must outlive this object.
    AppEntry(const QStringList &arguments, bool runningTests, Defaults &defaults);

    static QStringList argumentsOf(int argc, char **argv);

    // True when the arguments hold "--language VALUE" or "--language=VALUE":
    // the launcher chose the interface language (the first occurrence counts).
    static bool launcherChoseLanguage(const QStringList &arguments);
    // The languages the launcher chose, parsed from the option's value
    // ("zh_CN", "zh_CN,en", "zh_CN:en" or "(zh-Hans, en)"); none when
    // launcherChoseLanguage() is false.
    static std::optional<QStringList> launcherLanguages(const QStringList &arguments);
    // A language-list value as the launcher writes it, as identifiers.
    static QStringList parseLanguageList(const QString &value);
    // `arguments` without the first language option (and its value).
    static QStringList withoutLanguageArgument(const QStringList &arguments);

    // What "--help" (or "-h") and "--version" (or "-v") among the arguments
    // after the program's name ask to print; none when neither is there. The
    // process prints it and ends before it looks for a running instance.
    static std::optional<QString> informationRequested(const QStringList &arguments);

    // Debug messages (every category, the default one included) and the
    // application's information messages stay off unless QT_LOGGING_RULES
    // (or QT_LOGGING_CONF) turns them on: those are read after the rules set
    // here. Warnings and errors still print.
    static void limitDebugOutput();

    // Names the application (they place its state), then, unless under tests
    // or the launcher chose the language, applies the stored interface
    // language to "AppleLanguages" and writes the defaults to disk.
    void prepareProcess();

    // Once the application object exists: installs the translations for
    // interfacePreferences() and, unless under tests, writes the start-up
    // defaults ("AppleShowScrollBars" = "WhenScrolling").
    void prepareApplication(QCoreApplication &app);

    // Once the composition root exists and unless under tests: brings the
    // stored reader preferences to their current form (before any reader
    // exists), then starts crash reporting when the user's setting allows.
    void prepareServices(Keychain &keychain);

    // The languages the interface is to be shown in, most preferred first: the
    // launcher's choice, else the application's "AppleLanguages", else the
    // system's languages.
    QStringList interfacePreferences() const;

    bool runningTests() const { return m_runningTests; }
    // Whether prepareProcess() applied the stored language.
    bool appliedStoredLanguage() const { return m_appliedStoredLanguage; }

    static const QString languageArgument; // "--language"

private:
    QStringList m_arguments;
    bool m_runningTests;
    Defaults &m_defaults;
    bool m_appliedStoredLanguage = false;
};

} // namespace folivo
