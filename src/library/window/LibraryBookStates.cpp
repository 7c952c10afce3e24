/*
 * Answers questions about single books by combining the facts of the last load with the live state
 * of the controller's services. It keeps no state of its own, so each answer is worked out anew on
 * each call. The badge and the information panel judge a digest from the same facts but
 * separately: the badge gets raw flags, while the panel gets one phase that is already decided. A
 * service that is absent leaves its part of the answer at the default.
 */
#include "library/window/LibraryBookStates.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "library/store/Bookmarks.h"
#include "library/store/LocalBookStore.h"
#include "library/window/LibraryController.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

namespace folivo {

LibraryBookStates::LibraryBookStates(const LibraryController &controller)
    : m_controller(controller)
{
}

std::optional<BookDownloadState> LibraryBookStates::downloadState(const QString &bookId) const
{
    return m_controller.m_downloads->state(bookId);
}

BookDisplayModel LibraryBookStates::displayModel(const QString &bookId) const
{
    BookDisplayModel::Sources sources;
    sources.cloudImport = m_controller.m_services.cloudImport;
    // Conflicts are asked of the controller's conflict part, so a cell's badge and the question
    // before opening a book follow the same rule.
    sources.hasConflict
        = [this](const QString &id) { return m_controller.m_conflicts.bookHasConflict(id); };
    sources.syncProblem = m_controller.m_services.syncProblem;
    return BookDisplayModel::make(bookId, downloadState(bookId), sources);
}

bool LibraryBookStates::isLocallyReadable(const QString &bookId) const
{
    // A book the last load did not cover yields default facts and so counts as not readable.
    return m_controller.facts().value(bookId).locallyReadable;
}

TongduGridBadge::Facts LibraryBookStates::digestFacts(const QString &bookId) const
{
    TongduGridBadge::Facts f;
    const LibraryBookFacts bookFacts = m_controller.facts().value(bookId);
    f.readable = bookFacts.locallyReadable;
    f.vectorsReady = bookFacts.vectorReady;
    if (m_controller.m_services.cloudDigestReady)
        f.accountReady = m_controller.m_services.cloudDigestReady(bookId);
    // Either source is enough for a book to count as in flight: the coordinator's own answer or an
    // entry in its progress list.
    if (const CloudImportCoordinator *cloud = m_controller.m_services.cloudImport) {
        f.inFlight = cloud->isProcessing(bookId);
        for (const CloudImportProgress &progress : cloud->inFlight())
            f.inFlight = f.inFlight || progress.bookId == bookId;
        // The coordinator's current failure may concern another book, so its id is compared, and
        // the failure stored for this book is asked as well. The flag is set independently of
        // inFlight.
        const std::optional<CloudImportFailure> &current = cloud->failure();
        f.failed = (current && current->bookId == bookId) || cloud->storedFailure(bookId);
    }
    // Neither the recognised-pages store nor the automatic-processing
    // check feeds the library yet; they only tell "pending" from "hidden",
    // which the row style draws alike.
    return f;
}

BookInfoGroup::Facts LibraryBookStates::infoFacts(const QString &bookId) const
{
    BookInfoGroup::Facts out;
    out.now = m_controller.clock().now();
    out.bookmarkCount = Bookmarks::load(bookId).size();
    using Phase = DigestStatusLabel::Phase;
    const BookDisplayModel display = displayModel(bookId);
    const LibraryBookFacts bookFacts = m_controller.facts().value(bookId);
    const bool consented = m_controller.m_services.defaults->boolean(
        QStringLiteral("aiDataSharingConsented"), false);
    // The first match wins, so a ready index outranks a running job, and a running job outranks an
    // earlier failure. Pending needs a user book that is readable here and consent given;
    // otherwise the phase stays none.
    Phase phase = Phase::none;
    if (bookFacts.vectorReady)
        phase = Phase::ready;
    else if (display.isCloudInFlight)
        phase = Phase::digesting;
    else if (display.hasCloudFailure)
        phase = Phase::failed;
    else if (LocalBookStore::isUserBookId(bookId) && bookFacts.locallyReadable && consented)
        phase = Phase::pending; // still to be digested
    // The account's record of the book decides for a book not on this
    // device, and lifts what this device does not know.
    const std::optional<bool> record = m_controller.m_services.cloudDigestReady
        ? m_controller.m_services.cloudDigestReady(bookId)
        : std::nullopt;
    // An empty record means the account says nothing and the local phase stands. For a book not
    // readable here, true gives ready and false gives pending, even over a failure. For a readable
    // one, true lifts none or pending to ready but leaves digesting and failed alone, and false
    // only turns none into pending.
    if (record) {
        if (!bookFacts.locallyReadable)
            phase = *record ? Phase::ready : Phase::pending;
        else if (*record && (phase == Phase::none || phase == Phase::pending))
            phase = Phase::ready;
        else if (!*record && phase == Phase::none)
            phase = Phase::pending;
    }
    out.digest = phase;
    // Tested after the record has been applied, since that can replace digesting; progress text
    // would not fit the phase then shown.
    if (phase == Phase::digesting)
        out.digestProgressText = display.cloudProgressText;
    return out;
}

} // namespace folivo
