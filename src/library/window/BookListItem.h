#pragma once

#include "cloud/import/CloudImportFailure.h"
#include "cloud/import/CloudImportProgress.h"
#include "library/window/LibraryImportEntry.h"
#include "service/LibraryBook.h"

#include <QString>

#include <optional>
#include <variant>

namespace folivo {

// A file that cloud import is taking in, or failed to take in, shown in the
// library ahead of the books until it is one.
struct BookPlaceholderItem
{
    enum class Source { cloudInFlight, cloudFailed };

    QString id;
    QString filename;
    QString fileExtension; // lower case; empty when the name has none
    std::optional<double> progress; // in flight and above 0 only
    QString stageText;
    bool isFailed = false;
    std::optional<QString> failureMessage; // failures only
    std::optional<QString> filePath;
    Source source = Source::cloudInFlight;
    std::optional<QString> recoverySuggestion; // failures only

    // Id: the book id, else "cloud-" and the run's id.
    static BookPlaceholderItem fromProgress(const CloudImportProgress &progress);
    // Id: "cloud-failure-" and the failure's id; stage text its message, or
    // "Import failed" for an empty one.
    static BookPlaceholderItem fromFailure(const CloudImportFailure &failure);

    // The file name as the title cleaner makes a title of it.
    QString displayTitle() const;
    // The title of its one action: "Remove" for a failure, "Cancel" for a
    // file in flight (by its source).
    QString actionTitle() const;
    // What a click on it tells in the toast: the failure and its advice on
    // the next line, or that the file is still being imported.
    QString tapMessage() const;

    friend bool operator==(const BookPlaceholderItem &, const BookPlaceholderItem &) = default;
};

// The text of a run: the stage alone, or with its whole percentage.
QString cloudProgressDisplayText(const CloudImportProgress &progress);

// One item of the library's grid or list: a book, a file being imported,
// or the shelf's entry for adding books (never a book: it is not selected,
// opened, deleted or framed for the marquee).
struct BookListItem
{
    std::variant<LibraryBook, BookPlaceholderItem, LibraryImportEntry> payload;

    static BookListItem real(const LibraryBook &book) { return { book }; }
    static BookListItem placeholder(const BookPlaceholderItem &item) { return { item }; }
    static BookListItem importTile(LibraryImportEntry entry) { return { entry }; }

    bool isPlaceholder() const { return std::holds_alternative<BookPlaceholderItem>(payload); }
    const LibraryBook *book() const { return std::get_if<LibraryBook>(&payload); }
    const BookPlaceholderItem *placeholderItem() const
    {
        return std::get_if<BookPlaceholderItem>(&payload);
    }
    const LibraryImportEntry *importEntry() const
    {
        return std::get_if<LibraryImportEntry>(&payload);
    }
    QString id() const;

    friend bool operator==(const BookListItem &, const BookListItem &) = default;
};

} // namespace folivo
