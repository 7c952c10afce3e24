/*
 * Keeps the state of the links list: the link awaiting an answer, the deletions that run, the
 * copied mark and the toast. The links themselves stay in the share manager and are read through
 * it. Changes to what the list shows end in changed(), on which listeners read the getters again.
 * A deletion passes through three steps: a request sets the pending state and raises a dialog, the
 * answer clears that state, and a confirmed one starts a coroutine that waits for the manager and
 * then clears the running mark.
 */
#include "share/SharedLinksModel.h"

#include "design/LivoDialogCenter.h"
#include "share/ShareContent.h"
#include "share/ShareDelay.h"
#include "share/ShareManager.h"

#include <algorithm>

namespace folivo {

SharedLinksModel::SharedLinksModel(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // linksChanged() goes first, so a listener has made its rows anew before the general refresh
    // reads them.
    connect(&m_services.shares, &ShareManager::sharesChanged, this, [this] {
        Q_EMIT linksChanged();
        Q_EMIT changed();
    });
    connect(&m_services.shares, &ShareManager::loadingChanged, this, &SharedLinksModel::changed);
}

SharedLinksModel::~SharedLinksModel()
{
    // Calls off the delayed resets of the mark and the toast, which were given this token.
    m_lifetime.cancel();
    // A confirmation still up answers nobody once the list is gone.
    const std::optional<LivoDialogSpec> &current = m_services.dialogs.current();
    // The dialog centre is shared, so the id is compared: a dialog that someone else raised stays
    // up.
    if (m_dialog && current && current->id == *m_dialog)
        m_services.dialogs.dismiss();
}

QCoro::Task<void> SharedLinksModel::appear() { return m_services.shares.loadMyShares(); }

SharedLinksModel::Content SharedLinksModel::content() const
{
    // Links win over loading: a reload keeps the old rows on show, and the loading state appears
    // only while there are none.
    if (!links().isEmpty())
        return Content::list;
    return isLoading() ? Content::loading : Content::empty;
}

const QList<ShareItem> &SharedLinksModel::links() const { return m_services.shares.myShares(); }

bool SharedLinksModel::isLoading() const { return m_services.shares.isLoading(); }

QString SharedLinksModel::detailLine(const ShareItem &link) const
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside a book title stays as
    // it is.
    return tr("《%1》· %2").arg(link.bookTitle, formattedDate(link.createdAt, chinese()));
}

QString SharedLinksModel::formattedDate(const QString &timestamp, bool isChineseUI)
{
    return ShareContent::formattedDate(timestamp, isChineseUI);
}

bool SharedLinksModel::canOpen(const ShareItem &link) const
{
    return m_services.shares.isServiceLink(link.url);
}

void SharedLinksModel::openLink(const ShareItem &link)
{
    // Checked again here, not only when the listing was read.
    if (canOpen(link) && m_services.openURL)
        m_services.openURL(QUrl(link.url, QUrl::StrictMode));
}

void SharedLinksModel::copyLink(const ShareItem &link)
{
    if (m_services.copyText)
        m_services.copyText(link.url);
    m_copiedId = link.id;
    Q_EMIT changed();
    showToast(tr("Copied"));
    const QString id = link.id;
    // A later copy of another link keeps its own mark.
    ShareDelay::after(m_services.clock, copiedDuration, this, m_lifetime, [this, id] {
        // Copy A at 0 s and B at 1 s: A's timer fires at 2 s, finds B marked and leaves it; B's
        // own clears it at 3 s.
        if (m_copiedId != id)
            return;
        m_copiedId.reset();
        Q_EMIT changed();
    });
}

void SharedLinksModel::showToast(const QString &text)
{
    m_toastMessage = text;
    Q_EMIT changed();
    ShareDelay::after(m_services.clock, toastDuration, this, m_lifetime, [this] {
        m_toastMessage.reset();
        Q_EMIT changed();
    });
}

void SharedLinksModel::share(const ShareItem &link)
{
    m_itemToShare = link;
    Q_EMIT changed();
    Q_EMIT shareRequested(link);
}

void SharedLinksModel::sheetClosed()
{
    m_itemToShare.reset();
    Q_EMIT changed();
}

