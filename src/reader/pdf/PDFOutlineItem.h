#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class QAbstractItemModel;
class QModelIndex;

namespace folivo {

// One node of a PDF outline as read from the document: its label (none for
// the unlabelled root), the 0-based index of its destination page (none when
// it has no destination with a page the document can index) and its children
// in outline order.
struct PdfOutlineNode
{
    std::optional<QString> label;
    std::optional<int> pageIndex;
    QList<PdfOutlineNode> children;

    // The outline of a QPdfBookmarkModel (in tree mode) under an unlabelled
    // root. The model's page of an entry is its destination's page, or the
    // page of its go-to action when it has no destination; a negative page
    // means none.
    static PdfOutlineNode fromBookmarkModel(const QAbstractItemModel &model);
};

// One entry of a PDF book's table of contents: a label, the 1-based page it
// leads to and its nesting depth. Each entry gets a new id when the outline
// is flattened, so equal labels still make distinct rows.
struct PDFOutlineItem
{
    QUuid id;
    QString label;
    int pageNumber = 1;
    int depth = 0;

    // Depth first, in outline order: a labelled node (an empty label counts)
    // gives an entry whose page number is its page index + 1, or 1 without a
    // page, and its children are one level deeper; an unlabelled node gives
    // nothing and its children stay at its depth.
    static QList<PDFOutlineItem> flattenOutline(const PdfOutlineNode &node, int depth);
    // What the reader lists: the flattened outline without entries whose
    // label is empty.
    static QList<PDFOutlineItem> tableOfContents(const PdfOutlineNode &root);
};

} // namespace folivo
