/*
 * Holds the library's error and toast and picks the one notice to show. notice() works it out
 * afresh on each call, and noticeChanged on the controller tells listeners to ask again when the
 * error or toast changes. Deletion errors take another path: their text lives in the trash store
 * and is raised as a dialog. The coroutines check the controller's shared alive flag after
 * waiting, before they touch a member.
 */
#include "library/window/LibraryNotices.h"

#include "design/LivoDialogCenter.h"
#include "library/trash/BookTrashStore.h"
#include "library/window/LibraryController.h"
#include "platform/Clock.h"
#include "sync/journal/EarlierAccountBooksOffer.h"

#include <QPointer>

#include <chrono>

namespace folivo {

LibraryNotices::LibraryNotices(LibraryController &controller)
    : m_controller(controller)
{
}

std::optional<LibraryNotice> LibraryNotices::notice() const
{
    // The order is the priority: an error hides a toast, and a toast hides the offer. What is
    // hidden is kept and appears once the notice above it goes.
    if (m_error)
        return LibraryNotice { *m_error, LibraryNotice::Kind::error, false, QString() };
    if (m_toast) {
        // The toast is recognised by its translated text, so the link to Recently Deleted depends
        // on the caller using exactly this wording and translation.
        const bool offersView = *m_toast == tr("Moved to Recently Deleted");
        return LibraryNotice { *m_toast, LibraryNotice::Kind::toast, offersView, QString() };
    }
    const EarlierAccountBooksOffer *offer = m_controller.m_services.earlierAccountBooks;
    if (offer && offer->isOffered())
        return LibraryNotice { offer->text(), LibraryNotice::Kind::offer, false,
                               EarlierAccountBooksOffer::actionText() };
    return std::nullopt;
}

void LibraryNotices::closeNotice()
{
    const std::optional<LibraryNotice> shown = notice();
    // Closing an offer declines it. For a toast closeError() finds no error and does nothing, so
    // the toast stays until its timer ends.
    if (shown && shown->kind == LibraryNotice::Kind::offer)
        m_controller.m_services.earlierAccountBooks->decline();
    else
        closeError();
}

void LibraryNotices::takeNoticeAction()
{
    const std::optional<LibraryNotice> shown = notice();
    if (!shown)
        return;
    if (shown->kind == LibraryNotice::Kind::offer)
        (void)takeEarlierAccountBooks();
    else if (shown->offersRecentlyDeleted)
        m_controller.links().showRecentlyDeleted();
}

QCoro::Task<void> LibraryNotices::takeEarlierAccountBooks()
{
    // The flag is copied into the coroutine before the wait, so it can still be read if the
    // controller, and this object with it, is gone on resuming. The service is not checked for
    // null: an offer notice exists only when there is one.
    const std::shared_ptr<bool> alive = m_controller.m_alive;
    const Expected<bool> taken = co_await m_controller.m_services.earlierAccountBooks->accept();
    if (!*alive || taken)
        co_return;
    showError(tr("The books of the earlier account could not all be added to your library. "
                 "They are still on this computer."));
}

void LibraryNotices::showToast(const QString &text)
{
    // The timer starts now even if an error covers the toast, so a toast can run out without
    // having been seen.
    m_toast = text;
    Q_EMIT m_controller.noticeChanged();
    (void)hideToastLater(text);
}

// The text is taken by value because the coroutine goes on after the caller's string may be gone.
QCoro::Task<void> LibraryNotices::hideToastLater(QString text)
{
    const std::shared_ptr<bool> alive = m_controller.m_alive;
    co_await m_controller.clock().sleepFor(std::chrono::milliseconds(toastMs));
    // A newer toast has its own timer.
    if (!*alive || m_toast != text)
        co_return;
    m_toast.reset();
    Q_EMIT m_controller.noticeChanged();
}

void LibraryNotices::showError(const QString &text)
{
    m_error = text;
    Q_EMIT m_controller.noticeChanged();
}

void LibraryNotices::closeError()
{
    // Without an error there is nothing to announce, so callers can close freely without causing a
    // refresh.
    if (!m_error)
        return;
    m_error.reset();
    Q_EMIT m_controller.noticeChanged();
}

void LibraryNotices::showCollectionChange(int added, int removed)
{
    // Negative counts are treated as 0: 3 and -1 give "Added 3". When both are 0 no toast appears
    // and a current one stays.
    added = qMax(added, 0);
    removed = qMax(removed, 0);
    if (added > 0 && removed > 0)
        showToast(tr("Added %1, removed %2").arg(added).arg(removed));
    else if (added > 0)
        showToast(tr("Added %1").arg(added));
    else if (removed > 0)
        showToast(tr("Removed %1").arg(removed));
}

QString LibraryNotices::deletionError() const
{
    BookTrashStore *trash = m_controller.m_services.trash;
    return trash ? trash->deletionError() : QString();
}

void LibraryNotices::dismissDeletionError()
{
    // Clears the text in the store, which presentDeletionError() reads as no error left to show.
    if (BookTrashStore *trash = m_controller.m_services.trash)
        trash->setDeletionError(QString());
}

void LibraryNotices::presentDeletionError()
{
    LivoDialogCenter *dialogs = m_controller.m_services.dialogs;
    const QString text = deletionError();
    if (!dialogs || text.isEmpty())
        return;
    // Every library window hears the store: the alert is raised once.
    const QString title = tr("Delete Book");
    const auto same
        = [&](const LivoDialogSpec &spec) { return spec.title == title && spec.message == text; };
    // Both the open dialog and the waiting ones are compared, by title and message, so a deletion
    // error with a different text is still queued.
    if ((dialogs->current() && same(*dialogs->current()))
        || std::any_of(dialogs->queue().cbegin(), dialogs->queue().cend(), same))
        return;
    LivoDialogSpec spec;
    spec.title = title;
    spec.message = text;
    QPointer<LibraryController> self(&m_controller);
    spec.cancelTitle = tr("OK");
    // The dialog can outlast the controller, so the callback reaches the notices through a
    // QPointer instead of capturing this.
    spec.onCancel = [self] {
        if (self)
            self->notices().dismissDeletionError();
    };
    dialogs->present(spec);
}

} // namespace folivo
