#pragma once

#include "platform/DefaultsKey.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

namespace folivo {

class AccountSyncStorage;
class AccountSyncTrigger;
class Clock;
class Defaults;

// A book's reading position as the reader keeps it: "folivo.progress.<book
// id>." followed by the field, in the account's scope once account storage is
// active (AccountSyncStorage::scopedDefaultsKey). The sync engine writes a
// position taken from the account into the same keys, with the name of the
// device that recorded it.
namespace ReadingProgressKeys {

inline const QString keyPrefix = QStringLiteral("folivo.progress.");
// The unscoped name of any field of a book's position by its name
// ("unitUid", "here.pct", "cloudPending.pct"), for code that walks the
// fields; with no field, the prefix all of the book's fields share.
inline QString fieldName(const QString &bookId, const QString &field = {})
{
    return keyPrefix + bookId + QLatin1Char('.') + field;
}

// The text unit's uid in a reflowed book, "page-<n>" (1-based) in a
// page-based one.
inline const DefaultsKeyFamily<QString> unitUid { keyPrefix, QStringLiteral(".unitUid") };
// The fraction of the book before the position, 0 to 1.
inline const DefaultsKeyFamily<double> pct { keyPrefix, QStringLiteral(".pct"), 0.0 };
inline const DefaultsKeyFamily<QDateTime> updatedAt { keyPrefix, QStringLiteral(".updatedAt") };
// Written by the sync engine only: who recorded the position taken from the
// account.
inline const DefaultsKeyFamily<QString> deviceName { keyPrefix, QStringLiteral(".deviceName") };
// This computer's own place in the book: every place the person was shown
// after an action of theirs, a jump too, written here and never sent. The
// book reopens there; a book last read before it was kept has none, and the
// position above stands in.
inline const DefaultsKeyFamily<QString> hereUnitUid { keyPrefix, QStringLiteral(".here.unitUid") };
inline const DefaultsKeyFamily<double> herePct { keyPrefix, QStringLiteral(".here.pct"), 0.0 };
inline const DefaultsKeyFamily<QDateTime> hereUpdatedAt { keyPrefix,
                                                          QStringLiteral(".here.updatedAt") };
// Optional: in a paged reflowed book, the unit's first character shown on the
// page (a paragraph that runs over several pages heads each of them).
inline const DefaultsKeyFamily<qint64> hereOffset { keyPrefix, QStringLiteral(".here.offset"), -1 };
// A position waiting to be offered from the cloud; cleared, never written.
inline const QStringList cloudPendingFields { QStringLiteral("unitUid"), QStringLiteral("pct"),
                                              QStringLiteral("deviceName"),
                                              QStringLiteral("updatedAt") };

} // namespace ReadingProgressKeys

// The offer to move to a position recorded on another device.
struct RemoteProgressPrompt
{
    Q_DECLARE_TR_FUNCTIONS(RemoteProgressPrompt)

public:
    QString bookId;
    QString deviceName;
    QString unitUid;
    double pct = 0;
    QDateTime updatedAt;

    // "Read to page 12 in <device>, jump there?" for a "page-<n>" uid, else
    // "Read to 42% in <device>, jump there?" (the fraction truncated, never
    // rounded up; outside 0..1 or not a number it is held to 0..100).
    QString messageText() const;
    // The page of a "page-<n>" uid.
    std::optional<qint64> page() const;

    friend bool operator==(const RemoteProgressPrompt &, const RemoteProgressPrompt &) = default;
};

// This computer's own place in a book (ReadingProgressKeys::here...).
struct ReadingPlace
{
    QString unitUid;
    double pct = 0;
    // The unit's first character shown on the page; -1: none known.
    qint64 offset = -1;
    QDateTime at;
};

// Where the reader's position lives, when a newly recorded position is a
// change the account must hear about, and the offer of a position recorded on
// another device.
//
// A position is written (and the book marked dirty) only when its unit
// differs from the stored one (for a book already changed) or from the one
// the reader began with, until its first write (a reader that goes back to
// where it began is written there); a push hands a dirty book to the sync
// engine once.
//
// Main thread for push, pull and the prompt's answers; recording and
// beginning may come from any thread (the dirty set and the baselines are
// under one lock, the defaults are safe from any thread).
class ReadingProgress
{
public:
    // What this asks of the sync engine.
    class Engine
    {
    public:
        virtual ~Engine() = default;
        // Records the book's stored position (with its other user data) as a
        // change of the account, at once.
        virtual void recordBookUserData(const QString &bookId) = 0;
        // Pulls the account's changes when the signed-in user allows sync;
        // errors are swallowed. Joins a pull already in flight.
        virtual QCoro::Task<void> pullIfEnabled() = 0;
    };

