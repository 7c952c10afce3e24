/*
 * Keeps one import review request as current and the others in a queue, and suspends the caller of
 * ask() until its answer is set. Caller and store share one Answer: answer() writes the result
 * there and resumes the caller through the event loop. Resolving the current request clears it,
 * and promoteLater() brings up the next after a pause. While requests are pending, one watcher
 * coroutine polls the signed-in user and the presenter count. Both coroutines hold their own copy
 * of m_alive and check it after each sleep, before they use the store again.
 */
#include "import/ImportReviewStore.h"

#include "import/ImportBreadcrumbs.h"
#include "platform/Clock.h"

#include <QMetaObject>

#include <coroutine>

namespace folivo {

// Where a caller of ask() waits: the answer, and the suspended caller.
struct ImportReviewStore::Answer
{
    std::optional<ImportReviewResult> result;
    std::coroutine_handle<> waiter;
};

namespace {

class AnswerAwaiter
{
public:
    explicit AnswerAwaiter(std::shared_ptr<ImportReviewStore::Answer> answer)
        : m_answer(std::move(answer))
    {
    }
    // Already true when a slot of currentChanged resolved the request inside enqueue(), before
    // ask() came to wait; the caller then goes on without suspending.
    bool await_ready() const { return m_answer->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { m_answer->waiter = handle; }
    ImportReviewResult await_resume() const { return *m_answer->result; }

private:
    std::shared_ptr<ImportReviewStore::Answer> m_answer;
};

} // namespace

ImportReviewStore::ImportReviewStore(Clock &clock, CurrentUser currentUser, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_currentUser(std::move(currentUser))
{
}

ImportReviewStore::~ImportReviewStore()
{
    // The watcher and promotion tasks see the flag before they touch the store.
    *m_alive = false;
    m_lifetime.cancel();
}

QCoro::Task<ImportReviewResult> ImportReviewStore::ask(ImportPromptPlan plan,
                                                       QList<ImportCandidate> candidates)
{
    ImportBreadcrumbs::action(QStringLiteral("import.review.present"));
    auto answer = std::make_shared<Answer>();
    Pending pending;
    pending.request.id = QUuid::createUuid();
    pending.request.ownerID = m_currentUser();
    pending.request.plan = plan;
    pending.request.candidates = candidates;
    pending.answer = answer;
    enqueue(std::move(pending));
    AnswerAwaiter awaiter(answer);
    const ImportReviewResult result = co_await awaiter;
    co_return result;
}

void ImportReviewStore::enqueue(Pending pending)
{
    if (!m_current)
        setCurrent(std::move(pending));
    else
        m_queue.append(std::move(pending));
    watchPresenters();
}

void ImportReviewStore::setCurrent(std::optional<Pending> pending)
{
    if (pending) {
        m_current = pending->request;
        m_currentAnswer = pending->answer;
    } else {
        m_current.reset();
        m_currentAnswer.reset();
    }
    Q_EMIT currentChanged();
}

void ImportReviewStore::addPresenter() { ++m_presenterCount; }

void ImportReviewStore::removePresenter() { m_presenterCount = std::max(0, m_presenterCount - 1); }

void ImportReviewStore::watchPresenters()
{
    if (m_watching)
        return;
    // Set before the call because a QCoro task starts running at once and may reach its end here,
    // clearing the flag; set afterwards, it would stay true with no watcher running.
    m_watching = true;
    auto task = watcherLoop(this, m_alive, m_lifetime);
}

QCoro::Task<void> ImportReviewStore::watcherLoop(ImportReviewStore *store,
                                                 std::shared_ptr<bool> alive,
                                                 CancellationToken token)
{
    Clock &clock = store->m_clock;
    std::chrono::milliseconds elapsed { 0 };
    while (*alive && !token.isCancelled()) {
        if (!store->m_current && store->m_queue.isEmpty())
            break;
        co_await clock.sleepFor(watcherPass, token);
        if (!*alive)
            co_return;
        store->dropForeignRequests();
        // One pass with a presenter starts the count again; without one, 40 passes of 250 ms reach
        // the grace period of 10 000 ms.
        if (store->m_presenterCount > 0)
            elapsed = std::chrono::milliseconds(0);
        else
            elapsed += watcherPass;
        if (elapsed >= noPresenterGrace)
            store->resolveAllNoPresenter();
    }
    // Nothing suspends between the check for pending requests and this line, so none can arrive
    // unnoticed; the next enqueue() starts a new watcher.
    if (*alive)
        store->m_watching = false;
}

void ImportReviewStore::dropForeignRequests()
{
    // A request asked while signed out has no owner, so it stays as long as nobody is signed in.
    const std::optional<QString> owner = m_currentUser();
    if (m_current && m_current->ownerID != owner)
        resolve(m_current->id, ImportReviewResult::declinedForAccountChange());
    QList<Pending> dropped;
    // The index stays put after a removal, as the next item has moved into its place.
    for (qsizetype i = 0; i < m_queue.size();) {
        if (m_queue.at(i).request.ownerID != owner)
            dropped.append(m_queue.takeAt(i));
        else
            ++i;
    }
    for (const Pending &pending : std::as_const(dropped))
        answer(pending, ImportReviewResult::declinedForAccountChange());
}

void ImportReviewStore::resolveAllNoPresenter()
{
    if (m_current)
        resolve(m_current->id, ImportReviewResult::noPresenter());
    // Emptied before the answers go out, so the promotion that resolve() has just scheduled does
    // not bring up a request answered here.
    const QList<Pending> queued = std::exchange(m_queue, {});
    for (const Pending &pending : queued)
        answer(pending, ImportReviewResult::noPresenter());
}

void ImportReviewStore::resolve(const QUuid &id, const ImportReviewResult &result)
{
    if (!m_current || m_current->id != id)
        return;
    // Copied before setCurrent() clears both. `id` may refer into m_current itself, as it does
    // from dropForeignRequests(), so it must not be read after that.
    Pending answered { *m_current, m_currentAnswer };
    setCurrent(std::nullopt);
    answer(answered, result);
    auto task = promoteLater(this, m_alive, m_lifetime);
}

QCoro::Task<void> ImportReviewStore::promoteLater(ImportReviewStore *store,
                                                  std::shared_ptr<bool> alive,
                                                  CancellationToken token)
{
    Clock &clock = store->m_clock;
    co_await clock.sleepFor(promotionDelay, token);
    if (!*alive)
        co_return;
    // Checked again after the pause: a new ask() may have taken the empty place meanwhile, and
    // resolving that request schedules another promotion.
    if (!store->m_current && !store->m_queue.isEmpty())
        store->setCurrent(store->m_queue.takeFirst());
}

void ImportReviewStore::answer(const Pending &pending, const ImportReviewResult &result)
{
    const std::shared_ptr<Answer> answer = pending.answer;
    if (!answer || answer->result)
        return;
    answer->result = result;
    // The caller goes on from the event loop, never from inside the store's
    // own bookkeeping.
    QMetaObject::invokeMethod(
        this,
        [answer] {
            // The handle is cleared before resuming, since the caller may run to its end and free
            // its frame; it is empty when ask() never suspended.
            if (answer->waiter)
                std::exchange(answer->waiter, {}).resume();
        },
        Qt::QueuedConnection);
}

} // namespace folivo
