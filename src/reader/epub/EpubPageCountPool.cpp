#include "reader/epub/EpubPageCountPool.h"

#include "reader/epub/EpubPageCountShare.h"

#include "reader/epub/EpubRuntimeScripts.h"
#include "reader/epub/EpubRuntimeStylesheet.h"
#include "reader/epub/EpubSchemeHandler.h"
#include "reader/epub/EpubWebPage.h"
#include "reader/epub/ReaderWebProfile.h"

#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QThreadPool>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <utility>

#include <sys/resource.h>

namespace folivo {

Q_LOGGING_CATEGORY(lcPageCount, "folivo.epub.pagecount", QtWarningMsg)

namespace {

// Lowers every thread of the process to `nice` (threads started later take
// the value of the thread that starts them, mostly the main one).
void lowerPriority(qint64 pid, int nice)
{
    const QStringList tasks = QDir(QStringLiteral("/proc/%1/task").arg(pid))
                                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        bool numeric = false;
        const int tid = task.toInt(&numeric);
        if (!numeric)
            continue;
        errno = 0;
        const int now = getpriority(PRIO_PROCESS, id_t(tid));
        if (errno == 0 && now < nice)
            setpriority(PRIO_PROCESS, id_t(tid), nice);
    }
}

std::optional<qint64> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (d != double(qint64(d)))
        return std::nullopt;
    return qint64(d);
}

QString json(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return QStringLiteral("null");
}

} // namespace

struct EpubPageCountPool::Helper
{
    struct Run
    {
        qint64 generation = 0;
        int first = 0;
        int end = 0;
        QJsonObject recipe;
    };

    quint64 id = 0;
    EpubWebPage *page = nullptr;
    // The chapters of the document the page holds, once loaded, and of the
    // one it loads.
    std::optional<QPair<int, int>> loaded;
    QPair<int, int> loading;
    QUrl loadingUrl;
    qint64 pid = 0;
    std::optional<Run> run;
    // Made for the run the reader page will most likely hand it: it counts
    // that run once loaded, before the run comes.
    bool planned = false;
};

EpubPageCountPool::EpubPageCountPool(ReaderWebProfile &profile, EpubSchemeHandler *handler,
                                     QString bookId, EpubWebPage *reader, EpubPageCountSplit split,
                                     QObject *parent)
    : QObject(parent)
    , m_profile(profile)
    , m_handler(handler)
    , m_bookId(std::move(bookId))
    , m_reader(reader)
    , m_split(split)
{
    // Pages started ahead wait for the reader page to ask or let them go: a
    // reader page that shows no book (it failed, or shows the failure page)
    // never will.
    if (m_reader)
        connect(m_reader, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            if (!ok || !m_reader || m_reader->url().scheme() != u"folivo-epub")
                releaseAll();
        });
}

EpubPageCountPool::~EpubPageCountPool()
{
    const QList<Helper *> helpers = std::exchange(m_helpers, {});
    for (Helper *helper : helpers) {
        delete helper->page;
        delete helper;
    }
}

EpubPageCountPool::Helper *EpubPageCountPool::helperWithId(quint64 id) const
{
    for (Helper *helper : m_helpers) {
        if (helper->id == id)
            return helper;
    }
    return nullptr;
}

namespace {

// Per book, the layout whose count the reader page said it had counted or
// found in its cache last, in this run of the application, and that count as
// the page keeps it (main thread only).
struct CountedLayout
{
    QString layout;
    QString signature;
    QJsonArray counts;
};

QHash<QString, CountedLayout> &countedLayouts()
{
    static QHash<QString, CountedLayout> layouts;
    return layouts;
}

// Whether `counts` are a page count of every chapter, as the reader page
// keeps them.
bool wholeCounts(const QJsonValue &counts)
{
    if (!counts.isArray() || counts.toArray().isEmpty())
        return false;
    const QJsonArray list = counts.toArray();
    return std::all_of(list.begin(), list.end(), [](const QJsonValue &n) {
        const std::optional<qint64> pages = integer(n);
        return pages && *pages >= 1;
    });
}

} // namespace

