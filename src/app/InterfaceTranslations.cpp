#include "app/InterfaceTranslations.h"

#include "platform/AppLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QTranslator>

namespace folivo {

Q_LOGGING_CATEGORY(lcTranslations, "folivo.language")

namespace {
const char kTranslatorName[] = "folivoInterfaceTranslator";
} // namespace

QString InterfaceTranslations::resourceFor(const QString &localization)
{
    if (localization == QLatin1String("zh-Hans"))
        return QStringLiteral(":/i18n/folivo_zh_CN.qm");
    // The English texts are the sources; this holds only their plural forms.
    if (localization == QLatin1String("en"))
        return QStringLiteral(":/i18n/folivo_en.qm");
    return {};
}

QStringList InterfaceTranslations::install(QCoreApplication &app,
                                           const QStringList &preferredLanguages)
{
    // Remove what an earlier call installed, so a second call does not stack translations.
    const auto previous = app.findChildren<QTranslator *>(QString::fromLatin1(kTranslatorName),
                                                          Qt::FindDirectChildrenOnly);
    for (QTranslator *translator : previous) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }

    const QStringList localizations = AppLanguage::localizationsFor(preferredLanguages);
    const QString shown = localizations.constFirst();
    const QString resource = resourceFor(shown);
    if (!resource.isEmpty()) {
        auto *own = new QTranslator(&app);
        own->setObjectName(QString::fromLatin1(kTranslatorName));
        if (own->load(resource)) {
            QCoreApplication::installTranslator(own);
        } else {
            qCWarning(lcTranslations) << "missing translation" << resource;
            delete own;
        }

        // Qt's own texts; optional, Debian ships them in qt6-translations-l10n.
        auto *qt = new QTranslator(&app);
        qt->setObjectName(QString::fromLatin1(kTranslatorName));
        if (qt->load(QLocale(shown), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(qt);
        } else {
            delete qt;
        }
    }

    AppLanguage::setPreferredLocalizations(localizations);
    // Dates and numbers are formatted with QLocale(): where the interface
    // speaks another language than the system (a --language run), they
    // follow the interface.
    // (The C locale's formats are English ones.)
    const QLocale interface = AppLanguage::uiLocale(localizations);
    const QLocale::Language system = QLocale::system().language();
    const bool systemsLanguage = interface.language() == system
        || (interface.language() == QLocale::English && system == QLocale::C);
    QLocale::setDefault(systemsLanguage ? QLocale::system() : interface);
    return localizations;
}

} // namespace folivo
