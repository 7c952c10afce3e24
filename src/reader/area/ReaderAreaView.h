#pragma once

#include "design/DesignContext.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/epub/EpubReaderEnvironment.h"
#include "reader/epub/ReflowReaderView.h"
#include "reader/pdf/FitAwareMacPDFView.h"
#include "reader/pdf/MacPdfView.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace folivo {

class MacPdfViewState;
class ProgressSpinner;
class QuoteHolder;
class ReflowReaderView;

// A book's bookmarks as a list: each row jumps to its bookmark when clicked
// and has a remove button; an empty list says so.
class BookmarkListView : public QWidget
{
    Q_OBJECT
public:
    explicit BookmarkListView(QWidget *parent = nullptr);
    void setBookmarks(const QList<BookmarkEntry> &bookmarks);
    QListWidget *list() const { return m_list; }

Q_SIGNALS:
    void jumpRequested(const QString &position);
    void removeRequested(const QString &position);

private:
    QListWidget *m_list;
    QLabel *m_empty;
};

// The contents popover: the chapters of a reflowable book, or the bookmarks,
// switched by two segments; a book without chapters shows its bookmarks.
class ReaderContentsPopover : public QFrame
{
    Q_OBJECT
public:
    ReaderContentsPopover(ReaderAreaController &controller, QWidget *parent = nullptr);
    void rebuild();
    BookmarkListView *bookmarkList() const { return m_bookmarks; }
    QPushButton *chaptersSegment() const { return m_chaptersButton; }
    QPushButton *bookmarksSegment() const { return m_bookmarksButton; }
    QListWidget *chapterList() const { return m_chapters; }

Q_SIGNALS:
    void done();

private:
    ReaderAreaController &m_controller;
    bool m_showingBookmarks = false;
    QPushButton *m_chaptersButton;
    QPushButton *m_bookmarksButton;
    QListWidget *m_chapters;
    BookmarkListView *m_bookmarks;
};

// The reader screen of one book: the toolbar, the reader (PDF or
// reflowable, chosen once the content is loaded), the opening cover over it,
// the page-missing and cannot-open messages, and the discussion column
// beside it. Everything it shows comes from its ReaderAreaController.
class ReaderAreaView : public QWidget
{
    Q_OBJECT
public:
    struct Services
    {
        EpubReaderEnvironment reader;
        MacPdfView::Services pdf;
        DesignContext design;
    };

    ReaderAreaView(std::unique_ptr<ReaderAreaController> controller, Services services,
                   std::function<void()> onBack, QWidget *parent = nullptr);
    ~ReaderAreaView() override;

    ReaderAreaController &controller() const { return *m_controller; }
    ReflowReaderView *reflowReader() const { return m_reflow; }
    MacPdfView *pdfReader() const { return m_pdf; }
    QWidget *cover() const { return m_cover; }
    QWidget *discussColumn() const { return m_discuss; }
    ReaderContentsPopover *contentsPopover() const { return m_popover; }
    QToolButton *bookmarkButton() const { return m_bookmarkButton; }
    QToolButton *contentsButton() const { return m_contentsButton; }
    QToolButton *backButton() const { return m_backButton; }
    QToolButton *discussButton() const { return m_discussButton; }

    // Leaves the reader: saves the position once and calls the back action.
    void goBack();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QToolButton *toolButton(const QString &symbol, const QString &name, const QString &tip);
    void buildToolbar();
    void buildDiscussColumn();
    void showReader();
    void sync();
    void applyColors();
    void placeCover();
    void openContents();
    void installKeys(bool install);

    std::unique_ptr<ReaderAreaController> m_controller;
    Services m_services;
    std::function<void()> m_onBack;
    std::unique_ptr<QuoteHolder> m_quotes;
    std::unique_ptr<MacPdfViewState> m_pdfState;

    QWidget *m_toolbar = nullptr;
    QToolButton *m_backButton = nullptr;
    QToolButton *m_contentsButton = nullptr;
    QPushButton *m_pageButton = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_bookmarkButton = nullptr;
    QToolButton *m_discussButton = nullptr;
    QWidget *m_readerHost = nullptr;
    QStackedLayout *m_readerStack = nullptr;
    QWidget *m_problem = nullptr;
    QLabel *m_problemHeadline = nullptr;
    QLabel *m_problemDetail = nullptr;
    QPushButton *m_problemBack = nullptr;
    QWidget *m_cover = nullptr;
    QLabel *m_coverTitle = nullptr;
    QLabel *m_coverAuthor = nullptr;
    ProgressSpinner *m_spinner = nullptr;
    QWidget *m_discuss = nullptr;
    QPointer<ReflowReaderView> m_reflow;
    QPointer<MacPdfView> m_pdf;
    ReaderContentsPopover *m_popover = nullptr;
    bool m_readerMade = false;
    bool m_keysInstalled = false;
};

} // namespace folivo
