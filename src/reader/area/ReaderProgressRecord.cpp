#include "reader/area/ReaderProgressRecord.h"

#include "library/store/AccountSyncTrigger.h"
#include "library/store/ReadingProgress.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <algorithm>

namespace folivo {

namespace {

QString readerProgressKey(const AccountSyncStorage &storage, const QString &bookId,
                          const char *field)
{
    return storage.scopedDefaultsKey(ReadingProgressKeys::fieldName(bookId, QLatin1String(field)));
}

} // namespace

ReaderProgressRecord::ReaderProgressRecord(QString bookId, Stores stores)
    : m_bookId(std::move(bookId))
    , m_stores(stores)
{
}

std::pair<QString, qint64> ReaderProgressRecord::storedPlace() const
{
    if (m_stores.readingProgress) {
        if (const auto place = m_stores.readingProgress->placeHere(m_bookId))
            return { place->unitUid, place->offset };
        return {};
    }
    return { m_stores.defaults.string(readerProgressKey(m_stores.storage, m_bookId, "unitUid")),
             -1 };
}

void ReaderProgressRecord::record(const QString &position, double fraction, qint64 offset,
                                  const QString &lastWritten)
{
    if (ReadingProgress *progress = m_stores.readingProgress) {
        // It writes only a unit that changed, and hands it on once.
        progress->recordLocalReadingProgress(m_bookId, position, std::clamp(fraction, 0.0, 1.0),
                                             offset);
        progress->pushReadingProgressIfDirty(m_bookId);
        return;
    }
    // The defaults keep the values in memory and write the file on their own
    // thread, so this never waits on the disk.
    Defaults &defaults = m_stores.defaults;
    if (position != lastWritten)
        m_dirty = true;
    defaults.setValue(readerProgressKey(m_stores.storage, m_bookId, "unitUid"), position);
    defaults.setValue(readerProgressKey(m_stores.storage, m_bookId, "pct"),
                      std::clamp(fraction, 0.0, 1.0));
    defaults.setValue(readerProgressKey(m_stores.storage, m_bookId, "updatedAt"),
                      m_stores.clock.now());
}

void ReaderProgressRecord::pushIfDirty()
{
    if (ReadingProgress *progress = m_stores.readingProgress) {
        progress->pushReadingProgressIfDirty(m_bookId);
        return;
    }
    // A new position goes to the account sync once.
    if (m_dirty && m_stores.syncTrigger) {
        m_dirty = false;
        m_stores.syncTrigger->bookUserDataDidChange(m_bookId);
    }
}

} // namespace folivo
