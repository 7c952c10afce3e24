#pragma once

#include "updates/UpdateChecker.h"

#include <QString>

#include <optional>

namespace folivo {

// A test row's newest known version: none when `latest` is "-", else
// `latest` with `latestDirect` unless that is "-".
inline std::optional<UpdateChecker::PlatformConfig> configFromRow(const QString &latest,
                                                                  const QString &latestDirect)
{
    std::optional<UpdateChecker::PlatformConfig> config;
    if (latest != QStringLiteral("-")) {
        config.emplace();
        config->latest = latest;
        if (latestDirect != QStringLiteral("-"))
            config->latestDirect = latestDirect;
    }
    return config;
}

} // namespace folivo
