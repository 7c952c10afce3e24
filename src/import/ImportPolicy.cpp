/*
 * Holds the import's stateless rules: which document types are offered, how the panel's filter is
 * built from them, and whether a batch is sent for processing. The filter is derived from the type
 * list, so an extension added there appears in both. decide() works only on its arguments; callers
 * read consent and settings beforehand.
 */
#include "import/ImportPolicy.h"

#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QMimeDatabase>

namespace folivo {

namespace ImportPolicy {

const QList<ContentType> &allowedContentTypes()
{
    // Built on the first call; later calls return the same list.
    static const QList<ContentType> types = [] {
        const QMimeDatabase database;
        const QString generic = QStringLiteral("application/octet-stream");
        QList<ContentType> list;
        for (const char *extension :
             { "pdf", "epub", "mobi", "azw3", "azw", "docx", "txt", "md" }) {
            const QString ext = QString::fromLatin1(extension);
            // Matches by name alone, so no file "x.pdf" has to exist.
            const QMimeType known = database.mimeTypeForFile(QStringLiteral("x.") + ext,
                                                             QMimeDatabase::MatchExtension);
            QString name = known.isValid() && !known.isDefault() ? known.name() : QString();
            if (name.isEmpty())
                name = ext == QLatin1String("txt") ? QStringLiteral("text/plain") : generic;
            list.append({ ext, name });
        }
        return list;
    }();
    return types;
}

QStringList openPanelNameFilters()
{
    QStringList patterns;
    for (const ContentType &type : allowedContentTypes())
        patterns << QStringLiteral("*.") + type.extension;
    // Upper-case patterns follow all the lower-case ones: "*.pdf" to "*.md", then "*.PDF" to
    // "*.MD".
    for (const ContentType &type : allowedContentTypes())
        patterns << QStringLiteral("*.") + type.extension.toUpper();
    return { QCoreApplication::translate("ImportPolicy", "Books (%1)")
                 .arg(patterns.join(QLatin1Char(' '))) };
}

bool isConsented(const Defaults &defaults) { return defaults.boolean(consentKey, false); }

ImportDecision decide(int fileCount, bool signedIn, bool consented, bool autoEnabled,
                      bool consentDeclined)
{
    if (fileCount <= 0)
        return ImportDecision::localOnly();
    if (!signedIn)
        return consented ? ImportDecision::proceed() : ImportDecision::localOnly();
    // Tested before consentDeclined, so consent outweighs an earlier refusal.
    if (consented) {
        if (autoEnabled)
            return ImportDecision::proceed();
        return ImportDecision::ask({ fileCount, false, false });
    }
    if (consentDeclined)
        return ImportDecision::localOnly();
    // Three files, signed in, no consent, automatic on: ask({3, true, true}).
    return ImportDecision::ask({ fileCount, true, autoEnabled });
}

} // namespace ImportPolicy

} // namespace folivo
