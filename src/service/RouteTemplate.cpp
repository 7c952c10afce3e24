/*
 * Reduces a URL's path to a label by keeping listed words and replacing every other segment with
 * ":id". For "/api/cloud/uploads/a%2Fb/parts" the fourth piece decodes to "a/b", which is not
 * listed, so the label is "/api/cloud/uploads/:id/parts".
 */
#include "service/RouteTemplate.h"

#include <QSet>
#include <QStringList>

namespace folivo {

QString routeTemplate(const std::optional<QUrl> &url)
{
    // Built once, on the first call. Matching is exact and case-sensitive, and a path word missing
    // here shows up as ":id", so a new route needs its words added.
    static const QSet<QString> knownWords {
        QStringLiteral("api"),
        QStringLiteral("auth"),
        QStringLiteral("email"),
        QStringLiteral("request"),
        QStringLiteral("verify"),
        QStringLiteral("signin"),
        QStringLiteral("signup"),
        QStringLiteral("me"),
        QStringLiteral("session"),
        QStringLiteral("sync"),
        QStringLiteral("v1"),
        QStringLiteral("cloud"),
        QStringLiteral("uploads"),
        QStringLiteral("parts"),
        QStringLiteral("complete"),
        QStringLiteral("jobs"),
        QStringLiteral("content"),
        QStringLiteral("preview"),
        QStringLiteral("from-account-file"),
        QStringLiteral("changes"),
        QStringLiteral("entities"),
        QStringLiteral("files"),
        QStringLiteral("operations"),
        QStringLiteral("batches"),
        QStringLiteral("seal"),
        QStringLiteral("discuss"),
        QStringLiteral("account"),
        QStringLiteral("consent"),
        QStringLiteral("devices"),
        QStringLiteral("register"),
        QStringLiteral("profile"),
        QStringLiteral("bootstrap"),
        QStringLiteral("status"),
        QStringLiteral("download"),
        QStringLiteral("learning"),
        QStringLiteral("publish"),
        QStringLiteral("commit"),
        QStringLiteral("restore"),
        QStringLiteral("trash"),
        QStringLiteral("settings"),
    };
    // Only an absent URL gets this label; an empty one has no pieces and yields "/".
    if (!url)
        return QStringLiteral("/unknown");
    // Split the encoded path, so an id holding an encoded "/" stays one piece.
    const QStringList pieces
        = url->path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList label;
    label.reserve(pieces.size());
    for (const QString &piece : pieces) {
        // Decoded after the split, so an escaped spelling of a listed word still matches.
        const QString word = QUrl::fromPercentEncoding(piece.toUtf8());
        label.append(knownWords.contains(word) ? word : QStringLiteral(":id"));
    }
    // Empty segments were dropped, so "/api//me/" and "/api/me" share the label "/api/me".
    return QLatin1Char('/') + label.join(QLatin1Char('/'));
}

} // namespace folivo