void SharedLinksModel::present(const QString &title, const QString &message, const QString &action,
                               std::function<void()> confirmed, std::function<void()> cancelled)
{
    LivoDialogSpec spec;
    spec.title = title;
    spec.message = message;
    spec.cancelTitle = tr("Cancel");
    // The centre keeps these callbacks and may call them after the list is gone, hence the guarded
    // pointer in both.
    QPointer<SharedLinksModel> self(this);
    spec.actions.append(
        LivoDialogSpec::Action::make(action, LivoDialogSpec::Action::Role::destructive,
                                     [self, confirmed](const LivoDialogSpec::Outcome &) {
                                         if (self) {
                                             self->m_dialog.reset();
                                             confirmed();
                                         }
                                     }));
    spec.onCancel = [self, cancelled] {
        if (self) {
            self->m_dialog.reset();
            cancelled();
        }
    };
    // Recorded before presenting, so an answer that comes while present() still runs clears the id
    // for good.
    m_dialog = spec.id;
    m_services.dialogs.present(spec);
}

void SharedLinksModel::requestDelete(const ShareItem &link)
{
    // One confirmation at a time, whether for one link or all, and none for a link whose deletion
    // already runs.
    if (m_pendingDeletion || m_showDeleteAllConfirm || isDeleting(link.id))
        return;
    m_pendingDeletion = link;
    Q_EMIT changed();
    present(
        tr("Delete shared link?"), tr("This shared link will become inaccessible."),
        tr("Delete link"), [this] { confirmDelete(); }, [this] { cancelDelete(); });
}

void SharedLinksModel::cancelDelete()
{
    m_pendingDeletion.reset();
    Q_EMIT changed();
}

void SharedLinksModel::confirmDelete()
{
    // Takes the link and clears the pending state in one step, so the early return below leaves
    // nothing pending either.
    const std::optional<ShareItem> link = std::exchange(m_pendingDeletion, std::nullopt);
    // The list may have changed under the confirmation (another account
    // signed in meanwhile): only a link still listed is deleted.
    const bool listed = link
        && std::any_of(links().begin(), links().end(),
                       [&link](const ShareItem &item) { return item.id == link->id; });
    if (!listed || isDeleting(link->id)) {
        Q_EMIT changed();
        return;
    }
    // Marked before the coroutine starts: a QCoro task runs at once and could otherwise finish and
    // unmark the id first.
    m_deleting.insert(link->id);
    Q_EMIT changed();
    runDelete(this, &m_services.shares, link->id);
}

// Static, with a guarded `self`, because the model may be destroyed during the wait. The manager
// is a plain pointer and has to outlive the task.
QCoro::Task<void> SharedLinksModel::runDelete(QPointer<SharedLinksModel> self, ShareManager *shares,
                                              QString id)
{
    // Runs to its end if the list closes meanwhile: the manager records the result.
    const APIStatus deleted = co_await shares->deleteShare(id, std::nullopt);
    Q_UNUSED(deleted); // a failure keeps the row, with no message
    if (!self)
        co_return;
    // Unmarked after a failure too, so the deletion can be asked for again.
    self->m_deleting.remove(id);
    Q_EMIT self->changed();
}

bool SharedLinksModel::isDeleting(const QString &id) const
{
    // Deleting all counts as deleting each link, so single deletions are blocked meanwhile.
    return m_isDeletingAll || m_deleting.contains(id);
}

void SharedLinksModel::requestDeleteAll()
{
    if (m_isDeletingAll || m_showDeleteAllConfirm || m_pendingDeletion)
        return;
    m_showDeleteAllConfirm = true;
    Q_EMIT changed();
    present(
        tr("Delete all shared links?"), tr("All shared links will become inaccessible."),
        tr("Delete all shared links"), [this] { confirmDeleteAll(); },
        [this] { cancelDeleteAll(); });
}

void SharedLinksModel::cancelDeleteAll()
{
    m_showDeleteAllConfirm = false;
    Q_EMIT changed();
}

void SharedLinksModel::confirmDeleteAll()
{
    m_showDeleteAllConfirm = false;
    if (m_isDeletingAll) {
        Q_EMIT changed();
        return;
    }
    m_isDeletingAll = true;
    Q_EMIT changed();
    runDeleteAll(this, &m_services.shares);
}

QCoro::Task<void> SharedLinksModel::runDeleteAll(QPointer<SharedLinksModel> self,
                                                 ShareManager *shares)
{
    const APIStatus deleted = co_await shares->deleteAllShares();
    Q_UNUSED(deleted); // a failure keeps the list, with no message
    if (!self)
        co_return;
    self->m_isDeletingAll = false;
    Q_EMIT self->changed();
}

} // namespace folivo
