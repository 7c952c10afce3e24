/*
 * Keeps two stored positions per book, the account's and this computer's own place, next to an
 * in-memory baseline of where the reader last was. Opening a book loads the baseline from the
 * defaults; each recorded position is then compared with it to decide whether the account's
 * position is written and the book marked dirty. A push spends that mark and hands the book's id
 * to the engine, which takes the position from the defaults, so recording has to finish before the
 * push. In the other direction, a position the account brought is offered when it differs from the
 * baseline and is later, and the answer settles both times. m_lock covers the baseline and the
 * dirty set alone; the defaults are read and written with it released.
 */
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
    // Tested first because std::clamp would hand a NaN back unchanged: its comparisons with both
    // ends are false.
    if (std::isnan(pct))
        return 0.0;
    return std::clamp(pct, 0.0, 1.0);
}

// Awaits the engine's pull, then ends the race's wait.
QCoro::Task<void> pullThenCancel(ReadingProgress::Engine *engine, CancellationToken waiting)
{
    // The token is held by value, since this coroutine can outlive the caller's wait: after a
    // timeout the pull still finishes here and cancels a token no one waits on.
    co_await engine->pullIfEnabled();
    waiting.cancel();
}

} // namespace

std::optional<qint64> RemoteProgressPrompt::page() const
{
    if (!unitUid.startsWith(pagePrefix))
        return std::nullopt;
    // "page-12" gives 12 and "page--3" gives -3, while "page-" and "page-1a" give nothing.
    const QStringView rest = QStringView(unitUid).mid(pagePrefix.size());
    if (rest.isEmpty())
        return std::nullopt;
    // Decimal digits with an optional sign, within a signed 64-bit integer.
    for (qsizetype i = 0; i < rest.size(); ++i) {
        // Checked by hand because toLongLong would also accept surrounding spaces. The test
        // against 128 is needed as isDigit is true for decimal digits of other scripts too.
        const QChar c = rest.at(i);
        if (!(c.isDigit() && c.unicode() < 128) && !(i == 0 && (c == u'-' || c == u'+')))
            return std::nullopt;
    }
    // Still fails for a sign with no digits after it and for a number too large for 64 bits.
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
    // 0.429 becomes 42.9 and shows as 42. The device name is filled in last, so a "%1" inside it
    // is not taken for a placeholder.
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
    // Only the name changes; the family's value type and fallback stay. The scope is applied on
    // each call, so nothing here holds on to a name from before account storage became active.
    DefaultsKey<T> k = family(bookId);
    k.name = m_storage.scopedDefaultsKey(k.name);
    return k;
}

QString ReadingProgress::cloudPendingKey(const QString &bookId, const QString &field) const
{
    // For book "b1" and field "pct" the name before scoping is
    // "folivo.progress.b1.cloudPending.pct".
    return m_storage.scopedDefaultsKey(
        ReadingProgressKeys::fieldName(bookId, QStringLiteral("cloudPending.") + field));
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
    // The device name is left alone, so after a local write it may still name another device. No
    // offer comes of that, because the baseline then has the same unit as the stored position.
    m_defaults.set(key(ReadingProgressKeys::unitUid, bookId), unitUid);
    m_defaults.set(key(ReadingProgressKeys::pct, bookId), heldFraction(pct));
    m_defaults.set(key(ReadingProgressKeys::updatedAt, bookId), at);
}

void ReadingProgress::writePlace(const QString &bookId, const ReadingPlace &place)
{
    m_defaults.set(key(ReadingProgressKeys::hereUnitUid, bookId), place.unitUid);
    m_defaults.set(key(ReadingProgressKeys::herePct, bookId), heldFraction(place.pct));
    m_defaults.set(key(ReadingProgressKeys::hereUpdatedAt, bookId), place.at);
    // Without the reset, an offset saved for an earlier unit would be read back as belonging to
    // the new one.
    if (place.offset >= 0)
        m_defaults.set(key(ReadingProgressKeys::hereOffset, bookId), place.offset);
    else
        m_defaults.reset(key(ReadingProgressKeys::hereOffset, bookId));
}

