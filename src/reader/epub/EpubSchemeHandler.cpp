/*
 * Serves the reader's web view with two single-threaded pools while the bookkeeping stays on the
 * GUI thread. requestStarted numbers a request and then answers it from a prepared share, parks it
 * until one is made, or passes it to serve, which resolves it on the resource thread. Workers get
 * copies, the shared resolver and a QPointer, and post their results back as queued calls. Results
 * made from the reader text carry the generation they started from; setReaderHtml raises that
 * number, so late ones are not kept.
 */
#include "reader/epub/EpubSchemeHandler.h"

#include "reader/epub/EpubPageCountShare.h"
#include "reader/epub/EpubSanitizer.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <QtConcurrent/QtConcurrentRun>

namespace folivo {

EpubSchemeHandler::EpubSchemeHandler(const QString &bookId, const QString &readerHtml,
                                     EpubResourceResolver::EpubFileLocator epubFile,
                                     EpubResourceResolver::ReaderFileDirs readerFileDirs,
                                     QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
    , m_bookId(bookId)
    , m_readerHtml(readerHtml)
    , m_resolver(std::make_shared<EpubResourceResolver>(bookId, std::move(epubFile),
                                                        std::move(readerFileDirs)))
{
    // One thread: the archive, the budget and the counted set need no lock.
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(u"epub.resources"_qs);
    m_pagePool.setMaxThreadCount(1);
    m_pagePool.setObjectName(u"epub.reader-page"_qs);
}

EpubSchemeHandler::~EpubSchemeHandler()
{
    // Clearing drops tasks not yet started, and the waits let running ones end while this object
    // still exists. Calls they have queued to it are discarded by QObject's destructor.
    m_pagePool.clear();
    m_pool.clear();
    m_pagePool.waitForDone();
    m_pool.waitForDone();
}

// What was derived from the old text goes, and the generation is raised before anything is served
// again, so work still running on the old text is neither kept nor given to parked requests.
void EpubSchemeHandler::setReaderHtml(const QString &html)
{
    m_readerHtml = html;
    m_readerPage.reset();
    m_readerChapterSizes.clear();
    ++m_readerGeneration;
    // Their requests are answered from the new text.
    m_pageByRuns = false;
    const QList<quint64> readers = std::exchange(m_readerWaiting, {});
    for (const quint64 id : readers)
        serve(id, u"book"_qs, u"__reader__"_qs, std::nullopt);
    const QHash<QPair<int, int>, Share> shares = std::exchange(m_shares, {});
    for (auto it = shares.cbegin(); it != shares.cend(); ++it) {
        for (const quint64 id : it->waiting)
            serve(id, u"book"_qs, u"__reader__"_qs, it.key());
    }
}

namespace {

// Closes a run's chapters when it is sanitised alone, so that where they end
// in the sanitised text is known: what follows the body (white space the
// parser moves into it) would otherwise run on from the last chapter.
const QString &runEnd()
{
    static const QString text = QStringLiteral("<template class=\"folivo-run-end\"></template>");
    return text;
}

} // namespace

// Runs on the page thread and reads only its arguments. When a check fails, runMade may already
// have been called for some runs; pageMade keeps those shares and has the others cut from the
// whole page.
std::optional<QByteArray>
EpubSchemeHandler::pageByRuns(const QString &html, const QList<QPair<int, int>> &runs,
                              const QList<int> &order,
                              const std::function<void(QPair<int, int>, QByteArray)> &runMade)
{
    const QByteArrayView mark = EpubPageCountShare::chapterMark();
    const QByteArray end = runEnd().toUtf8();
    const qsizetype count = runs.size();
    // The runs must start at chapter 0 and join without gap or overlap: (0,3), (3,7) passes,
    // (0,3), (4,7) does not. Ends are exclusive, so the last one is also the number of chapters.
    if (count == 0 || runs.first().first != 0 || order.size() != count)
        return std::nullopt;
    for (qsizetype i = 1; i < count; ++i) {
        if (runs.at(i).first != runs.at(i - 1).second || runs.at(i).first >= runs.at(i).second)
            return std::nullopt;
    }
    // Per run: the sanitised text before its first chapter, and its chapters.
    QList<QByteArray> heads(count);
    QList<QByteArray> chapters(count);
    QList<bool> made(count, false);
    for (const int index : order) {
        // Together with the size check above, refusing a repeated index makes the order a
        // permutation, so no slot in heads or chapters stays unfilled.
        if (index < 0 || index >= count || made.at(index))
            return std::nullopt;
        made[index] = true;
        const QPair<int, int> run = runs.at(index);
        const bool last = index == count - 1;
        const std::optional<QString> cut = EpubPageCountShare::shareOfBuiltDocument(
            html, run.first, run.second, last ? QString() : runEnd());
        if (!cut)
            return std::nullopt;
        QByteArray page = EpubSanitizer::sanitizedReaderPage(*cut).toUtf8();
        const qsizetype start = page.indexOf(mark);
        // The slice from the first chapter mark to the end marker leaves out the closing markup of
        // this run's own document; the last run keeps it, as it closes the whole page. A marker
        // that is not found gives -1 and the cut is refused.
        const qsizetype stop = last ? page.size() : page.lastIndexOf(end);
        if (start < 0 || stop < start)
            return std::nullopt;
        heads[index] = page.first(start);
        chapters[index] = page.sliced(start, stop - start);
        // The slices are copies by now, so the marker can be removed from the page handed to a
        // hidden counting page.
        if (!last)
            page.remove(stop, end.size());
        if (runMade && index > 0)
            runMade(run, EpubPageCountShare::markedShare(std::move(page), run.first));
    }
    // Every run's head is the page's own.
    qsizetype size = heads.first().size();
    // Only one head goes into the result, so a run whose head differs by even a byte would lose
    // its own text.
    for (qsizetype i = 0; i < count; ++i) {
        if (heads.at(i) != heads.first())
            return std::nullopt;
        size += chapters.at(i).size();
    }
    QByteArray page;
    page.reserve(size);
    page += heads.first();
    for (const QByteArray &part : std::as_const(chapters))
        page += part;
    // Each chapter once: as many as the runs cut.
    if (page.count(mark) != runs.last().second)
        return std::nullopt;
    return page;
}

void EpubSchemeHandler::prepareShares(const QList<QPair<int, int>> &runs)
{
    if (m_readerPage || m_pageByRuns || m_readerHtml.isEmpty() || runs.size() < 2)
        return;
    m_pageByRuns = true;
    QList<int> order;
    // With three runs the order becomes 1, 2, 0, as run 0 has no request to answer early. The
    // empty entries put into m_shares here are what make requestStarted park a request for those
    // runs.
    for (int i = 1; i < runs.size(); ++i) {
        order.append(i);
        m_shares.insert(runs.at(i), Share {});
    }
    order.append(0);
    const QString html = m_readerHtml;
    const quint64 generation = m_readerGeneration;
    QPointer<EpubSchemeHandler> self(this);
    std::ignore = QtConcurrent::run(&m_pagePool, [self, html, runs, order, generation] {
        // Called on the page thread after each run. Queued calls to one receiver keep their order,
        // so every shareMade arrives before the pageMade that ends the job.
        const auto runMade = [self, generation](QPair<int, int> run, QByteArray page) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, generation, run, page = std::move(page)]() mutable {
                    if (self)
                        self->shareMade(generation, run, std::move(page));
                },
                Qt::QueuedConnection);
        };
        std::optional<QByteArray> page
            = self ? pageByRuns(html, runs, order, runMade) : std::nullopt;
        QList<qint64> sizes = page ? EpubPageCountShare::chapterSizes(*page) : QList<qint64>();
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, page = std::move(page), sizes = std::move(sizes)]() mutable {
                if (self)
                    self->pageMade(generation, std::move(page), std::move(sizes));
            },
            Qt::QueuedConnection);
    });
}

