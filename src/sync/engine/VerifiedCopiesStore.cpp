#include "sync/engine/VerifiedCopiesStore.h"

#include "platform/Defaults.h"

#include <QVariantMap>

namespace folivo {

QVariantList VerifiedCopiesStore::record(const SyncRevisionTime &copy)
{
    return QVariantList { double(copy.revision), double(copy.at.toMSecsSinceEpoch()) / 1000.0 };
}

QVariantList VerifiedCopiesStore::encoded(const SyncRevisionTime &copy)
{
    ++m_encodedRecords;
    return record(copy);
}

void VerifiedCopiesStore::writeAll(Defaults &defaults, const QString &key, const Copies &copies)
{
    QVariantMap all;
    for (auto it = copies.cbegin(); it != copies.cend(); ++it)
        all.insert(it.key(), encoded(*it));
    // A refused value leaves the stored one as it was: the next write tries
    // the whole dictionary again.
    if (defaults.setValue(key, all))
        m_writtenKey = key;
    else
        m_writtenKey.reset();
}

void VerifiedCopiesStore::write(Defaults &defaults, const QString &key, const Copies &copies,
                                const QString &bookId)
{
    if (m_writtenKey != key) {
        writeAll(defaults, key, copies);
        return;
    }
    const auto copy = copies.constFind(bookId);
    const QVariant entry = copy == copies.cend() ? QVariant() : QVariant(encoded(*copy));
    // The dictionary gone from the preferences (the account's keys removed):
    // written whole again.
    if (!defaults.setDictionaryEntry(key, bookId, entry))
        writeAll(defaults, key, copies);
}

} // namespace folivo