QString EpubPageCountPool::layoutKey() const
{
    const QWebEngineView *view = m_reader ? QWebEngineView::forPage(m_reader) : nullptr;
    const QSize size = view ? view->size() : QSize();
    return QStringLiteral("%1x%2:%3:%4")
        .arg(size.width())
        .arg(size.height())
        .arg(m_documentHash, m_rootStyle);
}

void EpubPageCountPool::prepare(qint64 characters, const QList<qint64> &chapterSizes,
                                const QString &documentHash, const QString &rootStyle)
{
    releaseAll();
    m_since.start();
    m_allowed = characters >= m_split.fromCharacters ? std::max(0, m_split.helpers) : 0;
    m_documentHash = documentHash;
    m_rootStyle = rootStyle;
    m_aheadRuns.clear();
    if (!m_reader)
        return;
    // A long book not counted at this layout before will be counted: its
    // hidden pages come up and load their runs while the reader page's
    // document is still being made, rather than once the reader page has
    // it and asks. The reader page hands out the same runs, or lets them
    // go when it finds the count cached after all.
    QString ahead;
    // A scrolled book is not counted.
    if (m_allowed > 0 && chapterSizes.size() > 1 && !rootStyle.contains(u"readium-scroll-on")
        && countedLayouts().value(m_bookId).layout != layoutKey()) {
        QList<double> shares { m_split.readerShare };
        for (int i = 0; i < m_allowed; ++i)
            shares.append(1.0);
        const QList<QPair<int, int>> runs = EpubPageCountShare::splitByWeight(
            chapterSizes, shares, EpubPageCountSplit::chapterCost);
        if (runs.size() == m_allowed + 1) {
            m_aheadRuns = runs;
            QJsonArray planned;
            for (const auto &[first, end] : std::as_const(runs))
                planned.append(QJsonObject { { QStringLiteral("first"), first },
                                             { QStringLiteral("end"), end } });
            ahead = QStringLiteral("window.__folivoPlannedCountRuns = %1;\n"
                                   "window.__folivoCountHelpersAhead = true;\n")
                        .arg(json(QJsonValue(planned)));
        }
    }
    // The count made last in this run, which the reader page takes when its
    // layout is that one's: its own storage may have lost it, when the page
    // closed right after the count.
    if (const CountedLayout held = countedLayouts().value(m_bookId); !held.signature.isEmpty())
        ahead += QStringLiteral("window.__folivoCountedPages = %1;\n")
                     .arg(json(QJsonObject { { QStringLiteral("signature"), held.signature },
                                             { QStringLiteral("counts"), held.counts } }));
    const QString name = QStringLiteral("folivo-page-count-split");
    for (const QWebEngineScript &old : m_reader->scripts().find(name))
        m_reader->scripts().remove(old);
    m_reader->scripts().insert(ReaderWebProfile::userScript(
        name,
        ahead
            + EpubRuntimeScripts::pageCountSplitGlobals(m_allowed, m_split.readerTakesOver,
                                                        m_split.readerShare,
                                                        m_split.readerWaitsForACore),
        QWebEngineScript::DocumentCreation));
}

void EpubPageCountPool::forgetCountedLayouts() { countedLayouts().clear(); }

void EpubPageCountPool::startAhead()
{
    if (m_aheadRuns.isEmpty() || !m_helpers.isEmpty())
        return;
    qCDebug(lcPageCount) << m_since.elapsed() << "ms: hidden pages start ahead for" << m_aheadRuns;
    if (m_handler)
        m_handler->prepareShares(m_aheadRuns);
    for (const QPair<int, int> &run : m_aheadRuns.mid(1))
        addHelper(run, true)->planned = true;
}

