#pragma once

#include "service/LibraryBook.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

class AccountSyncCoordinator;
class SessionStore;

// What the Storage & Sync page shows and does: a thin view over the sync
// engine, which holds every lasting state. The page keeps only its own view
// state (starting afresh each time it is built): whether its status pass
// runs, whether a switch change or keep-list save is in flight, the last
// action's failure text, the keep-list marks and the engine's status as
// last seen while no sync run was active. Main thread.
class SettingsStoragePageModel : public QObject
{
    Q_OBJECT
public:
    // A book of the over-quota list.
    struct ListedBook
    {
        QString id;
        QString title;
        friend bool operator==(const ListedBook &, const ListedBook &) = default;
    };

    SettingsStoragePageModel(AccountSyncCoordinator &sync, SessionStore &session,
                             QObject *parent = nullptr);
    ~SettingsStoragePageModel() override;

    // --- view state
    bool isCheckingStatus() const { return m_checkingStatus; }
    bool isBusy() const { return m_busy; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    const QSet<QString> &keepBookIds() const { return m_keepBookIds; }
    QString settledStatus() const { return m_settledStatus; }

    // --- the "Cloud Sync" card
    bool isSignedIn() const;
    // The note above the switch, absent once the account's storage is known
    // to be usable: signed out, still checking, or unavailable.
    std::optional<QString> storageNote() const;
    // The switch's reading: the stored consent of the signed-in user
    // (allowed when never stored), on when nobody is signed in. Read afresh
    // at each call.
    bool isSyncSwitchOn() const;
    bool isSyncSwitchEnabled() const;
    // The settled status unless it is one of the routine texts; absent
    // while signed out.
    std::optional<QString> statusNote() const;
    std::optional<QString> oversizedNote() const;
    // "Cloud sync complete", "Syncing…" and "Waiting to sync" in the
    // language shown, which say nothing the user must read.
    static bool isRoutineStatus(const QString &status);

    // --- the "Over Quota" section, shown while the engine's plan has a
    // grace period
    bool showsOverQuota() const;
    // The grace date exactly as the service sent it.
    QString overQuotaCaption() const;
    // The library's books that the plan names, in library order.
    const QList<ListedBook> &listedBooks() const { return m_listed; }
    bool isKept(const QString &bookId) const { return m_keepBookIds.contains(bookId); }
    void setKept(const QString &bookId, bool kept);

    // --- actions
    // Runs the engine's status pass for this page, replacing one running;
    // started when the page is built and whenever the signed-in user changes.
    void startStatusPass();
    // The user flipped the switch: turns sync on or pauses it. Dropped while
    // a change or save runs. Runs to its end even when the page goes.
    QCoro::Task<void> setSyncOn(bool on);
    // Sends the marked books, sorted, as the keep list.
    QCoro::Task<void> saveKeepList();

    static QString turnOnFailedText();
    static QString pauseFailedText();
    static QString saveFailedText();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> runStatusPass(quint64 pass);
    QCoro::Task<void> reloadListedBooks();
    void settleIfIdle();
    void resetMarksToPlan();
    void followPlan();

    AccountSyncCoordinator &m_sync;
    SessionStore &m_session;
    bool m_checkingStatus = true;
    bool m_busy = false;
    std::optional<QString> m_errorMessage;
    QSet<QString> m_keepBookIds;
    QString m_settledStatus;
    QList<ListedBook> m_listed;
    // The plan's revision last seen (none: no plan).
    std::optional<qint64> m_planRevision;
    // The newest status pass: an older one's end changes nothing.
    quint64 m_pass = 0;
    // The newest listing of the library: an older one's result is dropped.
    quint64 m_listing = 0;
};

} // namespace folivo
