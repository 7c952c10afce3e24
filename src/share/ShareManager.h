#pragma once

#include "service/APIError.h"
#include "share/ShareRecords.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <optional>

namespace folivo {

class APIClient;

// The public links of the account's discussion threads: creates, updates,
// looks up, lists and deletes them on the service, and keeps what it learnt
// so every view knows which threads are shared. One per root; its state is
// in memory only. Main thread. Operations may overlap: each applies its own
// result when its reply arrives.
//
// What it holds belongs to the signed-in account: when the session is
// replaced (the session store's "FolivoSessionRefreshedNotification" on the
// service's notification centre, when it names another token than the held
// state's, or resetForAccountChange() from whoever
// watches sign-in and sign-out) it forgets everything, and a reply to a
// request made before that is dropped, so the next person on this computer
// never sees the previous one's links or shared-thread marks.
class ShareManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY loadingChanged)

public:
    explicit ShareManager(APIClient &apiClient, QObject *parent = nullptr);
    ~ShareManager() override;

    const QSet<QString> &sharedThreadIds() const { return m_sharedThreadIds; }
    const QHash<QString, ShareItem> &sharesByThreadId() const { return m_sharesByThreadId; }
    const QList<ShareItem> &myShares() const { return m_myShares; }
    bool isLoading() const { return m_isLoading; }

    // The service's own address; its public pages are the only links shown,
    // copied, opened or handed to the desktop.
    QUrl serviceAddress() const;
    // ShareItem::isServiceLink against this manager's service.
    bool isServiceLink(const QString &url) const;

    // Lists the account's shares and replaces all three collections; while a
    // listing runs it returns at once. A failure is dropped and changes
    // nothing.
    QCoro::Task<void> loadMyShares();
    // The thread's share from the service. 404 forgets the thread's share;
    // any other failure answers what is known of it.
    QCoro::Task<std::optional<ShareItem>> fetchShare(QString threadId);
    // Makes the thread's share, or brings it up to date with a complete new
    // request. A failure changes nothing.
    QCoro::Task<APIResult<ShareItem>> createShare(CreateShareRequest request);
    QCoro::Task<APIStatus> deleteShare(QString id, std::optional<QString> threadId);
    QCoro::Task<APIStatus> deleteAllShares();

public Q_SLOTS:
    // Empties the three collections, ends the listing flag and disowns every
    // request in flight: their replies change nothing.
    void resetForAccountChange();

Q_SIGNALS:
    // Any of the three collections changed.
    void sharesChanged();
    void loadingChanged();

private:
    void setLoading(bool loading);
    void rememberThreadShare(const QString &threadId, const ShareItem &share);
    void forgetThread(const QString &threadId);

    APIClient &m_api;
    QSet<QString> m_sharedThreadIds;
    QHash<QString, ShareItem> m_sharesByThreadId;
    QList<ShareItem> m_myShares;
    bool m_isLoading = false;
    // Advanced at each account change; a reply is applied only while the
    // value it was sent under is current.
    quint64 m_account = 0;
    // The session the held state belongs to (its token's digest).
    QByteArray m_session;
};

} // namespace folivo
