#pragma once

#include "platform/CancellationToken.h"
#include "share/ShareDestination.h"
#include "share/ShareRecords.h"

#include <QObject>

#include <chrono>
#include <functional>

namespace folivo {

class Clock;

// The link sheet of one existing share, headless: the link as shown, its
// copy with a confirmation that ends 2.0 s after the copy that began it, and
// the "Send to" row's destinations. Makes no request and changes no stored
// data. Main thread; the delay runs on the injected clock.
class ShareLinkSheetModel : public QObject
{
    Q_OBJECT

public:
    struct Services
    {
        Clock &clock;
        // Puts text on the clipboard.
        std::function<void(const QString &)> copyText;
        // Whether a link is a public page of the service.
        std::function<bool(const QString &)> isServiceLink;
        // Opens an address outside the application.
        std::function<void(const QUrl &)> openURL;
    };

    static constexpr std::chrono::milliseconds copiedDuration { 2000 };

    ShareLinkSheetModel(ShareItem item, Services services, QObject *parent = nullptr);
    ~ShareLinkSheetModel() override;

    const ShareItem &item() const { return m_item; }
    // The link without any "https://" or "http://", wherever they stand.
    QString displayLink() const { return displayLink(m_item.url); }
    static QString displayLink(const QString &url);
    QString copyButtonText() const;
    bool isCopied() const { return m_isCopied; }
    bool showToast() const { return m_showToast; }
    // The "Send to" row shows only for a public page of the service.
    bool showsDestinations() const;

    // Puts the whole link, scheme included, on the clipboard.
    void copyLink();
    // False when the link was not handed on (not a page of the service).
    bool send(ShareDestination::Kind destination);

Q_SIGNALS:
    void changed();

private:
    ShareItem m_item;
    Services m_services;
    bool m_isCopied = false;
    bool m_showToast = false;
    CancellationToken m_lifetime;
};

} // namespace folivo
