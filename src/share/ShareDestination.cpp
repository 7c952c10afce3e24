/*
 * Gives each destination its caption and icon name, and carries out a choice through the caller's
 * callbacks.
 */
#include "share/ShareDestination.h"

namespace folivo {

QString ShareDestination::label(Kind kind)
{
    switch (kind) {
    case Kind::mail:
        return tr("Mail");
    case Kind::open:
        return tr("Open");
    case Kind::copy:
        return tr("Copy");
    }
    return QString();
}

QString ShareDestination::symbol(Kind kind)
{
    switch (kind) {
    case Kind::mail:
        return QStringLiteral("envelope");
    case Kind::open:
        return QStringLiteral("safari");
    case Kind::copy:
        return QStringLiteral("doc.on.doc");
    }
    return QString();
}

QUrl ShareDestination::mailtoAddress(const QString &link)
{
    // The link is escaped before it is joined on: "x?a=1&b" gives "mailto:?body=x%3Fa%3D1%26b".
    return QUrl::fromEncoded("mailto:?body=" + QUrl::toPercentEncoding(link), QUrl::StrictMode);
}

bool ShareDestination::perform(Kind kind, const QString &link, const Handlers &handlers)
{
    // Copy is settled first, so it never depends on the link check.
    if (kind == Kind::copy) {
        if (handlers.copy)
            handlers.copy();
        return true;
    }
    // A missing check counts as a refusal, and without openURL nothing can open either.
    if (!handlers.isServiceLink || !handlers.isServiceLink(link) || !handlers.openURL)
        return false;
    handlers.openURL(kind == Kind::mail ? mailtoAddress(link) : QUrl(link, QUrl::StrictMode));
    return true;
}

} // namespace folivo
