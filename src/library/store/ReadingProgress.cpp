#include "library/store/ReadingProgress.h"

#include "library/store/AccountSyncTrigger.h"
#include "platform/AccountSyncStorage.h"
#include "platform/CancellationToken.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QPointer>

#include <cmath>
#include <limits>

namespace folivo {

namespace {

const QString pagePrefix = QStringLiteral("page-");

// A fraction of the book as stored or sent: not a number reads as the start,
// anything outside 0..1 as the nearer end.
double heldFraction(double pct)
{
    if (std::isnan(pct))
        return 0.0;
    return std::clamp(pct, 0.0, 1.0);
}

// Awaits the engine's pull, then ends the race's wait.
QCoro::Task<void> pullThenCancel(ReadingProgress::Engine *engine, CancellationToken waiting)
{
    co_await engine->pullIfEnabled();
    waiting.cancel();
}

} // namespace

std::optional<qint64> RemoteProgressPrompt::page() const
{
    if (!unitUid.startsWith(pagePrefix))
        return std::nullopt;
    const QStringView rest = QStringView(unitUid).mid(pagePrefix.size());
    if (rest.isEmpty())
        return std::nullopt;
    // Decimal digits with an optional sign, within a signed 64-bit integer.
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QChar c = rest.at(i);
        if (!(c.isDigit() && c.unicode() < 128) && !(i == 0 && (c == u'-' || c == u'+')))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 n = rest.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

QString RemoteProgressPrompt::messageText() const
{
    if (const std::optional<qint64> n = page())
        return tr("Read to page %1 in %2, jump there?").arg(*n).arg(deviceName);
    const qint64 percent = qint64(std::trunc(heldFraction(pct) * 100.0));
    return tr("Read to %1% in %2, jump there?").arg(percent).arg(deviceName);
}

ReadingProgress::ReadingProgress(Defaults &defaults, const AccountSyncStorage &storage,
                                 Clock &clock, AccountSyncTrigger &trigger)
    : m_defaults(defaults)
    , m_storage(storage)
    , m_clock(clock)
    , m_trigger(trigger)
{
}

template <typename T>
DefaultsKey<T> ReadingProgress::key(const DefaultsKeyFamily<T> &family, const QString &bookId) const
{
    DefaultsKey<T> k = family(bookId);
    k.name = m_storage.scopedDefaultsKey(k.name);
    return k;
}

QString ReadingProgress::cloudPendingKey(const QString &bookId, const QString &field) const
{
    return m_storage.scopedDefaultsKey(QStringLiteral("folivo.progress.") + bookId
                                       + QStringLiteral(".cloudPending.") + field);
}

QString ReadingProgress::storedUnitUid(const QString &bookId) const
{
    return m_defaults.get(key(ReadingProgressKeys::unitUid, bookId));
}

double ReadingProgress::storedPct(const QString &bookId) const
{
    return heldFraction(m_defaults.get(key(ReadingProgressKeys::pct, bookId)));
}

void ReadingProgress::writePosition(const QString &bookId, const QString &unitUid, double pct,
                                    const QDateTime &at)
{
    m_defaults.set(key(ReadingProgressKeys::unitUid, bookId), unitUid);
    m_defaults.set(key(ReadingProgressKeys::pct, bookId), heldFraction(pct));
    m_defaults.set(key(ReadingProgressKeys::updatedAt, bookId), at);
}

void ReadingProgress::recordLocalReadingProgress(const QString &bookId, const QString &unitUid,
                                                 double pct)
{
    const QDateTime now = m_clock.now();
    {
        QMutexLocker lock(&m_lock);
        if (const auto it = m_own.constFind(bookId);
            it != m_own.constEnd() && it->unitUid == unitUid)
            return;
        m_dirty.insert(bookId);
        m_own.insert(bookId, OwnPosition { unitUid, heldFraction(pct), now });
    }
    writePosition(bookId, unitUid, pct, now);
}

void ReadingProgress::recordJumpPosition(const QString &bookId, const QString &unitUid, double pct)
{
    QMutexLocker lock(&m_lock);
    OwnPosition &own = m_own[bookId];
    own.unitUid = unitUid;
    own.pct = heldFraction(pct);
}

void ReadingProgress::beginReadingProgress(const QString &bookId)
{
    const QVariant stored = m_defaults.value(key(ReadingProgressKeys::unitUid, bookId).name);
    {
        QMutexLocker lock(&m_lock);
        if (stored.typeId() == QMetaType::QString)
            m_own.insert(
                bookId,
                OwnPosition { stored.toString(), storedPct(bookId),
                              m_defaults.get(key(ReadingProgressKeys::updatedAt, bookId)) });
        else
            m_own.remove(bookId);
        m_dirty.remove(bookId);
    }
    clearCloudPendingProgress(bookId);
}

void ReadingProgress::pushReadingProgressIfDirty(const QString &bookId)
{
    {
        QMutexLocker lock(&m_lock);
        if (!m_dirty.remove(bookId))
            return;
    }
    if (m_storage.isStorageActivated()) {
        if (m_engine)
            m_engine->recordBookUserData(bookId);
        return;
    }
    // Inert until account storage is active; asked all the same, as the
    // trigger decides.
    (void)m_trigger.readingProgressDidChange(bookId);
}

QCoro::Task<void> ReadingProgress::pullRemoteProgress(QString bookId,
                                                      std::chrono::milliseconds timeout)
{
    if (!m_storage.isStorageActivated()) {
        co_await m_trigger.readingProgressDidChange(bookId);
        co_return;
    }
    if (!m_engine)
        co_return;
    // Whichever ends first ends the wait: the pull cancels the sleep.
    const CancellationToken waiting;
    pullThenCancel(m_engine, waiting);
    if (!waiting.isCancelled())
        co_await m_clock.sleepFor(timeout, waiting);
}

void ReadingProgress::clearCloudPendingProgress(const QString &bookId)
{
    for (const QString &field : ReadingProgressKeys::cloudPendingFields)
        m_defaults.remove(cloudPendingKey(bookId, field));
}

std::optional<RemoteProgressPrompt>
ReadingProgress::remoteProgressOffer(const QString &bookId) const
{
    const QString stored = storedUnitUid(bookId);
    const QString device = m_defaults.get(key(ReadingProgressKeys::deviceName, bookId));
    if (stored.isEmpty() || device.isEmpty())
        return std::nullopt;
    RemoteProgressPrompt prompt;
    prompt.bookId = bookId;
    prompt.deviceName = device;
    prompt.unitUid = stored;
    prompt.pct = storedPct(bookId);
    prompt.updatedAt = m_defaults.get(key(ReadingProgressKeys::updatedAt, bookId));
    // "Read to 0%" offers nothing to go to.
    if (!prompt.page() && std::trunc(prompt.pct * 100.0) <= 0)
        return std::nullopt;
    {
        QMutexLocker lock(&m_lock);
        if (const auto own = m_own.constFind(bookId); own != m_own.constEnd()) {
            if (own->unitUid == stored)
                return std::nullopt;
            // Not recorded after the reader's own position: nothing newer to
            // go to, however far it is.
            if (own->at.isValid() && (!prompt.updatedAt.isValid() || prompt.updatedAt <= own->at))
                return std::nullopt;
        }
    }
    return prompt;
}

void ReadingProgress::acceptRemoteProgress(bool apply, const RemoteProgressPrompt &prompt)
{
    if (apply) {
        m_defaults.set(key(ReadingProgressKeys::unitUid, prompt.bookId), prompt.unitUid);
        m_defaults.set(key(ReadingProgressKeys::pct, prompt.bookId), heldFraction(prompt.pct));
        QMutexLocker lock(&m_lock);
        // Where the reader now is: not a change of its own to hand on.
        m_own.insert(prompt.bookId,
                     OwnPosition { prompt.unitUid, heldFraction(prompt.pct), prompt.updatedAt });
        m_dirty.remove(prompt.bookId);
    }
    m_defaults.set(key(ReadingProgressKeys::updatedAt, prompt.bookId), prompt.updatedAt);
    clearCloudPendingProgress(prompt.bookId);
}

void ReadingProgress::dismissRemoteProgress(const RemoteProgressPrompt &prompt)
{
    std::optional<OwnPosition> own;
    {
        QMutexLocker lock(&m_lock);
        if (const auto it = m_own.find(prompt.bookId); it != m_own.end()) {
            // Its time is the prompt's: the other device's position is no
            // longer later, and this one is not newer than the account's.
            it->at = prompt.updatedAt;
            own = *it;
        }
        m_dirty.remove(prompt.bookId);
    }
    if (own && !own->unitUid.isEmpty())
        writePosition(prompt.bookId, own->unitUid, own->pct, prompt.updatedAt);
    else
        m_defaults.set(key(ReadingProgressKeys::updatedAt, prompt.bookId), prompt.updatedAt);
    clearCloudPendingProgress(prompt.bookId);
}

bool ReadingProgress::isDirty(const QString &bookId) const
{
    QMutexLocker lock(&m_lock);
    return m_dirty.contains(bookId);
}

} // namespace folivo
