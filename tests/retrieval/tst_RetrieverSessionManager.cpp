/*
 * Checks the manager that keeps recent books' retrieval sessions: it holds at most three, newest
 * use first, and both adding and fetching a session bring it to the front. Each test fills a
 * manager with one-chunk sessions from a shared helper, then reads the order back through
 * bookIds(), so a wrong eviction or reordering shows as a list mismatch.
 */
#include "retrieval/HybridRetriever.h"
#include "retrieval/RetrieverSessionManager.h"

#include "TestHome.h"

#include <QTest>

using namespace folivo;

namespace {

RetrieverSession session(const QString &bookId, const QString &text = QStringLiteral("text"))
{
    return HybridRetriever::makeSession(bookId,
                                        { BookChunk { bookId + "-u0000", 0, text, {}, {}, {} } });
}

} // namespace

class TestRetrieverSessionManager : public QObject
{
    Q_OBJECT

    TestHome m_home;

private Q_SLOTS:
    void keepsTheThreeMostRecentlyUsed()
    {
        RetrieverSessionManager m;
        for (const char *id : { "A", "B", "C", "D" })
            m.addSession(session(id));
        QCOMPARE(m.bookIds(), (QStringList { "D", "C", "B" }));

        // The fetch counts as a use: B moves ahead of D and C, which leaves C last and so the one
        // that adding E pushes out.
        QVERIFY(m.getSession("B"));
        QCOMPARE(m.bookIds(), (QStringList { "B", "D", "C" }));
        m.addSession(session("E"));
        QCOMPARE(m.bookIds(), (QStringList { "E", "B", "D" }));

        // A was pushed out when D was added, and a miss leaves the order as it was.
        QVERIFY(!m.getSession("A"));
        QCOMPARE(m.bookIds(), (QStringList { "E", "B", "D" }));
    }

    void replacesABooksSession()
    {
        RetrieverSessionManager m;
        m.addSession(session("B"));
        m.addSession(session("C", "old"));
        m.addSession(session("C", "new"));
        QCOMPARE(m.bookIds(), (QStringList { "C", "B" }));
        QCOMPARE(m.getSession("C")->chunks.first().text, QStringLiteral("new"));
    }

    void clearing()
    {
        RetrieverSessionManager m;
        for (const char *id : { "A", "B", "C" })
            m.addSession(session(id));
        // An unknown id changes nothing.
        m.clearSession("X");
        QCOMPARE(m.bookIds(), (QStringList { "C", "B", "A" }));
        m.clearSession("B");
        QCOMPARE(m.bookIds(), (QStringList { "C", "A" }));
        m.handleMemoryWarning();
        QVERIFY(!m.getSession("C"));
        QVERIFY(!m.getSession("A"));
        m.addSession(session("A"));
        QVERIFY(m.getSession("A"));
        m.clearAll();
        QVERIFY(m.bookIds().isEmpty());
    }

    void aTakenSessionOutlivesItsRemoval()
    {
        RetrieverSessionManager m;
        m.addSession(session("A", "kept"));
        // Held across the removal, so the text below is read after the manager has dropped its
        // entry.
        const std::optional<RetrieverSession> held = m.getSession("A");
        m.clearSession("A");
        QVERIFY(held);
        QCOMPARE(held->bm25Index->docs().front().rawText, QStringLiteral("kept"));
    }
};

QTEST_GUILESS_MAIN(TestRetrieverSessionManager)
#include "tst_RetrieverSessionManager.moc"
