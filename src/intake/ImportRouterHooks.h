#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

namespace folivo {

// The moments of a batch at which the router calls `ImportRouterHooks::reached`,
// in the order a batch meets them.
enum class ImportBatchMoment {
    // A file's identification is about to start.
    identifying,
    // A file's identification runs on the thread pool.
    hashing,
    // A file is identified and waits for a move of its book into Recently
    // Deleted to end, should one run (at once otherwise).
    awaitingRemoval,
    // The account's automatic-processing setting is being loaded.
    loadingSetting,
    // The review question is queued and waits for its answer.
    asking,
    // A file's local import runs; called on the import's thread at each of
    // its steps (the import looks at the account right after).
    storing,
};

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
    // Told each moment of a batch with the file it concerns (empty for the
    // batch as a whole); empty by default. Lets a test act at an exact point
    // of a batch, such as signing out while a file is hashed.
    std::function<void(ImportBatchMoment, const QString &filePath)> reached;
};

} // namespace folivo
