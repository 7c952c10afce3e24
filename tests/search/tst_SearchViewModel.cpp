// The reader's search model on a real book with a manual clock: the
// debounce, cancellation by a newer search or a clearing, the published
// lists, the truncation flag, the pending focus and stepping the cursor.

#include "LibraryTestRoot.h"
#include "SearchTestBooks.h"

#include "app/LibraryServices.h"
#include "platform/ManualClock.h"
#include "search/SearchInputDevice.h"
#include "search/SearchViewModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace folivo;

// Each test gets its own clock and library root, so time moves only when a test advances it and no
// search outlives the test that began it.
class tst_SearchViewModel : public QObject
{
    Q_OBJECT
    std::unique_ptr<ManualClock> m_clock;
    // Declared after the clock it was given, so it is also destroyed first if cleanup() has not
    // run.
    std::unique_ptr<LibraryTestRoot> m_root;

    SearchServices services()
    {
        // Hands the model the same manual clock the root uses, which is what lets a test release
        // the debounce. The locale is fixed to English so that the results do not vary with the
        // machine's settings.
        LibraryServices &library = m_root->services();
        return SearchServices { &library.searchIndex, library.threads, *m_clock, m_root->defaults(),
                                QLocale(QLocale::English) };
    }
    // 200 ms is the whole debounce: searchPublishesAllThreeLists() finds the search still asleep
    // at 199 ms and released by one more.
    void passDebounce() { m_clock->advance(std::chrono::milliseconds(200)); }

private Q_SLOTS:
    void init()
    {
        // The clock must exist before the root, because the options carry a raw pointer to it.
        m_clock = std::make_unique<ManualClock>();
        LibraryTestRoot::Options options;
        options.clock = m_clock.get();
        m_root = std::make_unique<LibraryTestRoot>(options);
    }
    void cleanup()
    {
        // The reverse order of init(): the root still points at the clock while it is torn down.
        m_root.reset();
        m_clock.reset();
    }

    void searchPublishesAllThreeLists()
    {
        const auto book = importLighthouse();
        QVERIFY(book);
        SearchViewModel model(book->book.id, services());
        QSignalSpy published(&model, &SearchViewModel::resultsChanged);
        model.search(QStringLiteral("  the \n"), book, nullptr);
        // The query as typed; the search waits for the debounce.
        QCOMPARE(model.query(), QStringLiteral("  the \n"));
        QVERIFY(model.isSearching());
        QCOMPARE(published.size(), 0);
        // One millisecond short of the debounce, so the search must still be asleep. The next
        // advance makes 199 + 1 = 200 and lets it go.
        m_clock->advance(std::chrono::milliseconds(199));
        QCOMPARE(m_clock->sleeperCount(), 1);
        m_clock->advance(std::chrono::milliseconds(1));
        QTRY_VERIFY(!model.isSearching());
        // The three lists arrive under a single resultsChanged, so a listener does not see one
        // refreshed and another stale.
        QCOMPARE(published.size(), 1);
        // Chapter titles with "the", text hits with "the" as the providers find it.
        QVERIFY(model.tocHits().size() >= 2);
        QVERIFY(model.textHits().size() > 5);
        QVERIFY(model.discussionHits().isEmpty());
        // With no pending focus the cursor starts on the first text hit.
        QCOMPARE(model.currentTextMatchIndex(), 0);
        QVERIFY(!model.isTextTruncated());
        // Providers saw the trimmed query: the match carries no space.
        QCOMPARE(model.textHits().first().match.toLower(), QStringLiteral("the"));

        // Blank: everything empties at once, the query keeps what was typed.
        model.search(QStringLiteral("  "), book, nullptr);
        QCOMPARE(model.query(), QStringLiteral("  "));
        QVERIFY(model.textHits().isEmpty() && model.tocHits().isEmpty());
        QVERIFY(!model.isSearching());
    }

    void newerSearchReplacesTheWaitingOne()
    {
        const auto book = importLighthouse();
        SearchViewModel model(book->book.id, services());
        model.search(QStringLiteral("lamp"), book, nullptr);
        // Leaves the first search 100 ms short of its end. It would be due at 200 ms and the
        // second at 300 ms, so passDebounce() goes past both times and a first search that was not
        // cancelled would publish too.
        m_clock->advance(std::chrono::milliseconds(100));
        model.search(QStringLiteral("storm"), book, nullptr);
        QSignalSpy published(&model, &SearchViewModel::resultsChanged);
        passDebounce();
        QTRY_VERIFY(!model.isSearching());
        QCOMPARE(published.size(), 1);
        QCOMPARE(model.query(), QStringLiteral("storm"));
        QCOMPARE(model.tocHits().size(), 1);
        for (const SearchHit &hit : model.textHits())
            QCOMPARE(hit.match.toLower(), QStringLiteral("storm"));
        // Nothing more arrives from the first search.
        m_clock->advance(std::chrono::milliseconds(1000));
        // Delivers whatever is still queued, so that a late result would show in the count below.
        QCoreApplication::processEvents();
        QCOMPARE(published.size(), 1);
    }

