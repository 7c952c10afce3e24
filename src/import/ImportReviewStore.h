#pragma once

#include "import/ImportReviewRequest.h"
#include "import/ImportReviewResult.h"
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

// The import review's queue. The router awaits ask(); the request is shown by
// whichever window carries the review presenter (one request at a time, the
// others queued), and every caller is resumed exactly once with an answer.
// A watcher answers noPresenter when no window has presented for the grace
// period, and declined for requests of an account that is no longer signed
// in. Main thread; one instance for the life of the import.
class ImportReviewStore : public QObject
{
    Q_OBJECT
public:
    using CurrentUser = std::function<std::optional<QString>()>;

    static constexpr std::chrono::milliseconds noPresenterGrace { 10'000 };
    static constexpr std::chrono::milliseconds watcherPass { 250 };
    static constexpr std::chrono::milliseconds promotionDelay { 300 };

    // `currentUser`: the signed-in user's id, or nothing.
    ImportReviewStore(Clock &clock, CurrentUser currentUser, QObject *parent = nullptr);
    ~ImportReviewStore() override;

    // Queues the question and completes with its answer.
    QCoro::Task<ImportReviewResult> ask(ImportPromptPlan plan, QList<ImportCandidate> candidates);

    // Answers the current request when `id` is its id; anything else (a late
    // or repeated answer) is ignored. The next queued request becomes current
    // after promotionDelay.
    void resolve(const QUuid &id, const ImportReviewResult &result);

    // The request on screen now.
    const std::optional<ImportReviewRequest> &current() const { return m_current; }
    int queuedCount() const { return int(m_queue.size()); }

    // Windows whose review presenter is on screen.
    int presenterCount() const { return m_presenterCount; }
    void addPresenter();
    void removePresenter(); // never below 0
    bool isWatching() const { return m_watching; }

    // The signed-in user as the store sees it.
    std::optional<QString> currentUser() const { return m_currentUser(); }

    // Where one caller of ask() waits for its answer.
    struct Answer;

Q_SIGNALS:
    void currentChanged();

private:
    struct Pending
    {
        ImportReviewRequest request;
        std::shared_ptr<Answer> answer;
    };

    void enqueue(Pending pending);
    void watchPresenters();
    void dropForeignRequests();
    void resolveAllNoPresenter();
    void answer(const Pending &pending, const ImportReviewResult &result);
    void setCurrent(std::optional<Pending> pending);
    static QCoro::Task<void> watcherLoop(ImportReviewStore *store, std::shared_ptr<bool> alive,
                                         CancellationToken token);
    static QCoro::Task<void> promoteLater(ImportReviewStore *store, std::shared_ptr<bool> alive,
                                          CancellationToken token);

    Clock &m_clock;
    CurrentUser m_currentUser;
    std::optional<ImportReviewRequest> m_current;
    std::shared_ptr<Answer> m_currentAnswer;
    QList<Pending> m_queue;
    int m_presenterCount = 0;
    bool m_watching = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    CancellationToken m_lifetime;
};

} // namespace folivo
