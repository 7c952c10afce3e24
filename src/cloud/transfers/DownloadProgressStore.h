#pragma once

#include "cloud/transfers/BookDownloadState.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

namespace folivo {

// Every book's download state, in memory only (a launch starts empty). One
// per composition root; the library's items read it, and the transfers of
// book files write it. Main thread only: writers elsewhere hop to it.
//
// The store keeps no rule of its own beyond updateFraction: each operation
// makes one write (or none) and announces it with changed().
class DownloadProgressStore : public QObject
{
    Q_OBJECT
public:
    explicit DownloadProgressStore(QObject *parent = nullptr);

    std::optional<BookDownloadState> state(const QString &bookId) const;
    const QHash<QString, BookDownloadState> &states() const { return m_states; }
    // downloading (with or without a fraction), fetchingMetadata,
    // waitingForSync or preparingToRead.
    bool isInFlight(const QString &bookId) const;

    void markFetchingMetadata(const QString &bookId);
    // downloading with no fraction, replacing any state.
    void markDownloadStarted(const QString &bookId);
    // Only a book that is downloading takes the fraction (clamped to 0..1,
    // NaN as 1), and never one below the fraction it shows: a late report
    // brings nothing back and progress never goes backwards.
    void updateFraction(const QString &bookId, double fraction);
    // downloading with the fraction clamped (or none), replacing any state
    // and any earlier fraction, a larger one too (a download starting over).
    void setDownloading(const QString &bookId, std::optional<double> fraction);
    void markWaitingForSync(const QString &bookId);
    void markPreparingToRead(const QString &bookId);
    void markWaitingForSource(const QString &bookId);
    void markPaused(const QString &bookId, const QString &reason);
    void markFailed(const QString &bookId, const QString &reason);
    // Sets the state, or removes the entry for none.
    void set(const QString &bookId, const std::optional<BookDownloadState> &state);
    void clear(const QString &bookId);
    // Empties the store (the signed-in account changed).
    void clearAll();

    // The fraction as the store keeps it: within 0..1, NaN as 1.
    static double clamped(double fraction);

Q_SIGNALS:
    // The book's entry was written or removed.
    void changed(const QString &bookId);

private:
    void write(const QString &bookId, const BookDownloadState &state);

    QHash<QString, BookDownloadState> m_states;
};

} // namespace folivo