void ReadingProgress::recordLocalReadingProgress(const QString &bookId, const QString &unitUid,
                                                 double pct, qint64 offset)
{
    const QDateTime now = m_clock.now();
    {
        QMutexLocker lock(&m_lock);
        // With the baseline at u5, saving u5 again ends here, while u6 goes on to be written and
        // marked. A held u9 also goes on when read at u9, which is how a jump reaches the account.
        // A book with no baseline counts as changed.
        if (const auto it = m_own.constFind(bookId);
            it != m_own.constEnd() && it->unitUid == unitUid && !it->held) {
            // Released before the defaults are touched; the iterator must not be used from here
            // on.
            lock.unlock();
            // Read on within the same unit (a paragraph over several pages):
            // only this computer's place moves, to the page read. A book
            // whose place here is the stored position alone gets its own.
            if (const std::optional<ReadingPlace> here = placeHere(bookId);
                here && here->unitUid == unitUid && here->offset != offset)
                writePlace(bookId, ReadingPlace { unitUid, pct, offset, now });
            return;
        }
        m_dirty.insert(bookId);
        m_own.insert(bookId, OwnPosition { unitUid, heldFraction(pct), now, false });
    }
    writePosition(bookId, unitUid, pct, now);
    writePlace(bookId, ReadingPlace { unitUid, pct, offset, now });
}

void ReadingProgress::recordJumpPosition(const QString &bookId, const QString &unitUid, double pct,
                                         qint64 offset)
{
    const QDateTime now = m_clock.now();
    {
        QMutexLocker lock(&m_lock);
        // Creates an empty baseline for a book that has none, which then differs from the jump's
        // unit. The dirty set is not touched: a change read before the jump still waits for its
        // push, and that push hands on the stored position, not the jump's.
        OwnPosition &own = m_own[bookId];
        // Back where the reader's own position already is: nothing to hold.
        if (own.unitUid != unitUid || own.held)
            own = OwnPosition { unitUid, heldFraction(pct), now, true };
    }
    writePlace(bookId, ReadingPlace { unitUid, pct, offset, now });
}

bool ReadingProgress::holdsJump(const QString &bookId) const
{
    QMutexLocker lock(&m_lock);
    const auto it = m_own.constFind(bookId);
    return it != m_own.constEnd() && it->held;
}

std::optional<ReadingPlace> ReadingProgress::placeHere(const QString &bookId) const
{
    // Read as a raw value because the typed get would return a fallback and hide that nothing is
    // stored. An empty string still counts as a stored place.
    const QVariant here = m_defaults.value(key(ReadingProgressKeys::hereUnitUid, bookId).name);
    if (here.typeId() == QMetaType::QString) {
        return ReadingPlace {
            here.toString(),
            heldFraction(m_defaults.get(key(ReadingProgressKeys::herePct, bookId))),
            std::max<qint64>(-1, m_defaults.get(key(ReadingProgressKeys::hereOffset, bookId))),
            m_defaults.get(key(ReadingProgressKeys::hereUpdatedAt, bookId))
        };
    }
    const QVariant stored = m_defaults.value(key(ReadingProgressKeys::unitUid, bookId).name);
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    return ReadingPlace { stored.toString(), storedPct(bookId), -1,
                          m_defaults.get(key(ReadingProgressKeys::updatedAt, bookId)) };
}

void ReadingProgress::beginReadingProgress(const QString &bookId)
{
    // After an ignored offer the place and the account's unit differ as well: place u5 with
    // account u12 begins as held, so reading on at u5 is recorded for the account.
    const std::optional<ReadingPlace> place = placeHere(bookId);
    // A place of this computer's that the account's position is not: a
    // jump that was never read on from.
    const bool held = place && place->unitUid != storedUnitUid(bookId);
    {
        QMutexLocker lock(&m_lock);
        if (place)
            m_own.insert(bookId, OwnPosition { place->unitUid, place->pct, place->at, held });
        else
            m_own.remove(bookId);
        // A mark still set is dropped, so a change must be pushed before the same book is begun
        // again.
        m_dirty.remove(bookId);
    }
    clearCloudPendingProgress(bookId);
}

