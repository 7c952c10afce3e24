/*
 * Decides whether a book is scanned by a chain of checks, the first conclusive one winning and the
 * page count coming last.
 */
#include "library/store/BookScanCheck.h"

#include "library/store/LanguageModelSelector.h"
#include "library/store/LibraryKeys.h"
#include "library/store/LocalBookStoreState.h"
#include "platform/Defaults.h"
#include "service/BookContentResponse.h"

namespace folivo {

bool resolveIsScanned(const BookContentResponse &content)
{
    if (content.book.isScanned)
        return *content.book.isScanned;
    const QString completedKey = LibraryKeys::ocrCompletedPages(content.book.id).name;
    if (!LocalBookStore::state().defaults().array(completedKey).isEmpty())
        return true;
    if (!content.pages || content.pages->isEmpty())
        return true;
    qsizetype shortPages = 0;
    for (const BookPageText &page : *content.pages) {
        if (LanguageModelSelector::characterCount(page.text.trimmed()) <= 19)
            ++shortPages;
    }
    // With 10 pages, 8 short ones give 0.8 and the book is not scanned; 9 give 0.9 and it is. The
    // list is not empty here, so the divisor is never zero.
    return double(shortPages) / double(content.pages->size()) > 0.8;
}

} // namespace folivo
