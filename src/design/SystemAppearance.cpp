/*
 * Keeps five desktop appearance settings as plain members and announces their changes through one
 * signal. When asked to use the portal, the constructor subscribes to change notices and sends an
 * asynchronous read for each setting. Replies and notices both end in applySetting, which unwraps
 * the value, updates one member and emits changed() if it differs. While the portal gives no
 * colour scheme, the application palette decides, and an event filter on the application object
 * follows it.
 */
#include "design/SystemAppearance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace folivo {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceNs = QStringLiteral("org.freedesktop.appearance");
const QString kGnomeA11yNs = QStringLiteral("org.gnome.desktop.a11y.interface");
const QString kGnomeInterfaceNs = QStringLiteral("org.gnome.desktop.interface");

// The portal's Read wraps the value in one or two variants.
QVariant unwrap(QVariant v)
{
    // A value that is not a QDBusVariant passes through untouched, so callers need not know how
    // many layers are left; at most three are removed.
    for (int i = 0;
         i < 3 && v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>(); ++i)
        v = qvariant_cast<QDBusVariant>(v).variant();
    return v;
}

} // namespace

SystemAppearance::SystemAppearance(bool connectToPortal, QObject *parent)
    : QObject(parent)
{
    // A filter on the application object also sees events meant for other objects, hence the check
    // of `watched` in eventFilter.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QCoreApplication::instance()->installEventFilter(this);
    if (connectToPortal)
        connectPortal();
}

bool SystemAppearance::prefersDark() const
{
    if (m_portalDark)
        return *m_portalDark;
    return paletteIsDark();
}

bool SystemAppearance::paletteIsDark() const
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    // Lightness runs from 0 to 255, so 127 counts as dark and 128 as light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void SystemAppearance::applySetting(const QString &ns, const QString &key, const QVariant &raw)
{
    const QVariant value = unwrap(raw);
    bool ok = false;
    if (ns == kAppearanceNs && key == QLatin1String("color-scheme")) {
        const uint scheme = value.toUInt(&ok);
        // Stays empty for 0, for other numbers and for a value that does not convert, so a later 0
        // clears an earlier choice and lets the palette decide again.
        std::optional<bool> dark;
        if (ok && scheme == 1)
            dark = true;
        else if (ok && scheme == 2)
            dark = false;
        if (dark == m_portalDark)
            return;
        m_portalDark = dark;
    } else if (ns == kAppearanceNs && key == QLatin1String("contrast")) {
        const bool high = value.toUInt(&ok) == 1 && ok;
        if (high == m_portalContrast)
            return;
        m_portalContrast = high;
    } else if (ns == kGnomeA11yNs && key == QLatin1String("high-contrast")) {
        const bool high = value.toBool();
        if (high == m_gnomeHighContrast)
            return;
        m_gnomeHighContrast = high;
    } else if (ns == kGnomeInterfaceNs && key == QLatin1String("enable-animations")) {
        const bool reduce = !value.toBool();
        if (reduce == m_reduceMotion)
            return;
        m_reduceMotion = reduce;
    } else if (ns == kGnomeInterfaceNs && key == QLatin1String("text-scaling-factor")) {
        double scale = value.toDouble(&ok);
        // An out-of-range scale falls back to 1 instead of the nearest limit: 3.5 gives 1.0, not
        // 3.0.
        if (!ok || scale < 0.5 || scale > 3.0)
            scale = 1.0;
        if (qFuzzyCompare(scale, m_textScale))
            return;
        m_textScale = scale;
    } else {
        return;
    }
    Q_EMIT changed();
}

bool SystemAppearance::eventFilter(QObject *watched, QEvent *event)
{
    // Without a portal answer the palette decides; follow its changes.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange
        && !m_portalDark)
        Q_EMIT changed();
    // The filter only watches; the base class returns false, so the event still reaches its
    // target.
    return QObject::eventFilter(watched, event);
}

void SystemAppearance::connectPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the reads, so a change made while they are under way is still delivered.
    // SLOT() matches by text, so the types must follow the slot's declaration.
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
    readPortal(kAppearanceNs, QStringLiteral("color-scheme"));
    readPortal(kAppearanceNs, QStringLiteral("contrast"));
    readPortal(kGnomeA11yNs, QStringLiteral("high-contrast"));
    readPortal(kGnomeInterfaceNs, QStringLiteral("enable-animations"));
    readPortal(kGnomeInterfaceNs, QStringLiteral("text-scaling-factor"));
}

void SystemAppearance::readPortal(const QString &ns, const QString &key)
{
    QDBusMessage msg
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    msg << ns << key;
    // Asynchronous: start-up never waits for the portal; a missing portal or
    // key simply leaves the default.
    auto *watcher
        = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(msg, 2000), this);
    // The reply comes after this method has returned, so ns and key are captured by value. As a
    // child of this object, the watcher is deleted with it if no reply has come by then.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, ns, key](QDBusPendingCallWatcher *w) {
                QDBusPendingReply<QVariant> reply = *w;
                if (!reply.isError())
                    applySetting(ns, key, reply.value());
                w->deleteLater();
            });
}

void SystemAppearance::onPortalSettingChanged(const QString &ns, const QString &key,
                                              const QDBusVariant &value)
{
    applySetting(ns, key, value.variant());
}

} // namespace folivo
