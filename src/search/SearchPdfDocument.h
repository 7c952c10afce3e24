#pragma once

#include "reader/pdf/PDFOutlineItem.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

class CancellationToken;

// What the search reads of a PDF book's document: its outline and the text of
// its first pages (to tell a scanned book whose text is not ready). Read once
// away from the GUI thread, then a plain value.
struct SearchPdfDocument
{
    // How many leading pages' texts are read.
    static constexpr int leadingPageCount = 10;

    // Under an unlabelled root, as the bookmark model gives it; none when the
    // document has no outline.
    std::optional<PdfOutlineNode> outline;
    int pageCount = 0;
    // The text of each of the first pages (empty for a page without text).
    QStringList leadingPageTexts;

    // Whether any of the first `pages` pages has text other than white space.
    bool hasTextInFirstPages(int pages) const;

    // Opens the file with QtPdf and reads the above. Nothing when it cannot be
    // opened (missing, damaged, locked by a password). Blocking: never on the
    // GUI thread.
    static std::optional<SearchPdfDocument> load(const QString &path);
};

} // namespace folivo
