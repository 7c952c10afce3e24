#pragma once

#include "discuss/composer/ReflowScreenRegistry.h"
#include "discuss/engine/QuoteHolder.h"
#include "service/Book.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class PdfVisiblePagesTracker;
struct BookContentResponse;

// How the discussion reads the reader's position.
struct DiscussReaderContext
{
    std::function<QStringList()> visibleUids;
    std::function<std::optional<qint64>()> pdfPage;
    // Unset when the reader cannot tell.
    std::function<std::optional<QList<qint64>>()> pdfPages;
    std::function<QCoro::Task<std::optional<QString>>(std::optional<QString>)> loadedChapterText;
    QPointer<QuoteHolder> quoteHolder;
    std::shared_ptr<const BookContentResponse> bookContent;
};

// What the discussion of one book knows of the book and of the reader beside
// it: the content it was given, the units and pages a citation may name, the
// pages and screens in view, and whether the book's digest is ready.
class DiscussBookContext
{
public:
    struct Services
    {
        PdfVisiblePagesTracker *visiblePages = nullptr;
        ReflowScreenRegistry *screens = nullptr;
    };

    // How many screens around the one in view the composer is offered.
    static constexpr int reflowSnapshotRadius = 6;

    DiscussBookContext(QString bookId, RenderMode mode, DiscussReaderContext reader,
                       Services services);

    // Raised each time a discussion takes a book's content (renderers key
    // their caches with it).
    static quint64 contentGeneration();
    // `held`, else the book's content file (read where the caller runs).
    static std::shared_ptr<const BookContentResponse>
    contentOrStored(const QString &bookId, std::shared_ptr<const BookContentResponse> held);

    const DiscussReaderContext &reader() const { return m_reader; }
    // Content given by the reader, else none.
    const std::shared_ptr<const BookContentResponse> &content() const { return m_content; }
    QStringList visibleUids() const;
    int maxPage() const { return m_maxPage; }
    bool digestReady();
    void invalidateDigestReady() { m_digestReadyCache.reset(); }
    QList<qint64> currentPdfPages() const;
    // The first page in view of a PDF, else none.
    std::optional<qint64> readerStartPage() const;
    int pdfPageCount() const;
    bool canAttachReflowScreens() const;
    QCoro::Task<std::optional<ReflowScreensSnapshot>> reflowScreensSnapshot();
    bool isValidCitationLink(const QString &link) const;
    QCoro::Task<QString> pdfOutlineText() const;

private:
    void bindContent(const BookContentResponse &content);

    const QString m_bookId;
    const RenderMode m_renderMode;
    DiscussReaderContext m_reader;
    std::shared_ptr<const BookContentResponse> m_content;
    Services m_services;
    QSet<QString> m_allUids;
    int m_maxPage = 0;
    std::optional<bool> m_digestReadyCache;
};

} // namespace folivo
