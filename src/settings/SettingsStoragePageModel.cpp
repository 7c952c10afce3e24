/*
 * Turns the sync engine's state and the session into the notes, switch state, over-quota list and
 * error text of a settings page, and passes the user's choices back to the engine. Engine and
 * session signals update a little cached state and lead to changed(), after which a view rereads
 * the getters. Slow work runs in coroutines that check after co_await whether the object still
 * exists; status passes and listings also compare a counter, so a superseded result is dropped.
 * setSyncOn() and saveKeepList() share m_busy and exclude each other. The constructor starts no
 * status pass, so the switch stays disabled until one has finished.
 */
#include "settings/SettingsStoragePageModel.h"
#include "sync/engine/AccountSyncRun.h"
#include "sync/engine/AccountSyncServiceStatus.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "account/SessionStore.h"
#include "platform/AccountSyncStorage.h"
#include "sync/engine/AccountSyncCoordinator.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace folivo {

namespace {

// The engine's own texts, looked up in its string tables so that a
// translated engine's routine statuses are recognised too.
QString engineText(const char *text)
{
    // The context and text must match the engine's source strings exactly. Without a translation,
    // translate() returns the text itself, so the comparison still works in the source language.
    return QCoreApplication::translate("folivo::AccountSyncCoordinator", text);
}

} // namespace

SettingsStoragePageModel::SettingsStoragePageModel(AccountSyncCoordinator &sync,
                                                   SessionStore &session, QObject *parent)
    : QObject(parent)
    , m_sync(sync)
    , m_session(session)
{
    connect(&sync, &AccountSyncCoordinator::statusTextChanged, this, [this] {
        settleIfIdle();
        Q_EMIT changed();
    });
    // When a run starts, the last settled text stays in place; only its end takes over the
    // engine's new text.
    connect(&sync, &AccountSyncCoordinator::isSyncingChanged, this, [this](bool syncing) {
        if (!syncing)
            m_settledStatus = m_sync.statusText();
        Q_EMIT changed();
    });
    connect(&sync, &AccountSyncCoordinator::retentionPlanChanged, this,
            &SettingsStoragePageModel::followPlan);
    connect(&sync, &AccountSyncCoordinator::quotaChanged, this, &SettingsStoragePageModel::changed);
    connect(&sync, &AccountSyncCoordinator::oversizedRecordCountChanged, this,
            &SettingsStoragePageModel::changed);
    connect(&sync, &AccountSyncCoordinator::enabledChanged, this,
            &SettingsStoragePageModel::changed);
    // The list matters only during a grace period, so other entity changes cost no library read.
    // No changed() is needed here because reloadListedBooks() emits it when the list differs.
    connect(&sync, &AccountSyncCoordinator::entitiesChanged, this, [this] {
        if (showsOverQuota())
            (void)reloadListedBooks();
    });
    connect(&session, &SessionStore::isSignedInChanged, this, &SettingsStoragePageModel::changed);
    connect(&session, &SessionStore::userIdChanged, this,
            &SettingsStoragePageModel::startStatusPass);

    // Taken before any signal arrives, so that a first retentionPlanChanged with the same revision
    // does not reset the user's marks.
    if (const std::optional<AccountSyncRetentionPlan> &plan = sync.status().retentionPlan())
        m_planRevision = plan->revision;
    settleIfIdle();
    resetMarksToPlan();
    if (showsOverQuota())
        (void)reloadListedBooks();
}

SettingsStoragePageModel::~SettingsStoragePageModel() = default;

bool SettingsStoragePageModel::isSignedIn() const { return m_session.isSignedIn(); }

std::optional<QString> SettingsStoragePageModel::storageNote() const
{
    if (!isSignedIn())
        return tr("Sign in to use cloud storage.");
    // The order decides which note wins: a known quota hides the checking note even while a pass
    // is still running.
    if (m_sync.quotaBytes() > 0)
        return std::nullopt;
    if (m_checkingStatus)
        return tr("Checking cloud storage…");
    return tr("Cloud storage is currently unavailable.");
}

