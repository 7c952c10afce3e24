/*
 * Decides which results of cloud digests become system notifications, words and posts them, and
 * takes them back when they no longer apply. A single result runs through `deliverDigestResult`:
 * drop repeats, read the book off the GUI thread, decide with `shouldDeliver`, record the event,
 * post, then check again what changed meanwhile. Batches take a shorter path without a record of
 * handled events. The handled and withdrawn records live in the defaults per user, as maps from an
 * id to epoch seconds. The coroutines hold a `QPointer` to the coordinator wherever they use it
 * after a wait.
 */
#include "notifications/BookNotificationCoordinator.h"

#include "notifications/PushNotificationPrefs.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QCoroFuture>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QtConcurrent>

namespace folivo {

namespace {

// Counted in UTF-16 units, as `QString::size()` does, not in visible characters.
constexpr qsizetype maxNotificationTitleLength = 80;

// Seconds with the milliseconds as a fraction: 1500 ms is stored as 1.5, and
// `dateFromEpochSeconds` makes 1500 ms of it again.
double epochSeconds(const QDateTime &time) { return time.toMSecsSinceEpoch() / 1000.0; }

QDateTime dateFromEpochSeconds(double value)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(value * 1000.0), Qt::UTC);
}

// A title as one plain line: line breaks and runs of white space become one
// space, and a long one is cut at a character boundary with an ellipsis.
QString oneLineTitle(const QString &text)
{
    QString line = text.simplified();
    if (line.size() <= maxNotificationTitleLength)
        return line;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
    graphemes.setPosition(maxNotificationTitleLength);
    // If unit 80 falls inside a character, such as between the halves of a surrogate pair at 79
    // and 80, the cut moves back to 79.
    if (!graphemes.isAtBoundary())
        graphemes.toPreviousBoundary();
    // One character cluster can be longer than the limit, which would take the boundary back to 0;
    // at least one unit is kept.
    const qsizetype cut = std::max<qsizetype>(graphemes.position(), 1);
    // Trimmed so that no space stands before the ellipsis, which comes on top of the limit: the
    // result can have 81 units.
    return line.left(cut).trimmed() + QChar(0x2026);
}

} // namespace

BookNotificationCoordinator::BookNotificationCoordinator(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

BookNotificationCoordinator::~BookNotificationCoordinator() = default;

// Success and failure of a book share this identifier, and `withdrawBookNotifications` builds it
// again to find the notification. Both must keep using the same form.
QString BookNotificationCoordinator::bookIdentifier(const QString &userId, const QString &bookId)
{
    return QStringLiteral("folivo.digest.") + userId + u'.' + bookId;
}

QString BookNotificationCoordinator::batchIdentifier(const QString &accountId,
                                                     const QString &batchId)
{
    return QStringLiteral("folivo.digestBatch.") + accountId + u'.' + batchId;
}

// Depends on `state` alone, so the caller gathers every fact first. With a withdrawal at second
// 100, a job started at 100 is blocked and one started at 101 may notify.
bool BookNotificationCoordinator::shouldDeliver(const DeliveryState &state)
{
    if (!state.isEnabled || !state.categoryEnabled || state.isForeground || state.isDeleted
        || state.alreadyHandled)
        return false;
    // Readiness matters for completions only; a failed book has no result to wait for.
    if (state.isCompletion && !state.isReady)
        return false;
    // A withdrawal at or after the job's start blocks it.
    return !state.withdrawnAt || state.startedAt > *state.withdrawnAt;
}

// With 0 ready and 2 failed the failure switch decides, with 3 ready and 0 failed the completion
// switch, and with 3 ready and 2 failed either one is enough. An empty batch is never allowed.
bool BookNotificationCoordinator::batchAllowed(const CloudBatchSummary &summary, bool completedOn,
                                               bool failedOn)
{
    if (summary.readyCount < 1)
        return summary.failedCount > 0 && failedOn;
    if (summary.failedCount < 1)
        return completedOn;
    return completedOn || failedOn;
}

// The plural form `%n` takes an int, hence the narrowed counts. The mixed text has two numbers, so
// it uses plain arguments instead.
QString BookNotificationCoordinator::batchTitle(const CloudBatchSummary &summary)
{
    const int ready = static_cast<int>(summary.readyCount);
    const int failed = static_cast<int>(summary.failedCount);
    if (summary.readyCount < 1)
        return tr("%n files couldn’t finish reading", nullptr, failed);
    if (summary.failedCount != 0)
        return tr("%1 ready, %2 unfinished").arg(ready).arg(failed);
    return tr("%n files are ready to discuss", nullptr, ready);
}

// One failed file is enough for the text that points to trying again.
QString BookNotificationCoordinator::batchBody(const CloudBatchSummary &summary)
{
    return bookBody(summary.failedCount <= 0);
}

QString BookNotificationCoordinator::bookTitle(bool isCompletion,
                                               const std::optional<QString> &title)
{
    if (isCompletion)
        return title ? tr("“%1” is ready").arg(*title) : tr("Reading complete");
    return title ? tr("Couldn’t finish reading “%1”").arg(*title) : tr("Couldn’t finish reading");
}

QString BookNotificationCoordinator::bookBody(bool isCompletion)
{
    return isCompletion ? tr("You can now discuss the whole book.")
                        : tr("Open Folivo to see why and try again.");
}

// The order of the candidates is their priority. Missing and blank ones, and those beginning with
// "user-", are passed over; with none left the caller words the title without a name.
std::optional<QString>
BookNotificationCoordinator::usableTitle(const QList<std::optional<QString>> &candidates)
{
    for (const std::optional<QString> &candidate : candidates) {
        if (!candidate)
            continue;
        const QString trimmed = candidate->trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QStringLiteral("user-")))
            continue;
        return oneLineTitle(trimmed);
    }
    return std::nullopt;
}

