#pragma once

#include "platform/CancellationToken.h"
#include "share/ShareRecords.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

namespace folivo {

class Clock;
class LivoDialogCenter;
class ShareManager;

// The list of every public link the account has made, headless: draws from
// the share manager's listing, reloaded each time the list appears; copies a
// link with a mark on its row and a toast; opens it; hands it to the link
// sheet; deletes one or all after a confirmation raised through the dialog
// centre. Main thread; the delays run on the injected clock.
class SharedLinksModel : public QObject
{
    Q_OBJECT

public:
    struct Services
    {
        ShareManager &shares;
        Clock &clock;
        // Where the two confirmations are raised.
        LivoDialogCenter &dialogs;
        // Puts text on the clipboard.
        std::function<void(const QString &)> copyText;
        // Opens an address outside the application.
        std::function<void(const QUrl &)> openURL;
        std::function<bool()> isChineseUI;
    };

    enum class Content { loading, list, empty };

    static constexpr std::chrono::milliseconds copiedDuration { 2000 };
    static constexpr std::chrono::milliseconds toastDuration { 1500 };

    SharedLinksModel(Services services, QObject *parent = nullptr);
    ~SharedLinksModel() override;

    // The appearance: reloads the list (at once when one is already running).
    QCoro::Task<void> appear();

    const Services &services() const { return m_services; }
    Content content() const;
    // The account's links, in the order of the last listing, new ones first.
    const QList<ShareItem> &links() const;
    bool isLoading() const;

    // The second line of a row: "《book》· date".
    QString detailLine(const ShareItem &link) const;
    // A share's time stamp as a medium date in the interface's language;
    // any other text unchanged.
    static QString formattedDate(const QString &timestamp, bool isChineseUI);

    // "Open link" is offered only for a public page of the service.
    bool canOpen(const ShareItem &link) const;
    void openLink(const ShareItem &link);
    void copyLink(const ShareItem &link);
    void showToast(const QString &text);
    const std::optional<QString> &copiedId() const { return m_copiedId; }
    const std::optional<QString> &toastMessage() const { return m_toastMessage; }

    // "Share…": the link sheet shows the link while it is set.
    void share(const ShareItem &link);
    void sheetClosed();
    const std::optional<ShareItem> &itemToShare() const { return m_itemToShare; }

    // Asks whether to delete the link; its answer deletes it or not.
    void requestDelete(const ShareItem &link);
    const std::optional<ShareItem> &itemPendingDeletion() const { return m_pendingDeletion; }
    // A deletion of this link runs (its "Delete link" is disabled).
    bool isDeleting(const QString &id) const;
    // Asks whether to delete every link; its answer deletes them or not.
    void requestDeleteAll();
    bool showDeleteAllConfirm() const { return m_showDeleteAllConfirm; }
    bool isDeletingAll() const { return m_isDeletingAll; }

Q_SIGNALS:
    void changed();
    // The links themselves changed (not only a mark or a flag).
    void linksChanged();
    // "Share…" chose a link: the view presents the link sheet.
    void shareRequested(const ShareItem &link);

private:
    void confirmDelete();
    void cancelDelete();
    void confirmDeleteAll();
    void cancelDeleteAll();
    void present(const QString &title, const QString &message, const QString &action,
                 std::function<void()> confirmed, std::function<void()> cancelled);
    static QCoro::Task<void> runDelete(QPointer<SharedLinksModel> self, ShareManager *shares,
                                       QString id);
    static QCoro::Task<void> runDeleteAll(QPointer<SharedLinksModel> self, ShareManager *shares);
    bool chinese() const { return m_services.isChineseUI && m_services.isChineseUI(); }

    Services m_services;
    std::optional<ShareItem> m_pendingDeletion;
    std::optional<ShareItem> m_itemToShare;
    bool m_showDeleteAllConfirm = false;
    bool m_isDeletingAll = false;
    QSet<QString> m_deleting;
    std::optional<QString> m_copiedId;
    std::optional<QString> m_toastMessage;
    // The confirmation this list raised and that is still up.
    std::optional<QUuid> m_dialog;
    CancellationToken m_lifetime;
};

} // namespace folivo
