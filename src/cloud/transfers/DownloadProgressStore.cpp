/*
 * Holds one state per book id in a hash and announces changes by id, leaving listeners to read the
 * new state back. The mark and set methods build a state and pass it to write(), while clear() and
 * clearAll() handle removal. Only updateFraction looks at the current state first; the others
 * replace it unconditionally. There is no lock, so calls must stay on one thread.
 */
#include "cloud/transfers/DownloadProgressStore.h"

#include <QCoreApplication>

#include <cmath>

namespace folivo {

QString BookDownloadState::label() const
{
    // The struct is not a QObject and has no tr of its own, so the translation context is named by
    // hand.
    const auto tr
        = [](const char *text) { return QCoreApplication::translate("BookDownloadState", text); };
    switch (kind) {
    case Kind::downloading:
        return tr("Downloading");
    case Kind::paused:
    case Kind::failed:
        return reason;
    case Kind::fetchingMetadata:
        return tr("Fetching book info…");
    case Kind::waitingForSync:
        return tr("Waiting for sync");
    case Kind::preparingToRead:
        return tr("Preparing to read");
    case Kind::waitingForSource:
        return tr("Waiting for source file");
    }
    // The switch has no default, which lets compilers warn about an unhandled kind.
    return QString();
}

DownloadProgressStore::DownloadProgressStore(QObject *parent)
    : QObject(parent)
{
}

std::optional<BookDownloadState> DownloadProgressStore::state(const QString &bookId) const
{
    const auto found = m_states.constFind(bookId);
    if (found == m_states.cend())
        return std::nullopt;
    return *found;
}

bool DownloadProgressStore::isInFlight(const QString &bookId) const
{
    const std::optional<BookDownloadState> held = state(bookId);
    return held && held->isBusy();
}

double DownloadProgressStore::clamped(double fraction)
{
    // Comparisons with NaN are false, so the min and max below would pass it through unchanged.
    if (std::isnan(fraction))
        return 1.0;
    return std::max(std::min(fraction, 1.0), 0.0);
}

void DownloadProgressStore::write(const QString &bookId, const BookDownloadState &state)
{
    // Stored before the signal, so a slot calling state() sees the new value. Writing an equal
    // state still signals.
    m_states.insert(bookId, state);
    Q_EMIT changed(bookId);
}

void DownloadProgressStore::markFetchingMetadata(const QString &bookId)
{
    write(bookId, BookDownloadState::fetching());
}

void DownloadProgressStore::markDownloadStarted(const QString &bookId)
{
    write(bookId, BookDownloadState::downloadingAt(std::nullopt));
}

void DownloadProgressStore::updateFraction(const QString &bookId, double fraction)
{
    const auto found = m_states.constFind(bookId);
    if (found == m_states.cend() || found->kind != BookDownloadState::Kind::downloading)
        return;
    const double next = clamped(fraction);
    // With 0.6 shown, 0.4 is dropped and 0.6 is announced again. With no fraction yet, the first
    // report is taken whatever its size.
    if (found->fraction && *found->fraction > next)
        return;
    write(bookId, BookDownloadState::downloadingAt(next));
}

void DownloadProgressStore::setDownloading(const QString &bookId, std::optional<double> fraction)
{
    if (fraction)
        fraction = clamped(*fraction);
    write(bookId, BookDownloadState::downloadingAt(fraction));
}

void DownloadProgressStore::markWaitingForSync(const QString &bookId)
{
    write(bookId, { BookDownloadState::Kind::waitingForSync, {}, {} });
}

void DownloadProgressStore::markPreparingToRead(const QString &bookId)
{
    write(bookId, { BookDownloadState::Kind::preparingToRead, {}, {} });
}

void DownloadProgressStore::markWaitingForSource(const QString &bookId)
{
    write(bookId, { BookDownloadState::Kind::waitingForSource, {}, {} });
}

void DownloadProgressStore::markPaused(const QString &bookId, const QString &reason)
{
    write(bookId, BookDownloadState::pausedWith(reason));
}

void DownloadProgressStore::markFailed(const QString &bookId, const QString &reason)
{
    write(bookId, BookDownloadState::failedWith(reason));
}

void DownloadProgressStore::set(const QString &bookId,
                                const std::optional<BookDownloadState> &state)
{
    if (state)
        write(bookId, *state);
    else
        clear(bookId);
}

void DownloadProgressStore::clear(const QString &bookId)
{
    // Signals only if an entry existed.
    if (m_states.remove(bookId))
        Q_EMIT changed(bookId);
}

void DownloadProgressStore::clearAll()
{
    // The ids are copied and the hash emptied before the first signal, so slots find none of the
    // old entries, and one that writes a new state does not disturb the loop.
    const QStringList ids = m_states.keys();
    m_states.clear();
    for (const QString &id : ids)
        Q_EMIT changed(id);
}

} // namespace folivo
