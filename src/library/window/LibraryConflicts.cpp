/*
 * Stops a book with an unresolved sync conflict from opening until the reader has picked a
 * version. askBeforeOpening stores the details and raises the alert; a choice clears them, settles
 * the conflict, recomputes the library and opens the book. Cancelling only clears the details, so
 * the next attempt to open asks again. The stored details mark the question as open, and the steps
 * after it check them first. Callbacks in the services take precedence over the sync engine's
 * resolver.
 */
#include "library/window/LibraryConflicts.h"

#include "design/LivoDialogCenter.h"
#include "library/window/LibraryController.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncCoordinator.h"

namespace folivo {

LibraryConflicts::LibraryConflicts(LibraryController &controller)
    : m_controller(controller)
{
}

bool LibraryConflicts::bookHasConflict(const QString &bookId) const
{
    const LibraryController::Services &services = m_controller.m_services;
    // A callback that is set decides alone, even when it answers false. With neither callback nor
    // sync engine no book has a conflict.
    if (services.hasConflict)
        return services.hasConflict(bookId);
    return services.sync && services.sync->resolver().hasConflict(bookId);
}

bool LibraryConflicts::askBeforeOpening(const QString &bookId)
{
    if (!bookHasConflict(bookId))
        return false;
    const LibraryController::Services &services = m_controller.m_services;
    std::optional<BookConflictDetails> details;
    if (services.conflictDetails)
        details = services.conflictDetails(bookId);
    else if (services.sync)
        details = services.sync->resolver().conflictDescriptions(bookId);
    // A conflict without a description must still be asked about, so the details fall back to the
    // book's id with empty texts.
    if (!details)
        details = BookConflictDetails { bookId, QString(), QString() };
    // Stored before the alert is presented, because presentConflictAlert builds its message from
    // this member and returns early when it is empty.
    m_conflictDetails = details;
    presentConflictAlert();
    return true;
}

std::optional<QString> LibraryConflicts::conflictBookId() const
{
    if (!m_conflictDetails)
        return std::nullopt;
    return m_conflictDetails->bookID;
}

QString LibraryConflicts::conflictMessage(const BookConflictDetails &details)
{
    return details.differencesDescription + QStringLiteral("\n\n")
        + tr("Choose which version to keep. The other will be overwritten.");
}

void LibraryConflicts::presentConflictAlert()
{
    LivoDialogCenter *dialogs = m_controller.m_services.dialogs;
    if (!dialogs || !m_conflictDetails)
        return;
    LivoDialogSpec spec;
    spec.title = tr("This book has changes on another device");
    spec.message = conflictMessage(*m_conflictDetails);
    spec.actions = {
        LivoDialogSpec::Action::make(
            tr("Keep This Device's Version"), LivoDialogSpec::Action::Role::normal,
            [this](const LivoDialogSpec::Outcome &) { chooseConflictVersion(true); }),
        LivoDialogSpec::Action::make(
            tr("Keep Cloud Version"), LivoDialogSpec::Action::Role::normal,
            [this](const LivoDialogSpec::Outcome &) { chooseConflictVersion(false); }),
    };
    spec.cancelTitle = tr("Cancel");
    // Cancel, or the centre closing the alert: the conflict stays pending.
    const std::shared_ptr<bool> alive = m_controller.m_alive;
    spec.onCancel = [this, alive] {
        if (*alive)
            dismissConflict();
    };
    dialogs->present(spec);
}

void LibraryConflicts::dismissConflict()
{
    // Makes a second call harmless, for example a cancel that arrives after a choice has already
    // cleared the details.
    if (!m_conflictDetails)
        return;
    m_conflictDetails.reset();
}

void LibraryConflicts::chooseConflictVersion(bool keepLocal)
{
    // Without an open question there is nothing to settle, so a repeated choice has no effect.
    if (!m_conflictDetails)
        return;
    // Copied before dismissConflict, which destroys the details that hold the id.
    const QString bookId = m_conflictDetails->bookID;
    // The alert closes before the sync engine settles the conflict.
    dismissConflict();
    // The same precedence as in bookHasConflict, so the conflict is settled where it was reported.
    const LibraryController::Services &services = m_controller.m_services;
    if (services.resolveConflict)
        services.resolveConflict(bookId, keepLocal);
    else if (services.sync)
        services.sync->resolver().resolveBookConflict(bookId, keepLocal);
    m_controller.recompute(); // the badge goes with the conflict
    proceedFromConflict(bookId);
}

void LibraryConflicts::proceedFromConflict(const QString &bookId)
{
    // Already done when the call comes from chooseConflictVersion, but a direct call may still
    // have the details set.
    dismissConflict();
    // The list may have changed while the alert was open; a book no longer in it is not opened.
    // The loop is left right after openBook, so it does not go on over a list that opening might
    // have changed.
    for (const LibraryBook &book : std::as_const(m_controller.m_books)) {
        if (book.id == bookId) {
            m_controller.openBook(bookId, false);
            return;
        }
    }
}

} // namespace folivo