    // The reader's wait for the account's latest position when it opens a book.
    static constexpr std::chrono::milliseconds pullTimeout { 1200 };

    ReadingProgress(Defaults &defaults, const AccountSyncStorage &storage, Clock &clock,
                    AccountSyncTrigger &trigger);
    ReadingProgress(const ReadingProgress &) = delete;
    ReadingProgress &operator=(const ReadingProgress &) = delete;

    // The engine must outlive its installation; without one, nothing is
    // handed on or pulled while account storage is active.
    void setEngine(Engine *engine) { m_engine = engine; }
    // How long a reader opening a book waits for the account's position.
    std::chrono::milliseconds pullWait() const { return m_pullWait; }
    void setPullWait(std::chrono::milliseconds wait) { m_pullWait = wait; }

    // The person read at this position (a turn, a scroll, or a stay on a
    // jump's place). Only a position other than the one the reader last had
    // is a change for the account: the same one saved again (the window
    // left, the book closed) writes and hands on nothing, unless it is a
    // jump's place not yet handed on, which reading there hands on now.
    // This computer's place follows it either way (with `offset`).
    void recordLocalReadingProgress(const QString &bookId, const QString &unitUid, double pct,
                                    qint64 offset = -1);
    // The reader was taken to a position without reading (a citation, a
    // bookmark, a search hit, the contents): it becomes this computer's
    // place and the reader's own, so reading on from it is recorded, but
    // the account's position is neither written nor handed on.
    void recordJumpPosition(const QString &bookId, const QString &unitUid, double pct,
                            qint64 offset = -1);
    // Whether the reader's own position is a jump's place not handed on.
    bool holdsJump(const QString &bookId) const;
    // The reader loaded the book: this computer's place (else the stored
    // unit) becomes its baseline.
    void beginReadingProgress(const QString &bookId);
    // Where the book reopens on this computer: its own place, else the
    // stored position; none when neither is stored.
    std::optional<ReadingPlace> placeHere(const QString &bookId) const;
    // After each save: hands a changed position on once.
    void pushReadingProgressIfDirty(const QString &bookId);
    // Awaits the account's changes, at most `timeout` on the clock (the pull
    // itself goes on, shared with whoever else waits for it).
    QCoro::Task<void> pullRemoteProgress(QString bookId,
                                         std::chrono::milliseconds timeout = pullTimeout);
    void clearCloudPendingProgress(const QString &bookId);

    // The position the account brought for the book since the reader began
    // it, when another device recorded it: the stored unit differs from the
    // reader's own, names its device, was recorded later than the reader's
    // own, and is not the book's start.
    std::optional<RemoteProgressPrompt> remoteProgressOffer(const QString &bookId) const;
    // "Go to" (apply) writes the prompt's position; either way its time is
    // written, so it is no longer later than the local one.
    void acceptRemoteProgress(bool apply, const RemoteProgressPrompt &prompt);
    // "Ignore": the place the reader shows (`shown`, none when it knows none
    // yet: its own) stays this computer's place, with the prompt's time, so
    // the other device's is no longer later and the next opening comes back
    // here; nothing is handed on (the reader did not move).
    void dismissRemoteProgress(const RemoteProgressPrompt &prompt,
                               const std::optional<ReadingPlace> &shown = std::nullopt);

    // The stored position, read as the defaults hold it (a pct outside 0..1
    // or not a number reads as held to 0..1).
    QString storedUnitUid(const QString &bookId) const;
    double storedPct(const QString &bookId) const;

    // For tests: whether the book waits to be handed on.
    bool isDirty(const QString &bookId) const;

private:
    template <typename T>
    DefaultsKey<T> key(const DefaultsKeyFamily<T> &family, const QString &bookId) const;
    QString cloudPendingKey(const QString &bookId, const QString &field) const;
    void writePosition(const QString &bookId, const QString &unitUid, double pct,
                       const QDateTime &at);
    void writePlace(const QString &bookId, const ReadingPlace &place);

    Defaults &m_defaults;
    const AccountSyncStorage &m_storage;
    Clock &m_clock;
    AccountSyncTrigger &m_trigger;
    Engine *m_engine = nullptr;
    std::chrono::milliseconds m_pullWait = pullTimeout;

    // The reading-progress lock: guards the two below.
    mutable QMutex m_lock;
    QSet<QString> m_dirty;
    // Per book: where the reader last was by its own doing: the unit stored
    // when it began the book, then each unit it recorded or jumped to, with
    // the time of the last one written (absent: none yet).
    struct OwnPosition
    {
        QString unitUid;
        double pct = 0;
        QDateTime at;
        // A jump's place, not written to the account's position yet.
        bool held = false;
    };
    QHash<QString, OwnPosition> m_own;
};

} // namespace folivo
