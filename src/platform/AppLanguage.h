#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

class Defaults;

// The interface language the user chose for the application, independent of
// the system's. The choice is kept under "folivo.interfaceLanguage"; at every
// launch it becomes the application's "AppleLanguages" list (the languages the
// interface is shown in, most preferred first), which the process entry turns
// into the translations it installs. A new choice shows after a relaunch.
class AppLanguage
{
public:
    // In the order the settings picker lists them.
    enum Value : quint8 { system, zhHans, zhHant, en, ja, ko, es, fr, de };

    constexpr AppLanguage(Value value = system)
        : m_value(value)
    {
    }
    constexpr Value value() const { return m_value; }
    constexpr operator Value() const { return m_value; }

    static QList<AppLanguage> allCases();

    // "system", "zh-Hans", "zh-Hant", "en", "ja", "ko", "es", "fr", "de".
    QString rawValue() const;
    // The case with this raw value (exact match), or none.
    static std::optional<AppLanguage> fromRawValue(const QString &rawValue);

    // The name the picker shows: each language in its own script; "System
    // Default" translated into the current interface language.
    QString displayName() const;

    // The stored choice; a missing or unknown value is `system`.
    static AppLanguage stored(const Defaults &defaults);

    // Rewrites "AppleLanguages" in `defaults` for the stored choice: a list
    // with the chosen language; for `system`, the key removed when one of the
    // system's languages is supported, otherwise a list with "en". The caller
    // synchronises the defaults.
    static void apply(Defaults &defaults, const QStringList &systemLanguages);
    static void apply(Defaults &defaults);

    // Stores `language` and rewrites "AppleLanguages" (removed for `system`),
    // then writes the defaults to disk. The running process keeps its language.
    static void select(AppLanguage language, Defaults &defaults);

    // The case a language identifier ("zh_TW", "en-GB", "yue-Hant-HK") maps to.
    static std::optional<AppLanguage> matching(const QString &identifier);

    // The user's system-wide languages, most preferred first (LANGUAGE, then
    // LC_ALL / LC_MESSAGES / LANG). The application's own "AppleLanguages" is
    // not consulted.
    static QStringList systemPreferredLanguages();

    // "zh" for the Chinese cases, "en" for every other; `system` stands for
    // the first system language that maps to a case ("en" when none does).
    static QString supportedCodes(AppLanguage language, const QStringList &systemLanguages);
    static QString supportedCodes(AppLanguage language);

    // The localisations to show for a list of preferred language identifiers,
    // most preferred first: every Chinese variant is served by the Chinese
    // translation, English by the source texts; when none is supported, "en".
    static QStringList localizationsFor(const QStringList &preferredLanguages);

    // The localisations the running process actually shows, as recorded when
    // its translations were installed ("en" until then).
    static QStringList preferredLocalizations();
    static void setPreferredLocalizations(const QStringList &localizations);

    // Locale queries over the process's preferred localisations.
    static QLocale uiLocale();
    static bool isChineseUI();
    static bool isEnglishUI();
    // The same queries over a given list.
    static QLocale uiLocale(const QStringList &localizations);
    static bool isChineseUI(const QStringList &localizations);
    static bool isEnglishUI(const QStringList &localizations);

private:
    Value m_value;
};

} // namespace folivo
