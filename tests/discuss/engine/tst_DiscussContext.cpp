/*
 * Feeds hand-built turns, threads and books to the static helpers of the discussion code and
 * compares the outcome with literal texts, ids or page lists. Tests with a _data partner run once
 * per row and fetch the columns by name, so a new case is a new row. The citation link test is the
 * one that builds a view model, so it resets the service before each row and ends it afterwards.
 * The sheet test drives one object through a fixed sequence of texts and keys, where each signal
 * count builds on the steps before it.
 */
#include "DiscussViewModelFixture.h"

#include "discuss/engine/DiscussContext.h"
#include "discuss/engine/ExpandedInputSheet.h"

#include <QSignalSpy>
#include <QtTest>

using namespace folivo;

namespace {

// Builds a turn whose content is just its role, so a test can differ in id, role and time alone.
// UTC keeps the milliseconds independent of the machine's time zone.
UiTurn turn(const QString &id, const QString &role, qint64 ms)
{
    UiTurn t;
    t.id = QUuid(id);
    t.role = role;
    t.content = role;
    t.createdAt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    return t;
}

// Ids whose text order is their letter order.
const QString A = QStringLiteral("{AAAAAAAA-0000-0000-0000-000000000000}");
const QString B = QStringLiteral("{BBBBBBBB-0000-0000-0000-000000000000}");
const QString C = QStringLiteral("{CCCCCCCC-0000-0000-0000-000000000000}");
const QString D = QStringLiteral("{DDDDDDDD-0000-0000-0000-000000000000}");

// Reduces turns to short strings that show order and time together. QUuid prints as
// "{bbbbbbbb-...}" in lower case, so the character at index 1, made upper case, names the turn: B
// at 10250 ms gives "B@10250". Ids used here must differ in their first digit.
QStringList idsOf(const QList<UiTurn> &turns)
{
    QStringList ids;
    for (const UiTurn &t : turns)
        ids.append(t.id.toString().mid(1, 1).toUpper() + QLatin1Char('@')
                   + QString::number(t.createdAt.toMSecsSinceEpoch()));
    return ids;
}

} // namespace

// The book text of questions and tools, the order of turns, citation links
// and the expanded input sheet: pure parts, no service.
class TestDiscussContext : public QObject
{
    Q_OBJECT

