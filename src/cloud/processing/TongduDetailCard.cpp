/*
 * Gathers what is known about one book's digest and turns it into the texts and controls of one
 * face. File facts come from thread-pool reads that load() and refreshReadiness() start, while the
 * coordinator's state and the consent setting are asked afresh on each view(). render() joins the
 * two without touching the object. load() has to finish before refreshReadiness() does anything.
 * The coroutines hold the shared m_alive flag and a QPointer, so a result that arrives after the
 * card is destroyed is dropped.
 */
#include "cloud/processing/TongduDetailCard.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "cloud/processing/CloudProcessingPrefs.h"
#include "design/LivoDialogCenter.h"
#include "library/store/BookScanCheck.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "platform/Json.h"
#include "service/BookContentResponse.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFile>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace folivo {

namespace {

// A file that cannot be opened and one that does not parse as a JSON object both give nullopt, so
// callers cannot tell missing from broken.
std::optional<QJsonObject> readDetailCardObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    JsonResult<QJsonObject> parsed = Json::parseObject(file.readAll());
    return std::move(parsed).toOptional();
}

// The arguments are taken by value because they live on in the coroutine frame after the caller
// has returned; references would dangle across the co_await. library stays a bare pointer used on
// the pool thread, so it has to outlive the read.
QCoro::Task<void> loadDetailCardFacts(QPointer<TongduDetailCard> self, std::shared_ptr<bool> alive,
                                      QString bookId, const ImportLibrary *library,
                                      std::function<void(TongduDetailCard::Facts)> apply)
{
    // The worker gets the id and the library but not the card, which may be destroyed while the
    // read runs.
    auto read = [bookId, library] { return TongduDetailCard::loadFacts(bookId, library); };
    TongduDetailCard::Facts facts = co_await QtConcurrent::run(std::move(read));
    // apply() dereferences the card without a check of its own, so this test has to come first.
    if (*alive && self)
        apply(std::move(facts));
}

QCoro::Task<void> checkDetailCardReadiness(QPointer<TongduDetailCard> self,
                                           std::shared_ptr<bool> alive, QString bookId,
                                           std::function<void(bool)> apply)
{
    auto check = [bookId] { return LocalBookStore::hasCurrentVectorIndex(bookId); };
    const bool ready = co_await QtConcurrent::run(std::move(check));
    if (*alive && self)
        apply(ready);
}

} // namespace

TongduDetailCard::TongduDetailCard(QString bookId, Services services, QObject *parent)
    : QObject(parent)
    , m_bookId(std::move(bookId))
    , m_services(services)
{
    // Without a coordinator nothing is connected and live() reports no failure, so the face can
    // only be ready or progress.
    if (CloudImportCoordinator *cloud = m_services.cloudImport) {
        // A run that ends installs the index or records a failure: both
        // arrive as coordinator changes, after which readiness is asked again.
        connect(cloud, &CloudImportCoordinator::inFlightChanged, this, [this] {
            // Emitted before the readiness check so that the new run state shows at once; a second
            // changed() follows only if the index's readiness flipped.
            Q_EMIT changed();
            refreshReadiness();
        });
        connect(cloud, &CloudImportCoordinator::failureChanged, this, [this] {
            Q_EMIT changed();
            refreshReadiness();
        });
    }
}

// Pending coroutines share ownership of the flag, so they can still read it after the card is
// gone.
TongduDetailCard::~TongduDetailCard() { *m_alive = false; }

TongduDetailCard::Live TongduDetailCard::live() const
{
    Live live;
    // Readiness is the value of the last finished load or refresh; the disk is not asked here,
    // which keeps live() cheap enough for each view().
    live.vectorsReady = m_facts.vectorsReady;
    if (const CloudImportCoordinator *cloud = m_services.cloudImport) {
        live.failure = cloud->failure(m_bookId);
        live.isProcessing = cloud->isProcessing(m_bookId);
        live.progress = cloud->progress(m_bookId);
    }
    // Missing settings count as no consent, which disables Retry but does not hide it.
    live.consented = m_services.defaults
        && CloudProcessingPrefs::isAIDataSharingConsented(*m_services.defaults);
    return live;
}

void TongduDetailCard::load()
{
    QPointer<TongduDetailCard> self(this);
    auto apply = [self](Facts facts) {
        // Facts and flag are set before the signals go out, because a slot on changed() asks
        // isLoaded() and view() at once.
        self->m_facts = std::move(facts);
        self->m_loaded = true;
        Q_EMIT self->loaded();
        Q_EMIT self->changed();
    };
    loadDetailCardFacts(self, m_alive, m_bookId, m_services.library, std::move(apply));
}

