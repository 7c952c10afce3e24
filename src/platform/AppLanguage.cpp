/*
 * Translates between the stored language choice, free-form system language identifiers and the
 * localisations the interface can show. select() and apply() turn the choice into the
 * appleLanguages entry, while localizationsFor() reduces a list of identifiers to localisations.
 * The recorded localisations sit in one mutex-guarded list, which the locale queries without
 * arguments read. matching() is the shared step behind apply(), supportedCodes() and
 * localizationsFor(), so a change to its mapping affects all three. More languages can be chosen
 * than have a localisation: Japanese, for example, is matched but ends up shown in English.
 */
#include "platform/AppLanguage.h"

#include "platform/Defaults.h"
#include "platform/LanguageKeys.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutex>

namespace folivo {

Q_LOGGING_CATEGORY(lcLanguage, "folivo.language")

namespace {

struct CaseInfo
{
    AppLanguage::Value value;
    const char *rawValue;
    const char *nativeName; // UTF-8; empty for `system`, which is translated
};

// Every enum value needs a row, because info() has no fallback for a missing one. The row order is
// the order allCases() returns. The raw values are what select() stores, so renaming one makes
// choices saved under the old name read back as `system`.
const CaseInfo kCases[] = {
    { AppLanguage::system, "system", "" },
    { AppLanguage::zhHans, "zh-Hans", "简体中文" },
    { AppLanguage::zhHant, "zh-Hant", "繁體中文" },
    { AppLanguage::en, "en", "English" },
    { AppLanguage::ja, "ja", "日本語" },
    { AppLanguage::ko, "ko", "한국어" },
    { AppLanguage::es, "es", "Español" },
    { AppLanguage::fr, "fr", "Français" },
    { AppLanguage::de, "de", "Deutsch" },
};

const CaseInfo &info(AppLanguage::Value value)
{
    for (const CaseInfo &c : kCases) {
        if (c.value == value)
            return c;
    }
    Q_UNREACHABLE();
}

// Localisation identifiers of the interface. English is the language of the source texts.
const QString kEnglish = QStringLiteral("en");
const QString kChinese = QStringLiteral("zh-Hans");

// Guards gLocalizations; readers get their own copy of the list and hold the lock only while it is
// made.
QMutex gLocalizationsMutex;
QStringList gLocalizations { kEnglish };

} // namespace

QList<AppLanguage> AppLanguage::allCases()
{
    QList<AppLanguage> cases;
    for (const CaseInfo &c : kCases)
        cases.append(c.value);
    return cases;
}

QString AppLanguage::rawValue() const { return QString::fromLatin1(info(m_value).rawValue); }

std::optional<AppLanguage> AppLanguage::fromRawValue(const QString &rawValue)
{
    // Exact and case-sensitive: "zh-hans" gives none here, whereas matching() accepts it.
    for (const CaseInfo &c : kCases) {
        if (rawValue == QLatin1String(c.rawValue))
            return AppLanguage(c.value);
    }
    return std::nullopt;
}

QString AppLanguage::displayName() const
{
    // The table's native name for `system` is empty, so this case must be handled before the
    // lookup.
    if (m_value == system)
        return QCoreApplication::translate("AppLanguage", "System Default");
    return QString::fromUtf8(info(m_value).nativeName);
}

AppLanguage AppLanguage::stored(const Defaults &defaults)
{
    return fromRawValue(defaults.get(LanguageKeys::interfaceLanguage)).value_or(system);
}

void AppLanguage::apply(Defaults &defaults, const QStringList &systemLanguages)
{
    const AppLanguage chosen = stored(defaults);
    if (chosen != system) {
        // Written even when the language has no localisation: a list holding only "ja" later
        // becomes "en" in localizationsFor().
        defaults.set(LanguageKeys::appleLanguages, QStringList { chosen.rawValue() });
        return;
    }
    for (const QString &identifier : systemLanguages) {
        // One supported language anywhere in the list is enough: "pt-BR", "fr" removes the key
        // because of "fr", while "pt-BR" alone falls through to the English entry below.
        if (matching(identifier)) {
            // The system's own order then decides among the supported languages.
            defaults.reset(LanguageKeys::appleLanguages);
            return;
        }
    }
    defaults.set(LanguageKeys::appleLanguages, QStringList { kEnglish });
}

void AppLanguage::apply(Defaults &defaults) { apply(defaults, systemPreferredLanguages()); }

void AppLanguage::select(AppLanguage language, Defaults &defaults)
{
    defaults.set(LanguageKeys::interfaceLanguage, language.rawValue());
    // Unlike apply(), this removes the list for `system` without looking at the system's
    // languages; the English fallback is left to a later apply().
    if (language != system)
        defaults.set(LanguageKeys::appleLanguages, QStringList { language.rawValue() });
    else
        defaults.reset(LanguageKeys::appleLanguages);
    if (!defaults.synchronize())
        qCWarning(lcLanguage) << "the interface language could not be saved yet";
}

std::optional<AppLanguage> AppLanguage::matching(const QString &identifier)
{
    // Separators and case are evened out first: "zh_TW" becomes the pieces "zh" and "tw". An empty
    // identifier, or one made only of separators, leaves no pieces and matches nothing.
    QString normalized = identifier;
    normalized.replace(QLatin1Char('_'), QLatin1Char('-'));
    QStringList pieces = normalized.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    for (QString &piece : pieces)
        piece = piece.toLower();
    if (pieces.isEmpty())
        return std::nullopt;

    const QString &first = pieces.constFirst();
    const auto has = [&pieces](const char *piece) { return pieces.contains(QLatin1String(piece)); };
    if (first == QLatin1String("zh")) {
        // The script is tested before the region, so "zh-Hans-HK" is simplified despite its "hk".
        // Without a script, Taiwan, Hong Kong and Macau mean traditional; bare "zh" and "zh-CN"
        // reach the simplified default.
        if (has("hans"))
            return AppLanguage(zhHans);
        if (has("hant") || has("tw") || has("hk"))
            return AppLanguage(zhHant);
        if (has("mo"))
            return AppLanguage(zhHant);
        return AppLanguage(zhHans);
    }
    // Cantonese defaults the other way: "yue-HK" is traditional, and only an explicit "hans" makes
    // it simplified.
    if (first == QLatin1String("yue"))
        return AppLanguage(has("hans") ? zhHans : zhHant);
    static const struct
    {
        const char *code;
        Value value;
    } kPlain[]
        = { { "ja", ja }, { "ko", ko }, { "es", es }, { "fr", fr }, { "de", de }, { "en", en } };
    // Only the first piece is compared, so "es-MX" maps to `es` whatever its region.
    for (const auto &plain : kPlain) {
        if (first == QLatin1String(plain.code))
            return AppLanguage(plain.value);
    }
    return std::nullopt;
}

QStringList AppLanguage::systemPreferredLanguages()
{
    // On Linux the user's system-wide choice is the LANGUAGE list and the
    // LC_ALL / LC_MESSAGES / LANG locale, which QLocale::system() reads in that order.
    QStringList languages = QLocale::system().uiLanguages();
    // "C" names no language. If it was the only entry the list ends up empty, and callers take
    // their English fallback.
    languages.removeAll(QStringLiteral("C"));
    return languages;
}

QString AppLanguage::supportedCodes(AppLanguage language, const QStringList &systemLanguages)
{
    AppLanguage resolved = language;
    if (language == system) {
        std::optional<AppLanguage> first;
        // Stops at the first identifier that maps to any case, not the first Chinese one: "fr",
        // "zh-CN" resolves to `fr` and so gives "en".
        for (const QString &identifier : systemLanguages) {
            first = matching(identifier);
            if (first)
                break;
        }
        if (!first)
            return kEnglish;
        resolved = *first;
    }
    return (resolved == zhHans || resolved == zhHant) ? QStringLiteral("zh") : kEnglish;
}

QString AppLanguage::supportedCodes(AppLanguage language)
{
    return supportedCodes(language, systemPreferredLanguages());
}

QStringList AppLanguage::localizationsFor(const QStringList &preferredLanguages)
{
    QStringList result;
    // Languages without a localisation are skipped rather than ending the search, and duplicates
    // keep their first position: "ja", "zh-TW", "zh-CN", "en-GB" gives "zh-Hans", "en".
    for (const QString &identifier : preferredLanguages) {
        const auto language = matching(identifier);
        if (!language)
            continue;
        QString localization;
        if (*language == zhHans || *language == zhHant)
            localization = kChinese; // the one Chinese translation serves both scripts
        else if (*language == en)
            localization = kEnglish;
        else
            continue;
        if (!result.contains(localization))
            result.append(localization);
    }
    if (result.isEmpty())
        result.append(kEnglish);
    return result;
}

QStringList AppLanguage::preferredLocalizations()
{
    QMutexLocker lock(&gLocalizationsMutex);
    return gLocalizations;
}

void AppLanguage::setPreferredLocalizations(const QStringList &localizations)
{
    QMutexLocker lock(&gLocalizationsMutex);
    gLocalizations = localizations;
}

QLocale AppLanguage::uiLocale(const QStringList &localizations)
{
    return QLocale(localizations.isEmpty() ? kEnglish : localizations.constFirst());
}

bool AppLanguage::isChineseUI(const QStringList &localizations)
{
    return !localizations.isEmpty()
        && localizations.constFirst().toLower().startsWith(QLatin1String("zh"));
}

bool AppLanguage::isEnglishUI(const QStringList &localizations)
{
    // An empty list counts as English, in line with uiLocale(); isChineseUI() is false for it.
    const QString first = localizations.isEmpty() ? kEnglish : localizations.constFirst();
    return first.toLower().startsWith(QLatin1String("en"));
}

QLocale AppLanguage::uiLocale() { return uiLocale(preferredLocalizations()); }

bool AppLanguage::isChineseUI() { return isChineseUI(preferredLocalizations()); }

bool AppLanguage::isEnglishUI() { return isEnglishUI(preferredLocalizations()); }

} // namespace folivo
