#pragma once

#include "reader/epub/EpubResourceResolver.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QThreadPool>
#include <QWebEngineUrlSchemeHandler>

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

private:
    void answer(quint64 requestId, std::optional<EpubResourceResolver::Answer> result);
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
    // Keyed by a request number, so a job address reused by the engine can
    // never receive another request's answer.
    QHash<quint64, QPointer<QWebEngineUrlRequestJob>> m_inFlight;
    quint64 m_nextRequestId = 0;
};

// Registers the "folivo-epub" scheme with the web engine. Must run before the
// application object is created.
void registerReaderUrlSchemes();

} // namespace folivo
