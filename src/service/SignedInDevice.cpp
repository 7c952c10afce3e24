/*
 * Turns the service's device list into values and back, and picks the icon name for a device. The
 * list converts through the conversion of a single device, so both directions must keep the same
 * keys.
 */
#include "service/SignedInDevice.h"
#include "platform/Json.h"

namespace folivo {

JsonResult<SignedInDevice> SignedInDevice::fromJson(const QJsonObject &obj)
{
    // The reads run straight through without a check between them; the outcome is asked for once,
    // from result().
    JsonReader r(obj);
    SignedInDevice d;
    d.id = r.required<QString>("id");
    d.name = r.required<QString>("name");
    d.platform = r.required<QString>("platform");
    d.lastSeenAt = r.required<QString>("lastSeenAt");
    d.isCurrent = r.required<bool>("isCurrent");
    return r.result(std::move(d));
}

QJsonObject SignedInDevice::toJson() const
{
    JsonWriter w;
    w.write("id", id);
    w.write("name", name);
    w.write("platform", platform);
    w.write("lastSeenAt", lastSeenAt);
    w.write("isCurrent", isCurrent);
    return w.object();
}

QString SignedInDevice::symbolName() const
{
    // Order and letter case matter: "iMac Pro" matches "iMac" before "Pro" is tried. "MacBook Pro"
    // has "Pro" but also "Book", so it falls through to the laptop, as does a mac whose name has
    // none of these words.
    if (platform == QLatin1String("mac")) {
        if (name.contains(QLatin1String("mini")))
            return QStringLiteral("macmini");
        if (name.contains(QLatin1String("iMac")))
            return QStringLiteral("imac");
        if (name.contains(QLatin1String("Studio")))
            return QStringLiteral("macstudio");
        if (name.contains(QLatin1String("Pro")) && !name.contains(QLatin1String("Book")))
            return QStringLiteral("macpro.gen3");
        return QStringLiteral("laptopcomputer");
    }
    if (platform == QLatin1String("iphone"))
        return QStringLiteral("iphone");
    if (platform == QLatin1String("ipad"))
        return QStringLiteral("ipad");
    // Any other platform text, the empty one included.
    return QStringLiteral("desktopcomputer");
}

JsonResult<DeviceListResponse> DeviceListResponse::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    DeviceListResponse d;
    d.devices = r.required<QList<SignedInDevice>>("devices");
    return r.result(std::move(d));
}

QJsonObject DeviceListResponse::toJson() const
{
    JsonWriter w;
    w.write("devices", devices);
    return w.object();
}

} // namespace folivo
