#pragma once

#include "platform/Error.h"

#include <QString>

#include <functional>

namespace folivo {

// A failure the import reports: the error, and the name of the file it
// concerns as the user chose it (empty when it concerns no single file: a
// drop that could not be read, a batch over the limit).
using ImportFailureCallback = std::function<void(const Error &error, const QString &fileName)>;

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
    ImportFailureCallback onFailed;
    // Never called by the entry; its presence lets a consenting, signed-out
    // user's batch take the cloud path, which then asks for sign-in.
    std::function<void()> onSignInRequired;
};

} // namespace folivo