bool SettingsStoragePageModel::isSyncSwitchOn() const
{
    return m_sync.syncStorage().isSyncAllowedForCurrentUser();
}

bool SettingsStoragePageModel::isSyncSwitchEnabled() const
{
    return !m_busy && !m_checkingStatus && isSignedIn();
}

bool SettingsStoragePageModel::isRoutineStatus(const QString &status)
{
    return status == engineText("Cloud sync complete") || status == engineText("Syncing…")
        || status == engineText("Waiting to sync");
}

std::optional<QString> SettingsStoragePageModel::statusNote() const
{
    if (!isSignedIn() || m_settledStatus.isEmpty() || isRoutineStatus(m_settledStatus))
        return std::nullopt;
    return m_settledStatus;
}

std::optional<QString> SettingsStoragePageModel::oversizedNote() const
{
    if (m_sync.oversizedRecordCount() <= 0)
        return std::nullopt;
    return tr("A few discussions are too large and stay on this device only.");
}

bool SettingsStoragePageModel::showsOverQuota() const
{
    const std::optional<AccountSyncRetentionPlan> &plan = m_sync.status().retentionPlan();
    return plan && plan->graceUntil.has_value();
}

QString SettingsStoragePageModel::overQuotaCaption() const
{
    const std::optional<AccountSyncRetentionPlan> &plan = m_sync.status().retentionPlan();
    const QString date = plan && plan->graceUntil ? *plan->graceUntil : QString();
    //: %1 is the end of the grace period exactly as the service sends it.
    return tr("Over-quota files are kept until %1. After that, the cloud files listed here are "
              "cleared. Downloaded copies stay.")
        .arg(date);
}

void SettingsStoragePageModel::setKept(const QString &bookId, bool kept)
{
    // Returning early on an unchanged mark avoids a needless changed(). A mark is only local until
    // saveKeepList() sends it.
    if (kept == m_keepBookIds.contains(bookId))
        return;
    if (kept)
        m_keepBookIds.insert(bookId);
    else
        m_keepBookIds.remove(bookId);
    Q_EMIT changed();
}

QString SettingsStoragePageModel::turnOnFailedText()
{
    return tr("Couldn't turn on cloud sync. Try again later.");
}

QString SettingsStoragePageModel::pauseFailedText()
{
    return tr("Couldn't pause cloud sync. Try again later.");
}

QString SettingsStoragePageModel::saveFailedText()
{
    return tr("Couldn't save the keep list. Check your space or try again later.");
}

void SettingsStoragePageModel::settleIfIdle()
{
    if (!m_sync.isSyncing())
        m_settledStatus = m_sync.statusText();
}

void SettingsStoragePageModel::resetMarksToPlan()
{
    const std::optional<AccountSyncRetentionPlan> &plan = m_sync.status().retentionPlan();
    m_keepBookIds = plan ? QSet<QString>(plan->keepBookIds.cbegin(), plan->keepBookIds.cend())
                         : QSet<QString>();
}

void SettingsStoragePageModel::followPlan()
{
    const std::optional<AccountSyncRetentionPlan> &plan = m_sync.status().retentionPlan();
    const std::optional<qint64> revision
        = plan ? std::optional<qint64>(plan->revision) : std::nullopt;
    // Marks are reset only when the revision differs, including a plan appearing or going. If
    // revision 7 is announced again, the user's edits stay; on 8 they are replaced by the plan's
    // keep list.
    if (revision != m_planRevision) {
        m_planRevision = revision;
        resetMarksToPlan();
    }
    if (showsOverQuota())
        (void)reloadListedBooks();
    else
        m_listed.clear();
    Q_EMIT changed();
}

// The number is raised before the coroutine starts, so a pass still waiting finds a mismatch when
// it resumes.
void SettingsStoragePageModel::startStatusPass() { (void)runStatusPass(++m_pass); }

