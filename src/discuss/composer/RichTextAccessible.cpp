/*
 * Presents a RichMessageText to assistive technology as one read-only text whose in-app links are
 * extra children. The installed factory makes the text interface for a view; that interface scans
 * the document for links, registers an object for each and keeps only their ids until the
 * document's revision changes. Offsets are document positions throughout, and rectangles are
 * measured in document coordinates before they are moved to the screen. Pressing a link goes back
 * to the view's own link handling.
 */
#include "discuss/composer/RichTextAccessible.h"

#include "discuss/composer/RichMessageText.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QWindow>

namespace folivo {

namespace {

// The cast also matches subclasses of the view, so they get the same interface. Null for other
// objects leaves them to Qt's remaining factories.
QAccessibleInterface *factory(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<RichMessageText *>(object))
        return new RichTextAccessible(view);
    return nullptr;
}

// QTextCursor returns paragraph and line breaks as Unicode separators. Each is swapped for exactly
// one newline, so indexes into the text still match document positions.
QString plain(QString text)
{
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

QString textOf(QTextDocument *document, int start, int end)
{
    QTextCursor cursor(document);
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    return plain(cursor.selectedText());
}

// The bounding rectangle, in document coordinates, of the lines that hold
// the characters from start up to end.
QRectF rangeRect(QTextDocument *document, int start, int end)
{
    QRectF bounds;
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    for (QTextBlock block = document->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        const QTextLayout *lines = block.layout();
        if (!lines)
            continue;
        const QPointF origin = layout->blockBoundingRect(block).topLeft();
        for (int i = 0; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            // Line positions count from the block's start, the range from the document's. In a
            // block at 10, a line with text start 5 and length 8 covers 15 to 23; a range of 18 to
            // 30 is cut to 18 to 23, and cursorToX is asked for 8 and 13.
            const int lineStart = block.position() + line.textStart();
            const int from = std::max(start, lineStart);
            const int to = std::min(end, lineStart + line.textLength());
            if (from >= to)
                continue;
            const qreal x1 = line.cursorToX(from - block.position());
            const qreal x2 = line.cursorToX(to - block.position());
            // In right-to-left text the later position lies further left, so the edges are ordered
            // here to keep the width positive.
            const QRectF part = QRectF(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height())
                                    .translated(origin);
            bounds = bounds.isNull() ? part : bounds.united(part);
        }
    }
    return bounds;
}

// Takes off the scroll offset to reach viewport coordinates, then maps the corner to the screen.
// Rounding goes outwards, so no part of a glyph is cut off.
QRect toScreen(const RichMessageText *view, const QRectF &documentRect)
{
    const QPoint scroll(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
    const QRect local = documentRect.toAlignedRect().translated(-scroll);
    return QRect(view->viewport()->mapToGlobal(local.topLeft()), local.size());
}

} // namespace

// ---- The text view --------------------------------------------------------------------

RichTextAccessible::RichTextAccessible(RichMessageText *view)
    : QAccessibleWidget(view, QAccessible::EditableText)
{
}

// The link objects belong to QAccessible, not to this object, so they must be dropped explicitly.
// That is skipped once the application object has gone.
RichTextAccessible::~RichTextAccessible()
{
    if (QCoreApplication::instance())
        dropLinks();
}

void RichTextAccessible::install()
{
    // The static initializer runs once, however many views call this from their constructors.
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    Q_UNUSED(installed);
}

// The cast holds because the constructor accepts nothing but a RichMessageText.
RichMessageText *RichTextAccessible::view() const
{
    return static_cast<RichMessageText *>(widget());
}

QAccessible::State RichTextAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    // The role given to the base is EditableText, so the state has to say that the text can't be
    // changed.
    s.readOnly = true;
    s.selectableText = true;
    s.multiLine = true;
    return s;
}

QString RichTextAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return view()->toPlainText();
    return QAccessibleWidget::text(t);
}

