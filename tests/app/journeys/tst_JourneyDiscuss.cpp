// A reader selects a passage, presses "Discuss" and asks about it: the
// discussion column opens with the passage quoted, the question goes to the
// service, the answer streams in, and its citation, clicked, moves the reader
// to the place it names. Once in a reflowed book and once in a PDF; and once
// with no passage, where the answer cites what the book's own search found.
//
// The user has signed in and agreed to AI data sharing before, and the books
// are digested (their index is on this device).
#include "EventLoopWait.h"
#include "Journey.h"
#include "JourneyAnswers.h"
#include "app/AppServices.h"
#include "app/MainWindow.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/SelectionPillView.h"
#include "discuss/composer/Composer.h"
#include "discuss/composer/RichMessageText.h"
#include "discuss/panel/DiscussPanel.h"
#include "library/store/LocalBookStore.h"
#include "platform/Defaults.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/area/ReaderDiscussionButton.h"
#include "reader/epub/EpubWebView.h"
#include "reader/epub/ReflowReaderView.h"
#include "reader/epub/VisibleTracker.h"
#include "reader/pdf/FitAwarePdfView.h"
#include "reader/pdf/PdfView.h"
#include <QToolButton>

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPdfDocument>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

using namespace folivo;

namespace {

const QString epub = QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern.epub");
const QString pdf = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf");
const QString gate = QStringLiteral("journey-gate");

// The answer: its first words, then (once the test lets it go on) the rest
// with a citation of `target`.
DiscussAnswerScript answer(const QString &citation)
{
    DiscussAnswerScript script;
    script.append(DiscussAnswerStep::frame(
        { { QStringLiteral("meta"),
            QJsonObject { { QStringLiteral("sourceTag"), QStringLiteral("book") },
                          { QStringLiteral("resolvedScope"), QStringLiteral("book") } } } }));
    script.append(DiscussAnswerStep::token(QStringLiteral("The stranger")));
    script.append(DiscussAnswerStep::token(QStringLiteral(" brought it.")));
    script.append(DiscussAnswerStep::awaitToolResult(gate));
    script.append(DiscussAnswerStep::token(QStringLiteral(" Read on in ") + citation));
    script.append(DiscussAnswerStep::token(QStringLiteral(" for more.")));
    script.append(DiscussAnswerStep::done());
    return script;
}

} // namespace

class tst_JourneyDiscuss : public QObject
{
    Q_OBJECT

    std::unique_ptr<Journey> m_journey;
    QNetworkAccessManager m_network;

    // Imports the file by a launch (its book opens), leaves it, gives it its
    // index, and opens it again from the shelf; its id in
    // `bookId`.
    void importDigestedAndOpen(const QString &file, const QString &format, QString *bookId)
    {
        Journey &journey = *m_journey;
        journey.launchWith({ file });
        FOLIVO_TRY_VERIFY2_WITH_TIMEOUT(journey.reader(), qPrintable(journey.shelfListing()),
                                        Journey::slowMs);
        *bookId = journey.reader()->controller().bookId();
        Journey::click(journey.reader()->backButton());
        FOLIVO_TRY_VERIFY(!journey.reader());
        QVERIFY(journey.waitForBook(QString(), format));
        QVERIFY(journey.digest(format));
        QVERIFY(journey.openFromShelf(QString(), format));
        QVERIFY(journey.waitForReader());
    }

    // Presses the selection's "Discuss" pill: the column opens on the
    // composer, which takes the question and Return.
    void discussSelectionAndAsk(SelectionPillView *pill, const QString &question)
    {
        Journey &journey = *m_journey;
        ReaderAreaView *reader = journey.reader();
        Journey::click(pill->button());
        FOLIVO_TRY_VERIFY(reader->discussPanel() && reader->discussPanel()->isVisible());
        FOLIVO_TRY_VERIFY2(qobject_cast<Composer *>(QApplication::focusWidget()),
                           qPrintable(Journey::focusName()));
        QVERIFY(reader->discussPanel()->quoteChip()->isVisible());
        journey.render(QStringLiteral("quoted"));
        QTest::keyClicks(QApplication::focusWidget(), question);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }

