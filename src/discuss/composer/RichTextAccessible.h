#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

namespace folivo {

class RichMessageText;

// What assistive technology sees of an answer's text view: the text itself
// (read-only, selectable) and, after the view's own children, one link
// element per in-app link ("folivo://..."), named by its visible text and
// framed by the lines it covers; pressing it follows the link as a click
// does. Web links are read as part of the text.
class RichTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit RichTextAccessible(RichMessageText *view);
    ~RichTextAccessible() override;

    // Makes every RichMessageText (and subclass) use this interface.
    static void install();

    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    void *interface_cast(QAccessible::InterfaceType t) override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    RichMessageText *view() const;
    // The link elements for the text as it is now (made again when it changed).
    const QList<QAccessible::Id> &links() const;
    void dropLinks() const;

    mutable QList<QAccessible::Id> m_links;
    mutable int m_revision = -1;
};

// One in-app link of an answer's text.
class RichTextLinkAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    RichTextLinkAccessible(RichMessageText *view, QString address, QString label, int start,
                           int end);

    const QString &address() const { return m_address; }

    bool isValid() const override { return !m_view.isNull(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override { }
    // The bounding rectangle of the lines the link covers, on the screen.
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType t) override;

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<RichMessageText> m_view;
    QString m_address;
    QString m_label;
    int m_start;
    int m_end;
};

} // namespace folivo