// One value that is not a number discards the whole map, not just that entry, so callers can
// convert what they get without checking.
QVariantMap BookNotificationCoordinator::record(const QString &key) const
{
    const QVariantMap stored = m_services.defaults->dictionary(key);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        const int type = it.value().typeId();
        if (type != QMetaType::Double && type != QMetaType::LongLong && type != QMetaType::Int)
            return {}; // unreadable: counts as empty, the next write replaces it
    }
    return stored;
}

std::optional<QDateTime> BookNotificationCoordinator::withdrawnAt(const QString &userId,
                                                                  const QString &bookId) const
{
    const QVariantMap withdrawn = record(PushNotificationPrefs::withdrawnKey(userId));
    const auto it = withdrawn.constFind(bookId);
    if (it == withdrawn.cend())
        return std::nullopt;
    return dateFromEpochSeconds(it->toDouble());
}

// Without a callback the application counts as being in the background, so notifications are not
// held back.
bool BookNotificationCoordinator::foreground() const
{
    return m_services.isForeground && m_services.isForeground();
}

void BookNotificationCoordinator::handleDigestResult(const CloudDigestResult &result)
{
    // A QCoro task starts at the call and runs on after its `Task` object is gone, so nothing has
    // to keep it.
    auto task = deliverDigestResult(result.bookId, result.jobId, result.jobCreatedAt,
                                    result.succeeded, result.filename);
    Q_UNUSED(task);
}

