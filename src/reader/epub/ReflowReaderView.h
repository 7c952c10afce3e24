#pragma once

#include "reader/epub/EpubReaderEnvironment.h"
#include "reader/epub/VisibleTracker.h"
#include "reader/layout/ReaderAppearance.h"
#include "search/SearchStepFocus.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace folivo {

class ChevronButton;
class EpubWebCoordinator;
class EpubWebView;
class QuoteHolder;
class ReaderInputFilter;
class ReflowReaderModel;

// The reader of a reflowable book: the EPUB web view with the reading chrome
// over it. In paged mode (the default) the chrome shows while the pointer is
// in the edge zones: page-turn chevrons at the left and right edges, the
// page position and pages left in the chapter at the bottom, and a page
// scrubber along the bottom edge; at rest only the page number shows. In
// scroll mode the web view fills the host and no chrome shows.
//
// The reader area creates it for the open book and talks to the page
// through webView() and coordinator(); the paging state lives in model().
// Keys and the wheel reach the book through inputFilter(), installed while
// the view is shown.
class ReflowReaderView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int pagedSidePadding = 26;

    ReflowReaderView(EpubReaderEnvironment environment, const BookContentResponse &content,
                     const std::optional<QString> &preloadedReaderHtml,
                     std::shared_ptr<VisibleTracker> tracker, QuoteHolder *quoteHolder,
                     QWidget *parent = nullptr);
    ~ReflowReaderView() override;

    EpubWebView *webView() const { return m_web; }
    EpubWebCoordinator *coordinator() const;
    ReflowReaderModel *model() const { return m_model; }
    ReaderInputFilter *inputFilter() const { return m_input; }
    // The chevrons that turn back and forward: at the left and right edges,
    // swapped in a right-to-left book.
    ChevronButton *previousChevron() const;
    ChevronButton *nextChevron() const;
    QWidget *scrubber() const;
    QWidget *footer() const;

    // Passed through to the web view.
    void setSearchQuery(const QString &query);
    void setSearchFocus(const std::optional<SearchStepFocus> &focus);
    void scrollTo(const ReflowScrollTarget &target);

    // The reading appearance now: the stored one, or the one that follows
    // the application's light or dark scheme.
    ReaderAppearance appearance() const { return m_appearance; }
    // Reads the appearance, text size and mode again (the view does so by
    // itself when a stored reader preference changes).
    void refreshPreferences();

Q_SIGNALS:
    // The page has painted (the embedder's onReaderReady).
    void readerReady();
    // The book's page could not be loaded; a failure page shows instead.
    void readerFailed();
    // After each report of the units on screen (the embedder's onProgressChanged).
    void progressChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Footer;
    class Scrubber;
    class Bubble;

    void layoutChrome();
    void syncChrome();
    void pointerMoved(QMouseEvent *event);

    EpubReaderEnvironment m_env;
    BookContentResponse m_content;
    ReaderAppearance m_appearance;
    ReflowReaderModel *m_model;
    EpubWebView *m_web;
    ChevronButton *m_left;
    ChevronButton *m_right;
    Footer *m_footer;
    Scrubber *m_scrubber;
    Bubble *m_bubble;
    ReaderInputFilter *m_input;
    bool m_monitoring = false;
};

} // namespace folivo
