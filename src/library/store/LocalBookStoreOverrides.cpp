// The user's own title and author: written into the content file, remembered
// as account-scoped overrides, and handed to the sync engine.

#include "library/store/BundleManifest.h"
#include "library/store/LibraryKeys.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreQueue.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/TextCount.h"
#include "platform/TitleCleaner.h"

namespace folivo {

namespace LocalBookStore {

namespace {

// A limit in graphemes, not in QChar units, so a cut does not split an emoji or a letter from its
// accent.
constexpr qsizetype MaxLength = 120;

QString titleKey(const QString &bookId)
{
    return state().storage().scopedDefaultsKey(LibraryKeys::titleOverride(bookId).name);
}

QString authorKey(const QString &bookId)
{
    return state().storage().scopedDefaultsKey(LibraryKeys::authorOverride(bookId).name);
}

QString limited(const QString &text) { return TextCount::prefixGraphemes(text, MaxLength); }

// Tells the subscribers (the sync engine records the change).
void recordMetadataChange(const QString &bookId) { Q_EMIT events().metadataChanged(bookId); }

// Saves the content with its book record changed and without an embedded cover
// (the cover file in covers/ stays the book's cover).
bool saveWithBook(const BookContentResponse &content, const Book &book)
{
    // Starts from an empty response, so only the fields copied here survive the save. A field
    // added to BookContentResponse has to be copied here too, or editing a title would drop it
    // from the file.
    BookContentResponse updated;
    updated.book = book;
    updated.chapters = content.chapters;
    updated.units = content.units;
    updated.pages = content.pages;
    return bool(saveContent(updated));
}

// A value of another type counts as absent. An empty string is still an answer: it records that
// the user cleared the field.
std::optional<QString> storedString(const QString &key)
{
    const QVariant value = state().defaults().value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// A title that is itself a user book id is only a placeholder and says nothing about what the user
// chose.
bool isRealTitle(const QString &title) { return !title.isEmpty() && !isUserBookId(title); }

} // namespace

// Blank input means different things for the two fields: a blank title keeps the present one, a
// blank author clears the author. Returns true when the wanted values are in place, including when
// nothing had to be written.
bool updateTitleAuthor(const QString &bookId, const QString &title, const QString &author,
                       bool recordForSync)
{
    if (!isValidBookId(bookId))
        return false;
    const QString trimmedTitle = title.trimmed();
    const QString newAuthor = limited(author.trimmed());

    if (const std::optional<BookMeta> meta = loadMeta(bookId)) {
        // The title is cut before it is compared, because the stored one was cut too. Otherwise a
        // title of 130 graphemes would look changed on each call and be saved and announced again.
        const QString candidate = trimmedTitle.isEmpty() ? meta->title : limited(trimmedTitle);
        if (candidate == meta->title && newAuthor == meta->author)
            return true;
    }

    const bool written = runOnContentQueue([&]() -> bool {
        const std::optional<BookContentResponse> content = loadContent(bookId);
        if (!content)
            return false;
        Book book = content->book;
        if (!trimmedTitle.isEmpty())
            book.title = limited(trimmedTitle);
        book.author = newAuthor;
        if (!saveWithBook(*content, book))
            return false;
        Defaults &defaults = state().defaults();
        // The overrides follow a successful save, so a failed write leaves no override that
        // disagrees with the content file. With a blank input title, the book's existing title is
        // what gets stored.
        defaults.setValue(titleKey(bookId), book.title);
        defaults.setValue(authorKey(bookId), newAuthor);
        return true;
    });
    // Subscribers are told once the job is done, when file and overrides already agree. Passing
    // recordForSync as false makes the same change without the signal.
    if (written && recordForSync)
        recordMetadataChange(bookId);
    return written;
}

// Changes the title and leaves the author alone. Unlike updateTitleAuthor it refuses a blank
// title, does not skip an unchanged one, and announces each successful write.
bool setTitleOverride(const QString &bookId, const QString &title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty() || !isValidBookId(bookId))
        return false;
    const bool written = runOnContentQueue([&]() -> bool {
        const std::optional<BookContentResponse> content = loadContent(bookId);
        if (!content)
            return false;
        Book book = content->book;
        book.title = limited(trimmed);
        if (!saveWithBook(*content, book))
            return false;
        state().defaults().setValue(titleKey(bookId), book.title);
        return true;
    });
    if (written)
        recordMetadataChange(bookId);
    return written;
}

// A stored override wins. Without one, the user's title is inferred by comparing the content's
// title with where the book came from: its manifest, or failing that its file name.
std::optional<QString> titleOverride(const QString &bookId)
{
    if (!isValidBookId(bookId))
        return std::nullopt;
    if (std::optional<QString> stored = storedString(titleKey(bookId)))
        return stored;

    const std::optional<Book> book = readContentBook(contentPath(bookId));
    const std::optional<BundleManifest> manifest = readManifest(bookId);
    // A title that differs from the one the book came with is the user's.
    if (book && isRealTitle(book->title) && manifest && manifest->title
        && isRealTitle(*manifest->title) && *manifest->title != book->title)
        return book->title;
    // A manifest with a title settles the matter: if the comparison above found no difference, the
    // file name is not consulted.
    if (manifest && manifest->title)
        return std::nullopt;
    // For a book without a manifest title, the cleaned file name is taken as the title it started
    // with, so only a title that differs from it is the user's.
    if (book && isRealTitle(book->title) && book->fileName
        && book->title != TitleCleaner::cleanTitle(*book->fileName))
        return book->title;
    return std::nullopt;
}

// Only a stored value counts; unlike the title, an author is not inferred from the content or the
// manifest.
std::optional<QString> authorOverride(const QString &bookId)
{
    if (!isValidBookId(bookId))
        return std::nullopt;
    return storedString(authorKey(bookId));
}

} // namespace LocalBookStore

} // namespace folivo
