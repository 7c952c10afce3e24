#pragma once

#include "platform/CancellationToken.h"
#include "reader/epub/EpubPageHost.h"
#include "reader/epub/EpubReaderEnvironment.h"
#include "reader/epub/EpubReaderVars.h"
#include "reader/epub/VisibleTracker.h"
#include "reader/layout/ReaderAppearance.h"
#include "search/SearchStepFocus.h"
#include "service/BookContentResponse.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QMessageBox;
class QWebEngineView;

namespace folivo {

class EpubPageCountPool;
class EpubSchemeHandler;
class EpubWebCoordinator;
class EpubWebPage;
class QuoteHolder;
class SelectionPillView;

// The view that shows a reflowable book: a web engine view on the book's
// reader document (served through "folivo-epub"), driven by the page engine
// and its coordinator. On creation it prepares the reader document off the
// main thread (reading it, rebuilding it once when it is missing, writing
// the current settings into its root so the first paint has them) and loads
// it; a document that cannot be prepared, or that has not reported ready
// within 60 seconds, gives way to the reader's failure page.
//
// The embedder passes its state through the setters (each one an update that
// never reloads the document) and listens to the coordinator's
// signals. The book's content and document are fixed for the view's life.
class EpubWebView : public QWidget, private EpubPageHost
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds loadTimeout { 60 };

    EpubWebView(EpubReaderEnvironment environment, const BookContentResponse &content,
                const std::optional<QString> &readerHtml, std::shared_ptr<VisibleTracker> tracker,
                QuoteHolder *quoteHolder, ReaderAppearance appearance, qint64 fontSizeIndex,
                QWidget *parent = nullptr);
    ~EpubWebView() override;

    EpubWebCoordinator *coordinator() const { return m_coordinator; }
    QWebEngineView *webView() const { return m_web; }
    EpubWebPage *page() const { return m_page; }
    // The hidden pages that count a long book's pages.
    EpubPageCountPool *pageCounts() const { return m_pageCounts; }
    const BookContentResponse &content() const { return m_content; }

    void setAppearance(ReaderAppearance appearance);
    ReaderAppearance appearance() const { return m_appearance; }
    void setFontSizeIndex(qint64 index);
    void setSearchQuery(const QString &query);
    void setSearchFocus(const std::optional<SearchStepFocus> &focus);
    // Brings the unit into view once the page is ready for it.
    void scrollTo(const ReflowScrollTarget &target);
    // Reads the stored reader preferences again and sends what changed.
    void refreshSettings();

    // The settings the page should have now.
    ReaderVarsState readerVars() const;
    // Whether the failure page is shown instead of the book.
    bool showsFailurePage() const { return m_failed; }
    // The failure page, with the reason in small grey text when there is one.
    QString failureHtml(const std::optional<QString> &detail) const;

Q_SIGNALS:
    void failurePageShown();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // EpubPageHost
    void evaluate(const QString &script, std::function<void(const QVariant &)> done) override;
    void setUnderPageColor(const QColor &color) override;
    QSizeF viewSize() const override;
    double selectionPillWidth() const override;
    void showSelectionPill(const QRectF &frame, bool arrowAtBottom) override;
    void hideSelectionPill() override;

    void prepare(const std::optional<QString> &readerHtml);
    void load(const std::optional<QString> &text, const QString &hash,
              const std::optional<QString> &failure, const QList<qint64> &chapterSizes,
              const QString &rootStyle);
    void showFailurePage(const std::optional<QString> &detail);
    void startLoadTimer();
    void applySettings();
    void keepWindowActive();
    // An address outside the book the page asks for: opened when the reader
    // said yes to its host for this book, asked about otherwise.
    void openOutside(const QUrl &url);

    EpubReaderEnvironment m_env;
    BookContentResponse m_content;
    std::shared_ptr<VisibleTracker> m_tracker;
    ReaderAppearance m_appearance;
    qint64 m_fontSizeIndex;
    EpubSchemeHandler *m_handler = nullptr;
    EpubWebPage *m_page = nullptr;
    EpubPageCountPool *m_pageCounts = nullptr;
    QWebEngineView *m_web = nullptr;
    EpubWebCoordinator *m_coordinator = nullptr;
    SelectionPillView *m_pill = nullptr;
    QPointer<QMessageBox> m_linkQuestion;
    bool m_failed = false;
    bool m_readyOnce = false;
    // Whether the application had the keyboard when the view was made.
    bool m_hadKeyboard = false;
    CancellationToken m_alive;
    std::optional<CancellationToken> m_loadTimer;
};

} // namespace folivo
