/*
 * Holds the state of one thread's share panel and runs its requests as coroutines. loadShare()
 * comes first and fills in the book's facts and the current share; createLink() and updateLink()
 * both go through runCreate(), and requestDelete() leads by way of confirmDelete() to runDelete().
 * Observers reread the stage, flags and texts on changed(). The model may be destroyed while a
 * request is awaited, so the coroutines test a QPointer after each await before they touch a
 * member.
 */
#include "share/ShareConversationModel.h"

#include "platform/Clock.h"
#include "share/ShareDelay.h"
#include "share/ShareManager.h"

#include <QUrl>

#include <algorithm>

namespace folivo {

ShareConversationModel::ShareConversationModel(ShareContent::Input input, Services services,
                                               QObject *parent)
    : QObject(parent)
    , m_input(std::move(input))
    , m_services(std::move(services))
{
}

// Cancels the token that copyLink() hands to its delayed resets.
ShareConversationModel::~ShareConversationModel() { m_lifetime.cancel(); }

QCoro::Task<void> ShareConversationModel::loadFacts()
{
    // Without this service the facts stay empty and the title falls back to the input's or the
    // generic one.
    if (!m_services.bookFacts)
        co_return;
    QPointer<ShareConversationModel> self(this);
    std::optional<ShareContent::BookFacts> facts = co_await m_services.bookFacts(m_input.bookId);
    if (self)
        m_facts = std::move(facts);
}

QCoro::Task<void> ShareConversationModel::loadShare()
{
    QPointer<ShareConversationModel> self(this);
    m_isLoading = true;
    Q_EMIT changed();
    // The facts are awaited while the stage is still loading, so the preview that follows has the
    // book's title from its first paint.
    co_await loadFacts();
    if (!self)
        co_return;
    // This reference into the manager is not used past the await below, during which the manager's
    // table may change.
    const QHash<QString, ShareItem> &known = m_services.shares.sharesByThreadId();
    if (known.contains(m_input.threadId)) {
        m_current = known.value(m_input.threadId);
        m_isLoading = false;
        Q_EMIT changed();
        co_return;
    }
    std::optional<ShareItem> found = co_await m_services.shares.fetchShare(m_input.threadId);
    if (!self)
        co_return;
    // When nothing is found m_current is empty, and stage() turns to notShared.
    m_current = std::move(found);
    m_isLoading = false;
    Q_EMIT changed();
}

void ShareConversationModel::createLink()
{
    // runCreate() starts at once and sets its flag before it first suspends, so a second click is
    // turned away here.
    if (m_isCreating || !canCreate())
        return;
    runCreate(this, false);
}

void ShareConversationModel::updateLink()
{
    if (m_isUpdating || !m_current)
        return;
    runCreate(this, true);
}

// Static, with a guarded pointer in place of `this`, so the coroutine can notice that the model
// has gone. `update` chooses which busy flag is raised and lowered.
QCoro::Task<void> ShareConversationModel::runCreate(QPointer<ShareConversationModel> self,
                                                    bool update)
{
    (update ? self->m_isUpdating : self->m_isCreating) = true;
    self->m_errorMessage.reset();
    Q_EMIT self->changed();
    // Creating and updating send the same full request, built from the input before the await.
    CreateShareRequest request
        = ShareContent::makeShareRequest(self->m_input, self->m_facts, self->chinese());
    // The manager is the root's: it outlives a closed view and records the result.
    ShareManager &shares = self->m_services.shares;
    APIResult<ShareItem> created = co_await shares.createShare(std::move(request));
    if (!self)
        co_return;
    if (created) {
        self->m_current = created.value();
        // An update leaves m_justCreated as it was, so the header of an older share keeps its
        // date.
        if (!update)
            self->m_justCreated = true;
        // copyLink() emits changed() while the busy flag is still up; the emission at the end
        // announces the settled state.
        self->copyLink(created.value().url);
    } else {
        self->m_errorMessage = created.error().errorDescription();
    }
    (update ? self->m_isUpdating : self->m_isCreating) = false;
    Q_EMIT self->changed();
}

void ShareConversationModel::requestDelete()
{
    if (m_isDeleting || !m_current)
        return;
    m_showDeleteConfirm = true;
    Q_EMIT changed();
}

void ShareConversationModel::cancelDelete()
{
    m_showDeleteConfirm = false;
    Q_EMIT changed();
}

void ShareConversationModel::confirmDelete()
{
    // The question closes on both paths: the early return announces it here, the other through
    // runDelete()'s first changed().
    m_showDeleteConfirm = false;
    if (!m_current || m_isDeleting) {
        Q_EMIT changed();
        return;
    }
    runDelete(this);
}

QCoro::Task<void> ShareConversationModel::runDelete(QPointer<ShareConversationModel> self)
{
    self->m_isDeleting = true;
    self->m_errorMessage.reset();
    Q_EMIT self->changed();
    ShareManager &shares = self->m_services.shares;
    // Copied out first, because m_current may change while the request is awaited.
    const QString id = self->m_current->id;
    std::optional<QString> threadId = self->m_input.threadId;
    APIStatus deleted = co_await shares.deleteShare(id, std::move(threadId));
    if (!self)
        co_return;
    if (deleted) {
        // The state is settled before the signals go out, and the request to close comes last.
        self->m_current.reset();
        self->m_justCreated = false;
        self->m_isDeleting = false;
        Q_EMIT self->changed();
        Q_EMIT self->dismissRequested();
        co_return;
    }
    self->m_errorMessage = deleted.error().errorDescription();
    self->m_isDeleting = false;
    Q_EMIT self->changed();
}

void ShareConversationModel::copyLink(const QString &link)
{
    // The whole link, scheme included, not the shortened text of the row.
    if (m_services.copyText)
        m_services.copyText(link);
    m_isCopied = true;
    m_showCopiedToast = true;
    Q_EMIT changed();
    // Every copy schedules its own reset; the first to fire ends the confirmation.
    ShareDelay::after(m_services.clock, copiedDuration, this, m_lifetime, [this] {
        // With copies at 0 and 1500 ms this first runs at 2000 ms, so the second confirmation
        // lasts 500 ms.
        m_isCopied = false;
        m_showCopiedToast = false;
        Q_EMIT changed();
    });
}

ShareConversationModel::Stage ShareConversationModel::stage() const
{
    // Loading wins over a share that is already known, so a repeated loadShare() shows the loading
    // stage again.
    if (m_isLoading)
        return Stage::loading;
    return m_current ? Stage::shared : Stage::notShared;
}

QList<ShareTurnDTO> ShareConversationModel::shareTurns() const
{
    return ShareContent::shareTurns(m_input.turns);
}

int ShareConversationModel::pairCount() const { return int(shareTurns().size()); }

int ShareConversationModel::sharedCount() const
{
    // A share without a turn count counts as 0, which makes each of the thread's pairs look new.
    return m_current && m_current->turnCount ? int(*m_current->turnCount) : 0;
}

int ShareConversationModel::newQuestionCount() const
{
    // Five pairs with three shared give 2; three pairs with five shared give 0 instead of -2.
    return std::max(0, pairCount() - sharedCount());
}

bool ShareConversationModel::canCreate() const { return !m_isCreating && pairCount() > 0; }

bool ShareConversationModel::hasLinkAddress() const
{
    // Checked again where it is handed on, not only when the reply was read.
    return m_current && m_services.shares.isServiceLink(m_current->url);
}

QString ShareConversationModel::headerTitle() const
{
    if (!m_current)
        return tr("Share conversation");
    return m_justCreated ? tr("Link created") : tr("Shared");
}

QString ShareConversationModel::headerSubtitle() const
{
    // A link made in this session shows the number of rounds below; an older one shows its date.
    if (m_current && !m_justCreated)
        return tr("Created %1").arg(ShareContent::formattedDate(m_current->createdAt, chinese()));
    return tr("%n Q&A rounds", nullptr, pairCount());
}

QString ShareConversationModel::note() const
{
    if (!m_current)
        return tr("Anyone with the link can view these questions, answers, and book title. Your "
                  "name will not be shown. Future messages will not be synced.");
    if (m_justCreated)
        return tr("Link copied to clipboard. Anyone with the link can view it without your name.");
    // With seven pairs and five shared, `added` is 2 and fills %n, while the 5 fills %1.
    const int added = newQuestionCount();
    if (added == 0)
        return tr("Anyone with the link can view these questions, answers, and book title. Your "
                  "name will not be shown.");
    return tr("%n new questions added since. The link still shows the %1 from when it was "
              "shared.",
              nullptr, added)
        .arg(sharedCount());
}

QString ShareConversationModel::copyButtonText() const
{
    return m_isCopied ? tr("Copied ✓") : tr("Copy link");
}

QString ShareConversationModel::previewBookLine() const
{
    const QString title = ShareContent::resolvedBookTitle(m_input, m_facts);
    return chinese() ? QStringLiteral("《") + title + QStringLiteral("》") : title;
}

QString ShareConversationModel::todayText() const
{
    return ShareContent::displayDate(m_services.clock.now(), chinese());
}

QString ShareConversationModel::shareTitle() const { return ShareContent::shareTitle(m_input); }

QString ShareConversationModel::displayLink(const QString &url)
{
    // At most one prefix is removed, and the comparison is case-sensitive.
    for (const QLatin1String prefix : { QLatin1String("https://"), QLatin1String("http://") }) {
        if (url.startsWith(prefix))
            return url.mid(prefix.size());
    }
    return url;
}

} // namespace folivo
