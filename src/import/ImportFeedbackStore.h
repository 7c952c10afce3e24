#pragma once

#include "import/DuplicateImportNotice.h"
#include "platform/CancellationToken.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class Clock;

// The duplicate-import notices: the one on screen and those waiting, first
// in, first out, each shown only to the account that owns it. Main thread;
// one instance for the life of the import.
class ImportFeedbackStore : public QObject
{
    Q_OBJECT
public:
    using CurrentUser = std::function<std::optional<QString>()>;

    static constexpr std::chrono::milliseconds nextNoticeDelay { 300 };

    ImportFeedbackStore(Clock &clock, CurrentUser currentUser, QObject *parent = nullptr);
    ~ImportFeedbackStore() override;

    // Shows the notice, or queues it behind the one on screen. A notice of
    // another owner than the one on screen replaces it and drops the queue.
    void post(const DuplicateImportNotice &notice);
    // Takes the notice off screen when `id` is its id; the next queued notice
    // of the signed-in account follows after nextNoticeDelay.
    void dismiss(const QUuid &id);

    const std::optional<DuplicateImportNotice> &notice() const { return m_notice; }
    int pendingCount() const { return int(m_pending.size()); }
    std::optional<QString> currentUser() const { return m_currentUser(); }

Q_SIGNALS:
    void noticeChanged();

private:
    void setNotice(std::optional<DuplicateImportNotice> notice);
    static QCoro::Task<void> showNextLater(ImportFeedbackStore *store, std::shared_ptr<bool> alive,
                                           CancellationToken token);

    Clock &m_clock;
    CurrentUser m_currentUser;
    std::optional<DuplicateImportNotice> m_notice;
    QList<DuplicateImportNotice> m_pending;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    CancellationToken m_lifetime;
};

} // namespace folivo
