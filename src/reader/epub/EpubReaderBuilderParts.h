#pragma once

#include "reader/epub/dom/DomNode.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace folivo {

// How the builder cuts a spine document into parts (each one section of the
// reader document) and a part into its units: the blocks that become units,
// and the loose text cut into inline units.
namespace EpubReaderBuilder {

// The blocks that become units: the outermost unit-tag elements (p, h1-h6,
// li...) holding no other unit-tag element, outside style sheets and
// pictures, with text, in document order; the text of each block is
// gathered once here and reused.
struct BlockUnits
{
    std::vector<DomNode *> ordered;
    std::vector<QString> text;
};

struct Entry
{
    DomNode *element;
    QString text;
    bool loose;
};

// A run of consecutive children of one parent that becomes one part.
struct Part
{
    DomNode *parent = nullptr;
    int first = 0; // index of nodes[0] among the parent's children
    std::vector<DomNode *> nodes;
    // When a document is cut into several parts, each part holds its nodes
    // while it waits, and they are the parent's only children while the part
    // is handled: a part's tree goes as soon as its markup is written, so a
    // long chapter is never whole in memory beside its markup.
    std::vector<std::unique_ptr<DomNode>> held;
};

// Nothing but white space (what trimming would remove whole).
bool isBlank(const QString &text);
// Whether an ancestor of the node keeps its white space.
bool insidePreserved(const DomNode *node);
// One walk of the elements with a stack of its own, each settled after its
// children: whether an element holds a unit-tag element anywhere below it
// (inside pictures too) is known when it is left, and blocks never nest, so
// they are met in document order.
void findBlockUnits(DomNode *root, bool preserved, BlockUnits &out);
// An empty inline unit, or one holding the text.
std::unique_ptr<DomNode> newInlineUnit(const QString &text);

// The units of a part in document order: its blocks, and its loose text
// cut into inline units. Each element's child list is rebuilt at most
// once, so many loose runs in one element stay linear. False, with the
// walk left unfinished, once more units than `unitsLeft` are made.
bool collectEntries(const std::vector<DomNode *> &nodes, const BlockUnits &blocks, bool preserved,
                    qsizetype &unitsLeft, qsizetype &wrappersLeft, QList<Entry> &entries);

// The document's body in parts: whole when its text is short, else cut at
// page breaks and after about partTextTarget characters among the children
// of its innermost single wrapper.
std::vector<Part> splitIntoParts(DomNode *dom);

} // namespace EpubReaderBuilder

} // namespace folivo