void EpubPageCountPool::handleReaderMessage(const QString &name, const QString &body)
{
    if (name == u"ready" || name == u"painted")
        qCDebug(lcPageCount) << m_since.elapsed() << "ms: the reader page is" << name;
    if (name != u"countPages")
        return;
    const QJsonObject message = QJsonDocument::fromJson(body.toUtf8()).object();
    const std::optional<qint64> generation = integer(message.value(u"generation"));
    if (!generation)
        return;
    const QJsonValue runs = message.value(u"runs");
    if (!runs.isArray()) {
        qCDebug(lcPageCount) << m_since.elapsed() << "ms: the reader page asks for"
                             << message.value(u"helpers").toInt() << "hidden pages";
        if (message.value(u"counted").toBool()) {
            const QJsonValue signature = message.value(u"signature");
            const QJsonValue counts = message.value(u"counts");
            if (signature.isString() && wholeCounts(counts))
                countedLayouts().insert(m_bookId,
                                        { layoutKey(), signature.toString(), counts.toArray() });
            else
                countedLayouts()[m_bookId].layout = layoutKey();
        }
        standBy(int(std::clamp<qint64>(integer(message.value(u"helpers")).value_or(0), 0,
                                       EpubPageCountSplit::maxHelpers)));
        return;
    }
    QList<QPair<int, int>> asked;
    for (const QJsonValue &run : runs.toArray()) {
        const std::optional<qint64> first = integer(run.toObject().value(u"first"));
        const std::optional<qint64> end = integer(run.toObject().value(u"end"));
        if (!first || !end || *first < 0 || *end <= *first
            || *end > std::numeric_limits<int>::max())
            continue;
        asked.append({ int(*first), int(*end) });
    }
    hand(*generation, message.value(u"recipe").toObject(), asked);
}

void EpubPageCountPool::standBy(int wanted)
{
    const int n = std::min(wanted, m_allowed);
    if (n == 0) {
        releaseAll();
        return;
    }
    if (m_helpers.size() >= n) {
        // The pages are up already: the reader page keeps the cut it was
        // told, or cuts the runs itself.
        if (m_reader)
            m_reader->runJavaScript(QStringLiteral("window.__folivoPlannedCountRuns = "
                                                   "window.__folivoPlannedCountRuns || null;"),
                                    QWebEngineScript::MainWorld);
        return;
    }
    // Each page loads the run it will most likely be handed, cut from the
    // served page's chapters by the reader page's rule, while the reader
    // page parses the book: the runs handed out after its first page are
    // then counted at once. The reader page waits for the cut (or its
    // absence, null) and hands out the same runs; a page handed another run
    // loads that one.
    QList<QPair<int, int>> runs;
    const QList<qint64> sizes = m_handler ? m_handler->readerChapterSizes() : QList<qint64>();
    if (m_helpers.isEmpty() && sizes.size() > 1) {
        QList<double> shares { m_split.readerShare };
        for (int i = 0; i < n; ++i)
            shares.append(1.0);
        runs = EpubPageCountShare::splitByWeight(sizes, shares, EpubPageCountSplit::chapterCost);
    }
    const bool cut = runs.size() == n + 1;
    QJsonArray planned;
    for (const auto &[first, end] : std::as_const(runs))
        planned.append(
            QJsonObject { { QStringLiteral("first"), first }, { QStringLiteral("end"), end } });
    if (m_reader)
        m_reader->runJavaScript(QStringLiteral("window.__folivoPlannedCountRuns = %1;")
                                    .arg(cut ? json(QJsonValue(planned)) : QStringLiteral("null")),
                                QWebEngineScript::MainWorld);
    for (int i = 1; cut && i <= n; ++i)
        addHelper(runs.at(i))->planned = true;
    // No cut: no chapters until a run is handed out, so the page's process
    // comes up while the reader page parses the book, and then parses its
    // run alone.
    while (m_helpers.size() < n)
        addHelper({ 0, 0 });
}