void RichTextAccessible::dropLinks() const
{
    // Deleting by id both unregisters and destroys the link object, so the ids must not be used
    // afterwards.
    for (const QAccessible::Id id : std::as_const(m_links))
        QAccessible::deleteAccessibleInterface(id);
    m_links.clear();
}

// Returns the cached ids while the document's revision is unchanged. After an edit all link
// objects are replaced, since their stored positions may no longer fit the text; ids handed out
// earlier are then dead.
const QList<QAccessible::Id> &RichTextAccessible::links() const
{
    QTextDocument *document = view()->document();
    if (document->revision() == m_revision)
        return m_links;
    dropLinks();
    m_revision = document->revision();
    // Runs of one address next to each other are one link, however many
    // formats it is drawn in.
    QString address;
    // A start of -1 means that no link is open.
    int start = -1;
    int end = -1;
    const auto flush = [&] {
        if (start >= 0 && end > start) {
            auto *link = new RichTextLinkAccessible(
                view(), address, textOf(document, start, end).simplified(), start, end);
            // Registering hands ownership to QAccessible; only the id stays here.
            m_links.append(QAccessible::registerAccessibleInterface(link));
        }
        start = end = -1;
        address.clear();
    };
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const QString href = format.isAnchor() ? format.anchorHref() : QString();
            // Web links get no child of their own. Such a fragment, like plain text, ends the link
            // before it.
            if (!href.startsWith(QLatin1String("folivo://"))) {
                flush();
                continue;
            }
            // A link with fragments 10 to 14 and 14 to 20 becomes one link from 10 to 20. A
            // paragraph break takes up a position itself, so a link that continues in the next
            // paragraph becomes a second child.
            if (href == address && fragment.position() == end) {
                end = fragment.position() + fragment.length();
                continue;
            }
            flush();
            address = href;
            start = fragment.position();
            end = start + fragment.length();
        }
    }
    // A link that ends the text has no later fragment to close it.
    flush();
    return m_links;
}

int RichTextAccessible::childCount() const
{
    return QAccessibleWidget::childCount() + int(links().size());
}

QAccessibleInterface *RichTextAccessible::child(int index) const
{
    // The widget's own children come first, then the links in text order. With two own children,
    // index 3 is the second link, at place 1 in the list. childCount and indexOfChild must keep to
    // the same order.
    const int own = QAccessibleWidget::childCount();
    if (index < own)
        return QAccessibleWidget::child(index);
    const QList<QAccessible::Id> &ids = links();
    if (index - own >= ids.size())
        return nullptr;
    return QAccessible::accessibleInterface(ids.at(index - own));
}

int RichTextAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    // A link child has no QObject behind it, which tells it from the widget's children. A link
    // that is not in this view's list gives -1.
    if (child && child->role() == QAccessible::Link && !child->object()) {
        const qsizetype at
            = links().indexOf(QAccessible::uniqueId(const_cast<QAccessibleInterface *>(child)));
        return at < 0 ? -1 : QAccessibleWidget::childCount() + int(at);
    }
    return QAccessibleWidget::indexOfChild(child);
}

void *RichTextAccessible::interface_cast(QAccessible::InterfaceType t)
{
    // The caller receives an untyped pointer, so it must already point at the text interface part
    // of this object; the static_cast makes that adjustment.
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

void RichTextAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    const QTextCursor cursor = view()->textCursor();
    if (selectionIndex != 0 || !cursor.hasSelection())
        return;
    *startOffset = cursor.selectionStart();
    *endOffset = cursor.selectionEnd();
}

int RichTextAccessible::selectionCount() const
{
    return view()->textCursor().hasSelection() ? 1 : 0;
}

void RichTextAccessible::addSelection(int startOffset, int endOffset)
{
    // The view holds a single selection, so adding one replaces the current one.
    setSelection(0, startOffset, endOffset);
}

void RichTextAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex != 0)
        return;
    // textCursor() returns a copy: a change shows only after setTextCursor. The caret stays where
    // it was.
    QTextCursor cursor = view()->textCursor();
    cursor.clearSelection();
    view()->setTextCursor(cursor);
}

void RichTextAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    const int last = characterCount();
    QTextCursor cursor = view()->textCursor();
    // The start becomes the anchor and the end the caret. Offsets out of range are clamped, as
    // QTextCursor needs positions inside the document: with 20 characters, 15 to 99 selects 15 to
    // 20.
    cursor.setPosition(std::clamp(startOffset, 0, last));
    cursor.setPosition(std::clamp(endOffset, 0, last), QTextCursor::KeepAnchor);
    view()->setTextCursor(cursor);
}

int RichTextAccessible::cursorPosition() const { return view()->textCursor().position(); }

void RichTextAccessible::setCursorPosition(int position)
{
    QTextCursor cursor = view()->textCursor();
    // Moving the caret without keeping the anchor also clears the selection.
    cursor.setPosition(std::clamp(position, 0, characterCount()));
    view()->setTextCursor(cursor);
}

QString RichTextAccessible::text(int startOffset, int endOffset) const
{
    const int last = characterCount();
    return textOf(view()->document(), std::clamp(startOffset, 0, last),
                  std::clamp(endOffset, 0, last));
}

int RichTextAccessible::characterCount() const
{
    // QTextDocument counts the final paragraph separator too: an empty document reports 1 and
    // "Hello" reports 6, which become 0 and 5.
    return std::max(0, view()->document()->characterCount() - 1);
}

QRect RichTextAccessible::characterRect(int offset) const
{
    // The offset just after the last character is a valid caret position but has no character to
    // measure.
    if (offset < 0 || offset >= characterCount())
        return {};
    return toScreen(view(), rangeRect(view()->document(), offset, offset + 1));
}

int RichTextAccessible::offsetAtPoint(const QPoint &point) const
{
    // The point is in screen coordinates. Outside the viewport the answer is -1; inside, it is the
    // nearest caret position, even over blank space.
    const QPoint local = view()->viewport()->mapFromGlobal(point);
    if (!view()->viewport()->rect().contains(local))
        return -1;
    return view()->cursorForPosition(local).position();
}

void RichTextAccessible::scrollToSubstring(int, int)
{
    // The view is as tall as its text: there is nothing to scroll.
}

QString RichTextAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = offset;
    return {};
}

// ---- One link -------------------------------------------------------------------------

RichTextLinkAccessible::RichTextLinkAccessible(RichMessageText *view, QString address,
                                               QString label, int start, int end)
    : m_view(view)
    , m_address(std::move(address))
    , m_label(std::move(label))
    , m_start(start)
    , m_end(end)
{
}

QWindow *RichTextLinkAccessible::window() const
{
    // The native handle belongs to the top-level window, and is null until that window has been
    // created.
    return m_view ? m_view->window()->windowHandle() : nullptr;
}

QAccessibleInterface *RichTextLinkAccessible::parent() const
{
    return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
}

QString RichTextLinkAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name:
        return m_label;
    case QAccessible::Value:
        return m_address;
    default:
        return {};
    }
}

// Measured anew on each call, from the positions found when the links were scanned. A link wrapped
// over two lines gets one rectangle around both parts. An area of a pixel or less either way
// counts as none.
QRect RichTextLinkAccessible::rect() const
{
    if (!m_view)
        return {};
    const QRectF bounds = rangeRect(m_view->document(), m_start, m_end);
    if (bounds.width() <= 1 || bounds.height() <= 1)
        return {};
    return toScreen(m_view, bounds);
}

QAccessible::State RichTextLinkAccessible::state() const
{
    QAccessible::State s;
    s.linked = true;
    s.invisible = !m_view || !m_view->isVisible();
    return s;
}

void *RichTextLinkAccessible::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface *>(this);
    return nullptr;
}

QStringList RichTextLinkAccessible::actionNames() const { return { pressAction() }; }

void RichTextLinkAccessible::doAction(const QString &actionName)
{
    // Does nothing once the view has gone.
    if (actionName == pressAction() && m_view)
        m_view->followLink(m_address);
}

} // namespace folivo
