/*
 * Opens a PDF just long enough to copy its page count, outline and leading page texts into a value
 * that later questions are answered from.
 */
#include "search/SearchPdfDocument.h"

#include <QFileInfo>
#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <QPdfSelection>

namespace folivo {

bool SearchPdfDocument::hasTextInFirstPages(int pages) const
{
    // Asking for more pages than were read checks only those read.
    const int count = qMin(pages, int(leadingPageTexts.size()));
    for (int i = 0; i < count; ++i) {
        if (!leadingPageTexts.at(i).trimmed().isEmpty())
            return true;
    }
    return false;
}

std::optional<SearchPdfDocument> SearchPdfDocument::load(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QPdfDocument document;
    // A file that opens but has no pages also counts as unreadable.
    if (document.load(path) != QPdfDocument::Error::None || document.pageCount() <= 0)
        return std::nullopt;
    SearchPdfDocument out;
    out.pageCount = document.pageCount();
    {
        QPdfBookmarkModel bookmarks;
        bookmarks.setDocument(&document);
        if (bookmarks.rowCount() > 0)
            out.outline = PdfOutlineNode::fromBookmarkModel(bookmarks);
        // Detaches the model while the document still exists.
        bookmarks.setDocument(nullptr);
    }
    // A 3-page document gives 3 texts, a 200-page one 10.
    const int leading = qMin(out.pageCount, leadingPageCount);
    for (int page = 0; page < leading; ++page)
        out.leadingPageTexts.append(document.getAllText(page).text());
    return out;
}

} // namespace folivo
