#include "import/ImportReviewStore.h"
#include "platform/ManualClock.h"

#include <QSignalSpy>
#include <QTest>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

// Runs ask() and keeps its answer.
QCoro::Task<void> askInto(ImportReviewStore *store, int count,
                          std::optional<ImportReviewResult> *answer)
{
    QList<ImportCandidate> candidates;
    for (int i = 0; i < count; ++i)
        candidates.append(ImportCandidate { QStringLiteral("/staged/%1/book.pdf").arg(i) });
    const ImportPromptPlan plan { count, false, false };
    *answer = co_await store->ask(plan, candidates);
}

} // namespace

// The queue of import reviews: one on screen at a time, the 0.3 s gap, the
// 10 s rule without a presenter (on the manual clock), and requests of an
// account that is no longer signed in.
class TestImportReviewStore : public QObject
{
    Q_OBJECT

    ManualClock m_clock;
    std::optional<QString> m_user;
    std::unique_ptr<ImportReviewStore> m_store;

    // Lets the queued resumptions of answered callers run.
    void settle() { QCoreApplication::processEvents(); }

private Q_SLOTS:
    void init()
    {
        m_user.reset();
        m_store = std::make_unique<ImportReviewStore>(m_clock, [this] { return m_user; });
    }
    void cleanup() { m_store.reset(); }

    void secondRequestFollowsThreeTenthsAfterTheFirst()
    {
        m_store->addPresenter();
        std::optional<ImportReviewResult> first, second;
        auto a = askInto(m_store.get(), 1, &first);
        auto b = askInto(m_store.get(), 2, &second);
        QVERIFY(m_store->current());
        QCOMPARE(m_store->current()->plan.fileCount, 1);
        QCOMPARE(m_store->queuedCount(), 1);

        m_store->resolve(m_store->current()->id, ImportReviewResult::declined());
        QVERIFY(!m_store->current());
        QTRY_VERIFY(first.has_value());
        QCOMPARE(first->kind, ImportReviewResult::Kind::declined);

        m_clock.advance(299ms);
        QVERIFY(!m_store->current());
        m_clock.advance(1ms);
        QVERIFY(m_store->current());
        QCOMPARE(m_store->current()->plan.fileCount, 2);
        QVERIFY(!second);

        const QUuid id = m_store->current()->id;
        m_store->resolve(id, ImportReviewResult::confirmed({ "/staged/0/book.pdf" }, std::nullopt));
        // A repeated or stale answer changes nothing.
        m_store->resolve(id, ImportReviewResult::declined());
        m_store->resolve(QUuid::createUuid(), ImportReviewResult::declined());
        QTRY_VERIFY(second.has_value());
        QCOMPARE(*second, ImportReviewResult::confirmed({ "/staged/0/book.pdf" }, std::nullopt));
    }

    void aNewRequestDuringTheGapIsShownAtOnce()
    {
        m_store->addPresenter();
        std::optional<ImportReviewResult> first, second, third;
        auto a = askInto(m_store.get(), 1, &first);
        auto b = askInto(m_store.get(), 2, &second);
        m_store->resolve(m_store->current()->id, ImportReviewResult::declined());
        auto c = askInto(m_store.get(), 3, &third); // in the 0.3 s gap
        QCOMPARE(m_store->current()->plan.fileCount, 3);
        QCOMPARE(m_store->queuedCount(), 1);
        m_store->resolve(m_store->current()->id, ImportReviewResult::declined());
        m_clock.advance(300ms);
        QCOMPARE(m_store->current()->plan.fileCount, 2);
    }

    void noPresenterForTenSecondsAnswersEveryRequest()
    {
        std::optional<ImportReviewResult> first, second;
        auto a = askInto(m_store.get(), 1, &first);
        auto b = askInto(m_store.get(), 2, &second);
        QVERIFY(m_store->isWatching());
        m_clock.advance(9750ms);
        settle();
        QVERIFY(!first && !second);
        QVERIFY(m_store->current());
        m_clock.advance(250ms); // the 40th pass
        QTRY_VERIFY(first && second);
        QCOMPARE(first->kind, ImportReviewResult::Kind::noPresenter);
        QCOMPARE(second->kind, ImportReviewResult::Kind::noPresenter);
        QVERIFY(!m_store->current());
        QCOMPARE(m_store->queuedCount(), 0);
        // The watcher ends when nothing waits; the next request starts anew.
        m_clock.advance(1s);
        QVERIFY(!m_store->isWatching());
    }

    void aPresenterResetsTheCount()
    {
        std::optional<ImportReviewResult> answer;
        auto a = askInto(m_store.get(), 1, &answer);
        m_clock.advance(9750ms); // nobody presents for 9.75 s
        m_store->addPresenter();
        m_clock.advance(250ms);
        m_store->removePresenter();
        m_clock.advance(9750ms); // again almost the whole grace
        settle();
        QVERIFY(!answer);
        m_store->addPresenter();
        m_clock.advance(60s); // a presenter on screen: no limit
        settle();
        QVERIFY(!answer);
        m_store->removePresenter();
        m_store->removePresenter(); // never below 0
        QCOMPARE(m_store->presenterCount(), 0);
        m_clock.advance(10s);
        QTRY_VERIFY(answer);
        QCOMPARE(answer->kind, ImportReviewResult::Kind::noPresenter);
    }

    void anotherAccountsRequestsAreDeclined()
    {
        m_store->addPresenter();
        m_user = QStringLiteral("alice");
        std::optional<ImportReviewResult> shown, queued, later;
        auto a = askInto(m_store.get(), 1, &shown);
        auto b = askInto(m_store.get(), 2, &queued);
        QCOMPARE(m_store->current()->ownerID, QStringLiteral("alice"));

        m_user = QStringLiteral("bob");
        m_clock.advance(250ms); // the next pass
        QTRY_VERIFY(shown && queued);
        QCOMPARE(shown->kind, ImportReviewResult::Kind::declined);
        QVERIFY(shown->accountChanged);
        QVERIFY(queued->accountChanged);

        // Requests made while signed out have no owner and stay while
        // nobody is signed in.
        m_user.reset();
        auto c = askInto(m_store.get(), 1, &later);
        m_clock.advance(2s);
        settle();
        QVERIFY(!later);
        QCOMPARE(m_store->current()->ownerID, std::nullopt);
        m_store->resolve(m_store->current()->id, ImportReviewResult::declined());
        QTRY_VERIFY(later);
        QVERIFY(!later->accountChanged);
    }
};

QTEST_GUILESS_MAIN(TestImportReviewStore)
#include "tst_ImportReviewStore.moc"
