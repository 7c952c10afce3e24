#pragma once

#include "design/DesignContext.h"
#include "design/widgets/HoverButton.h"
#include "discuss/engine/DiscussThread.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace folivo {

class ActionButtonMac;
class HistoryListModel;

// One thread in the history: its display title, its caption (page, age,
// shared), a check mark when active, a delete button on hover (not while
// its answer streams) and Share in its context menu when it has an answer.
class HistoryRow : public HoverButton
{
    Q_OBJECT

public:
    HistoryRow(DesignContext design, HistoryListModel &list, const DiscussThread &thread,
               QWidget *parent = nullptr);
    const DiscussThread &thread() const { return m_thread; }
    QString title() const;
    QStringList captionParts() const;
    ActionButtonMac *deleteButton() const { return m_delete; }
    void sync();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    DesignContext m_design;
    HistoryListModel &m_list;
    DiscussThread m_thread;
    ActionButtonMac *m_delete;
};

// The popover of the book's conversations under the header's More button:
// a search field, the rows (250 points of scrolling list) or the empty text,
// and the delete confirmation in place. A frameless popup: a click outside
// closes it.
class HistoryPopoverView : public QWidget
{
    Q_OBJECT

public:
    HistoryPopoverView(DesignContext design, HistoryListModel &list, QWidget *parent = nullptr);
    ~HistoryPopoverView() override;

    // Shows the popover below `anchor`, its right edge on the anchor's.
    void popUp(QWidget *anchor);
    HistoryListModel &list() const { return m_list; }
    QLineEdit *searchField() const { return m_search; }
    QList<HistoryRow *> rows() const { return m_rows; }
    QLabel *emptyLabel() const { return m_empty; }
    QWidget *confirmation() const { return m_confirm; }
    QAbstractButton *confirmDeleteButton() const { return m_confirmDelete; }
    QAbstractButton *cancelDeleteButton() const { return m_cancelDelete; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();
    void syncConfirmation();
    void fitSearchPlaceholder();

    DesignContext m_design;
    HistoryListModel &m_list;
    QLineEdit *m_search;
    QScrollArea *m_scroll;
    QWidget *m_listWidget;
    QVBoxLayout *m_rowsLayout;
    QLabel *m_empty;
    QWidget *m_confirm;
    QLabel *m_confirmText;
    QAbstractButton *m_confirmDelete;
    QAbstractButton *m_cancelDelete;
    QList<HistoryRow *> m_rows;
};

} // namespace folivo