    // The answer's first words arrive while the service still holds the
    // rest; then it goes on to the end, with its citation.
    void answerStreamsIn(const QString &question, const QString &quoted)
    {
        Journey &journey = *m_journey;
        DiscussPanel *panel = journey.reader()->discussPanel();
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(journey.discussion().questions.size(), qsizetype(1), 10000);
        const QString asked = QString::fromUtf8(
            QJsonDocument(journey.discussion().questions.first()).toJson(QJsonDocument::Compact));
        QVERIFY2(asked.contains(question), qPrintable(asked));
        QVERIFY2(asked.contains(quoted), qPrintable(asked));
        FOLIVO_TRY_VERIFY2_WITH_TIMEOUT(
            answersShown(panel).contains(QStringLiteral("The stranger brought it.")),
            qPrintable(QStringLiteral("the column shows: ") + answersShown(panel) +
                       [&] {
                           QString all;
                           for (RichMessageText *t : panel->findChildren<RichMessageText *>())
                               all += QStringLiteral(" [%1 %2x%3 visible=%4]")
                                          .arg(t->toPlainText())
                                          .arg(t->width())
                                          .arg(t->height())
                                          .arg(t->isVisible());
                           return all;
                       }()),
            10000);
        QVERIFY(!answersShown(panel).contains(QStringLiteral("for more")));
        journey.render(QStringLiteral("answering"));
        QNetworkRequest release(journey.service().url(QStringLiteral("/api/discuss/tool-result")));
        release.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = m_network.post(
            release, QJsonDocument(QJsonObject { { QStringLiteral("callId"), gate } }).toJson());
        FOLIVO_TRY_VERIFY(reply->isFinished());
        reply->deleteLater();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(answersShown(panel).contains(QStringLiteral("for more.")),
                                       10000);
    }

    void clickCitation(const QString &address)
    {
        Journey &journey = *m_journey;
        QPoint at;
        RichMessageText *text = nullptr;
        FOLIVO_TRY_VERIFY2((text = linkTo(journey.reader()->discussPanel(), address, &at)),
                           qPrintable(answersShown(journey.reader()->discussPanel())));
        journey.render(QStringLiteral("answered"));
        // Drawn: the answer's text shows ink on its background.
        QWidget *window = &journey.window();
        const QImage drawn
            = window
                  ->grab(QRect(text->viewport()->mapTo(window, QPoint()), text->viewport()->size()))
                  .toImage();
        float lightest = 0;
        float darkest = 1;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const float l = drawn.pixelColor(x, y).lightnessF();
                lightest = std::max(lightest, l);
                darkest = std::min(darkest, l);
            }
        }
        QVERIFY2(lightest - darkest > 0.3f, "the answer is not drawn");
        Journey::click(text->viewport(), at);
    }

