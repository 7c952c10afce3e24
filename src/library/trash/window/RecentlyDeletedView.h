#pragma once

#include "design/DesignContext.h"
#include "library/trash/RecentlyDeletedModel.h"

#include <QDialog>
#include <QList>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace folivo {

class RecentlyDeletedSync;
class BookTrashStore;
class LivoDialogCenter;

// The Recently Deleted window's content, bound to its model: the header with
// the count, the books with their covers, remaining days and buttons, the
// empty state, the footer ("Restore All", "Permanently Delete All", "Done")
// and the error line. 560 points wide, on the skin's surface colour. The
// permanent-deletion confirmation is raised through the dialog centre.
class RecentlyDeletedView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int viewWidth = 560;

    RecentlyDeletedView(DesignContext design, LivoDialogCenter &dialogs, BookTrashStore &trash,
                        RecentlyDeletedSync &sync, QWidget *parent = nullptr);
    ~RecentlyDeletedView() override;

    // Opens the window as a sheet (a window-modal dialog) over `parent`;
    // it deletes itself when closed. The entry point for the library's menu
    // item "Recently Deleted" and the cloud sync settings' row.
    static QDialog *present(QWidget *parent, DesignContext design, LivoDialogCenter &dialogs,
                            BookTrashStore &trash, RecentlyDeletedSync &sync);

    RecentlyDeletedModel &model() { return m_model; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *countLabel() const { return m_count; }
    QLabel *stayLabel() const { return m_hint; }
    QScrollArea *list() const { return m_list; }
    QWidget *emptyState() const { return m_empty; }
    QLabel *errorLabel() const { return m_error; }
    QAbstractButton *restoreAllButton() const { return m_restoreAll; }
    QAbstractButton *deleteAllButton() const { return m_deleteAll; }
    QAbstractButton *doneButton() const { return m_done; }
    // The row of a book, by its id (nullptr when it is not listed).
    QWidget *row(const QString &bookId) const;
    QAbstractButton *restoreButton(const QString &bookId) const;
    QAbstractButton *trashButton(const QString &bookId) const;

Q_SIGNALS:
    // "Done" was chosen.
    void doneRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refreshView();
    void rebuildRows(const QList<RecentlyDeletedModel::Entry> &rows);
    void syncConfirmation();
    QColor color(const class ThemeColor &color) const;

    DesignContext m_design;
    LivoDialogCenter &m_dialogs;
    RecentlyDeletedModel m_model;
    bool m_appeared = false;
    bool m_confirming = false;
    QLabel *m_title;
    QLabel *m_count;
    QLabel *m_hint;
    QScrollArea *m_list;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
    QWidget *m_empty;
    QLabel *m_emptyTitle;
    QLabel *m_emptyHint;
    QAbstractButton *m_restoreAll;
    QAbstractButton *m_deleteAll;
    QAbstractButton *m_done;
    QLabel *m_error;
    QList<QWidget *> m_dividers;
};

} // namespace folivo