// The parameters are taken by value because the coroutine outlives the call: references to the
// caller's result could dangle after the first `co_await`.
QCoro::Task<void>
BookNotificationCoordinator::deliverDigestResult(QString bookId, QString eventId,
                                                 QDateTime startedAt, bool isCompletion,
                                                 std::optional<QString> fallbackTitle)
{
    const std::optional<QString> user = m_services.currentUserId();
    if (!user)
        co_return;
    const QString handledKey = PushNotificationPrefs::handledKey(*user);
    // Two guards against repeats: the stored record knows events already decided, even from an
    // earlier run, and `m_submitting` those still on their way.
    if (record(handledKey).contains(eventId) || m_submitting.contains(eventId))
        co_return;
    // Held from here to the end, so the same event told again meanwhile is
    // dropped; the book's files are read off the GUI thread.
    m_submitting.insert(eventId);
    QPointer<BookNotificationCoordinator> self(this);
    // The callbacks are copied out because the lambda runs on a pool thread, where the coordinator
    // may be destroyed at any moment; for that reason it does not capture `this`.
    const auto isDigestReady = m_services.isDigestReady;
    const auto storedTitle = m_services.storedTitle;
    auto readBook = [isDigestReady, storedTitle, bookId] {
        return std::pair<bool, std::optional<QString>>(
            isDigestReady ? isDigestReady(bookId) : false,
            storedTitle ? storedTitle(bookId) : std::nullopt);
    };
    QFuture<std::pair<bool, std::optional<QString>>> reading = QtConcurrent::run(readBook);
    const std::pair<bool, std::optional<QString>> book = co_await reading;
    // The object may have gone during the wait. From here on no member may be touched without this
    // test, and each later wait needs its own.
    if (!self)
        co_return;
    const bool isReady = book.first;
    // A completion whose result is not installed yet is not recorded: told
    // again once it is, it is decided then.
    if (isCompletion && !isReady) {
        // From here on each way out with the object still alive must release the event, or it
        // would be dropped as a repeat until the application ends.
        m_submitting.remove(eventId);
        co_return;
    }
    // The switches are read after the wait, so a change made while the files were being read
    // counts.
    Defaults &defaults = *m_services.defaults;
    const DefaultsKey<bool> &category
        = isCompletion ? PushNotificationPrefs::completed : PushNotificationPrefs::failed;
    DeliveryState state;
    state.isEnabled = defaults.get(PushNotificationPrefs::enabled);
    state.categoryEnabled = defaults.get(category);
    state.isForeground = foreground();
    state.isReady = isReady;
    state.isCompletion = isCompletion;
    state.isDeleted = m_services.isBookGone && m_services.isBookGone(bookId);
    state.startedAt = startedAt;
    // Looked up for the user taken at the start, not for whoever is signed in now.
    state.withdrawnAt = withdrawnAt(*user, bookId);
    const bool deliver = shouldDeliver(state);
    // Recorded whatever the decision: an event decided while the application
    // was in front, or a switch was off, is never notified later.
    QVariantMap handled = record(handledKey);
    handled.insert(eventId, epochSeconds(m_services.clock->now()));
    defaults.setValue(handledKey, handled);
    if (!deliver) {
        m_submitting.remove(eventId);
        co_return;
    }

    NotificationRequest request;
    request.identifier = bookIdentifier(*user, bookId);
    // The title stored with the book comes before the one that came with the result.
    request.title = bookTitle(isCompletion, usableTitle({ book.second, fallbackTitle }));
    request.body = bookBody(isCompletion);
    request.sound = defaults.get(PushNotificationPrefs::sound);
    request.category
        = isCompletion ? QStringLiteral("transfer.complete") : QStringLiteral("transfer.error");
    // These keys are read back from shown notifications: "bookId" when a book is withdrawn, "type"
    // when the switches change. Renaming one here means renaming it there.
    request.userInfo = {
        { QStringLiteral("bookId"), bookId },
        { QStringLiteral("eventId"), eventId },
        { QStringLiteral("accountID"), *user },
        { QStringLiteral("type"),
          isCompletion ? QStringLiteral("digest_ready") : QStringLiteral("digest_failed") },
    };
    const QString identifier = request.identifier;
    const SystemNotifications::AddResult added = co_await m_services.notifications->add(request);
    if (!self)
        co_return;
    if (added == SystemNotifications::AddResult::refused) {
        // Told again, the event is decided again.
        QVariantMap current = record(handledKey);
        // The record was read afresh after the wait, because other events may have been added
        // meanwhile; writing back the earlier `handled` would lose them.
        current.remove(eventId);
        defaults.setValue(handledKey, current);
    } else {
        // What changed while it was on its way (an answer that never came
        // may still show: it is treated as shown).
        const std::optional<QString> now = m_services.currentUserId();
        // Applies the rule of `shouldDeliver` again for what may have changed during the wait: a
        // withdrawal at or after the job's start, another or no user, or a switch turned off takes
        // the notification back.
        const std::optional<QDateTime> withdrawn = withdrawnAt(*user, bookId);
        if (!now || *now != *user || (withdrawn && *withdrawn >= startedAt)
            || !defaults.get(PushNotificationPrefs::enabled) || !defaults.get(category))
            m_services.notifications->remove({ identifier });
    }
    m_submitting.remove(eventId);
}

// The sound is a parameter so that a first posting follows the user's setting while a refresh
// stays silent.
NotificationRequest BookNotificationCoordinator::batchRequest(const CloudBatchSummary &summary,
                                                              bool sound) const
{
    NotificationRequest request;
    request.identifier = batchIdentifier(summary.accountID, summary.batchId);
    request.title = batchTitle(summary);
    request.body = batchBody(summary);
    request.sound = sound;
    request.category = summary.failedCount > 0 ? QStringLiteral("transfer.error")
                                               : QStringLiteral("transfer.complete");
    request.userInfo = {
        { QStringLiteral("type"), QStringLiteral("digest_batch_completed") },
        { QStringLiteral("batchId"), summary.batchId },
        { QStringLiteral("accountID"), summary.accountID },
        { QStringLiteral("readyCount"), summary.readyCount },
        { QStringLiteral("failedCount"), summary.failedCount },
    };
    return request;
}

// True means the summary was allowed and handed on, not that it was shown: the posting goes on
// after the return and its outcome is not reported.
bool BookNotificationCoordinator::deliverBatchSummary(const CloudBatchSummary &summary)
{
    const Defaults &defaults = *m_services.defaults;
    if (!defaults.get(PushNotificationPrefs::enabled) || foreground())
        return false;
    if (!batchAllowed(summary, defaults.get(PushNotificationPrefs::completed),
                      defaults.get(PushNotificationPrefs::failed)))
        return false;
    auto task
        = postBatch(batchRequest(summary, defaults.get(PushNotificationPrefs::sound)), summary);
    Q_UNUSED(task);
    return true;
}