void EpubPageCountPool::hand(qint64 generation, const QJsonObject &recipe,
                             const QList<QPair<int, int>> &runs)
{
    qCDebug(lcPageCount) << m_since.elapsed() << "ms: runs handed out" << runs;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (i >= m_allowed) {
            // More runs than pages allowed: the reader page counts the rest.
            if (m_reader)
                m_reader->runJavaScript(QStringLiteral("window.folivoAdoptPageCounts && "
                                                       "window.folivoAdoptPageCounts(%1, %2, null)")
                                            .arg(generation)
                                            .arg(runs.at(i).first),
                                        QWebEngineScript::MainWorld);
            continue;
        }
        Helper *helper = i < m_helpers.size() ? m_helpers.at(i) : addHelper(runs.at(i));
        helper->run = Helper::Run { generation, runs.at(i).first, runs.at(i).second, recipe };
        // A page still loading waits for that load to end: a load begun
        // over another in flight may never report.
        if (helper->loaded == runs.at(i))
            start(helper);
        else if (helper->loadingUrl.isEmpty())
            loadShare(helper, runs.at(i).first, runs.at(i).second);
    }
    m_handedOut = true;
    // Pages beyond the runs have nothing to count.
    while (m_helpers.size() > std::min<qsizetype>(runs.size(), m_allowed))
        dropHelper(m_helpers.last());
    releaseWhenDone();
}

EpubPageCountPool::Helper *EpubPageCountPool::addHelper(QPair<int, int> share, bool readerLoading)
{
    auto *helper = new Helper;
    helper->id = ++m_lastId;
    const quint64 id = helper->id;
    helper->page = new EpubWebPage(m_profile, m_bookId, {}, this);
    EpubWebPage *page = helper->page;
    m_profile.attach(page->pageKey(), m_handler);
    page->scripts().insert(ReaderWebProfile::userScript(
        QStringLiteral("folivo-page-counter-global"), EpubRuntimeScripts::pageCounterGlobal(),
        QWebEngineScript::DocumentCreation));
    page->scripts().insert(ReaderWebProfile::userScript(QStringLiteral("folivo-page-counter"),
                                                        EpubRuntimeScripts::pageCounter(),
                                                        QWebEngineScript::DocumentReady));
    m_helpers.append(helper);
    connect(page, &EpubWebPage::messagePosted, this,
            [this, id](const QString &name, const QString &body) {
                if (Helper *helper = helperWithId(id))
                    helperMessage(helper, name, body);
            });
    // The engine does not signal the process's id here (renderProcessPidChanged
    // never comes in 6.4): it is read as the book loads, and the process is
    // lowered as soon as it is known.
    connect(page, &QWebEnginePage::loadProgress, this, [this, id] {
        if (Helper *helper = helperWithId(id))
            noteProcess(helper);
    });
    connect(page, &QWebEnginePage::loadingChanged, this,
            [this, id](const QWebEngineLoadingInfo &info) {
                if (Helper *helper = helperWithId(id))
                    loadingChanged(helper, info);
            });
    connect(page, &QWebEnginePage::renderProcessTerminated, this, [this, id] {
        Helper *helper = helperWithId(id);
        if (!helper)
            return;
        qCWarning(lcPageCount) << "a hidden counting page's process ended";
        dropHelper(helper);
        releaseWhenDone();
    });
    Q_EMIT pageAdded(page);
    if (m_reader && (readerLoading || m_reader->url().scheme() == u"folivo-epub"))
        loadShare(helper, share.first, share.second);
    else
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                if (Helper *helper = helperWithId(id)) {
                    dropHelper(helper);
                    releaseWhenDone();
                }
            },
            Qt::QueuedConnection);
    return helper;
}

void EpubPageCountPool::loadShare(Helper *helper, int first, int end)
{
    helper->loaded.reset();
    helper->loading = { first, end };
    helper->loadingUrl = EpubPageCountShare::shareUrl(first, end);
    helper->page->load(helper->loadingUrl);
}

