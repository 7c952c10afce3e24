/*
 * Holds the confirmation state of one link: copying sets two flags, announces them with changed(),
 * and a delayed reset clears them the same way. Sending to a destination passes through the same
 * copy path when that destination copies.
 */
#include "share/ShareLinkSheetModel.h"

#include "share/ShareDelay.h"

namespace folivo {

ShareLinkSheetModel::ShareLinkSheetModel(ShareItem item, Services services, QObject *parent)
    : QObject(parent)
    , m_item(std::move(item))
    , m_services(std::move(services))
{
}

// Pending resets capture `this`, so the token they were given is cancelled before the members go.
ShareLinkSheetModel::~ShareLinkSheetModel() { m_lifetime.cancel(); }

QString ShareLinkSheetModel::displayLink(const QString &url)
{
    QString shown = url;
    shown.remove(QStringLiteral("https://"));
    shown.remove(QStringLiteral("http://"));
    return shown;
}

QString ShareLinkSheetModel::copyButtonText() const
{
    return m_isCopied ? tr("Copied ✓") : tr("Copy link");
}

// Without a link check among the services the row stays hidden.
bool ShareLinkSheetModel::showsDestinations() const
{
    return m_services.isServiceLink && m_services.isServiceLink(m_item.url);
}

void ShareLinkSheetModel::copyLink()
{
    if (m_services.copyText)
        m_services.copyText(m_item.url);
    m_isCopied = true;
    m_showToast = true;
    Q_EMIT changed();
    // Every copy schedules its own reset; the first to fire ends the confirmation.
    ShareDelay::after(m_services.clock, copiedDuration, this, m_lifetime, [this] {
        m_isCopied = false;
        m_showToast = false;
        Q_EMIT changed();
    });
}

bool ShareLinkSheetModel::send(ShareDestination::Kind destination)
{
    ShareDestination::Handlers handlers { m_services.isServiceLink, m_services.openURL,
                                          [this] { copyLink(); } };
    return ShareDestination::perform(destination, m_item.url, handlers);
}

} // namespace folivo
