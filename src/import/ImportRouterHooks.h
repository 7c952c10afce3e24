#pragma once

#include <QCoroTask>

#include <functional>

namespace folivo {

// The inputs of the routing decision. The router fills each with its
// default (the account and the automatic-processing store); a test may
// replace any of them.
struct ImportRouterHooks
{
    std::function<bool()> isSignedIn;
    std::function<bool()> isConsented;
    // The account's automatic-processing setting, loaded with a 4-second limit.
    std::function<QCoro::Task<bool>()> loadAutoSetting;
    // Stores a new setting; errors are ignored.
    std::function<QCoro::Task<void>(bool)> saveAutoSetting;
};

} // namespace folivo
