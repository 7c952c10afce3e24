#pragma once

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QSizeF>
#include <QString>
#include <QThreadPool>

#include <atomic>

#include <memory>
#include <optional>

class QPdfDocument;

namespace folivo {

class CancellationToken;
class DarkReadingPDFDocument;

// Draws page thumbnails of PDF books away from the GUI thread, three at a
// time. It draws from documents of its own, opened once per file and
// inversion ("path#inv" for the inverted one) and kept for its whole life, so
// it never waits on the reader's document; a file that cannot be opened is
// not remembered and is tried again on the next request. It neither reads nor
// fills the thumbnail cache: its callers do.
class PdfThumbRenderer
{
public:
    static constexpr int maxConcurrentRenders = 3;

    PdfThumbRenderer();
    ~PdfThumbRenderer();
    PdfThumbRenderer(const PdfThumbRenderer &) = delete;
    PdfThumbRenderer &operator=(const PdfThumbRenderer &) = delete;

    // Page `pageIndex` of the source's file, fitted into `size` (points) and
    // drawn at `devicePixelRatio`, inverted when the source reads inverted.
    // None when the page does not exist or cannot be drawn, when the source
    // has no file, or when `token` was cancelled before or while it was drawn.
    // Never fails.
    QCoro::Task<std::optional<QImage>> render(const DarkReadingPDFDocument &source, int pageIndex,
                                              QSizeF size, qreal devicePixelRatio = 1);
    QCoro::Task<std::optional<QImage>> render(const DarkReadingPDFDocument &source, int pageIndex,
                                              QSizeF size, qreal devicePixelRatio,
                                              CancellationToken token);
    QCoro::Task<std::optional<QImage>> render(QString path, bool inverted, int pageIndex,
                                              QSizeF size, qreal devicePixelRatio = 1);
    QCoro::Task<std::optional<QImage>> render(QString path, bool inverted, int pageIndex,
                                              QSizeF size, qreal devicePixelRatio,
                                              CancellationToken token);

    // How many documents it has opened (one per file and inversion).
    int openedDocumentCount() const;
    // How many pages it has drawn (a cancelled request that never started
    // draws none).
    int drawnPageCount() const;

    static QString documentKey(const QString &path, bool inverted);

private:
    std::shared_ptr<QPdfDocument> document(const QString &path, bool inverted);

    QThreadPool m_pool;
    mutable QMutex m_docsLock;
    QHash<QString, std::shared_ptr<QPdfDocument>> m_docs;
    std::atomic<int> m_drawn { 0 };
};

} // namespace folivo