// The answer of `add` is not used. What counts after the wait is whether the batch's account is
// still signed in and notifications are still on; otherwise the notification is removed again.
QCoro::Task<void> BookNotificationCoordinator::postBatch(NotificationRequest request,
                                                         CloudBatchSummary summary)
{
    QPointer<BookNotificationCoordinator> self(this);
    const QString identifier = request.identifier;
    const SystemNotifications::AddResult added = co_await m_services.notifications->add(request);
    Q_UNUSED(added);
    if (!self)
        co_return;
    const std::optional<QString> user = m_services.currentUserId();
    if (!user || *user != summary.accountID
        || !m_services.defaults->get(PushNotificationPrefs::enabled))
        m_services.notifications->remove({ identifier });
}

void BookNotificationCoordinator::refreshBatchSummary(const CloudBatchSummary &summary)
{
    const QString identifier = batchIdentifier(summary.accountID, summary.batchId);
    // Nothing ready and nothing failed leaves nothing to tell, so the notification goes.
    if (summary.readyCount + summary.failedCount == 0) {
        m_services.notifications->remove({ identifier });
        return;
    }
    // Only a notification still shown is brought up to date, silently; one
    // the user dismissed stays dismissed.
    const QList<DeliveredNotification> shown = m_services.notifications->delivered();
    const bool stillShown
        = std::any_of(shown.cbegin(), shown.cend(), [&identifier](const auto &notification) {
              return notification.identifier == identifier;
          });
    if (!stillShown)
        return;
    // Built with the same identifier as the shown notification, which ties the new counts to it.
    auto task = replaceBatch(batchRequest(summary, false));
    Q_UNUSED(task);
}

QCoro::Task<void> BookNotificationCoordinator::replaceBatch(NotificationRequest request)
{
    const SystemNotifications::AddResult added = co_await m_services.notifications->add(request);
    Q_UNUSED(added);
}

// Does nothing while signed out, as the record belongs to a user. The time is stored before
// anything is removed, so a delivery still waiting for its answer finds it afterwards and takes
// its own notification back.
void BookNotificationCoordinator::withdrawBookNotifications(const QString &bookId)
{
    const std::optional<QString> user = m_services.currentUserId();
    if (!user)
        return;
    const QString key = PushNotificationPrefs::withdrawnKey(*user);
    QVariantMap withdrawn = record(key);
    // A later withdrawal overwrites the earlier time, so the map holds one entry per book.
    withdrawn.insert(bookId, epochSeconds(m_services.clock->now()));
    m_services.defaults->setValue(key, withdrawn);
    if (m_services.excludeBook)
        m_services.excludeBook(bookId);
    QStringList identifiers { bookIdentifier(*user, bookId), QStringLiteral("ocr-done-") + bookId };
    // Besides the two identifiers that can be built from the id, whatever is shown with this
    // book's id in its data goes too.
    for (const DeliveredNotification &shown : m_services.notifications->delivered()) {
        const QVariant value = shown.userInfo.value(QStringLiteral("bookId"));
        if (value.typeId() == QMetaType::QString && value.toString() == bookId)
            identifiers.append(shown.identifier);
    }
    m_services.notifications->remove(identifiers);
}

// Sorts each shown notification into completion, failure or neither and removes those whose switch
// is off. One that is neither goes only when notifications are off as a whole.
void BookNotificationCoordinator::removeDisallowedNotifications()
{
    const Defaults &defaults = *m_services.defaults;
    const bool enabled = defaults.get(PushNotificationPrefs::enabled);
    const bool completed = defaults.get(PushNotificationPrefs::completed);
    const bool failed = defaults.get(PushNotificationPrefs::failed);
    QStringList disallowed;
    for (const DeliveredNotification &shown : m_services.notifications->delivered()) {
        enum class Kind { completion, failure, neither };
        const QVariantMap &info = shown.userInfo;
        Kind kind = Kind::neither;
        const QVariant type = info.value(QStringLiteral("type"));
        if (type.typeId() != QMetaType::QString) {
            // Without a readable type, a notification that names a book is treated as a
            // completion.
            if (info.contains(QStringLiteral("bookId")))
                kind = Kind::completion;
        } else {
            // A batch counts as a failure only when no file is ready: 3 ready and 2 failed follows
            // the completion switch, 0 ready and 2 failed the failure switch.
            const QString name = type.toString();
            if (name == QStringLiteral("digest_ready")
                || name == QStringLiteral("digest_completed"))
                kind = Kind::completion;
            else if (name == QStringLiteral("digest_failed"))
                kind = Kind::failure;
            else if (name == QStringLiteral("digest_batch_completed"))
                kind = info.value(QStringLiteral("readyCount")).toLongLong() > 0 ? Kind::completion
                                                                                 : Kind::failure;
        }
        if (!enabled || (kind == Kind::completion && !completed)
            || (kind == Kind::failure && !failed))
            disallowed.append(shown.identifier);
    }
    m_services.notifications->remove(disallowed);
}

} // namespace folivo