void TongduDetailCard::refreshReadiness()
{
    // Before the first load there is nothing to renew, and load() reads the index state itself.
    // Afterwards only vectorsReady is renewed; the other facts stay as load() read them.
    if (!m_loaded)
        return;
    QPointer<TongduDetailCard> self(this);
    auto apply = [self](bool ready) {
        // An unchanged answer stays silent, which spares the listeners a full rebuild of the face.
        if (self->m_facts.vectorsReady == ready)
            return;
        self->m_facts.vectorsReady = ready;
        Q_EMIT self->changed();
    };
    checkDetailCardReadiness(self, m_alive, m_bookId, std::move(apply));
}

void TongduDetailCard::retry()
{
    // The view is worked out again because a button on screen may be older than the state: consent
    // may have been withdrawn or a run started since. retryEnabled already covers the original,
    // the consent and a running digest.
    const View v = view();
    if (v.face != Face::failed || !v.showsRetry || !v.retryEnabled)
        return;
    if (m_services.cloudImport)
        m_services.cloudImport->startDigest(m_bookId);
    Q_EMIT dismissRequested();
}

void TongduDetailCard::requestStop()
{
    if (!m_services.dialogs)
        return;
    // The dialog may outlast both card and coordinator, so the action holds guarded pointers and
    // its own copy of the id.
    QPointer<TongduDetailCard> self(this);
    QPointer<CloudImportCoordinator> coordinator(m_services.cloudImport);
    const QString bookId = m_bookId;
    LivoDialogSpec spec;
    spec.title = stopTitle();
    spec.message = stopMessage();
    // The run is cancelled even when the card is gone by then; only the dismissal needs the card.
    auto stop = [self, coordinator, bookId](const LivoDialogSpec::Outcome &) {
        // A book that ended meanwhile is left alone; the card closes anyway.
        if (coordinator && coordinator->isProcessing(bookId))
            coordinator->cancel(bookId);
        if (self)
            Q_EMIT self->dismissRequested();
    };
    spec.actions.append(LivoDialogSpec::Action::make(
        tr("Stop Digest"), LivoDialogSpec::Action::Role::destructive, std::move(stop)));
    spec.cancelTitle = tr("Cancel");
    m_services.dialogs->present(spec);
}

QString TongduDetailCard::stopTitle()
{
    return tr("Are you sure you want to cancel digesting this file?");
}

QString TongduDetailCard::stopMessage()
{
    return tr("Stopping discards this cloud processing attempt. You can start the digest again "
              "from the beginning whenever you need it.");
}

// ---- Pure parts ------------------------------------------------------------------

TongduDetailCard::Face TongduDetailCard::chooseFace(const Live &live)
{
    // A current index wins over a new run and over an old failure. With neither index nor failure
    // the face is progress even when nothing runs, and without a progress record render() shows
    // that as queued.
    if (live.vectorsReady)
        return Face::ready;
    // A stale failure never hides a running digest.
    if (!live.failure || live.isProcessing)
        return Face::progress;
    return Face::failed;
}

// The match is exact, so any other id, an empty one included, gets the local wording in render().
// A further cloud model has to be added here.
bool TongduDetailCard::isCloudModel(const QString &modelId)
{
    return modelId == u"gemini-embedding-001" || modelId == u"cloud-multilingual-e5-small";
}

QString TongduDetailCard::readyDescription(std::optional<int> pageCount, bool cloudProcessed)
{
    // A missing count or one below 1 falls through to the wording without a number. Otherwise the
    // count goes to tr() as its plural argument: 12 gives "all 12 pages".
    if (pageCount && *pageCount >= 1) {
        return cloudProcessed
            ? tr("AI has finished reading all %n pages of this file. Discussions are no longer "
                 "limited to the current page and any chapter can be referenced.",
                 nullptr, *pageCount)
            : tr("AI has finished reading all %n pages of this file locally. Discussions are no "
                 "longer limited to the current page and any chapter can be referenced.",
                 nullptr, *pageCount);
    }
    return cloudProcessed
        ? tr("AI has read this whole file. Discussions are no longer limited to the current "
             "page — any chapter can be brought in.")
        : tr("AI has read this whole file locally. Discussions are no longer limited to the "
             "current page — any chapter can be brought in.");
}

QString TongduDetailCard::percentText(double fraction)
{
    // Truncating keeps "100%" back until the fraction reaches 1: 0.456 gives 45.6 and then "45%".
    // Clamping comes before the cast, so 1.7 gives 170 and then "100%", and -0.2 gives "0%". NaN
    // is caught apart because std::clamp lets it through and casting it to int is undefined.
    const double hundred = fraction * 100.0;
    // Not a number, or beyond the bar's ends: the nearest end.
    const int percent
        = std::isnan(hundred) ? 0 : static_cast<int>(std::trunc(std::clamp(hundred, 0.0, 100.0)));
    return QString::number(percent) + QLatin1Char('%');
}

