#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

namespace folivo {

struct DomAttribute
{
    QString name;
    QString value;
};

// How a tree is written out: Html for documents a browser parses as text/html
// (raw style text, void elements), Xml for well-formed XML (SVG files).
enum class DomSyntax { Html, Xml };

// One node of our small document model. Both parser front ends (gumbo for
// HTML, the lenient XML reader for XHTML) build it, and the sanitiser, the
// reader-document builder and the importer work on it, so that every path
// through the system sees the same tree, text and serialisation. Books can
// nest elements a million deep, so every walk here keeps its own stack and a
// tree is destroyed without recursion.
class DomNode
{
public:
    enum class Kind { Document, Element, Text, Comment, Doctype };

    static std::unique_ptr<DomNode> createDocument();
    static std::unique_ptr<DomNode> createElement(const QString &name);
    // For a caller that has the lower-cased name already (name.toLower()).
    static std::unique_ptr<DomNode> createElement(const QString &name, const QString &lowerName);
    static std::unique_ptr<DomNode> createText(const QString &text);
    static std::unique_ptr<DomNode> createComment(const QString &text);
    static std::unique_ptr<DomNode> createDoctype(const QString &name);

    DomNode(const DomNode &) = delete;
    DomNode &operator=(const DomNode &) = delete;
    ~DomNode();

    Kind kind() const { return m_kind; }
    bool isElement() const { return m_kind == Kind::Element; }
    bool isText() const { return m_kind == Kind::Text; }
    DomNode *parent() const { return m_parent; }
    const std::vector<std::unique_ptr<DomNode>> &children() const { return m_children; }
    int childCount() const { return int(m_children.size()); }
    DomNode *child(int index) const { return m_children[size_t(index)].get(); }
    // Position among the parent's children, or -1 for a detached node.
    int indexInParent() const;

    // Elements: the name as the source wrote it (HTML parsing lower-cases it,
    // XML keeps the case), and its lower-cased form for look-ups.
    const QString &name() const { return m_name; }
    const QString &lowerName() const { return m_lowerName; }
    bool hasName(QStringView lowerName) const { return m_lowerName == lowerName; }

    // Attributes keep their order and spelling. Look-ups ignore case.
    const QList<DomAttribute> &attributes() const { return m_attributes; }
    bool hasAttribute(QStringView key) const;
    QString attribute(QStringView key) const;
    // Replaces the first attribute of that name (any case), else appends.
    void setAttribute(const QString &key, const QString &value);
    // Removes the attribute spelled exactly so; false when there is none.
    bool removeAttributeExact(const QString &key);
    // Removes every attribute of that name, in any case.
    void removeAttribute(QStringView key);
    // Room for that many attributes, for a caller about to set them.
    void reserveAttributes(qsizetype count) { m_attributes.reserve(count); }

    // Text, comment and doctype nodes.
    const QString &data() const { return m_data; }
    void setData(const QString &data) { m_data = data; }
    // Appends in place, so that text built in many pieces stays linear.
    void appendData(QStringView more) { m_data += more; }

    DomNode *appendChild(std::unique_ptr<DomNode> node);
    DomNode *insertChild(int index, std::unique_ptr<DomNode> node);
    // Takes the node out of its parent; null when it has none.
    std::unique_ptr<DomNode> detach();
    std::vector<std::unique_ptr<DomNode>> takeChildren();
    // Makes these the node's children, in order (it must have none). Passes
    // that change many children rebuild the list once with takeChildren and
    // this, instead of editing it node by node.
    void setChildren(std::vector<std::unique_ptr<DomNode>> children);
    // Replaces the child at index and returns the one it held.
    std::unique_ptr<DomNode> replaceChild(int index, std::unique_ptr<DomNode> node);
    // Puts the children in the element's place and takes the element out.
    // Null when the element has no parent (nothing changes then).
    std::unique_ptr<DomNode> unwrap();

    // This node (when an element) and its descendant elements, in document order.
    QList<DomNode *> allElements();
    // Elements matching a simple selector: "*", "tag", "tag[attr]",
    // "tag[attr=value]" (tag and attribute names ignore case; the value
    // comparison ignores case too). The node itself takes part.
    QList<DomNode *> select(QStringView selector);
    // First descendant element (or this one) with that lower-cased name.
    DomNode *firstElement(QStringView lowerName);
    DomNode *head() { return firstElement(u"head"); }
    DomNode *body() { return firstElement(u"body"); }

    // Text with runs of white space collapsed, a space between blocks, trimmed.
    QString text() const;
    // The same, for a caller that knows whether an ancestor keeps white space
    // (pre, textarea), so that it need not look up the ancestors.
    QString text(bool preserved) const;
    // The length of text(preserved), found without building it, and whether
    // every UTF-16 unit of that text passes `plain` (which is asked only
    // about units from U+0080 up and about CR: the rest of ASCII passes).
    qsizetype textSize(bool preserved, bool (*plain)(char16_t), bool *allPlain) const;
    // A text run as text() gives it when the run is all there is.
    static QString normalisedText(QStringView run, bool preserved);
    // Whether the element keeps its white space (pre, textarea).
    bool preservesSpace() const;
    // Every descendant text unchanged, concatenated.
    QString wholeText() const;

    QString outerHtml(DomSyntax syntax = DomSyntax::Html) const;
    // Appends the outer markup to out, for callers that gather much of it.
    void appendOuterHtml(QString &out, DomSyntax syntax = DomSyntax::Html) const;
    QString innerHtml(DomSyntax syntax = DomSyntax::Html) const;

    static bool isVoidElement(QStringView lowerName);

private:
    explicit DomNode(Kind kind);

    Kind m_kind;
    DomNode *m_parent = nullptr;
    std::vector<std::unique_ptr<DomNode>> m_children;
    QString m_name;
    QString m_lowerName;
    QList<DomAttribute> m_attributes;
    QString m_data;
};

} // namespace folivo