void EpubPageCountPool::loadingChanged(Helper *helper, const QWebEngineLoadingInfo &info)
{
    // A load given up for a newer one ends too: only the newest counts.
    if (info.url() != helper->loadingUrl)
        return;
    noteProcess(helper);
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
        return;
    if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus) {
        qCWarning(lcPageCount) << "a hidden counting page did not load the book";
        dropHelper(helper);
        releaseWhenDone();
        return;
    }
    helper->loaded = helper->loading;
    helper->loadingUrl = QUrl();
    qCDebug(lcPageCount) << m_since.elapsed() << "ms: hidden page" << helper->id << "loaded"
                         << helper->loading;
    if (!helper->run) {
        if (helper->planned && helper->loading.first < helper->loading.second)
            countAhead(helper);
        return;
    }
    if (helper->loaded == qMakePair(helper->run->first, helper->run->end))
        start(helper);
    else
        loadShare(helper, helper->run->first, helper->run->end);
}

void EpubPageCountPool::start(Helper *helper)
{
    const Helper::Run &run = *helper->run;
    QJsonObject share { { QStringLiteral("generation"), run.generation },
                        { QStringLiteral("first"), run.first },
                        { QStringLiteral("end"), run.end },
                        { QStringLiteral("recipe"), run.recipe } };
    noteProcess(helper);
    // Threads the process started since are lowered too.
    lowerProcess(helper->pid);
    const qint64 generation = run.generation;
    const quint64 id = helper->id;
    QPointer<EpubPageCountPool> self(this);
    helper->page->runJavaScript(
        QStringLiteral("window.folivoCountShare ? window.folivoCountShare(%1) : false")
            .arg(json(share)),
        QWebEngineScript::MainWorld, [self, id, generation](const QVariant &started) {
            Helper *helper = self ? self->helperWithId(id) : nullptr;
            if (!helper || started.toBool())
                return;
            if (helper->run && helper->run->generation == generation)
                self->answer(helper, std::nullopt);
        });
}

void EpubPageCountPool::countAhead(Helper *helper)
{
    const QWebEngineView *view = m_reader ? QWebEngineView::forPage(m_reader) : nullptr;
    const QSize size = view ? view->size() : QSize();
    if (size.isEmpty())
        return;
    const QJsonObject ahead { { QStringLiteral("first"), helper->loading.first },
                              { QStringLiteral("end"), helper->loading.second },
                              { QStringLiteral("width"), size.width() },
                              { QStringLiteral("height"), size.height() },
                              { QStringLiteral("top"), EpubRuntimeStylesheet::topReserve },
                              { QStringLiteral("bottom"),
                                EpubRuntimeStylesheet::defaultBottomReserve } };
    noteProcess(helper);
    lowerProcess(helper->pid);
    const quint64 id = helper->id;
    const int first = helper->loading.first;
    QPointer<EpubPageCountPool> self(this);
    helper->page->runJavaScript(
        QStringLiteral("window.folivoCountAhead ? window.folivoCountAhead(%1) : false")
            .arg(json(ahead)),
        QWebEngineScript::MainWorld, [self, id, first](const QVariant &started) {
            if (!self || !self->helperWithId(id) || !started.toBool())
                return;
            qCDebug(lcPageCount) << self->m_since.elapsed() << "ms: hidden page" << id
                                 << "counts ahead from" << first;
            Q_EMIT self->startedAhead(first);
        });
}

void EpubPageCountPool::noteProcess(Helper *helper)
{
    const qint64 pid = helper->page->renderProcessPid();
    if (pid <= 0 || pid == helper->pid)
        return;
    helper->pid = pid;
    qCDebug(lcPageCount) << m_since.elapsed() << "ms: hidden page" << helper->id << "in process"
                         << pid << "beside the reader page's"
                         << (m_reader ? m_reader->renderProcessPid() : 0);
    lowerProcess(pid);
}

void EpubPageCountPool::lowerProcess(qint64 pid)
{
    // Never the reader's own process, should the engine put both in one.
    if (pid <= 0 || (m_reader && m_reader->renderProcessPid() == pid))
        return;
    QThreadPool::globalInstance()->start([pid] { lowerPriority(pid, helperNice); });
}

