/*
 * Turns a bookmark model into a flat table of contents in two passes. readChildren copies the
 * model's rows into a tree under an unlabelled root, then flattenInto walks that tree depth first
 * and appends an item for each labelled node. The tree keeps 0-based page indexes and the items
 * 1-based page numbers.
 */
#include "reader/pdf/PDFOutlineItem.h"

#include <QAbstractItemModel>
#include <QPdfBookmarkModel>

namespace folivo {

namespace {

void readChildren(const QAbstractItemModel &model, const QModelIndex &parent, PdfOutlineNode &node)
{
    const int rows = model.rowCount(parent);
    node.children.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (!index.isValid())
            continue;
        PdfOutlineNode child;
        child.label = model.data(index, int(QPdfBookmarkModel::Role::Title)).toString();
        bool ok = false;
        const int page = model.data(index, int(QPdfBookmarkModel::Role::Page)).toInt(&ok);
        // A value that is no number, or is negative, leaves pageIndex unset, and flattenInto then
        // gives page 1.
        if (ok && page >= 0)
            child.pageIndex = page;
        readChildren(model, index, child);
        node.children.append(std::move(child));
    }
}

void flattenInto(const PdfOutlineNode &node, int depth, QList<PDFOutlineItem> &out)
{
    // The unlabelled root passes depth 0 on unchanged, so top entries get 0 and their children 1.
    int childDepth = depth;
    if (node.label) {
        PDFOutlineItem item;
        item.id = QUuid::createUuid();
        item.label = *node.label;
        item.pageNumber = node.pageIndex ? *node.pageIndex + 1 : 1;
        item.depth = depth;
        out.append(item);
        childDepth = depth + 1;
    }
    for (const PdfOutlineNode &child : node.children)
        flattenInto(child, childDepth, out);
}

} // namespace

PdfOutlineNode PdfOutlineNode::fromBookmarkModel(const QAbstractItemModel &model)
{
    PdfOutlineNode root;
    readChildren(model, QModelIndex(), root);
    return root;
}

QList<PDFOutlineItem> PDFOutlineItem::flattenOutline(const PdfOutlineNode &node, int depth)
{
    QList<PDFOutlineItem> out;
    flattenInto(node, depth, out);
    return out;
}

QList<PDFOutlineItem> PDFOutlineItem::tableOfContents(const PdfOutlineNode &root)
{
    QList<PDFOutlineItem> items = flattenOutline(root, 0);
    // Filtering after flattening keeps the children of an empty-labelled entry, still at their
    // deeper level.
    items.removeIf([](const PDFOutlineItem &item) { return item.label.isEmpty(); });
    return items;
}

} // namespace folivo
