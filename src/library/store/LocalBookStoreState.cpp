#include "library/store/LocalBookStoreState.h"

#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/LanguageDetector.h"

namespace folivo {

namespace LocalBookStore {

StoreState &StoreState::instance()
{
    // Created on first use and never released: jobs may still run on its
    // queue while the process exits.
    static StoreState *const state = new StoreState;
    // A new FOLIVO_HOME (a new test home) is another library: forget what
    // was learnt about the old one.
    static QMutex homeLock;
    static QString home = AppPaths::homeOverride();
    const QString current = AppPaths::homeOverride();
    bool moved = false;
    {
        QMutexLocker lock(&homeLock);
        if (current != home) {
            home = current;
            moved = true;
        }
    }
    if (moved)
        state->clearCaches();
    return *state;
}

Clock &StoreState::clock() const
{
    Clock *clock = clockOverride.load();
    return clock ? *clock : Clock::system();
}

const LanguageDetector &StoreState::languageDetector() const
{
    static const LanguageDetector cld2;
    const LanguageDetector *detector = detectorOverride.load();
    return detector ? *detector : cld2;
}

void StoreState::clearCaches()
{
    {
        QMutexLocker lock(&foldersLock);
        createdFolders.clear();
    }
    {
        QMutexLocker lock(&formatLock);
        formatCache.clear();
    }
    {
        QMutexLocker lock(&modelLock);
        modelCache.clear();
    }
    QMutexLocker readability(&readabilityLock);
    QMutexLocker cover(&coverLock);
    readabilityCache.clear();
    coverCache.clear();
}

} // namespace LocalBookStore

} // namespace folivo
