#pragma once

#include "RunToEnd.h"

#include <QCoroTask>
#include <QDateTime>
#include <QTest>

#include <optional>

namespace folivo {

// The service's date form: "2025-06-01T12:00:00Z".
inline QString isoDate(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

} // namespace folivo
