#pragma once

#include "settings/CloudSpacePageModel.h"
#include "settings/SettingsEnvironment.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QWidget>

class QMenu;
class QVBoxLayout;

namespace folivo {

class ProgressSpinner;
class SettingsCard;
class ThemedText;
class SettingsValue;

// The rows of "By Book": one per book still in the account, in the order the
// service sent them; each row's text is its title, and its size is under
// `sizeRole`.
class CloudSpaceBookRows : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int sizeRole = Qt::UserRole + 1;

    explicit CloudSpaceBookRows(QObject *parent = nullptr);
    void setBooks(const QList<CloudSpacePageModel::Book> &books, const QStringList &titles);
    const CloudSpacePageModel::Book &book(int row) const { return m_books.at(row); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<CloudSpacePageModel::Book> m_books;
    QStringList m_titles;
};

// The "By Book" list: all rows at their full height inside the page's own
// scrolling (only the rows on screen are drawn, so ten thousand books cost
// no more than ten). A right click anywhere on a row, the menu key or
// Shift+F10 opens its menu.
class CloudSpaceBookList : public QListView
{
    Q_OBJECT
public:
    CloudSpaceBookList(DesignContext design, QWidget *parent = nullptr);

    // The row's height: at least 24 points of content and 12 above and below.
    int rowHeight() const;
    // The menu last opened (null once it closed).
    QMenu *openMenu() const;
    void fitHeight();

Q_SIGNALS:
    void expireRequested(int row);
    void clearRequested(int row);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    DesignContext m_design;
    QPointer<QMenu> m_menu;
};

// A borderless button whose label is drawn in the skin's accent.
class CloudSpaceTextButton : public QAbstractButton
{
    Q_OBJECT
public:
    CloudSpaceTextButton(DesignContext design, const QString &text, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
};

// The usage bar: the books and the chats segments from the leading edge
// over a capsule track, clipped to it.
class CloudSpaceUsageBar : public QWidget
{
    Q_OBJECT
public:
    CloudSpaceUsageBar(DesignContext design, const CloudSpacePageModel &model,
                       QWidget *parent = nullptr);
    QSize sizeHint() const override { return { 100, 8 }; }
    // The segments' rectangles at the bar's current width.
    QList<QRectF> segments() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    const CloudSpacePageModel &m_model;
};

// The Cloud Storage page: the account's storage in use against its quota,
// by kind and by book, and the ways to free some of it. Binds to its model;
// loads each time it comes on screen.
class CloudSpacePage : public QWidget
{
    Q_OBJECT
public:
    CloudSpacePage(const SettingsEnvironment &environment, QWidget *parent = nullptr);
    ~CloudSpacePage() override;

    CloudSpacePageModel &model() const { return *m_model; }
    ProgressSpinner *spinner() const { return m_spinner; }
    ThemedText *unavailableText() const { return m_unavailable; }
    QWidget *overQuotaBanner() const { return m_banner; }
    ThemedText *figures() const { return m_figures; }
    CloudSpaceUsageBar *usageBar() const { return m_bar; }
    SettingsValue *booksValue() const { return m_booksValue; }
    SettingsValue *chatsValue() const { return m_chatsValue; }
    QWidget *booksLegend() const { return m_booksLegend; }
    QWidget *chatsLegend() const { return m_chatsLegend; }
    ThemedText *emptyText() const { return m_empty; }
    QWidget *byBookSection() const { return m_byBook; }
    CloudSpaceBookList *bookList() const { return m_list; }
    CloudSpaceBookRows *bookRows() const { return m_rows; }
    QWidget *trashCard() const { return m_trashCard; }
    ThemedText *trashSize() const { return m_trashSize; }
    CloudSpaceTextButton *emptyNowButton() const { return m_emptyNow; }
    ThemedText *errorText() const { return m_error; }

protected:
    void showEvent(QShowEvent *event) override;
    // Paints the banner's fill and the legend's dots.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void refresh();
    void confirmExpire(const CloudSpacePageModel::Book &book);
    void confirmClear(const CloudSpacePageModel::Book &book);
    void confirmEmptyTrash();

    SettingsEnvironment m_environment;
    CloudSpacePageModel *m_model;
    QVBoxLayout *m_layout = nullptr;
    ProgressSpinner *m_spinner = nullptr;
    ThemedText *m_unavailable = nullptr;
    QWidget *m_banner = nullptr;
    SettingsCard *m_usageCard = nullptr;
    ThemedText *m_figures = nullptr;
    CloudSpaceUsageBar *m_bar = nullptr;
    QWidget *m_booksLegend = nullptr;
    QWidget *m_chatsLegend = nullptr;
    SettingsValue *m_booksValue = nullptr;
    SettingsValue *m_chatsValue = nullptr;
    ThemedText *m_empty = nullptr;
    QWidget *m_byBook = nullptr;
    CloudSpaceBookList *m_list = nullptr;
    CloudSpaceBookRows *m_rows = nullptr;
    QWidget *m_trashCard = nullptr;
    ThemedText *m_trashSize = nullptr;
    CloudSpaceTextButton *m_emptyNow = nullptr;
    ThemedText *m_error = nullptr;
    // Whether each confirmation is on screen.
    bool m_expireShown = false;
    bool m_clearShown = false;
    bool m_emptyShown = false;
    // The status the rows were last filled from.
    std::optional<CloudSpaceStatus> m_shownStatus;
};

} // namespace folivo
