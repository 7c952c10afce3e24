#pragma once

#include "design/DesignContext.h"
#include "discuss/composer/MarkdownText.h"
#include "discuss/composer/RichMessageText.h"
#include "discuss/panel/MessageRowState.h"

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace folivo {

class ActionButtonMac;
class BreathingText;
class CapsuleButton;
class MarkdownTextView;
class MessageActionRow;
class ProgressSpinner;
class QuoteAnchorBlock;
class ReferencesBlock;

// One turn of the conversation. A question is a bubble at the trailing edge
// with its quoted passage above it, the chip of its attached pages and, on
// hover, copy and edit; it can be edited in place and asked again. An answer
// shows the thinking line while the service works, then its Markdown text
// (with a cursor while it streams) and, once finished, its references, the
// source it drew on and its action row. The row keeps its answer view, so a
// streamed token lays out only the block that changed. Every action leaves
// through a signal.
class MessageRow : public QWidget
{
    Q_OBJECT

public:
    MessageRow(DesignContext design, QWidget *parent = nullptr);

    // Shows `state`; nothing happens when it equals what the row shows.
    void setState(const MessageRowState &state);
    const MessageRowState &state() const { return m_state; }
    void setValidator(MarkdownText::Validator validator) { m_validator = std::move(validator); }
    void setOpener(RichMessageText::Opener opener);
    // The discussion's text size (key "folivo.discuss.fontSize").
    void setFontSize(double size);
    // How many times the row laid out its content (for the list's checks).
    int renderCount() const { return m_renderCount; }

    // ---- Question
    QLabel *bubble() const { return m_bubble; }
    QuoteAnchorBlock *quoteBlock() const { return m_quote; }
    CapsuleButton *pageChip() const { return m_chip; }
    ActionButtonMac *hoverCopyButton() const { return m_hoverCopy; }
    ActionButtonMac *hoverEditButton() const { return m_hoverEdit; }
    bool isEditing() const { return m_editing; }
    void startEditing();
    QPlainTextEdit *editField() const { return m_editField; }
    QAbstractButton *editSendButton() const { return m_editSend; }
    QAbstractButton *editCancelButton() const { return m_editCancel; }
    void sendEdit();
    void cancelEdit();

    // ---- Answer
    QWidget *thinkingLine() const { return m_thinking; }
    BreathingText *thinkingText() const { return m_thinkingText; }
    MarkdownTextView *answerView() const { return m_answer; }
    ReferencesBlock *references() const { return m_references; }
    QWidget *footer() const { return m_footer; }
    MessageActionRow *actionRow() const { return m_actions; }
    // An answer that did not finish: what happened and its retry.
    QLabel *failureNote() const { return m_failure; }
    QAbstractButton *retryButton() const { return m_retry; }

Q_SIGNALS:
    void copyRequested();
    void likeRequested();
    void dislikeRequested();
    void regenerateRequested();
    void editSaved(const QString &text);
    void jumpRequested(const QString &address);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void buildQuestion();
    void buildAnswer();
    void render();
    void renderQuestion();
    void renderAnswer();
    void renderFooter(bool hasReferences);
    void setHovered(bool hovered);
    void syncEditBox();
    void applyColors();

    DesignContext m_design;
    MessageRowState m_state;
    bool m_built = false;
    bool m_builtAsUser = false;
    int m_renderCount = 0;
    double m_fontSize = 15;
    MarkdownText::Validator m_validator;
    RichMessageText::Opener m_opener;
    QVBoxLayout *m_column = nullptr;

    // Question.
    QWidget *m_quoteHolder = nullptr;
    QuoteAnchorBlock *m_quote = nullptr;
    std::optional<UiQuote> m_shownQuote;
    QWidget *m_bubbleRow = nullptr;
    QLabel *m_bubble = nullptr;
    CapsuleButton *m_chip = nullptr;
    QWidget *m_hoverActions = nullptr;
    ActionButtonMac *m_hoverCopy = nullptr;
    ActionButtonMac *m_hoverEdit = nullptr;
    QWidget *m_editBox = nullptr;
    QPlainTextEdit *m_editField = nullptr;
    QAbstractButton *m_editCancel = nullptr;
    QAbstractButton *m_editSend = nullptr;
    bool m_hovered = false;
    bool m_editing = false;

    // Answer.
    QWidget *m_thinking = nullptr;
    ProgressSpinner *m_spinner = nullptr;
    BreathingText *m_thinkingText = nullptr;
    MarkdownTextView *m_answer = nullptr;
    ReferencesBlock *m_references = nullptr;
    QWidget *m_footer = nullptr;
    QVBoxLayout *m_footerLayout = nullptr;
    MessageActionRow *m_actions = nullptr;
    QWidget *m_failureBox = nullptr;
    QLabel *m_failure = nullptr;
    QAbstractButton *m_retry = nullptr;
    QString m_shownAnswer;
};

} // namespace folivo
