#pragma once

#include "design/DesignContext.h"
#include "discuss/composer/RichMessageText.h"
#include "discuss/panel/MessageScrollFollower.h"

#include <QElapsedTimer>
#include <QHash>
#include <QScrollArea>
#include <QSet>
#include <QUuid>

class QAbstractButton;
class QLabel;
class QTimer;
class QVariantAnimation;
class QVBoxLayout;

namespace folivo {

class Defaults;
class DiscussPanelModel;
class MessageRow;
class MessageRowStack;
struct MessageRowState;

// The empty conversation: an icon, a title, a line of explanation and the
// starter questions as buttons that ask them.
class DiscussEmptyState : public QWidget
{
    Q_OBJECT

public:
    DiscussEmptyState(DesignContext design, DiscussPanelModel &model, QWidget *parent = nullptr);
    QList<QAbstractButton *> starterButtons() const { return m_starters; }
    void sync();

protected:
    void showEvent(QShowEvent *event) override;

private:
    DesignContext m_design;
    DiscussPanelModel &m_model;
    QLabel *m_title;
    QLabel *m_explanation;
    QWidget *m_column;
    QVBoxLayout *m_starterLayout;
    QList<QAbstractButton *> m_starters;
};

// The conversation's scrolling list: one row per turn (or the empty state),
// the recovery notice, the error box and a sentinel at the bottom. It keeps
// the newest content in view as the panel model asks, follows content that
// grows while its bottom is in view, and lays out again only the rows whose
// inputs changed. Rows are built when they come near the part in view; a
// row above it that takes its real height in place of its estimate leaves
// what is in view where it was.
class MessageListView : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int fullScreenWidth = 680;
    // How far above and below the part in view rows are built.
    static constexpr int buildMargin = 240;
    // A streaming answer shows its new text at most once per frame.
    static constexpr int frameMs = 16;

    MessageListView(DesignContext design, DiscussPanelModel &model, Defaults *defaults,
                    QWidget *parent = nullptr);

    void setFullScreen(bool fullScreen);
    void setOpener(RichMessageText::Opener opener);
    // The row of the turn at `index`; none while it is not built.
    MessageRow *row(int index) const;
    MessageRow *rowFor(const QUuid &turnId) const { return m_rowsById.value(turnId); }
    int rowCount() const;
    int builtRowCount() const;
    MessageRowStack *rowStack() const { return m_stack; }
    DiscussEmptyState *emptyState() const { return m_empty; }
    QLabel *errorBox() const { return m_error; }
    QLabel *recoveryLabel() const { return m_recovery; }
    QWidget *column() const { return m_column; }
    // Whether the bottom of the content is in view (within a point).
    bool isAtBottom() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void fitColumn();
    void showEvent(QShowEvent *event) override;

private:
    void rebuildRows();
    void updateRow(int index);
    QWidget *buildCell(int index);
    void showState(MessageRow *row, const MessageRowState &state);
    int estimateHeight(int index, int width) const;
    void wire(MessageRow *row, const QUuid &turnId);
    // Builds the rows near the part of the list in view.
    void realiseNearView();
    void showPendingRows();
    int stackTop() const;
    void recordAnchor();
    void restoreAnchor();
    // The scroll position that centres the row at `index`.
    int turnTarget(int index) const;
    void syncNotices();
    void scrollTo(const MessageScrollRequest &request);
    void animateTo(int value);
    void setOwnScroll(int value);
    double fontSize() const;

    DesignContext m_design;
    DiscussPanelModel &m_model;
    Defaults *m_defaults;
    RichMessageText::Opener m_opener;
    QWidget *m_content;
    QWidget *m_column;
    MessageRowStack *m_stack;
    QHash<QUuid, MessageRow *> m_rowsById;
    DiscussEmptyState *m_empty;
    QLabel *m_recovery;
    QLabel *m_error;
    QWidget *m_sentinel;
    QVariantAnimation *m_scroll;
    bool m_fullScreen = false;
    // A scroll to the bottom was asked for: content laid out later (a row
    // taking its new height) keeps the list at the bottom until the user
    // moves it.
    bool m_pinnedToBottom = false;
    bool m_ownScroll = false;
    bool m_inScroll = false;
    // The first row in view and where its top was from the viewport's top:
    // rows above it changing height leave it there.
    QUuid m_anchorId;
    int m_anchorOffset = 0;
    bool m_restoring = false;
    // The turn a scroll request centred, kept centred while rows around it
    // are built.
    QUuid m_pinnedTurn;
    // The rows changed and the list's place is not yet decided.
    bool m_placePending = false;
    bool m_realising = false;
    bool m_realiseAgain = false;
    // Live rows whose new state waits for the next frame.
    QSet<QUuid> m_pendingRows;
    QTimer *m_frameTimer;
    QElapsedTimer m_lastLiveUpdate;
};

} // namespace folivo
