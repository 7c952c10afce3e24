/*
 * Checks two small holders of reader state without opening a window or a PDF file. The quote
 * holder keeps one passage with its page and entry, announces changes by a signal and returns to
 * its defaults on clear; the tracker keeps page facts per book id and tells a book it has not
 * heard of from one with no visible pages.
 */
#include "TestHome.h"

#include "discuss/engine/PdfVisiblePagesTracker.h"
#include "discuss/engine/QuoteHolder.h"

#include <QPdfDocument>
#include <QtTest>

using namespace folivo;

// The passage waiting above the composer, and the notice board of visible
// PDF pages.
class TestQuoteHolder : public QObject
{
    Q_OBJECT

    TestHome m_home;

private Q_SLOTS:
    void handOversReplaceAndClearResets()
    {
        QuoteHolder holder;
        QSignalSpy changes(&holder, &QuoteHolder::aboutToChange);
        holder.setQuote(DiscussSelection { {}, QStringLiteral("pdf text") });
        holder.setQuotePage(7);
        // A passage from the EPUB reader after one from the PDF reader.
        holder.setEntry(QuoteHolder::Entry::ask);
        holder.setQuote(DiscussSelection { { "u1", "u2" }, QStringLiteral("epub text") });
        holder.setQuotePage(std::nullopt);
        QCOMPARE(holder.quote()->uids, (QStringList { "u1", "u2" }));
        QVERIFY(!holder.quotePage());
        // Five setter calls, yet four signals: not every call counts as a change.
        QCOMPARE(changes.size(), 4);

        // Moves the entry off ask first, so that the check below proves clear resets it.
        holder.setEntry(QuoteHolder::Entry::addToChat);
        holder.clear();
        QVERIFY(!holder.quote());
        QVERIFY(!holder.quotePage());
        QCOMPARE(holder.entry(), QuoteHolder::Entry::ask);
    }

    void trackerTellsNothingFromEmpty()
    {
        PdfVisiblePagesTracker tracker;
        QCOMPARE(tracker.pageCount("never"), 0);
        QVERIFY(!tracker.visiblePages("never"));
        tracker.setVisiblePages("b", {});
        // The expected value is wrapped in an optional because a reported empty list must differ
        // from no report at all.
        QCOMPARE(tracker.visiblePages("b"), std::optional<QList<int>>(QList<int> {}));
        tracker.setVisiblePages("b", { 4, 5 });
        tracker.setPageCount("b", 300);
        QCOMPARE(tracker.visiblePages("b"), std::optional<QList<int>>(QList<int> { 4, 5 }));

        auto *document = new QPdfDocument();
        tracker.setDocument("b", document);
        QCOMPARE(tracker.document("b"), document);
        // The document is deleted behind the tracker's back; it must then answer null instead of a
        // dangling pointer, while the page count and visible pages stay.
        delete document;
        QCOMPARE(tracker.document("b"), nullptr);
        QCOMPARE(tracker.pageCount("b"), 300);
        QVERIFY(tracker.visiblePages("b"));
    }
};

QTEST_GUILESS_MAIN(TestQuoteHolder)
#include "tst_QuoteHolder.moc"
