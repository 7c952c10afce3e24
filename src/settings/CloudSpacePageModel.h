#pragma once

#include "platform/Expected.h"
#include "sync/engine/CloudSpaceStatus.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class APIClient;
class AccountSyncCoordinator;
class BookTrashStore;

// What the Cloud Storage page shows and does: the account's cloud space
// status (usage against the quota, by kind and by book) and the three ways
// to free space, each behind a confirmation: a book's cloud copy deleted,
// its chats cleared, Recently Deleted emptied. One action runs at a time (a
// second is dropped, not queued) and every action reloads the status.
// Main thread; the network work happens in the services it is given.
class CloudSpacePageModel : public QObject
{
    Q_OBJECT
public:
    using Book = CloudSpaceStatus::Book;
    struct Services
    {
        AccountSyncCoordinator &sync;
        BookTrashStore &trash;
        APIClient &api;
    };
    // A spinner until the first load ends; the unavailable text when it
    // failed; the status once one loaded (it stays through later loads).
    enum class Form { loading, unavailable, loaded };
    using Operation = std::function<QCoro::Task<Expected<void>>()>;

    explicit CloudSpacePageModel(Services services, QObject *parent = nullptr);
    ~CloudSpacePageModel() override;

    Form form() const;
    const std::optional<CloudSpaceStatus> &status() const { return m_status; }
    bool loadFailed() const { return m_loadFailed; }
    bool isBusy() const { return m_busy; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    // Derived from the status (none counts as empty lists and zero amounts).
    // Books in the order the service sent them, those not in Recently
    // Deleted, then those in it.
    QList<Book> activeBooks() const;
    QList<Book> trashedBooks() const;
    qint64 trashBytes() const;
    bool isOverQuota() const;
    bool isEmpty() const;
    // Books, cloud processing results and temporary files; chats and memory.
    qint64 booksAmount() const;
    qint64 chatsAmount() const;
    // The bytes the full bar stands for: quota, use or 1, the largest.
    double barScale() const;
    // The widths of the bar's books and chats segments (0: no segment) in a
    // bar `width` wide: any positive amount at least 3.
    struct BarWidths
    {
        double books = 0;
        double chats = 0;
    };
    BarWidths barWidths(double width) const;
    // "12.3 MB / 5 GB".
    QString figuresText() const;
    // The status's title, else the title this device holds for the book,
    // else its id.
    QString displayTitle(const Book &book) const;

    // The confirmations' texts.
    QString expireTitle(const Book &book) const;
    static QString expireMessage(const Book &book);
    QString clearTitle(const Book &book) const;
    static QString clearMessage(const Book &book);
    static QString emptyTrashTitle();
    QString emptyTrashMessage() const;
    // What deleting the cloud copy frees: the book less its chats, not below 0.
    static qint64 freedByExpiry(const Book &book);

    // The book a confirmation is open for (none: closed).
    const std::optional<Book> &pendingExpire() const { return m_pendingExpire; }
    const std::optional<Book> &pendingClear() const { return m_pendingClear; }
    bool showsEmptyTrash() const { return m_showEmptyTrash; }
    void setPendingExpire(const std::optional<Book> &book);
    void setPendingClear(const std::optional<Book> &book);
    void setShowsEmptyTrash(bool shows);

    // Asks for the status; a failure before any status loaded makes the page
    // unavailable, a later one changes nothing.
    QCoro::Task<void> load();
    // Starts an action unless one runs (false: dropped): clears the error,
    // runs it, keeps its failure's text, reloads, and ends busy.
    bool run(Operation operation);
    // The confirmed actions, on the book each confirmation presented.
    bool expireCloudCopy(const Book &book);
    bool clearChats(const Book &book);
    bool emptyRecentlyDeleted();

    static QString formatStorageBytes(qint64 bytes);
    static QString formatStorageNumber(double value);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> runToEnd(Operation operation);
    // Titles this device holds for the status's books that came without one,
    // read off the GUI thread.
    static QCoro::Task<QHash<QString, QString>> readLocalTitles(QStringList bookIds);

    Services m_services;
    std::optional<CloudSpaceStatus> m_status;
    QHash<QString, QString> m_localTitles;
    bool m_loadFailed = false;
    bool m_busy = false;
    std::optional<QString> m_errorMessage;
    std::optional<Book> m_pendingExpire;
    std::optional<Book> m_pendingClear;
    bool m_showEmptyTrash = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
