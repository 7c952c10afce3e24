#pragma once

#include "design/DesignContext.h"
#include "share/SharedLinksModel.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QDialog;
class QLabel;
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace folivo {

class CapsuleButton;
class LivoDialogCenter;
class ProgressSpinner;
class ShareToast;

// The list of every public link of the account, 520 by 560 points: while
// the first listing runs a spinner; then a card with one row per link (its
// title, "《book》· date", and a menu: "Open link", "Copy link", "Share…",
// "Delete link"), a note and "Delete all shared links"; with no link, the
// empty state. A click on a row's text or Return on a focused row copies
// its link; Space or the menu key opens its menu; Up and Down move between
// rows. Binds to SharedLinksModel, which it owns; reloads each time it is
// shown.
class SharedLinksView : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize viewSize { 520, 560 };

    SharedLinksView(DesignContext design, std::unique_ptr<SharedLinksModel> model,
                    QWidget *parent = nullptr);
    ~SharedLinksView() override;

    // Opens the list as a window-modal dialog over `parent` (with a dialog
    // host of its own for the confirmations); it deletes itself when closed.
    static QDialog *present(QWidget *parent, DesignContext design,
                            SharedLinksModel::Services services);

    SharedLinksModel &model() const { return *m_model; }
    QLabel *titleLabel() const { return m_title; }
    CapsuleButton *doneButton() const { return m_done; }
    QWidget *loadingState() const { return m_loading; }
    QWidget *emptyState() const { return m_empty; }
    QWidget *card() const { return m_card; }
    QLabel *noteLabel() const { return m_note; }
    QAbstractButton *deleteAllButton() const { return m_deleteAll; }
    ShareToast *toast() const { return m_toast; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // The rows, in the list's order.
    QList<QWidget *> rows() const;
    // The menu of a row, while it is open.
    QMenu *rowMenu() const;
    // The link sheet opened by "Share…", while it is open.
    QDialog *linkSheet() const;

    // Opens the menu of the row at `index` (as its menu button would).
    void openMenu(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildRows();
    void sync();
    void copyRow(int index);
    void presentSheet(const ShareItem &link);
    QColor color(const class ThemeColor &color) const;

    DesignContext m_design;
    std::unique_ptr<SharedLinksModel> m_model;
    QLabel *m_title;
    CapsuleButton *m_done;
    QScrollArea *m_scroll;
    QWidget *m_loading;
    ProgressSpinner *m_spinner;
    QWidget *m_empty;
    QLabel *m_emptyTitle;
    QLabel *m_emptyHint;
    QWidget *m_card;
    QVBoxLayout *m_rowsLayout;
    QList<QWidget *> m_rows;
    QLabel *m_note;
    QAbstractButton *m_deleteAll;
    ShareToast *m_toast;
    bool m_focusFirstRow = true;
    QPointer<QMenu> m_menu;
    QPointer<QDialog> m_sheet;
};

} // namespace folivo