QString TongduDetailCard::completionText(const QDateTime &when, const QLocale &locale)
{
    const QDateTime local = when.toLocalTime();
    // Month before day is fixed; only the month's name and the time format follow the locale.
    // Seconds are cut out for locales whose short time format has them. In US English, 14:07 on 5
    // March reads like "Mar 5, 2:07 PM".
    const QString date = locale.monthName(local.date().month(), QLocale::ShortFormat)
        + QLatin1Char(' ') + QString::number(local.date().day()) + QStringLiteral(", ")
        + locale.toString(local.time(),
                          locale.timeFormat(QLocale::ShortFormat).remove(QStringLiteral(":ss")));
    return tr("%1 Digest complete").arg(date);
}

TongduDetailCard::View TongduDetailCard::render(const Facts &facts, const Live &live,
                                                const QLocale &locale)
{
    // Only the fields of the chosen face are filled; the rest keep their defaults, which the
    // widget reads as absent.
    View v;
    v.face = chooseFace(live);
    switch (v.face) {
    case Face::ready: {
        const bool cloud = isCloudModel(facts.modelId);
        v.description = readyDescription(facts.pages.pageCount, cloud);
        // The rows appear in the order they are appended: scan note, completion time, then the
        // privacy line, which is the one row that does not depend on a condition.
        if (facts.pages.isScanned)
            v.rows.append({ QStringLiteral("exclamationmark.triangle"),
                            tr("Text recognized on-device; minor errors possible") });
        if (facts.completedAt)
            v.rows.append(
                { QStringLiteral("lucide_clock"), completionText(*facts.completedAt, locale) });
        v.rows.append({ QStringLiteral("lucide_lock"),
                        cloud ? tr("Processed in the cloud — original file deleted after "
                                   "processing")
                              : tr("Done entirely on this computer — your file never left your "
                                   "device") });
        break;
    }
    case Face::progress:
        // No progress record means the book waits its turn; fill stays at 0.
        if (!live.progress) {
            v.title = tr("Digesting…");
            v.trailingLabel = tr("Queued");
            v.hint = tr("Discuss the whole file once it's done");
        } else {
            // With a percentage the title is fixed and the number goes to the right; otherwise the
            // record's own text becomes the title and the trailing label stays empty.
            if (live.progress->showsPercent) {
                v.title = tr("Digesting…");
                v.trailingLabel = percentText(live.progress->fraction);
            } else {
                v.title = live.progress->displayText();
            }
            // A fraction that is NaN or infinite gives an empty bar, since clamping alone would
            // let NaN through to the painter.
            const double f = live.progress->fraction;
            v.fill = std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0;
            v.hint = live.progress->stageText;
        }
        break;
    case Face::failed:
        // chooseFace() picks this face only when a failure is set, so it is dereferenced without a
        // test.
        v.message = live.failure->message;
        v.suggestion = live.failure->recoverySuggestion;
        // Without the original there is nothing to process again, so the button is left out.
        // Missing consent leaves it visible but disabled.
        v.showsRetry = facts.hasOriginal;
        v.retryEnabled = facts.hasOriginal && live.consented && !live.isProcessing;
        break;
    }
    return v;
}

TongduDetailCard::PageFacts TongduDetailCard::loadPageFacts(const QString &contentPath)
{
    PageFacts facts;
    const std::optional<QJsonObject> object = readDetailCardObject(contentPath);
    if (!object)
        return facts;
    const JsonResult<BookContentResponse> content = BookContentResponse::fromJson(*object);
    if (!content)
        return facts;
    // An empty page list leaves the count unset, which selects the wording without a number.
    if (content->pages && !content->pages->isEmpty())
        facts.pageCount = int(content->pages->size());
    // The scan check is made for PDFs alone; for other formats the && stops before it.
    facts.isScanned = content->book.format == u"pdf" && resolveIsScanned(*content);
    return facts;
}

// Runs on a pool thread, so it is static and takes all it needs as arguments instead of reading
// the card's members.
TongduDetailCard::Facts TongduDetailCard::loadFacts(const QString &bookId,
                                                    const ImportLibrary *library)
{
    Facts facts;
    facts.pages = loadPageFacts(LocalBookStore::contentPath(bookId));
    facts.vectorsReady = LocalBookStore::hasCurrentVectorIndex(bookId);
    // The index's modification time serves as the completion time; when there is none, render()
    // leaves the clock row out.
    facts.completedAt = LocalBookStore::vectorIndexModifiedAt(bookId);
    if (const std::optional<QJsonObject> object
        = readDetailCardObject(LocalBookStore::manifestPath(bookId))) {
        const JsonResult<BundleManifest> manifest = BundleManifest::fromJson(*object);
        if (manifest && manifest->vectors)
            facts.modelId = manifest->vectors->modelId;
    }
    // Reached with an empty id when the manifest is missing, cannot be decoded or names no vectors
    // model.
    if (facts.modelId.isEmpty())
        facts.modelId = LocalBookStore::resolveModelId(bookId);
    facts.hasOriginal
        = library && CloudImportCoordinator::findOriginal(library, bookId).has_value();
    return facts;
}

} // namespace folivo