void ReadingProgress::pushReadingProgressIfDirty(const QString &bookId)
{
    {
        QMutexLocker lock(&m_lock);
        // Test and removal are one step under the lock, so two pushes cannot both hand on the same
        // change.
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
    // The task starts at once and runs on after its handle is dropped. A pull of 300 ms ends the
    // wait at 300 ms; one of 5 s leaves the caller free at the timeout.
    pullThenCancel(m_engine, waiting);
    // A pull that finished without suspending has already cancelled the token, so no sleep is
    // started.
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
    // The start-of-book test below uses this fraction for units that are not pages: 0.004
    // truncates to 0 and is not offered, whereas a page uid passes at any fraction.
    prompt.pct = storedPct(bookId);
    prompt.updatedAt = m_defaults.get(key(ReadingProgressKeys::updatedAt, bookId));
    // "Read to 0%" offers nothing to go to.
    if (!prompt.page() && std::trunc(prompt.pct * 100.0) <= 0)
        return std::nullopt;
    {
        QMutexLocker lock(&m_lock);
        // Baseline 09:00 against a stored 10:00 gives an offer; equal times give none, which is
        // what the answers rely on. A baseline without a valid time skips the comparison, and
        // without a baseline the stored position is offered as it is.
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
        // The prompt carries no offset, so -1 also clears the one kept for the previous place.
        writePlace(prompt.bookId,
                   ReadingPlace { prompt.unitUid, prompt.pct, -1, prompt.updatedAt });
        QMutexLocker lock(&m_lock);
        // Where the reader now is: not a change of its own to hand on.
        m_own.insert(
            prompt.bookId,
            OwnPosition { prompt.unitUid, heldFraction(prompt.pct), prompt.updatedAt, false });
        // A push after this would only send the account its own position back.
        m_dirty.remove(prompt.bookId);
    }
    m_defaults.set(key(ReadingProgressKeys::updatedAt, prompt.bookId), prompt.updatedAt);
    clearCloudPendingProgress(prompt.bookId);
}

void ReadingProgress::dismissRemoteProgress(const RemoteProgressPrompt &prompt,
                                            const std::optional<ReadingPlace> &shown)
{
    // Decides whether the kept place is held: shown u5 against account u12 is, so reading at u5
    // later is handed on although the unit is the same.
    const QString account = storedUnitUid(prompt.bookId);
    std::optional<ReadingPlace> place;
    {
        QMutexLocker lock(&m_lock);
        const auto it = m_own.find(prompt.bookId);
        if (shown && !shown->unitUid.isEmpty()) {
            place = *shown;
            // Its time is the prompt's: the other device's position is no
            // longer later, and this one is not newer than the account's.
            m_own.insert(prompt.bookId,
                         OwnPosition { shown->unitUid, heldFraction(shown->pct), prompt.updatedAt,
                                       shown->unitUid != account });
        } else if (it != m_own.end()) {
            // With no place shown, the baseline keeps its unit and held state and takes only the
            // prompt's time.
            it->at = prompt.updatedAt;
            place = ReadingPlace { it->unitUid, it->pct, -1, prompt.updatedAt };
        }
        m_dirty.remove(prompt.bookId);
    }
    // This computer keeps its place for the next opening; the account's
    // position (the other device's) stays as it is.
    if (place && !place->unitUid.isEmpty()) {
        // The baseline stores no offset, so it is taken from the saved place, and only when that
        // is in the same unit; otherwise it stays -1.
        if (!shown) {
            if (const std::optional<ReadingPlace> here = placeHere(prompt.bookId);
                here && here->unitUid == place->unitUid)
                place->offset = here->offset;
        }
        place->at = prompt.updatedAt;
        writePlace(prompt.bookId, *place);
    }
    // Written even when there was no place to keep.
    m_defaults.set(key(ReadingProgressKeys::updatedAt, prompt.bookId), prompt.updatedAt);
    clearCloudPendingProgress(prompt.bookId);
}

bool ReadingProgress::isDirty(const QString &bookId) const
{
    QMutexLocker lock(&m_lock);
    return m_dirty.contains(bookId);
}

} // namespace folivo
