/*
 * A plain text input that reports to its owner through signals: edited() for the user's changes,
 * sendRequested() for Return, and the content height and focus so that the owner can lay out
 * around it. The owner's text comes in through setComposerText(), which is kept from echoing back
 * as an edit. Height and focus signals are queued, so the owner reacts after the text view has
 * finished its own event. Input method composition is tracked apart, as its text is not yet in the
 * document.
 */
#include "discuss/composer/Composer.h"

#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/WidgetAppearance.h"
#include "platform/NotificationCenter.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QtMath>

namespace folivo {

Composer::Composer(DesignContext design, NotificationCenter *notifications, double fontSize,
                   double lineSpacing, QWidget *parent)
    : QTextEdit(parent)
    , m_design(design)
    , m_fontSize(fontSize)
    , m_lineSpacing(lineSpacing)
{
    setObjectName(QStringLiteral("composer-input"));
    setAcceptRichText(false);
    setUndoRedoEnabled(true);
    // Tab moves on to the panel's controls; a question has no use for a tab.
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; }"));
    viewport()->setAutoFillBackground(false);
    setFont(Theme::Typography::font(fontSize));
    document()->setDocumentMargin(0);
    // The inset lies outside the viewport and the document margin is 0, so measuredContentHeight()
    // has to add insetY twice.
    setViewportMargins(linePadding, insetY, linePadding, insetY);
    QTextBlockFormat block;
    block.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor cursor(document());
    cursor.setBlockFormat(block);
    setTextCursor(cursor);
    setAccessibleName(tr("Discussion input box"));
    setAccessibleDescription(tr("Ask anything about this file"));
    setAttribute(Qt::WA_InputMethodEnabled, true);

    // Runs for typed and for programmatic changes alike; only the former count as edits. The
    // viewport is repainted whole because the placeholder comes or goes with the first character.
    connect(this, &QTextEdit::textChanged, this, [this] {
        // Keep the line spacing on every new paragraph.
        if (!m_programmatic)
            Q_EMIT edited(toPlainText());
        viewport()->update();
        reportHeight();
    });
    if (notifications) {
        // The guard covers a notification delivered after the composer is gone.
        QPointer<Composer> self(this);
        notifications->addObserver(
            focusRequestNotification, this,
            [self](const Notification &) {
                if (self && !self->isReadOnly())
                    self->setFocus(Qt::OtherFocusReason);
            },
            NotificationCenter::Delivery::ContextThread);
    }
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, viewport(),
            qOverload<>(&QWidget::update));
}

// Leaves a running composition alone, since replacing the text would break it. Equal text is
// skipped as well: an owner that hands back what edited() reported would otherwise reset the
// cursor and the undo history at each keystroke.
void Composer::setComposerText(const QString &text)
{
    if (isComposing() || text == toPlainText())
        return;
    // Stays set over the format merge too, since that also raises textChanged.
    m_programmatic = true;
    setPlainText(text);
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat block;
    block.setLineHeight(m_lineSpacing, QTextBlockFormat::LineDistanceHeight);
    cursor.mergeBlockFormat(block);
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
    m_programmatic = false;
    reportHeight();
}

void Composer::setPlaceholder(const QString &placeholder)
{
    if (placeholder == m_placeholder)
        return;
    m_placeholder = placeholder;
    viewport()->update();
    reportHeight();
}

void Composer::setEditable(bool editable)
{
    setReadOnly(!editable);
    setTextInteractionFlags(editable ? Qt::TextEditorInteraction : Qt::TextSelectableByMouse);
    viewport()->setCursor(editable ? Qt::IBeamCursor : Qt::ArrowCursor);
}

// For an empty input the placeholder counts as well, as it may wrap to more lines than the one
// empty line. It is laid out in a document of its own at the viewport's width, and the larger
// height wins: 20 for the empty line against 57.3 for the placeholder gives 58 plus the insets.
// Before the viewport has a width, the placeholder is left out.
double Composer::measuredContentHeight() const
{
    double height = document()->documentLayout()->documentSize().height() + 2 * insetY;
    if (toPlainText().isEmpty() && !m_placeholder.isEmpty()) {
        const int available = viewport()->width();
        if (available > 0) {
            QTextDocument probe;
            probe.setDocumentMargin(0);
            probe.setDefaultFont(font());
            probe.setPlainText(m_placeholder);
            QTextCursor c(&probe);
            c.select(QTextCursor::Document);
            QTextBlockFormat block;
            block.setLineHeight(m_lineSpacing, QTextBlockFormat::LineDistanceHeight);
            c.mergeBlockFormat(block);
            probe.setTextWidth(available);
            height = std::max(height, std::ceil(probe.size().height()) + 2 * insetY);
        }
    }
    return height;
}

void Composer::reportHeight()
{
    const double height = measuredContentHeight();
    // Changes of up to half a pixel are dropped, which also ends the loop of report, resize and
    // report. The comparison is with the last reported height, so small steps add up: after 40, a
    // height of 40.4 is dropped but 40.8 is reported.
    if (std::abs(height - m_reportedHeight) <= 0.5)
        return;
    m_reportedHeight = height;
    // Not from inside the text view's own change handling.
    QMetaObject::invokeMethod(
        this, [this, height] { Q_EMIT contentHeightChanged(height); }, Qt::QueuedConnection);
}

void Composer::keyPressEvent(QKeyEvent *event)
{
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (returnKey && isComposing()) {
        // The input method's: it commits or goes on composing.
        event->accept();
        return;
    }
    if (returnKey) {
        if (event->modifiers() & Qt::ShiftModifier) {
            if (!isReadOnly())
                textCursor().insertText(QStringLiteral("\n"));
        } else {
            // The text stays as it is; clearing it after sending is up to the owner.
            Q_EMIT sendRequested();
        }
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        clearFocus();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void Composer::inputMethodEvent(QInputMethodEvent *event)
{
    // Stored before the base class handles the event, because a commit changes the text there and
    // the handlers of that change should see the new state.
    m_preedit = event->preeditString();
    QTextEdit::inputMethodEvent(event);
    viewport()->update();
}

void Composer::focusInEvent(QFocusEvent *event)
{
    QTextEdit::focusInEvent(event);
    viewport()->update();
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT focusChanged(true); }, Qt::QueuedConnection);
}

void Composer::focusOutEvent(QFocusEvent *event)
{
    QTextEdit::focusOutEvent(event);
    viewport()->update();
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT focusChanged(false); }, Qt::QueuedConnection);
}

void Composer::paintEvent(QPaintEvent *event)
{
    // The typed text takes the theme's ink at draw time, like the rest of the
    // panel, so it follows a change of appearance (the palette's default is
    // black, unreadable on the dark card).
    QColor ink = WidgetAppearance::resolve(m_design.themes.spec().ink, this, m_design.appearance);
    // Compared first, because setting the palette causes another repaint; doing so on each paint
    // would never come to rest.
    if (palette().color(QPalette::Text) != ink) {
        QPalette inked = palette();
        inked.setColor(QPalette::Text, ink);
        setPalette(inked);
    }
    QTextEdit::paintEvent(event);
    // Text under composition is not part of toPlainText(), so it is checked separately to keep the
    // placeholder from showing beneath it.
    if (!toPlainText().isEmpty() || m_placeholder.isEmpty() || isComposing())
        return;
    QPainter p(viewport());
    ink.setAlphaF(ink.alphaF() * 0.4);
    p.setPen(ink);
    p.setFont(font());
    p.drawText(viewport()->rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_placeholder);
}

void Composer::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    // A new width wraps the text differently and so can change its height.
    reportHeight();
}

} // namespace folivo