// Stores the page for a request still to come, or hands it to those already waiting and removes
// the entry. Later requests for that run then go to serve. Checking contains first keeps
// operator[] from creating an entry.
void EpubSchemeHandler::shareMade(quint64 generation, QPair<int, int> run,
                                  std::optional<QByteArray> page)
{
    if (generation != m_readerGeneration || !m_shares.contains(run))
        return;
    Share &share = m_shares[run];
    if (share.waiting.isEmpty()) {
        share.page = std::move(page);
        return;
    }
    const QList<quint64> waiting = m_shares.take(run).waiting;
    for (const quint64 id : waiting)
        answer(id, EpubResourceResolver::Answer { *page, "text/html" });
}

// Ends the job prepareShares started. With a page, parked reader requests are answered from it
// directly; without one they go through serve, which has the text in m_readerHtml resolved whole.
void EpubSchemeHandler::pageMade(quint64 generation, std::optional<QByteArray> page,
                                 QList<qint64> sizes)
{
    if (generation != m_readerGeneration || !m_pageByRuns)
        return;
    m_pageByRuns = false;
    const QList<quint64> readers = std::exchange(m_readerWaiting, {});
    if (page) {
        keepReaderPage(generation, *page, std::move(sizes));
        for (const quint64 id : readers)
            answer(id, EpubResourceResolver::Answer { *page, "text/html" });
    } else {
        // Not cut so: the page is made whole, and the runs cut from it.
        for (const quint64 id : readers)
            serve(id, u"book"_qs, u"__reader__"_qs, std::nullopt);
    }
    // Runs not made are cut from the whole page.
    for (auto it = m_shares.begin(); it != m_shares.end();) {
        if (it->page) {
            ++it;
            continue;
        }
        // Taken out before erase destroys the entry. serve does not change m_shares, so the
        // iterator stays valid during the loop.
        const QList<quint64> waiting = it->waiting;
        const QPair<int, int> run = it.key();
        it = m_shares.erase(it);
        for (const quint64 id : waiting)
            serve(id, u"book"_qs, u"__reader__"_qs, run);
    }
}

void EpubSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const quint64 id = ++m_nextRequestId;
    m_inFlight.insert(id, job);
    // The engine deletes a job it no longer wants; such a job is never answered.
    connect(job, &QObject::destroyed, this, [this, id] { m_inFlight.remove(id); });

    const QUrl url = job->requestUrl();
    if (!url.isValid() || url.scheme() != QLatin1String(schemeName)) {
        m_inFlight.remove(id);
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    const QString host = url.host();
    const QString path = url.path().mid(1);
    const bool reader = host == u"book" && path == u"__reader__";
    // A hidden counting page asks for its chapters alone.
    const std::optional<QPair<int, int>> share
        = reader ? EpubPageCountShare::requestedShare(url) : std::nullopt;
    // A share that is not in the map, such as the first run or one already taken, goes on to serve
    // even while the page is being made run by run.
    if (share && m_shares.contains(*share)) {
        Share &made = m_shares[*share];
        if (!made.page) {
            made.waiting.append(id);
            return;
        }
        const QByteArray page = *m_shares.take(*share).page;
        answer(id, EpubResourceResolver::Answer { page, "text/html" });
        return;
    }
    if (reader && !share && m_pageByRuns) {
        m_readerWaiting.append(id);
        return;
    }
    serve(id, host, path, share);
}

// Copies what the task needs while still on the GUI thread, so a later setReaderHtml cannot change
// it. The containers share their data, so a large page is not duplicated.
void EpubSchemeHandler::serve(quint64 id, const QString &host, const QString &path,
                              std::optional<QPair<int, int>> share)
{
    const bool reader = host == u"book" && path == u"__reader__";
    const std::optional<QByteArray> page = reader ? m_readerPage : std::nullopt;
    const QString html = reader && !page ? m_readerHtml : QString();
    const quint64 generation = m_readerGeneration;
    std::shared_ptr<EpubResourceResolver> resolver = m_resolver;
    QPointer<EpubSchemeHandler> self(this);
    std::ignore = QtConcurrent::run(
        &m_pool, [self, resolver, host, path, html, page, reader, share, generation, id] {
            if (!self)
                return;
            std::optional<EpubResourceResolver::Answer> result;
            if (page)
                result = EpubResourceResolver::Answer { *page, "text/html" };
            else
                result = resolver->resolve(host, path, html);
            // Set only when this call made the page from the text, and before the share is cut out
            // below, so that the whole page is kept and not a single run.
            const std::optional<QByteArray> made = reader && !page && result
                ? std::optional<QByteArray>(result->body)
                : std::nullopt;
            // Read here, off the GUI thread, for the hidden pages' runs.
            QList<qint64> sizes = made ? EpubPageCountShare::chapterSizes(*made) : QList<qint64>();
            // A document without the chapters asked for is served whole.
            if (share && result) {
                if (std::optional<QByteArray> part = EpubPageCountShare::shareOfReaderPage(
                        result->body, share->first, share->second))
                    result->body = std::move(*part);
            }
            QMetaObject::invokeMethod(
                self.data(),
                [self, id, made, generation, sizes = std::move(sizes),
                 result = std::move(result)]() mutable {
                    if (!self)
                        return;
                    if (made)
                        self->keepReaderPage(generation, *made, std::move(sizes));
                    self->answer(id, std::move(result));
                },
                Qt::QueuedConnection);
        });
}

// The first page made for a generation wins; one from a request that started before it was kept is
// ignored. The text can go because serve prefers the kept page.
void EpubSchemeHandler::keepReaderPage(quint64 generation, const QByteArray &page,
                                       QList<qint64> chapterSizes)
{
    if (generation != m_readerGeneration || m_readerPage)
        return;
    m_readerPage = page;
    m_readerChapterSizes = std::move(chapterSizes);
    m_readerHtml = QString();
}

// Takes the entry out whatever the outcome, so an id is answered once. An id already removed gives
// a null pointer and ends here.
void EpubSchemeHandler::answer(quint64 id, std::optional<EpubResourceResolver::Answer> result)
{
    QPointer<QWebEngineUrlRequestJob> job = m_inFlight.take(id);
    if (!job)
        return;
    if (!result) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job owns the buffer, which therefore stays open for reading until the job is deleted.
    auto *buffer = new QBuffer(job);
    buffer->setData(result->body);
    buffer->open(QIODevice::ReadOnly);
    job->reply(result->mimeType, buffer);
}

void registerReaderUrlSchemes()
{
    // For an unknown name schemeByName returns a scheme with an empty name, so the names match
    // only after registration, and a repeated call does nothing.
    if (QWebEngineUrlScheme::schemeByName(EpubSchemeHandler::schemeName).name()
        == EpubSchemeHandler::schemeName)
        return;
    QWebEngineUrlScheme scheme(EpubSchemeHandler::schemeName);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure, so the page is a secure context; CORS-enabled, so the page on
    // host "book" may load fonts from host "readium".
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

} // namespace folivo
