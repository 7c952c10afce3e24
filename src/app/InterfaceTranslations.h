#pragma once

#include <QStringList>

class QCoreApplication;
class QTranslator;

namespace folivo {

// Shows the interface in the user's language: the source texts are English;
// for Chinese the application's translation (compiled in as
// ":/i18n/folivo_zh_CN.qm") and, when installed on the system, Qt's own
// (standard dialogs and buttons) are loaded into the application.
class InterfaceTranslations
{
public:
    // The compiled-in translation of a localisation ("zh-Hans"), or an empty
    // string for the source language.
    static QString resourceFor(const QString &localization);

    // Installs the translations for `preferredLanguages` into `app` (the
    // translators become children of it), replacing earlier ones installed
    // through this function, and records the localisations shown in
    // AppLanguage::setPreferredLocalizations. Returns those localisations.
    static QStringList install(QCoreApplication &app, const QStringList &preferredLanguages);
};

} // namespace folivo
