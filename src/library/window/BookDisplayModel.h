#pragma once

#include "cloud/transfers/BookDownloadState.h"

#include <QString>

#include <functional>
#include <optional>

namespace folivo {

class CloudImportCoordinator;

// The one status text of a book cell and how it is coloured.
struct BookStatusLine
{
    enum class Tone { accent, danger, muted };

    QString text;
    Tone tone = Tone::muted;

    friend bool operator==(const BookStatusLine &, const BookStatusLine &) = default;
};

// What a book's cell shows beyond the book record: its download, the text of
// its cloud processing, whether processing runs or failed, a pending sync
// conflict, and whether it stays on this device because the account's
// storage is full. A plain value, rebuilt for each layout and compared whole.
struct BookDisplayModel
{
    std::optional<BookDownloadState> download;
    std::optional<QString> cloudProgressText;
    bool isCloudInFlight = false;
    bool hasCloudFailure = false;
    bool hasConflict = false;
    bool isLocalOnlyStorageFull = false;

    // Where the model is read from; an absent part answers "nothing known".
    struct Sources
    {
        const CloudImportCoordinator *cloudImport = nullptr;
        std::function<bool(const QString &bookId)> hasConflict;
        // The sync engine's last recorded problem text of the book.
        std::function<std::optional<QString>(const QString &bookId)> syncProblem;
    };

    static BookDisplayModel make(const QString &bookId,
                                 const std::optional<BookDownloadState> &download,
                                 const Sources &sources);

    // The first that applies: the processing text (accent), "Digest Failed"
    // (danger), a failed download's reason (danger), a paused one's (muted),
    // "Only on this device" (muted); else none.
    std::optional<BookStatusLine> statusLine() const;

    friend bool operator==(const BookDisplayModel &, const BookDisplayModel &) = default;
};

} // namespace folivo
