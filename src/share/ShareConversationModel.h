#pragma once

#include "platform/CancellationToken.h"
#include "share/ShareContent.h"
#include "share/ShareRecords.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>

namespace folivo {

class Clock;
class ShareManager;

// The share panel of one discussion thread, headless: looks up the thread's
// public link, creates it, copies it, brings it up to date with the
// questions asked since and deletes it, all through the share manager. Every
// presentation starts afresh in the loading state. Main thread; the copy
// confirmation's delay runs on the injected clock.
class ShareConversationModel : public QObject
{
    Q_OBJECT

public:
    struct Services
    {
        ShareManager &shares;
        Clock &clock;
        // Puts text on the clipboard.
        std::function<void(const QString &)> copyText;
        std::function<bool()> isChineseUI;
        // The book's metadata record from the library, read off the GUI
        // thread; none when it cannot be had.
        std::function<QCoro::Task<std::optional<ShareContent::BookFacts>>(QString bookId)>
            bookFacts;
        // Opens an address outside the application (the "Send to" row);
        // none: the desktop's handler.
        std::function<void(const QUrl &)> openURL = {};
    };

    enum class Stage { loading, notShared, shared };

    static constexpr std::chrono::milliseconds copiedDuration { 2000 };

    ShareConversationModel(ShareContent::Input input, Services services, QObject *parent = nullptr);
    ~ShareConversationModel() override;

    const ShareContent::Input &input() const { return m_input; }

    // The appearance task: the known share, else the service's answer.
    QCoro::Task<void> loadShare();
    void createLink();
    void updateLink();
    // "Delete link" asks first; the alert's answer confirms or cancels.
    void requestDelete();
    void confirmDelete();
    void cancelDelete();
    void copyLink(const QString &link);

    Stage stage() const;
    const std::optional<ShareItem> &currentShareItem() const { return m_current; }
    bool isLoading() const { return m_isLoading; }
    bool isCreating() const { return m_isCreating; }
    bool isUpdating() const { return m_isUpdating; }
    bool isDeleting() const { return m_isDeleting; }
    bool justCreated() const { return m_justCreated; }
    bool isCopied() const { return m_isCopied; }
    bool showCopiedToast() const { return m_showCopiedToast; }
    bool showDeleteConfirm() const { return m_showDeleteConfirm; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    QList<ShareTurnDTO> shareTurns() const;
    int pairCount() const;
    // The pairs the share holds: its turnCount, 0 without one.
    int sharedCount() const;
    int newQuestionCount() const;
    bool canCreate() const;
    bool showsUpdate() const { return stage() == Stage::shared && newQuestionCount() >= 1; }
    // The share's link is a public page of the service (the send row shows then).
    bool hasLinkAddress() const;
    const Services &services() const { return m_services; }

    QString headerTitle() const;
    QString headerSubtitle() const;
    QString note() const;
    QString copyButtonText() const;
    // The preview card: the book line, today's date, the title, the first pair.
    QString previewBookLine() const;
    QString todayText() const;
    QString shareTitle() const;
    // The share's link without a leading "https://" or "http://".
    static QString displayLink(const QString &url);

Q_SIGNALS:
    void changed();
    // The share was deleted: the presenter closes the view.
    void dismissRequested();

private:
    std::optional<ShareContent::BookFacts> facts() const { return m_facts; }
    QCoro::Task<void> loadFacts();
    static QCoro::Task<void> runCreate(QPointer<ShareConversationModel> self, bool update);
    static QCoro::Task<void> runDelete(QPointer<ShareConversationModel> self);
    bool chinese() const { return m_services.isChineseUI && m_services.isChineseUI(); }

    ShareContent::Input m_input;
    Services m_services;
    std::optional<ShareContent::BookFacts> m_facts;
    std::optional<ShareItem> m_current;
    bool m_isLoading = true;
    bool m_isCreating = false;
    bool m_isUpdating = false;
    bool m_isDeleting = false;
    bool m_justCreated = false;
    bool m_isCopied = false;
    bool m_showCopiedToast = false;
    bool m_showDeleteConfirm = false;
    std::optional<QString> m_errorMessage;
    CancellationToken m_lifetime;
};

} // namespace folivo
