#pragma once

#include "library/trash/BookTrashStore.h"
#include "platform/CancellationToken.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

namespace folivo {

class RecentlyDeletedRestoreGate;
class RecentlyDeletedSync;

// The state and actions of the Recently Deleted window, without widgets: the
// rows it lists (the trash's entries and the books only the account's cloud
// trash holds), their remaining days, the heights of the list area, the
// permanent-deletion confirmation, the error line, and the restore and
// purge runs with their covers. One model per presentation of the window.
// Main thread.
class RecentlyDeletedModel : public QObject
{
    Q_OBJECT
public:
    using Entry = BookTrashStore::Entry;

    static constexpr int rowHeight = 85;
    static constexpr int maxListHeight = 330;
    static constexpr int listHeader = 35;
    static constexpr int emptyMinimum = 140;
    static constexpr int emptyDefault = 236;
    static constexpr int restoreTimeoutSeconds = 90;

    RecentlyDeletedModel(BookTrashStore &trash, RecentlyDeletedSync &sync,
                         QObject *parent = nullptr);
    ~RecentlyDeletedModel() override;

    // The rows, in display order (latest deletion first).
    QList<Entry> visibleEntries() const;
    // Whole days until `purgeAfter`, rounded up; 0 when it has passed.
    static qint64 remainingDays(const QDateTime &purgeAfter, const QDateTime &now);
    qint64 remainingDays(const Entry &entry) const;
    // The line above the list. A book deleted on this device stays seven
    // days, but one deleted elsewhere keeps the account's own purge date,
    // which may be later: then the line speaks of the days each row shows
    // rather than contradict them.
    QString stayText(const QList<Entry> &rows) const;
    static constexpr qint64 localStayDays = 7;
    // The empty state's last line: the week of this device, and with sync
    // on the account's own keeping of the books it holds.
    QString emptyStayText() const;
    // Books the account holds stay as long as the account keeps them.
    static QString accountStayText();

    // The scrolling list's height for `rows` rows (at least 1).
    static int listHeight(int rows) { return qMin(rows * rowHeight, maxListHeight); }
    // The empty state's height.
    int emptyStateHeight() const;
    std::optional<int> listAreaHeight() const { return m_listAreaHeight; }
    // Follows the number of rows (call when the window is shown and on each change).
    void noteRowCount(int rows);

    bool busy() const { return m_busy; }
    QStringList purgeIDs() const { return m_purgeIDs; }
    QSet<QString> hiddenIDs() const { return m_hiddenIDs; }
    QSet<QString> restoringIDs() const { return m_restoringIDs; }
    // The row shows "Restoring…": its restore runs now, or one the service
    // refused waits in the account's journal for the engine's next run.
    bool isRestoring(const QString &bookId) const;
    QString errorMessage() const { return m_errorMessage; }
    // The window's own text, else the store's.
    QString displayedError() const;
    const QHash<QString, QImage> &covers() const { return m_covers; }

    // The confirmation opens for these ids (row trash button, "Permanently Delete All").
    void askToPurge(const QStringList &bookIds);
    // "Permanently Delete" in the confirmation.
    void confirmPurge();
    // "Cancel", or any other closing of the confirmation.
    void cancelPurge();

    // Restores (purge false) or deletes for good (purge true) the books.
    void performAction(const QStringList &bookIds, bool purge);
    QCoro::Task<void> restoreBooks(const QStringList &bookIds);
    QCoro::Task<Expected<void>> restoreOneBook(const QString &bookId);
    QCoro::Task<void> purgeBooks(const QStringList &bookIds);
    QCoro::Task<void> loadCover(const Entry &entry);

    // The window appeared: asks the store for a refresh.
    void appear();
    // The window closed: cancels the restore run.
    void close();

Q_SIGNALS:
    // Any field, or what the store or the sync engine publish, changed.
    void changed();

private:
    void setBusy(bool busy);
    void setErrorMessage(const QString &text);
    void endRestoreRun();
    bool isLocal(const QString &bookId) const;
    QCoro::Task<Expected<void>>
    restoreWithTimeout(const QString &bookId, std::shared_ptr<RecentlyDeletedRestoreGate> gate);

    BookTrashStore &m_trash;
    RecentlyDeletedSync &m_sync;
    bool m_busy = false;
    QString m_errorMessage;
    QStringList m_purgeIDs;
    QSet<QString> m_hiddenIDs;
    QSet<QString> m_restoringIDs;
    std::optional<int> m_listAreaHeight;
    std::optional<int> m_lastRowCount;
    QHash<QString, QImage> m_covers;
    // The latest restore run: cancelling it ends its wait at once.
    CancellationToken m_restoreRun;
    std::shared_ptr<bool> m_alive;
};

} // namespace folivo
