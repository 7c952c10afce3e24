#pragma once

#include "library/store/ReadingSignature.h"
#include "platform/SerialExecutor.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>

#include <atomic>
#include <optional>

namespace folivo {

class Clock;
class LanguageDetector;

namespace LocalBookStore {

// Everything the store keeps in memory, in one place: the caches (each with
// its own lock, held only around one map access; where two are held the
// readability lock comes before the cover lock), the content queue and the
// page-text buffer that only jobs on that queue touch. Private to the store's
// own files.
class StoreState
{
public:
    static StoreState &instance();

    // Folders already made sure to exist.
    QMutex foldersLock;
    QSet<QString> createdFolders;

    QMutex formatLock;
    QHash<QString, QString> formatCache;

    QMutex modelLock;
    QHash<QString, QString> modelCache;

    struct Readability
    {
        ReadingSignature signature;
        bool verdict = false;
    };
    QMutex readabilityLock;
    QHash<QString, Readability> readabilityCache;

    QMutex coverLock;
    QHash<QString, std::optional<QString>> coverCache;

    // Serialises every read-modify-write of the locally-removed list.
    QMutex locallyRemovedLock;

    // Page-text buffer: read and written only by jobs on `queue`.
    QHash<QString, QMap<qint64, QString>> pendingPageTexts;
    QHash<QString, QDateTime> lastFlush;

    SerialExecutor queue { QStringLiteral("folivo.ocrWriteQueue") };

    Clock &clock() const;
    const LanguageDetector &languageDetector() const;
    std::atomic<Clock *> clockOverride { nullptr };
    std::atomic<const LanguageDetector *> detectorOverride { nullptr };

    void clearCaches();

private:
    StoreState() = default;
};

} // namespace LocalBookStore

} // namespace folivo
