/*
 * Finds the starter questions for a book, from the settings cache or from the service, and
 * publishes them through a signal. A load passes a row of checks, tries the cache, and only then
 * starts a coroutine whose reply comes back through applyStarterQuestions. The state of the view
 * model decides throughout whether questions are still wanted, and the loading flag keeps a second
 * fetch from starting beside the first.
 */
#include "discuss/engine/DiscussStarters.h"

#include "discuss/engine/DiscussClient.h"
#include "discuss/engine/DiscussContext.h"
#include "discuss/engine/DiscussKeys.h"
#include "discuss/engine/DiscussViewModel.h"
#include "library/store/LocalBookStore.h"
#include "platform/Defaults.h"
#include "platform/TextCount.h"
#include "service/BookContentResponse.h"

namespace folivo {

DiscussStarters::DiscussStarters(DiscussViewModel &model)
    : m_model(model)
{
}

void DiscussStarters::markStartersUsed()
{
    if (m_model.m_isCanvasPreview)
        return;
    setStarterQuestions({});
    // Only the cache entry of the current language is removed below. Entries in other languages
    // stay unused because loading checks this flag before it reads the cache.
    m_model.m_services.defaults->set(
        m_model.accountKey(DiscussKeys::startersUsed, m_model.m_bookId), true);
    m_model.m_services.defaults->remove(m_model.scopedName(starterCacheKey()));
}

void DiscussStarters::setStarterQuestions(const QStringList &questions)
{
    m_starterQuestions = questions;
    Q_EMIT starterQuestionsChanged();
}

QString DiscussStarters::starterCacheKey() const
{
    // The first localization counts, or "en" when there is none. Book "b1" in English gives the
    // suffix "b1.en".
    const QString language = m_model.localizations().value(0, QStringLiteral("en"));
    return DiscussKeys::starterCache(m_model.m_bookId + QLatin1Char('.') + language).name;
}

std::optional<QString> DiscussStarters::starterExcerpt() const
{
    const std::shared_ptr<const BookContentResponse> content
        = DiscussBookContext::contentOrStored(m_model.m_bookId, m_model.m_book.content());
    return DiscussContext::starterExcerpt(content.get(), m_model.m_renderMode,
                                          m_model.m_book.currentPdfPages(),
                                          m_model.m_book.visibleUids());
}

void DiscussStarters::loadStarterQuestionsIfNeeded()
{
    if (m_model.m_isCanvasPreview || !m_model.m_turns.isEmpty() || !m_model.m_threads.isEmpty()
        || !m_starterQuestions.isEmpty() || m_starterLoading)
        return;
    Defaults &defaults = *m_model.m_services.defaults;
    if (defaults.get(m_model.accountKey(DiscussKeys::startersUsed, m_model.m_bookId)))
        return;
    // Checked ahead of the cache, so questions kept from earlier are also held back without an
    // index or consent.
    if (!LocalBookStore::hasCurrentVectorIndex(m_model.m_bookId) || !m_model.consentGiven())
        return;
    const DefaultsKey<QStringList> cacheKey { m_model.scopedName(starterCacheKey()), {} };
    const QStringList cached = defaults.get(cacheKey);
    if (!cached.isEmpty()) {
        setStarterQuestions(cached);
        m_model.track(QStringLiteral("starter_question_shown"),
                      { { QStringLiteral("source"), QStringLiteral("cache") } });
        return;
    }
    const std::optional<QString> excerpt = starterExcerpt();
    // A grapheme takes at least one UTF-16 unit, so the cheap size test can rule out short text
    // first. 150 emoji of two units each have size 300 and pass it, but fail the count with 150.
    if (!excerpt || excerpt->size() < 200 || TextCount::graphemes(*excerpt) < 200)
        return;
    const std::shared_ptr<const BookContentResponse> content
        = DiscussBookContext::contentOrStored(m_model.m_bookId, m_model.m_book.content());
    std::optional<QString> bookTitle;
    // The stored title wins over the one in the content; with neither at hand the title stays
    // unset.
    if (std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(m_model.m_bookId))
        bookTitle = meta->title;
    else if (content)
        bookTitle = content->book.title;
    const std::optional<QString> chapterTitle
        = DiscussContext::chapterTitleOf(content.get(), m_model.m_book.visibleUids());
    // Set before the call, because a QCoro task runs at once up to its first suspension and
    // applyStarterQuestions clears the flag.
    m_starterLoading = true;
    fetchStarters(m_model.weak_from_this(), bookTitle, chapterTitle, *excerpt);
}

// Static, with a weak pointer and arguments by value, so the waiting coroutine neither relies on
// this object nor keeps the model alive. The model is locked again after the wait, and that
// reference holds it through the signal.
QCoro::Task<void> DiscussStarters::fetchStarters(std::weak_ptr<DiscussViewModel> weak,
                                                 std::optional<QString> bookTitle,
                                                 std::optional<QString> chapterTitle,
                                                 QString excerpt)
{
    DiscussClient *client = DiscussViewModel::clientWhileAlive(weak);
    if (!client)
        co_return;
    const QStringList questions
        = co_await client->fetchStarters(bookTitle, chapterTitle, excerpt, CancellationToken());
    const std::shared_ptr<DiscussViewModel> self = weak.lock();
    if (!self)
        co_return;
    self->m_starters.applyStarterQuestions(questions);
    Q_EMIT self->m_starters.starterFetchEnded();
}

void DiscussStarters::applyStarterQuestions(const QStringList &questions)
{
    m_starterLoading = false;
    // The user may have asked something during the fetch; the reply is then neither shown nor
    // cached. An empty reply is not cached either, so a later load can ask again.
    if (questions.isEmpty() || !m_model.m_turns.isEmpty())
        return;
    const DefaultsKey<QStringList> cacheKey { m_model.scopedName(starterCacheKey()), {} };
    m_model.m_services.defaults->set(cacheKey, questions);
    setStarterQuestions(questions);
    m_model.track(QStringLiteral("starter_question_shown"),
                  { { QStringLiteral("source"), QStringLiteral("fresh") } });
}

} // namespace folivo
