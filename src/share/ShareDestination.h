#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace folivo {

// The places the "Send to" row hands a share's link to. This desktop has no
// sharing picker, no messaging or notes service and no AirDrop; a link goes
// to the mail application as a new message's body, to the browser, or to
// the clipboard.
class ShareDestination
{
    Q_DECLARE_TR_FUNCTIONS(ShareDestination)

public:
    enum class Kind { mail, open, copy };

    struct Handlers
    {
        // Whether a link is a public page of the service.
        std::function<bool(const QString &)> isServiceLink;
        // Opens an address outside the application.
        std::function<void(const QUrl &)> openURL;
        // Copies the link, with the host's confirmation.
        std::function<void()> copy;
    };

    // In the row's order.
    static QList<Kind> all() { return { Kind::mail, Kind::open, Kind::copy }; }
    static QString label(Kind kind);
    static QString symbol(Kind kind);

    // "mailto:?body=" and the link percent-encoded whole, so that "&", "#",
    // "?" and any character outside ASCII stay inside the body.
    static QUrl mailtoAddress(const QString &link);

    // Hands `link` to the destination. A link that is not a public page of
    // the service never reaches the desktop (false then); copying it is
    // always allowed.
    static bool perform(Kind kind, const QString &link, const Handlers &handlers);
};

} // namespace folivo
