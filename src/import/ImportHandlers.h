#pragma once

#include "platform/Error.h"

#include <QString>

#include <functional>

namespace folivo {

// The optional callbacks of one import call (an empty function is an absent
// callback). The record is copied into the import's tasks, so the callbacks
// may run after the call has returned; all of them run on the main thread.
struct ImportHandlers
{
    // Once per call, when the entry has handed every file on (or gave up).
    std::function<void()> onStaged;
    // For each book the import adds to the library or brings back.
    std::function<void(const QString &bookId)> onImported;
    // For the backup refusal, a staging failure and each failed file.
    std::function<void(const Error &error)> onFailed;
    // Never called by the entry; its presence lets a consenting, signed-out
    // user's batch take the cloud path, which then asks for sign-in.
    std::function<void()> onSignInRequired;
};

} // namespace folivo