QCoro::Task<void> SettingsStoragePageModel::runStatusPass(quint64 pass)
{
    // Cleared at once so that the previous user's status is not shown while the new one is being
    // fetched.
    m_settledStatus.clear();
    m_checkingStatus = true;
    Q_EMIT changed();
    QPointer<SettingsStoragePageModel> self(this);
    co_await m_sync.status().refreshStatus();
    // A page that went, or a newer pass, takes nothing from this one.
    if (!self || pass != m_pass)
        co_return;
    // Reached only by the newest pass. A superseded one leaves m_checkingStatus true, because the
    // newer pass is still running and will clear it.
    settleIfIdle();
    m_checkingStatus = false;
    // Unlike followPlan(), this replaces the marks even when the revision is unchanged.
    resetMarksToPlan();
    if (showsOverQuota())
        (void)reloadListedBooks();
    Q_EMIT changed();
}

QCoro::Task<void> SettingsStoragePageModel::reloadListedBooks()
{
    // Each call takes a new number. If listing 4 is still waiting when listing 5 starts, 4 finds
    // m_listing at 5 and drops its books, whichever answer comes first.
    const quint64 listing = ++m_listing;
    QPointer<SettingsStoragePageModel> self(this);
    const QList<LibraryBook> books = co_await m_sync.run().libraryBookSyncStates();
    if (!self || listing != m_listing)
        co_return;
    QList<ListedBook> listed;
    // The plan is read after the wait, not before, so a grace period that ended meanwhile gives an
    // empty list. A book counts if the plan names it to keep or to purge; ids the library lacks
    // are left out.
    if (const std::optional<AccountSyncRetentionPlan> &plan = m_sync.status().retentionPlan();
        plan && plan->graceUntil) {
        const QSet<QString> named
            = QSet<QString>(plan->keepBookIds.cbegin(), plan->keepBookIds.cend())
            + QSet<QString>(plan->purgeBookIds.cbegin(), plan->purgeBookIds.cend());
        for (const LibraryBook &book : books) {
            if (named.contains(book.id))
                listed.append(ListedBook { book.id, book.title });
        }
    }
    // An equal list emits nothing, which spares views a refresh on each entity change.
    if (listed == m_listed)
        co_return;
    m_listed = std::move(listed);
    Q_EMIT changed();
}

QCoro::Task<void> SettingsStoragePageModel::setSyncOn(bool on)
{
    if (m_busy)
        co_return;
    m_busy = true;
    m_errorMessage.reset();
    Q_EMIT changed();
    // The guard is checked before any member is touched again, since the page can be destroyed
    // while the engine works.
    QPointer<SettingsStoragePageModel> self(this);
    AccountSyncCoordinator *sync = &m_sync;
    Expected<void> done;
    if (on)
        done = co_await sync->turnOn().turnOnSync();
    else
        done = co_await sync->status().pauseSync();
    if (!self)
        co_return;
    if (!done)
        m_errorMessage = on ? turnOnFailedText() : pauseFailedText();
    m_busy = false;
    Q_EMIT changed();
}

QCoro::Task<void> SettingsStoragePageModel::saveKeepList()
{
    if (m_busy)
        co_return;
    m_busy = true;
    m_errorMessage.reset();
    Q_EMIT changed();
    QStringList ids(m_keepBookIds.cbegin(), m_keepBookIds.cend());
    // QSet has no defined order, so sorting makes equal marks give an equal request. The ids are a
    // snapshot: marks changed during the save are not part of it.
    std::sort(ids.begin(), ids.end());
    QPointer<SettingsStoragePageModel> self(this);
    const Expected<void> saved = co_await m_sync.status().saveRetentionKeepList(ids);
    if (!self)
        co_return;
    // A failure sets only the message; the marks stay, so the user can save again.
    if (!saved)
        m_errorMessage = saveFailedText();
    m_busy = false;
    Q_EMIT changed();
}

} // namespace folivo
