#pragma once

#include "platform/JsonFwd.h"

#include <QList>
#include <QString>

namespace folivo {

// One device signed in to the account, as the service lists it.
struct SignedInDevice
{
    QString id;
    QString name;
    QString platform;
    QString lastSeenAt; // as the service sends it
    bool isCurrent = false;

    static JsonResult<SignedInDevice> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;

    // The icon name that stands for the device in a list.
    QString symbolName() const;

    bool operator==(const SignedInDevice &other) const = default;
};

// The reply of the device list.
struct DeviceListResponse
{
    QList<SignedInDevice> devices;

    static JsonResult<DeviceListResponse> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;

    bool operator==(const DeviceListResponse &other) const = default;
};

} // namespace folivo