void EpubPageCountPool::helperMessage(Helper *helper, const QString &name, const QString &body)
{
    if (name != u"pageCountShare" || !helper->run)
        return;
    const QJsonObject message = QJsonDocument::fromJson(body.toUtf8()).object();
    if (integer(message.value(u"generation")) != helper->run->generation
        || integer(message.value(u"first")) != helper->run->first)
        return;
    // The run had been counted ahead: kept, or being counted again.
    if (const QJsonValue ahead = message.value(u"ahead"); ahead.isString()) {
        qCDebug(lcPageCount) << m_since.elapsed() << "ms: hidden page" << helper->id
                             << "had counted ahead in"
                             << (ahead.toString() == u"kept" ? "the" : "another") << "layout";
        Q_EMIT aheadChecked(helper->run->first, ahead.toString() == u"kept");
        return;
    }
    const QJsonValue counts = message.value(u"counts");
    qCDebug(lcPageCount) << m_since.elapsed() << "ms: hidden page" << helper->id << "counted"
                         << counts.toArray().size() << "chapters from"
                         << integer(message.value(u"from")).value_or(helper->run->first);
    // Counts made so far: the reader page takes them and the run goes on.
    if (const std::optional<qint64> from = integer(message.value(u"from"))) {
        if (counts.isArray() && m_reader)
            m_reader->runJavaScript(QStringLiteral("window.folivoAdoptPageCounts && "
                                                   "window.folivoAdoptPageCounts(%1, %2, %3, %4)")
                                        .arg(helper->run->generation)
                                        .arg(helper->run->first)
                                        .arg(json(counts))
                                        .arg(*from),
                                    QWebEngineScript::MainWorld);
        if (counts.isArray())
            Q_EMIT runAnswered(helper->run->first, true);
        return;
    }
    if (!counts.isArray())
        qCWarning(lcPageCount).noquote()
            << "a hidden page could not count its chapters:" << message.value(u"error").toString();
    answer(helper, counts.isArray() ? std::optional<QJsonArray>(counts.toArray()) : std::nullopt);
    releaseWhenDone();
}

void EpubPageCountPool::answer(Helper *helper, const std::optional<QJsonArray> &counts)
{
    const Helper::Run run = *helper->run;
    helper->run.reset();
    qCDebug(lcPageCount) << m_since.elapsed() << "ms: hidden page" << helper->id << "answered"
                         << run.first << run.end << counts.has_value();
    if (m_reader)
        m_reader->runJavaScript(
            QStringLiteral(
                "window.folivoAdoptPageCounts && window.folivoAdoptPageCounts(%1, %2, %3)")
                .arg(run.generation)
                .arg(run.first)
                .arg(counts ? json(*counts) : QStringLiteral("null")),
            QWebEngineScript::MainWorld);
    Q_EMIT runAnswered(run.first, counts.has_value());
}

void EpubPageCountPool::dropHelper(Helper *helper)
{
    if (helper->run)
        answer(helper, std::nullopt);
    m_helpers.removeOne(helper);
    release(helper);
}

void EpubPageCountPool::release(Helper *helper)
{
    // Later in the event loop: this may run inside one of the page's signals.
    helper->page->disconnect(this);
    helper->page->deleteLater();
    delete helper;
}

void EpubPageCountPool::releaseAll()
{
    m_handedOut = false;
    if (m_helpers.isEmpty())
        return;
    const QList<Helper *> helpers = std::exchange(m_helpers, {});
    for (Helper *helper : helpers)
        release(helper);
    Q_EMIT released();
}

void EpubPageCountPool::releaseWhenDone()
{
    if (!m_handedOut)
        return;
    for (const Helper *helper : std::as_const(m_helpers)) {
        if (helper->run)
            return;
    }
    releaseAll();
}

} // namespace folivo