    ServiceFixture m_service;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_service.start()); }

    void mergeAndOrder_data()
    {
        QTest::addColumn<QList<UiTurn>>("local");
        QTest::addColumn<QList<UiTurn>>("remote");
        QTest::addColumn<bool>("preferRemote");
        QTest::addColumn<QStringList>("expected");

        // A question and answer at 10.25 s and 10.75 s come back rounded to
        // 10 s: the finer times survive, question before answer.
        QTest::newRow("finer time survives")
            << QList<UiTurn> { turn(B, "user", 10250), turn(A, "assistant", 10750) }
            << QList<UiTurn> { turn(B, "user", 10000), turn(A, "assistant", 10000) } << true
            << QStringList { "B@10250", "A@10750" };
        // C at 7000 ms lies between the two local turns. Appending unknown remote turns at the end
        // would give A, B, C and fail.
        QTest::newRow("new older turn moves before the last local one")
            << QList<UiTurn> { turn(A, "user", 5000), turn(B, "assistant", 9000) }
            << QList<UiTurn> { turn(C, "user", 7000) } << true
            << QStringList { "A@5000", "C@7000", "B@9000" };
        // The input is in reverse on purpose. B comes first as the user turn although its id is
        // larger than A's; the id decides only between the two assistants A and C.
        QTest::newRow("equal whole seconds, unknown: users, assistants, others, by id")
            << QList<UiTurn>()
            << QList<UiTurn> { turn(D, "system", 10000), turn(C, "assistant", 10000),
                               turn(B, "user", 10000), turn(A, "assistant", 10000) }
            << false << QStringList { "B@10000", "A@10000", "C@10000", "D@10000" };
        // Both turns have the same role and time, so sorting by id would put A first. The local
        // list order has to win over the id.
        QTest::newRow("known turns keep their known order in a tie")
            << QList<UiTurn> { turn(B, "assistant", 10000), turn(A, "assistant", 10000) }
            << QList<UiTurn>() << false << QStringList { "B@10000", "A@10000" };
        // The remote time is in the same second but 500 ms finer, and 10500 is expected even
        // though preferRemote is false.
        QTest::newRow("local time kept without prefer-remote")
            << QList<UiTurn> { turn(A, "user", 10000) } << QList<UiTurn> { turn(A, "user", 10500) }
            << false << QStringList { "A@10500" };
    }

    void mergeAndOrder()
    {
        QFETCH(QList<UiTurn>, local);
        QFETCH(QList<UiTurn>, remote);
        QFETCH(bool, preferRemote);
        QFETCH(QStringList, expected);
        // One comparison covers order, times and the number of turns, so a turn present in both
        // lists must come out once.
        QCOMPARE(idsOf(DiscussThreadRecords::mergeTurns(local, remote, preferRemote)), expected);
    }

    void sortThreadsIsStableNewestFirst()
    {
        QList<DiscussThread> threads(3);
        threads[0].id = "a";
        threads[0].updatedAt = QDateTime::fromSecsSinceEpoch(10, Qt::UTC);
        threads[1].id = "b";
        threads[1].updatedAt = QDateTime::fromSecsSinceEpoch(20, Qt::UTC);
        threads[2].id = "c";
        threads[2].updatedAt = QDateTime::fromSecsSinceEpoch(10, Qt::UTC);
        // Threads a and c tie at 10 s and b has 20 s. "bac" needs b moved to the front and a still
        // ahead of c; a sort that does not keep ties in input order could give "bca".
        DiscussThreadRecords::sortThreadsByRecency(threads);
        QCOMPARE(threads[0].id + threads[1].id + threads[2].id, QStringLiteral("bac"));
    }

    void pageContextOrdersPagesAfterTheSelection()
    {
        const BookContentResponse book = DiscussBooks::pdfBook("user-x");
        DiscussAnchor anchor;
        // Given as 12, 10 and expected as 10, 12: the pages are put in ascending order, after the
        // selected words.
        anchor.pdfPages = QList<qint64> { 12, 10 };
        anchor.selection = DiscussSelection { {}, QStringLiteral("chosen words") };
        const std::optional<QString> text
            = DiscussContext::pageContext(anchor, &book, RenderMode::Pdf);
        // Page numbers start at 1 and list indexes at 0, so page 10 is at(9) and page 12 is
        // at(11).
        QCOMPARE(*text,
                 QStringLiteral("chosen words\n\n〔当前页, 第 10 页〕\n") + book.pages->at(9).text
                     + QStringLiteral("\n\n〔当前页, 第 12 页〕\n") + book.pages->at(11).text);
        QCOMPARE(DiscussContext::pagesWithoutText(anchor, &book), QList<qint64>());
        anchor.pdfPages = QList<qint64> { 7, 3 };
        QCOMPARE(DiscussContext::pagesWithoutText(anchor, &book), QList<qint64> { 7 });
        // With nothing selected, no pages and no book, the result is an absent value and not an
        // empty text.
        QVERIFY(!DiscussContext::pageContext(DiscussAnchor(), nullptr, RenderMode::Pdf));
    }

    void chapterContextKeepsWholeUnitsWithinTheLimit()
    {
        BookContentResponse book;
        // Two units of 15000 characters take 30000 of the limit. The rest stays unused, because a
        // unit goes in whole or not at all.
        for (int i = 0; i < 5; ++i)
            book.units.append(DiscussBooks::unit(QStringLiteral("u%1").arg(i), "ch", i,
                                                 QString(15000, QLatin1Char('x'))));
        const QString text = DiscussContext::chapterContext(book, "ch");
        QCOMPARE(text.count(QStringLiteral("\n\n[")), 2); // a third unit would pass 40000
        QVERIFY(text.size() <= DiscussContext::textLimit);
    }

    void retainedHitsKeepTheLastSix()
    {
        QStringList retained { "a", "b", "c", "d" };
        // The hit b is already retained and keeps its old place: the joined list is a b c d e f g
        // h, and the last six are c to h. Moving b to the end would give d e b f g h instead.
        DiscussContext::retainHits(retained, { "e", "b", "f", "g", "h" });
        QCOMPARE(retained, (QStringList { "c", "d", "e", "f", "g", "h" }));
        QCOMPARE(DiscussContext::contextText(std::nullopt, {}), std::optional<QString>());
        // An empty page text must not leave a separator in front of the hit.
        QCOMPARE(DiscussContext::contextText(QString(), { "hit" }), std::optional<QString>("hit"));
    }

    void pageRangeText_data()
    {
        QTest::addColumn<QList<qint64>>("pages");
        QTest::addColumn<QList<qint64>>("expected"); // the pages in the text
        QTest::addColumn<bool>("absent");
        // The range reaches two pages to each side: 7 gives 5 to 9. Page 7 itself is missing
        // because the test removes its text.
        QTest::newRow("one page") << QList<qint64> { 7 } << QList<qint64> { 5, 6, 8, 9 } << false;
        // The lowest and highest page set the range, 3 - 2 = 1 to 10 + 2 = 12, and the pages
        // between them are included without being named.
        QTest::newRow("bounds only matter")
            << QList<qint64> { 3, 10 } << QList<qint64> { 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12 }
            << false;
        QTest::newRow("none") << QList<qint64>() << QList<qint64>() << true;
        // A page past the end still gives a value, just without any page in it; only an empty page
        // list gives no value.
        QTest::newRow("beyond the book") << QList<qint64> { 500 } << QList<qint64>() << false;
    }

    void pageRangeText()
    {
        QFETCH(QList<qint64>, pages);
        QFETCH(QList<qint64>, expected);
        QFETCH(bool, absent);
        QList<BookPageText> texts = *DiscussBooks::pdfBook("user-x").pages;
        texts.removeAt(6); // page 7 has no text stored
        // Line breaks at the end of the last page give a range that reaches it something to trim,
        // which the final check looks for.
        texts.last().text += QStringLiteral("\n\n");
        const std::optional<QString> text = DiscussContext::pageRangeText(pages, texts);
        QCOMPARE(!text.has_value(), absent);
        if (absent)
            return;
        QList<qint64> found;
        for (int p = 1; p <= 12; ++p) {
            // The whole heading is searched for, so page 1 is not found by mistake inside the
            // heading of page 11 or 12.
            if (text->contains(QStringLiteral("〔第 %1 页〕\n").arg(p)))
                found.append(p);
        }
        QCOMPARE(found, expected);
        QVERIFY(!text->endsWith(QLatin1Char('\n')));
    }

    void tocTexts()
    {
        BookContentResponse book;
        // The chapters are listed out of order: Preface has order 1 and must come first. It has no
        // page, so its line shows no start position.
        book.chapters = { DiscussBooks::chapter("ch-1", "One", 2, 5),
                          DiscussBooks::chapter("ch-0", "Preface", 1) };
        QCOMPARE(DiscussContext::chapterTocText(&book),
                 QStringLiteral("- Preface (uid: ch-0)\n- One (uid: ch-1, 起始位置: 第5页)"));
        QCOMPARE(DiscussContext::chapterTocText(nullptr), QStringLiteral("No table of contents"));
        // The node without a title is dropped, but its child keeps its own depth: depth 2 indents
        // by four spaces, two for each level.
        const QList<DiscussContext::OutlineNode> nodes { { "Part I", 1, 0 },
                                                         { "", 2, 1 },
                                                         { "Chapter 1", 3, 2 } };
        QCOMPARE(DiscussContext::outlineText(nodes),
                 QStringLiteral("- Part I (第1页)\n    - Chapter 1 (第3页)"));
        QCOMPARE(DiscussContext::outlineText({}),
                 QStringLiteral("No table of contents in this PDF, or none could be extracted"));
    }

    void starterExcerpt()
    {
        const BookContentResponse pdf = DiscussBooks::pdfBook("user-x");
        // Without further hints, a PDF excerpt is the first three pages joined by single line
        // breaks.
        const std::optional<QString> pages
            = DiscussContext::starterExcerpt(&pdf, RenderMode::Pdf, {}, {});
        QCOMPARE(*pages,
                 pdf.pages->at(0).text + "\n" + pdf.pages->at(1).text + "\n"
                     + pdf.pages->at(2).text);
        BookContentResponse reflow;
        for (int i = 0; i < 100; ++i)
            reflow.units.append(DiscussBooks::unit(QStringLiteral("u%1").arg(i), "ch", i,
                                                   QString(100, QLatin1Char('a' + i % 26))));
        // The text "nowhere" matches no unit or chapter id in this book, yet an excerpt is still
        // expected. The units hold 100 x 100 = 10000 characters, enough to be cut exactly at the
        // limit.
        const std::optional<QString> excerpt
            = DiscussContext::starterExcerpt(&reflow, RenderMode::Reflow, {}, { "nowhere" });
        QCOMPARE(excerpt->size(), DiscussContext::starterExcerptLimit);
        QVERIFY(!DiscussContext::starterExcerpt(nullptr, RenderMode::Reflow, {}, {}));
        QCOMPARE(DiscussContext::fallbackTitle(QStringLiteral("short question")),
                 QStringLiteral("short question"));
    }

    void citationLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("maxPage");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("pdf"); // else a reflowed book
        QTest::newRow("page within") << "folivo://page/12" << 300 << true << true;
        QTest::newRow("page beyond") << "folivo://page/12" << 10 << false << true;
        QTest::newRow("page, no bound") << "folivo://page/12" << 0 << true << true;
        // Signs are read as part of the number: +12 is page 12, while -3 is a number below the
        // first page.
        QTest::newRow("plus sign") << "folivo://page/+12" << 300 << true << true;
        QTest::newRow("zero") << "folivo://page/0" << 300 << false << true;
        QTest::newRow("negative") << "folivo://page/-3" << 300 << false << true;
        QTest::newRow("not a number") << "folivo://page/12a" << 300 << false << true;
        QTest::newRow("empty") << "folivo://page/" << 300 << false << true;
        // No page bound applies in this row, so the link has to fail because the number does not
        // fit a 64-bit integer.
        QTest::newRow("too large") << "folivo://page/99999999999999999999" << 0 << false << true;
        // A reflowed book has no pages to go to: the link is shown as text.
        QTest::newRow("page of a reflowed book") << "folivo://page/12" << 300 << false << false;
        QTest::newRow("uid of the book") << "folivo://uid/u2" << 300 << true << true;
        QTest::newRow("uid of another book") << "folivo://uid/other-7" << 300 << false << true;
        // Host and path equal those of a valid page link, so the scheme alone must reject it.
        QTest::newRow("web address") << "https://page/12" << 300 << false << true;
        QTest::newRow("other host") << "folivo://chapter/1" << 300 << false << true;
    }

    void citationLinks()
    {
        QFETCH(QString, link);
        QFETCH(int, maxPage);
        QFETCH(bool, valid);
        QFETCH(bool, pdf);
        m_service.reset();
        DiscussViewModelFixture world(m_service);
        BookContentResponse book = DiscussBooks::reflowBook("user-links");
        if (maxPage > 0) {
            QList<BookPageText> pages;
            for (int p = 1; p <= maxPage; ++p)
                pages.append(BookPageText { p, QStringLiteral("text") });
            book.pages = pages;
        } else {
            // The fixture's book comes with units, which have to go as well for maxPage() to
            // report 0.
            book.units.clear(); // neither pages nor units: no bound
        }
        DiscussViewModel::ReaderContext reader;
        // The view model gets a shared, constant copy; later changes to the local book would not
        // reach it.
        reader.bookContent = std::make_shared<const BookContentResponse>(book);
        auto vm = world.make("user-links", pdf ? RenderMode::Pdf : RenderMode::Reflow, reader);
        QCOMPARE(vm->book().maxPage(), maxPage);
        QCOMPARE(vm->book().isValidCitationLink(link), valid);
        vm.reset();
        // No event loop runs here, so objects released with deleteLater() go away only when these
        // events are sent. That happens before the service ends.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_service.end();
    }

    void expandedInputSheet()
    {
        ExpandedInputSheet sheet;
        QSignalSpy sent(&sheet, &ExpandedInputSheet::sendRequested);
        QSignalSpy cancelled(&sheet, &ExpandedInputSheet::cancelRequested);
        QVERIFY(sheet.placeholderVisible());
        QCOMPARE(sheet.sendOpacity(), 0.4);
        sheet.send();
        // The shortcut counts as handled even when there is nothing to send, but it emits no
        // signal.
        QVERIFY(sheet.handleKey(Qt::Key_Return, Qt::ControlModifier));
        QCOMPARE(sent.size(), 0);
        sheet.setText(QStringLiteral(" \n "));
        // Blank text already hides the placeholder, since something was typed, but it is not
        // enough to send.
        QVERIFY(!sheet.placeholderVisible());
        QVERIFY(!sheet.canSend());
        sheet.setText(QStringLiteral("A long question"));
        // Return without Ctrl is reported as not handled and sends nothing, so it stays available
        // to the text input.
        QVERIFY(!sheet.handleKey(Qt::Key_Return, Qt::NoModifier));
        QCOMPARE(sent.size(), 0);
        QVERIFY(sheet.handleKey(Qt::Key_Return, Qt::ControlModifier));
        QCOMPARE(sent.size(), 1);
        QVERIFY(sheet.handleKey(Qt::Key_Escape, Qt::NoModifier));
        QCOMPARE(cancelled.size(), 1);
        // Neither sending nor cancelling clears the text; the sheet leaves that to its owner.
        QCOMPARE(sheet.text(), QStringLiteral("A long question"));
        QCOMPARE(ExpandedInputSheet::palette(true, false).close.alphaF(), 0.4f);
        // With the first flag set, the second one raises the alpha of the close colour from 0.4 to
        // 0.62.
        QCOMPARE(ExpandedInputSheet::palette(true, true).close.alphaF(), 0.62f);
        QCOMPARE(ExpandedInputSheet::palette(false, true).close.name(), QStringLiteral("#5c5c61"));
    }
};

QTEST_GUILESS_MAIN(TestDiscussContext)
#include "tst_DiscussContext.moc"
