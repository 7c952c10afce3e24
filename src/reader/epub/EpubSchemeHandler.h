#pragma once

#include "reader/epub/EpubResourceResolver.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QThreadPool>
#include <QWebEngineUrlSchemeHandler>

#include <functional>
#include <memory>
#include <optional>

class QWebEngineUrlRequestJob;

namespace folivo {

// Answers every request of the reader's web view for one open book under the
// "folivo-epub" scheme: the reader document, the book's resources and the
// reader's own files (see EpubResourceResolver). Requests arrive on the GUI
// thread, are resolved on one serial worker thread, and are answered back on
// the GUI thread unless the engine dropped them meanwhile.
//
// Every answer is the whole resource. The response headers the reader relies
// on cannot be set on a scheme reply in Qt 6.4: cross-host loading (a font
// from "readium" used by a page on "book") comes from the scheme's
// CorsEnabled flag instead of "Access-Control-Allow-Origin: *", and WebEngine
// keeps no cache of scheme replies, which "Cache-Control: no-store" asked for.
class EpubSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    static constexpr const char *schemeName = "folivo-epub";

    // The book's archive is found in the library unless `epubFile` says otherwise.
    EpubSchemeHandler(const QString &bookId, const QString &readerHtml,
                      EpubResourceResolver::EpubFileLocator epubFile
                      = EpubResourceResolver::libraryEpubFile(),
                      EpubResourceResolver::ReaderFileDirs readerFileDirs
                      = EpubResourceResolver::defaultReaderFileDirs(),
                      QObject *parent = nullptr);
    ~EpubSchemeHandler() override;

    QString bookId() const { return m_bookId; }
    // Served at "folivo-epub://book/__reader__"; a request keeps the text it
    // started with. The first answer made from it (the sanitised page as
    // UTF-8) is kept in its place and served to later requests.
    void setReaderHtml(const QString &html);

    void requestStarted(QWebEngineUrlRequestJob *job) override;

    // The bytes of each chapter of the reader page kept (see setReaderHtml),
    // empty until it is.
    const QList<qint64> &readerChapterSizes() const { return m_readerChapterSizes; }

    // Requests started and not yet answered or dropped.
    int inFlightCount() const { return int(m_inFlight.size()); }

    // Makes the page of the text set last (setReaderHtml) run by run
    // (pageByRuns), the runs of chapters in `runs` after the first one
    // first: the hidden counting pages' requests for those runs are
    // answered as each is made, and the reader page's once the whole page
    // is, at about the time it would be made whole.
    void prepareShares(const QList<QPair<int, int>> &runs);

    // The reader document as the handler serves it, made run by run: each
    // run of chapters (`runs` cut every chapter, in order) is sanitised in a
    // document of its own, with the head, and the whole page is put
    // together from them, byte for byte the page sanitised whole. Each run's
    // own document (as a hidden page loads it, see EpubPageCountShare) goes
    // to `runMade` as soon as it is made, the runs taken in the order of
    // `order` (indices into `runs`). Nothing when the text does not cut into
    // those runs.
    static std::optional<QByteArray>
    pageByRuns(const QString &html, const QList<QPair<int, int>> &runs, const QList<int> &order,
               const std::function<void(QPair<int, int>, QByteArray)> &runMade);

private:
    struct Share
    {
        std::optional<QByteArray> page;
        // Requests waiting for it.
        QList<quint64> waiting;
    };

    void answer(quint64 requestId, std::optional<EpubResourceResolver::Answer> result);
    void serve(quint64 requestId, const QString &host, const QString &path,
               std::optional<QPair<int, int>> share);
    void shareMade(quint64 generation, QPair<int, int> run, std::optional<QByteArray> page);
    void pageMade(quint64 generation, std::optional<QByteArray> page, QList<qint64> sizes);
    void keepReaderPage(quint64 generation, const QByteArray &page, QList<qint64> chapterSizes);

    QString m_bookId;
    // Until the first answer: a large book's document as UTF-16 (17 MB for a
    // 4 MB book) is about four times the page served from it.
    QString m_readerHtml;
    std::optional<QByteArray> m_readerPage;
    QList<qint64> m_readerChapterSizes;
    // Counts setReaderHtml calls: an answer made from an older text is not kept.
    quint64 m_readerGeneration = 0;
    std::shared_ptr<EpubResourceResolver> m_resolver;
    QThreadPool m_pool;
    // The hidden pages' documents made before the whole page (see
    // prepareShares), until a request takes them.
    QHash<QPair<int, int>, Share> m_shares;
    // Whether the page is being made run by run, and the reader page's
    // requests that wait for it.
    bool m_pageByRuns = false;
    QList<quint64> m_readerWaiting;
    // The page made run by run, beside the resources' thread.
    QThreadPool m_pagePool;
    // Keyed by a request number, so a job address reused by the engine can
    // never receive another request's answer.
    QHash<quint64, QPointer<QWebEngineUrlRequestJob>> m_inFlight;
    quint64 m_nextRequestId = 0;
};

// Registers the "folivo-epub" scheme with the web engine. Must run before the
// application object is created.
void registerReaderUrlSchemes();

} // namespace folivo