    void clearingDuringTheDebouncePublishesNothing()
    {
        const auto book = importLighthouse();
        SearchViewModel model(book->book.id, services());
        model.setPendingFocus(SearchStepFocus { QStringLiteral("u"), 1, 1 });
        model.search(QStringLiteral("lamp"), book, nullptr);
        model.clearResults();
        QCOMPARE(model.query(), QString());
        QVERIFY(!model.isSearching());
        // Clearing removes the waiting sleeper itself. It does not merely ignore the result once
        // the debounce ends.
        QCOMPARE(m_clock->sleeperCount(), 0);
        passDebounce();
        QCoreApplication::processEvents();
        QVERIFY(model.textHits().isEmpty());
        // The focus waits for the next search.
        QVERIFY(model.pendingFocus());
    }

    void pendingFocusPlacesTheCursor()
    {
        // The units hold 1, 3 and 1 matches, so the flat hit list has five entries and the second
        // unit owns indexes 1 to 3.
        const auto book = bookOf({ "a lamp", "lamp, lamp and lamp", "lamp" });
        SearchViewModel model(book->book.id, services());
        model.setPendingFocus(SearchStepFocus { QStringLiteral("u1"), 2, 7 });
        model.search(QStringLiteral("lamp"), book, nullptr);
        passDebounce();
        QTRY_VERIFY(!model.isSearching());
        QCOMPARE(model.textHits().size(), 5);
        // Ordinals count from zero within a unit: one hit before u1 plus ordinal 2 gives index 3.
        QCOMPARE(model.currentTextMatchIndex(), 3);
        QVERIFY(!model.pendingFocus());

        // Ordinal 9 does not exist in a unit with three matches. The cursor falls back to the
        // first hit, and the focus is used up all the same.
        model.setPendingFocus(SearchStepFocus { QStringLiteral("u1"), 9, 8 });
        model.search(QStringLiteral("lamp "), book, nullptr);
        passDebounce();
        QTRY_VERIFY(!model.isSearching());
        QCOMPARE(model.currentTextMatchIndex(), 0);
        QVERIFY(!model.pendingFocus());
    }

    void truncationAtTheLimit_data()
    {
        QTest::addColumn<int>("occurrences");
        QTest::addColumn<bool>("truncated");
        QTest::newRow("1999") << 1999 << false;
        // Exactly 2000 already counts as truncated: the flag goes up when the limit is reached,
        // not when it is passed.
        QTest::newRow("2000") << 2000 << true;
        QTest::newRow("2500") << 2500 << true;
    }
    void truncationAtTheLimit()
    {
        QFETCH(int, occurrences);
        QFETCH(bool, truncated);
        const auto book = bookOf({ QStringLiteral("x ").repeated(occurrences) });
        SearchViewModel model(book->book.id, services());
        model.search(QStringLiteral("x"), book, nullptr);
        passDebounce();
        QTRY_VERIFY(!model.isSearching());
        QCOMPARE(model.textHits().size(), qMin(occurrences, 2000));
        QCOMPARE(model.isTextTruncated(), truncated);
    }

    void steppingWrapsAtTheEnds()
    {
        const auto book = bookOf({ QStringLiteral("x ").repeated(5) });
        SearchViewModel model(book->book.id, services());
        // Without hits there is nothing to step to, and the result is empty.
        QVERIFY(!model.stepToNextMatch());
        model.search(QStringLiteral("x"), book, nullptr);
        passDebounce();
        QTRY_COMPARE(model.textHits().size(), 5);
        // The cursor starts at 0, so stepping back wraps to the last of five hits. The book has
        // one unit, which makes the ordinal equal to the list index.
        QCOMPARE(model.stepToPreviousMatch()->unitOrdinal, std::optional<int>(4));
        QCOMPARE(model.currentTextMatchIndex(), 4);
        QCOMPARE(model.stepToNextMatch()->unitOrdinal, std::optional<int>(0));
        QCOMPARE(model.currentTextMatchIndex(), 0);
        model.stepToNextMatch();
        QCOMPARE(model.currentTextMatchIndex(), 1);
    }

    void modelGoneWhileSearching()
    {
        const auto book = importLighthouse();
        auto model = std::make_unique<SearchViewModel>(book->book.id, services());
        model->search(QStringLiteral("lamp"), book, nullptr);
        // Destroys the model while its search sleeps in the debounce. Advancing the clock
        // afterwards would resume any wait left behind, into a model that is gone.
        model.reset();
        passDebounce();
        QCoreApplication::processEvents();
        QCOMPARE(m_clock->sleeperCount(), 0);
    }

    void relayHandsOnLaterQueriesTrimmed()
    {
        SearchViewModel model(QStringLiteral("b"), services());
        model.setQuery(QStringLiteral("already"));
        QStringList written;
        SearchLiveQueryRelay relay(model, [&](const QString &q) { written.append(q); });
        // The query set before the relay was built is not handed on.
        QVERIFY(written.isEmpty());
        model.setQuery(QStringLiteral("  lamp \n"));
        // Differs from the previous query only in trailing space. It is still a change, so the
        // relay writes the same trimmed text a second time.
        model.setQuery(QStringLiteral("  lamp \n "));
        model.setQuery(QStringLiteral("two words"));
        model.clearResults();
        QCOMPARE(written, (QStringList { "lamp", "lamp", "two words", "" }));
        SearchInputDevice device;
        QVERIFY(device.hasHardwareKeyboard());
        QCOMPARE(device.keyboardHeight(), 0.0);
    }
};

QTEST_GUILESS_MAIN(tst_SearchViewModel)
#include "tst_SearchViewModel.moc"