private Q_SLOTS:
    void init()
    {
        m_journey = std::make_unique<Journey>(QStringLiteral("discuss"));
        QVERIFY(m_journey->start());
    }

    void cleanup() { m_journey.reset(); }

    void aPassageOfAReflowedBook()
    {
        Journey &journey = *m_journey;
        QString bookId;
        importDigestedAndOpen(epub, QStringLiteral("EPUB"), &bookId);
        if (QTest::currentTestFailed())
            return;
        // The citation names the first paragraph of the third chapter.
        const std::optional<BookContentResponse> content = LocalBookStore::loadContent(bookId);
        QVERIFY(content);
        QString chapterId;
        for (const Chapter &chapter : content->chapters) {
            if (chapter.title == QStringLiteral("What the Box Held"))
                chapterId = chapter.id;
        }
        QVERIFY(!chapterId.isEmpty());
        QString uid;
        for (const Unit &unit : content->units) {
            if (unit.chapterId == chapterId && uid.isEmpty())
                uid = unit.uid;
        }
        const QString address = QStringLiteral("folivo://uid/") + uid;
        journey.discussion().scripts.append(
            answer(QStringLiteral("[What the Box Held](") + address + u')'));
        QVERIFY(!journey.pageText().contains(QStringLiteral("Inside the box lay")));

        // The first chapter's opening words are on the page after the title page.
        for (int turns = 0; turns < 3 && !journey.pageText().contains(QStringLiteral("climbed"));
             ++turns) {
            const QString before = journey.pageText();
            journey.press(Qt::Key_Right);
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(journey.pageText() != before, 10000);
        }
        QVERIFY2(journey.pageText().contains(QStringLiteral("climbed")),
                 qPrintable(journey.pageText()));
        // The page reports what it shows a moment after a turn, and that
        // report takes a selection's pill away: select once it has come.
        const std::shared_ptr<VisibleTracker> shown
            = journey.reader()->controller().visibleTracker();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const std::optional<BookContentResponse> &c
                    = journey.reader()->controller().content();
                if (!c)
                    return false;
                for (const Unit &unit : c->units) {
                    if (unit.text.contains(QStringLiteral("climbed")))
                        return shown->ids.contains(unit.uid);
                }
                return false;
            }(),
            10000);
        // Select the first paragraph and let the button go. (Pointer events
        // sent to the web view do not reach the page's selection here, so the
        // selection is made in the page and the release is the page's own.)
        QVERIFY(journey
                    .js(QStringLiteral(R"JS(
(function () {
  var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.textContent.indexOf('climbed') < 0) continue;
    var r = document.createRange(); r.selectNodeContents(n.parentElement);
    var s = getSelection(); s.removeAllRanges(); s.addRange(r);
    document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    return true;
  }
  return false;
})()
)JS"))
                    .toBool());
        EpubWebView *web = journey.reader()->reflowReader()->webView();
        journey.render(QStringLiteral("epub-selecting"));
        SelectionPillView *pill = nullptr;
        FOLIVO_TRY_VERIFY2_WITH_TIMEOUT(
            (pill = web->findChild<SelectionPillView *>()) && pill->isVisible(),
            qPrintable(QStringLiteral("the page's selection: '")
                       + journey.js(QStringLiteral("String(getSelection())")).toString() + u'\''),
            10000);
        journey.render(QStringLiteral("epub-selected"));

        discussSelectionAndAsk(pill, QStringLiteral("Who climbed the tower?"));
        if (QTest::currentTestFailed())
            return;
        answerStreamsIn(QStringLiteral("Who climbed the tower?"), QStringLiteral("climbed"));
        if (QTest::currentTestFailed())
            return;
        // Whatever the page tints is noted as it happens (the tint lasts a
        // moment only).
        QVERIFY(journey
                    .js(QStringLiteral(R"JS(
(function () {
  window.__tinted = [];
  new MutationObserver(function (changes) {
    changes.forEach(function (c) {
      if (c.target.classList && c.target.classList.contains('folivo-anchor-flash'))
        window.__tinted.push(c.target.getAttribute('data-uid'));
    });
  }).observe(document.documentElement, { attributes: true, subtree: true, attributeFilter: ['class'] });
  return true;
})()
)JS"))
                    .toBool());
        clickCitation(address);
        if (QTest::currentTestFailed())
            return;
        FOLIVO_TRY_VERIFY2_WITH_TIMEOUT(
            journey.pageText().contains(QStringLiteral("Inside the box lay")),
            qPrintable(journey.pageText()), 15000);
        journey.render(QStringLiteral("epub-cited"));
        // The cited passage was tinted, and it stands in the upper part of
        // the page shown.
        const QString uidLiteral = QString::fromUtf8(
            QJsonDocument(QJsonArray { uid }).toJson(QJsonDocument::Compact).mid(1).chopped(1));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            journey.js(QStringLiteral("window.__tinted.indexOf(%1) >= 0").arg(uidLiteral)).toBool(),
            10000);
        const QString upper = QStringLiteral(R"JS(
(function (uid) {
  var el = document.querySelector('[data-uid="' + CSS.escape(uid) + '"]');
  if (!el) return 'gone';
  var rs = el.getClientRects();
  for (var i = 0; i < rs.length; i++) {
    var r = rs[i];
    if (r.right > 0 && r.left < innerWidth && r.bottom > 0 && r.top < innerHeight * 0.6)
      return 'upper';
  }
  return JSON.stringify(rs.length ? rs[0] : null) + ' in ' + innerWidth + 'x' + innerHeight;
})(%1)
)JS")
                                  .arg(uidLiteral);
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(journey.js(upper).toString(), QStringLiteral("upper"),
                                        10000);
    }

    void aPassageOfAPdf()
    {
        Journey &journey = *m_journey;
        QString bookId;
        importDigestedAndOpen(pdf, QStringLiteral("PDF"), &bookId);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(journey.shownPdfPage(), 1);
        const QString address = QStringLiteral("folivo://page/3");
        journey.discussion().scripts.append(answer(QStringLiteral("[Page 3](") + address + u')'));

        // Drag across the page's first line, once it stands still.
        FitAwarePdfView *view = journey.reader()->pdfReader()->pdfView();
        FOLIVO_TRY_VERIFY(!view->isApplyingWidthFit());
        QPdfDocument document;
        document.load(journey.reader()->controller().pdfFilePath());
        const QPdfSelection all = document.getSelectionAtIndex(0, 0, 40);
        QVERIFY(!all.bounds().isEmpty());
        const QRectF line = view->viewRectFromPage(0, all.bounds().first().boundingRect());
        QVERIFY2(view->viewport()->rect().contains(line.center().toPoint()),
                 qPrintable(QStringLiteral("the line is not on screen")));
        QWidget *surface = view->viewport();
        const QPoint from = QPointF(line.left() + 1, line.center().y()).toPoint();
        const QPoint to = QPointF(line.right() - 1, line.center().y()).toPoint();
        QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(surface, (from + to) / 2);
        QTest::mouseMove(surface, to);
        QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, to);
        journey.render(QStringLiteral("pdf-selecting"));
        SelectionPillView *pill = nullptr;
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            (pill = surface->findChild<SelectionPillView *>()) && pill->isVisible(), 10000);
        journey.render(QStringLiteral("pdf-selected"));
        const QString firstWord = all.text().simplified().section(u' ', 0, 0);

        discussSelectionAndAsk(pill, QStringLiteral("What does this line say?"));
        if (QTest::currentTestFailed())
            return;
        answerStreamsIn(QStringLiteral("What does this line say?"), firstWord);
        if (QTest::currentTestFailed())
            return;
        clickCitation(address);
        if (QTest::currentTestFailed())
            return;
        // The cited page is tinted a moment, shown from its top.
        QCOMPARE(view->flashedPage(), std::optional<int>(2));
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(journey.shownPdfPage(), 3, 10000);
        journey.render(QStringLiteral("pdf-cited"));
    }

    // A question without a passage: the book's own search answers the
    // service's tool request, and the answer cites the passage it was given;
    // the citation takes the reader there.
    void theAnswerCitesWhatTheBooksSearchFound()
    {
        Journey &journey = *m_journey;
        QString bookId;
        importDigestedAndOpen(epub, QStringLiteral("EPUB"), &bookId);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!journey.pageText().contains(QStringLiteral("Inside the box lay")));
        askAboutTheTeacup(journey);
        if (QTest::currentTestFailed())
            return;
        // What the book's search sent back names the passage.
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(journey.discussion().toolResults.size(), qsizetype(1),
                                        20000);
        followSearchedCitation(journey, QStringLiteral("searched-and-answered"));
    }
};

QTEST_MAIN(tst_JourneyDiscuss)
#include "tst_JourneyDiscuss.moc"
