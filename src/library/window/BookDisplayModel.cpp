/*
 * Condenses what is known about a book's processing, download and sync into one value, then picks
 * the single status line its cell shows. make() asks each source once and stores plain answers, so
 * statusLine() needs no source and works on the stored fields alone.
 */
#include "library/window/BookDisplayModel.h"
#include "sync/engine/AccountSyncServiceStatus.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "library/window/BookListItem.h"
#include "sync/engine/AccountSyncCoordinator.h"

#include <QCoreApplication>

namespace folivo {

namespace {

std::optional<CloudImportProgress> progressOf(const CloudImportCoordinator &cloud,
                                              const QString &bookId)
{
    for (const CloudImportProgress &progress : cloud.inFlight()) {
        if (progress.bookId == bookId)
            return progress;
    }
    return std::nullopt;
}

// The failure recorded for the book, none while it is processed again.
bool hasFailure(const CloudImportCoordinator &cloud, const QString &bookId)
{
    // A retry hides the old failure while it runs.
    if (cloud.isProcessing(bookId))
        return false;
    const std::optional<CloudImportFailure> &current = cloud.failure();
    if (current && current->bookId == bookId)
        return true;
    // The current failure may belong to another book, so the one stored for this book is looked up
    // as well.
    return cloud.storedFailure(bookId).has_value();
}

} // namespace

BookDisplayModel BookDisplayModel::make(const QString &bookId,
                                        const std::optional<BookDownloadState> &download,
                                        const Sources &sources)
{
    BookDisplayModel model;
    model.download = download;
    if (const CloudImportCoordinator *cloud = sources.cloudImport) {
        const std::optional<CloudImportProgress> progress = progressOf(*cloud, bookId);
        if (progress)
            model.cloudProgressText = cloudProgressDisplayText(*progress);
        // Either sign is enough: the book may be processing without a progress entry yet, and then
        // has no progress text.
        model.isCloudInFlight = cloud->isProcessing(bookId) || progress.has_value();
        model.hasCloudFailure = hasFailure(*cloud, bookId);
    }
    // An unset function tests false here; calling it would throw.
    model.hasConflict = sources.hasConflict && sources.hasConflict(bookId);
    if (sources.syncProblem) {
        // The cause is recognised by comparing the whole text, so any other sync problem leaves
        // the flag false.
        const std::optional<QString> problem = sources.syncProblem(bookId);
        // Kept on this device only because the account's storage is full.
        model.isLocalOnlyStorageFull
            = problem && *problem == AccountSyncServiceStatus::storageFullText();
    }
    return model;
}

std::optional<BookStatusLine> BookDisplayModel::statusLine() const
{
    using Tone = BookStatusLine::Tone;
    // The order of the tests is the priority: a book whose download failed while its processing
    // reports progress shows the progress text.
    if (cloudProgressText)
        return BookStatusLine { *cloudProgressText, Tone::accent };
    if (hasCloudFailure)
        return BookStatusLine { QCoreApplication::translate("BookStatusLine", "Digest Failed"),
                                Tone::danger };
    // A download's reason is shown as it is carried; without one, no line.
    const bool hasReason = download && !download->reason.isEmpty();
    if (hasReason && download->kind == BookDownloadState::Kind::failed)
        return BookStatusLine { download->reason, Tone::danger };
    if (hasReason && download->kind == BookDownloadState::Kind::paused)
        return BookStatusLine { download->reason, Tone::muted };
    if (isLocalOnlyStorageFull)
        return BookStatusLine {
            QCoreApplication::translate("BookStatusLine", "Only on this device"), Tone::muted
        };
    return std::nullopt;
}

} // namespace folivo
