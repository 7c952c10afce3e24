// The answer view and the composer driven as a person would, under Xvfb:
// citation clicks and the link rule, a streamed answer, the composer's
// Return, IME and line-break keys, the attachment chip, the ask menu with its
// page strip and screen list. Renders each screen light and dark under
// ui-renders/.

#include "DiscussViewModelFixture.h"
#include "EventLoopWait.h"
#include "WidgetRender.h"

#include "cloud/processing/TongduConfirmDialogModifier.h"
#include "design/AppAppearance.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/LivoDialogCenter.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoSwitch.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/AnswerReferences.h"
#include "discuss/composer/AskAttachmentCard.h"
#include "discuss/composer/AskMenuModel.h"
#include "discuss/composer/AskOptionTags.h"
#include "discuss/composer/AskPlusMenu.h"
#include "discuss/composer/CapsuleButton.h"
#include "discuss/composer/Composer.h"
#include "discuss/composer/ComposerCard.h"
#include "discuss/composer/ComposerModel.h"
#include "discuss/composer/MarkdownCodeView.h"
#include "discuss/composer/MarkdownTableView.h"
#include "discuss/composer/MarkdownText.h"
#include "discuss/composer/MarkdownTextView.h"
#include "discuss/composer/PdfPageStripPicker.h"
#include "discuss/composer/ReferencesBlock.h"
#include "discuss/composer/ReflowScreenPicker.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "reader/pdf/PdfThumbRenderer.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

using namespace folivo;

namespace {

// Whether the font draws every character the same width, as measured: the
// font database's fixed-pitch flag depends on how the installed font
// describes itself (some monospaced fonts do not say so).
bool drawsMonospaced(const QFont &font)
{
    const QFontMetricsF metrics(font);
    // In a proportional font "i" is much narrower than "W", so equal advances mean a fixed width.
    // The advances are floating-point numbers, hence the fuzzy comparison, which suits values that
    // are not zero.
    return qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char('i')),
                         metrics.horizontalAdvance(QLatin1Char('W')));
}

const QString reflowId = QStringLiteral("user-harbour");
const QString pdfId = QStringLiteral("user-ledger");

// The body splits into five blocks, and the tests address them by number: 0 holds the opening text
// with its citations, 1 and 3 are the tables, and 4 holds the links with refused schemes. The
// closing section is taken off by AnswerReferences::parse() as two items. Adding or moving a table
// shifts these numbers, and changing the link texts breaks the lookups through pointOf().
const QString longAnswer = QStringLiteral(
    "## The harbour at dawn\n\n"
    "The chapter opens on a **quiet harbour**; Ishmael walks the pier before the ships wake "
    "([第1页](folivo://page/1)). The text returns to it later [u2] and in "
    "[Harbour, paragraph 3](folivo://uid/u3), [Harbour, paragraph 1](folivo://uid/u1).\n\n"
    "- The *grey water* stands for waiting.\n"
    "- The whale is first named on [page 4](folivo://page/4).\n"
    "- A page the book does not have: [第99页](folivo://page/99).\n\n"
    "| Motif | Where | Reading |\n"
    "|---|:-:|---|\n"
    "| Harbour | [p. 1](folivo://page/1) | Stillness before the voyage |\n"
    "| **Whale** | [p. 4](folivo://page/4) | The unknown, *named* at last |\n"
    "| Silence | [p. 5](folivo://page/5) | Ahab's watch |\n\n"
    "Compare the two tellings:\n\n"
    "| Telling | Tone |\n"
    "|---|---|\n"
    "| First | calm |\n"
    "| Second | ominous, with a long cell that wraps over more than one line of the grid |\n\n"
    "Unsafe links stay inert: [run](javascript:alert(1)) and [file](file:///etc/passwd).\n\n"
    "References\n"
    "1. [Whaling in the nineteenth century](https://example.org/whaling)\n"
    "2. [Harbours of New England, a survey](https://example.org/harbours)\n");

// A real PDF of `pages` pages, each with its number large on it.
QString writePdf(const QString &path, int pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A5));
    // Declared after the writer, so it is destroyed first; that ends the painting and completes
    // the file before the path is returned.
    QPainter p(&writer);
    for (int i = 1; i <= pages; ++i) {
        // The writer starts out with its first page, so a new one is begun only from the second
        // number on; otherwise the file would open with an empty page.
        if (i > 1)
            writer.newPage();
        QFont f = p.font();
        f.setPointSize(96);
        p.setFont(f);
        p.drawText(QRect(0, 0, writer.width(), writer.height()), Qt::AlignCenter,
                   QString::number(i));
    }
    return path;
}

// A window-coloured column for an answer, light or dark, as the panel
// shows it.
QVBoxLayout *answerColumn(QWidget &holder, bool dark)
{
    // Pinning the scheme on the holder lets one run render both appearances without touching the
    // user's setting.
    WidgetAppearance::pin(&holder, dark ? ColorScheme::Dark : ColorScheme::Light);
    holder.setAutoFillBackground(true);
    QPalette pal = holder.palette();
    pal.setColor(QPalette::Window, dark ? QColor(0x1b, 0x1b, 0x1d) : QColor(0xfa, 0xf8, 0xf4));
    holder.setPalette(pal);
    // Built with the holder as its parent, so the holder owns the layout and the caller must not
    // delete it.
    auto *column = new QVBoxLayout(&holder);
    column->setContentsMargins(18, 16, 18, 16);
    return column;
}

// Gives the point to click for the first occurrence of a text. An index into the plain text serves
// as a cursor position, and one more puts the cursor just behind the first letter, inside the
// link. cursorRect() is in viewport coordinates, so the click must go to view->viewport(). A text
// that is not there gives a null point, which QTest::mouseClick() takes as the middle of the
// widget, so callers must pass a text that is shown.
QPoint pointOf(RichMessageText *view, const QString &text)
{
    QTextDocument *doc = view->document();
    const int at = doc->toPlainText().indexOf(text);
    if (at < 0)
        return {};
    QTextCursor c(doc);
    c.setPosition(at + 1);
    const QRect r = view->cursorRect(c);
    return r.center();
}

} // namespace

namespace {

// A holder painted as the panel behind the composer, in either appearance.
void paintAsPanel(QWidget &holder, bool dark)
{
    WidgetAppearance::pin(&holder, dark ? ColorScheme::Dark : ColorScheme::Light);
    holder.setAutoFillBackground(true);
    QPalette pal = holder.palette();
    pal.setColor(QPalette::Window, dark ? QColor(0x1b, 0x1b, 0x1d) : QColor(0xfa, 0xf8, 0xf4));
    holder.setPalette(pal);
}

} // namespace

// Drives real widgets with mouse, key and input-method events and reads the outcome from the view
// model or from the widgets' accessors. As in the model tests, init() builds a new world on the
// service started once, and cleanup() ends it. What needs turns of the event loop, such as a menu
// opening or a thumbnail arriving, is awaited with the FOLIVO_TRY macros; a plain QCOMPARE stands
// where the result must hold at once.
class TestComposerViews : public QObject
{
    Q_OBJECT

    ServiceFixture m_service;
    std::unique_ptr<DiscussViewModelFixture> m_world;
    // Holds the PDF that composerAndPickersRender() writes; the directory is removed together with
    // this object.
    QTemporaryDir m_dir;

    DiscussViewModelFixture &world() { return *m_world; }
    DesignContext design() { return world().root().design(); }
    NotificationCenter &notifications() { return world().root().notifications(); }

    // Stands for a reader that has these pages on screen. The list is copied, since the lambda
    // lives on in the view model's context after this call.
    static DiscussViewModel::ReaderContext pdfReader(QList<qint64> visible)
    {
        DiscussViewModel::ReaderContext r;
        r.visibleUids = [] { return QStringList(); };
        r.pdfPages = [visible] { return std::optional<QList<qint64>>(visible); };
        return r;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_service.start()); }

    void init()
    {
        m_service.reset();
        m_world = std::make_unique<DiscussViewModelFixture>(m_service);
        QVERIFY(DiscussViewModelFixture::storeBooks(reflowId, pdfId));
    }

    void cleanup() { DiscussViewModelFixture::end(m_world); }

    void longAnswerWithTablesCitationsAndReferences()
    {
        DiscussViewModel::ReaderContext reader;
        reader.visibleUids = [] { return QStringList(); };
        reader.bookContent
            = std::make_shared<BookContentResponse>(DiscussBooks::reflowBook(reflowId));
        // Shown as a PDF's answer: page citations are links only where the
        // book has pages to go to.
        auto vm = world().make(reflowId, RenderMode::Pdf, reader);
        // Checks the ground the rest stands on: if the book did not know this paragraph, the
        // citation checks below would fail for a reason hard to see.
        QVERIFY(vm->book().isValidCitationLink(QStringLiteral("folivo://uid/u2")));
        // Decides which in-app addresses become links. Page 1 passes; page 99 does not, and its
        // text 第99页 is expected to be gone from the shown answer.
        const MarkdownText::Validator validator
            = [vm](const QString &a) { return vm->book().isValidCitationLink(a); };
        const AnswerReferences::Parsed parsed = AnswerReferences::parse(longAnswer);
        QCOMPARE(parsed.items.size(), 2);

        for (const bool dark : { false, true }) {
            QWidget holder;
            QVBoxLayout *column = answerColumn(holder, dark);
            auto *view = new MarkdownTextView(design(), &holder);
            QStringList jumps;
            QList<QUrl> opened;
            // Two separate sinks: in-app addresses arrive in `jumps`, web addresses in `opened`.
            // With an opener of its own the test can see what would be opened without starting a
            // browser.
            view->setOnJump([&](const QString &a) { jumps.append(a); });
            view->setOpener([&](const QUrl &u) { opened.append(u); });
            view->setAnswer(parsed.body, validator);
            auto *refs = new ReferencesBlock(design(), &holder);
            refs->setOpener([&](const QUrl &u) { opened.append(u); });
            refs->setItems(parsed.items);
            column->addWidget(view);
            column->addWidget(refs);
            column->addStretch(1);
            holder.resize(440, 1400);
            holder.show();
            QVERIFY(QTest::qWaitForWindowExposed(&holder));
            // The text wraps, so the height it needs depends on the width. Once shown, the holder
            // is cut from the roomy 1400 to the height needed at 440, and the rendered image has
            // no empty lower part.
            holder.resize(440, column->totalHeightForWidth(440));

            // Blocks: text, table, text, table, text.
            QCOMPARE(view->blockCount(), 5);
            auto *first = qobject_cast<RichMessageText *>(view->blockView(0));
            QVERIFY(first);
            const QString shown = first->toPlainText();
            // The answer writes 第1页; the label shown is rewritten to "Page 1".
            QVERIFY2(shown.contains(QStringLiteral("Page 1")), qPrintable(shown));
            QVERIFY(shown.contains(QStringLiteral("• The grey water")));
            // Two neighbouring citations of one chapter, written as paragraph 3 and then 1, are
            // folded into a single label. Either order of the numbers is accepted.
            QVERIFY(shown.contains(QStringLiteral("Harbour, ¶1, 3"))
                    || shown.contains(QStringLiteral("Harbour, ¶3, 1")));
            QVERIFY(!shown.contains(QStringLiteral("第99页")));
            auto *table = qobject_cast<MarkdownTableView *>(view->blockView(1));
            QVERIFY(table);
            QCOMPARE(table->columnCount(), 3);
            QCOMPARE(table->rows().size(), 3);

            const QImage image = renderWidget(&holder, QStringLiteral("answer-long"), dark);
            QVERIFY(!image.isNull());

            // A citation click jumps and keeps the selection.
            first->selectAll();
            // A click in a text view normally clears the selection, so it is noted beforehand and
            // compared after the jump.
            const QString selected = first->textCursor().selectedText();
            QTest::mouseClick(first->viewport(), Qt::LeftButton, {},
                              pointOf(first, QStringLiteral("Page 1")));
            QCOMPARE(jumps, QStringList { QStringLiteral("folivo://page/1") });
            QCOMPARE(first->textCursor().selectedText(), selected);
            // A table cell's citation too.
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                              pointOf(table, QStringLiteral("p. 4")));
            QCOMPARE(jumps.last(), QStringLiteral("folivo://page/4"));
            // Unsafe schemes open nothing; a web reference opens the browser.
            auto *unsafe = qobject_cast<RichMessageText *>(view->blockView(4));
            QVERIFY(unsafe);
            QTest::mouseClick(unsafe->viewport(), Qt::LeftButton, {},
                              pointOf(unsafe, QStringLiteral("run")));
            QTest::mouseClick(unsafe->viewport(), Qt::LeftButton, {},
                              pointOf(unsafe, QStringLiteral("file")));
            // Nothing has been opened before this point, so one check covers both clicks.
            QVERIFY(opened.isEmpty());
            QCOMPARE(refs->linkLabels().size(), 2);
            // Follows the address directly, as a string, in place of a click on the label.
            refs->follow(refs->items().first().url.toString());
            QCOMPARE(opened, QList<QUrl> { QUrl(QStringLiteral("https://example.org/whaling")) });
        }
    }

    // A long answer of one paragraph, streamed token by token, ends as the
    // same answer shown whole: the same blocks and texts, its continuation
    // blocks right under the block they go on from, and its text that of
    // the paragraph read in one piece.
    void streamedLongParagraphShowsAsWhole()
    {
        // Grows by whole sentences until it is at least three times the continuation length, long
        // enough for the view to split it into several blocks. The running number makes the
        // sentences differ, so a block out of place would show.
        QString paragraph;
        for (int n = 0; paragraph.size() < 3 * MarkdownText::continuationLength; ++n)
            paragraph += QStringLiteral("The **harbour** of chapter %1 lists ships [1]. ").arg(n);
        paragraph += QStringLiteral("Last words.");
        MarkdownTextView streamed(design());
        // Each pass shows a longer beginning of the paragraph with the streaming cursor behind it.
        // A sentence with a one-digit number has 46 characters and the step is 40, so the cuts
        // land at changing places in the sentence and its markup.
        for (qsizetype n = 1; n <= paragraph.size(); n += 40) {
            streamed.setAnswer(paragraph.left(n) + QStringLiteral(" \u258E"), {});
            // Measuring after each token makes the view work out a height for the unfinished text;
            // none of these intermediate results may leak into the final one.
            streamed.heightForWidth(440);
        }
        // The last call comes without the cursor, as at the end of a stream, and from here on the
        // view must equal one that got the paragraph in one piece.
        streamed.setAnswer(paragraph, {});
        streamed.resize(440, streamed.heightForWidth(440));
        streamed.show();
        // Positions are compared below without running the event loop, so the layout is carried
        // out by hand.
        streamed.layout()->activate();
        MarkdownTextView whole(design());
        whole.setAnswer(paragraph, {});
        whole.resize(440, whole.heightForWidth(440));
        QCOMPARE(streamed.blocks(), whole.blocks());
        QVERIFY(streamed.blockCount() > 1);
        QCOMPARE(streamed.blockCount(), whole.blockCount());
        QStringList texts;
        for (int i = 0; i < streamed.blockCount(); ++i) {
            auto *text = qobject_cast<RichMessageText *>(streamed.blockView(i));
            QVERIFY(text);
            QCOMPARE(text->toPlainText(),
                     qobject_cast<RichMessageText *>(whole.blockView(i))->toPlainText());
            texts.append(text->toPlainText());
            // QRect::bottom() is the last row inside the rectangle: a block at y 0 with a height
            // of 100 ends at 99, and the next must start at 100. The check therefore allows
            // neither a gap nor an overlap.
            if (i > 0)
                QCOMPARE(text->y(), streamed.blockView(i - 1)->geometry().bottom() + 1);
        }
        QString expected = paragraph;
        expected.remove(QStringLiteral("**"));
        // The space at which the paragraph was split belongs to neither block, so joining the
        // blocks with one space gives the paragraph back. The ** marks are gone, while the [1]
        // stays as text.
        QCOMPARE(texts.join(QLatin1Char(' ')), expected);
    }

    // Emphasis and code spans in an answer look as Markdown means them:
    // italic, and the fixed-width font on a ground of its own.
    void emphasisAndCodeAreStyled()
    {
        MarkdownTextView view(design());
        view.setAnswer(QStringLiteral("The *quiet* harbour keeps `ledger.txt` and **ships**."), {});
        view.resize(440, view.heightForWidth(440));
        auto *text = qobject_cast<RichMessageText *>(view.blockView(0));
        QVERIFY(text);
        QCOMPARE(text->toPlainText(),
                 QStringLiteral("The quiet harbour keeps ledger.txt and ships."));
        // charFormat() describes the character before the cursor, so one past the index of the
        // word asks for the word's first letter. The word must occur in the text.
        const auto formatAt = [text](const QString &word) {
            QTextCursor c(text->document());
            c.setPosition(int(text->toPlainText().indexOf(word)) + 1);
            return c.charFormat();
        };
        QVERIFY(formatAt(QStringLiteral("quiet")).fontItalic());
        QVERIFY(!formatAt(QStringLiteral("harbour")).fontItalic());
        const QTextCharFormat code = formatAt(QStringLiteral("ledger"));
        QVERIFY(drawsMonospaced(code.font()));
        QVERIFY(code.background().style() != Qt::NoBrush);
        // The counter-check: if the body font were fixed-width too, the check on the code span
        // would prove nothing.
        QVERIFY(!drawsMonospaced(formatAt(QStringLiteral("harbour")).font()));
        QCOMPARE(formatAt(QStringLiteral("ships")).fontWeight(), int(QFont::Bold));
    }

    // A fenced code block shows its lines as written, in the fixed-width
    // font on a ground of its own: nothing inside is read as Markdown or as
    // a citation, and a blank line or a rule line inside does not end it.
    void codeBlocksKeepTheirLines()
    {
        // Holds what would mean something outside a fence: bold marks, a citation, a blank line
        // and a rule.
        const QString code = QStringLiteral(
            "int main() {\n    // **not bold** [Page 1](folivo://page/1)\n\n---\n    return 0;\n}");
        const QString answer = QStringLiteral("Here is *the* program:\n```cpp\n") + code
            + QStringLiteral("\n```\nAfter it.");
        for (const bool dark : { false, true }) {
            QWidget holder;
            QVBoxLayout *column = answerColumn(holder, dark);
            auto *view = new MarkdownTextView(design(), &holder);
            QStringList jumps;
            view->setOnJump([&](const QString &a) { jumps.append(a); });
            // Accepts every address, so a link missing from the code block cannot be put down to a
            // refused citation.
            view->setAnswer(answer, [](const QString &) { return true; });
            column->addWidget(view);
            column->addStretch(1);
            holder.resize(440, 400);
            holder.show();
            QVERIFY(QTest::qWaitForWindowExposed(&holder));

            QCOMPARE(view->blockCount(), 3);
            auto *codeView = qobject_cast<MarkdownCodeView *>(view->blockView(1));
            QVERIFY(codeView);
            QCOMPARE(codeView->toPlainText(), code);
            // One text block per line of code, with the blank line counted: six.
            QCOMPARE(codeView->document()->blockCount(), 6);
            // Looks at every run of equal format in every line. The blank line has no runs and is
            // passed over.
            for (QTextBlock b = codeView->document()->begin(); b.isValid(); b = b.next()) {
                for (auto it = b.begin(); !it.atEnd(); ++it) {
                    const QTextCharFormat f = it.fragment().charFormat();
                    QVERIFY(drawsMonospaced(f.font()));
                    QVERIFY(!f.isAnchor());
                    QVERIFY(f.fontWeight() != QFont::Bold);
                }
            }
            // The text around it is still read as Markdown.
            auto *before = qobject_cast<RichMessageText *>(view->blockView(0));
            QCOMPARE(before->toPlainText(), QStringLiteral("Here is the program:"));
            QTest::mouseClick(codeView->viewport(), Qt::LeftButton, {},
                              pointOf(codeView, QStringLiteral("Page 1")));
            // The click landed on text that would be a working citation outside the fence.
            QVERIFY(jumps.isEmpty());
            renderWidget(&holder, QStringLiteral("answer-code"), dark);
        }
        // Streaming: an unclosed fence holds the rest of the answer as code.
        const QList<MarkdownText::MarkdownBlock> open
            = MarkdownText::parseBlocks(QStringLiteral("Intro\n~~~\n# not a heading\n"), {});
        QCOMPARE(open.size(), 2);
        QCOMPARE(open[1].kind, MarkdownText::MarkdownBlock::Kind::Code);
        // With the fence still open, the # line stays plain text and the final newline is kept.
        QCOMPARE(open[1].text, QStringLiteral("# not a heading\n"));
    }

    // Assistive technology finds each in-app link as an element of its own,
    // named by its text and framed where it is drawn; pressing it jumps.
    void inAppLinksAreAccessibleElements()
    {
        DiscussViewModel::ReaderContext reader;
        reader.visibleUids = [] { return QStringList(); };
        reader.bookContent
            = std::make_shared<BookContentResponse>(DiscussBooks::reflowBook(reflowId));
        // Shown as a PDF's answer: page citations are links only where the
        // book has pages to go to.
        auto vm = world().make(reflowId, RenderMode::Pdf, reader);
        const MarkdownText::Validator validator
            = [vm](const QString &a) { return vm->book().isValidCitationLink(a); };
        MarkdownTextView view(design());
        QStringList jumps;
        view.setOnJump([&](const QString &a) { jumps.append(a); });
        view.setAnswer(AnswerReferences::parse(longAnswer).body, validator);
        view.resize(440, view.heightForWidth(440));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        auto *first = qobject_cast<RichMessageText *>(view.blockView(0));
        QAccessibleInterface *text = QAccessible::queryAccessibleInterface(first);
        QVERIFY(text);
        QAccessibleTextInterface *textInterface = text->textInterface();
        QVERIFY(textInterface);
        // The accessible text must count and cut characters just as toPlainText() does, otherwise
        // a screen reader's positions would not match what is shown.
        QCOMPARE(textInterface->characterCount(), first->toPlainText().size());
        QCOMPARE(textInterface->text(0, 10), first->toPlainText().left(10));
        // Filled from the children with the Link role and keyed by the name a user would hear, so
        // the checks below do not depend on the order of the links.
        QHash<QString, QAccessibleInterface *> links;
        for (int i = 0; i < text->childCount(); ++i) {
            QAccessibleInterface *child = text->child(i);
            QVERIFY(child);
            // indexOfChild() has to be the inverse of child(); assistive tools walk the tree in
            // both directions.
            QCOMPARE(text->indexOfChild(child), i);
            if (child->role() != QAccessible::Link)
                continue;
            links.insert(child->text(QAccessible::Name), child);
            QVERIFY(child->text(QAccessible::Value).startsWith(QStringLiteral("folivo://")));
            QVERIFY(child->rect().width() > 1 && child->rect().height() > 1);
            // Accessible rectangles are in screen coordinates for parent and child alike, so they
            // can be compared directly.
            QVERIFY(text->rect().contains(child->rect()));
            QCOMPARE(child->parent(), text);
        }
        // On failure the message lists the names that were found.
        QVERIFY2(links.contains(QStringLiteral("Page 1")), qPrintable(links.keys().join(u'|')));
        QVERIFY(links.contains(QStringLiteral("Page 4")));
        // A refused citation must not turn up as an element either, although the answer names page
        // 99.
        QVERIFY(!links.contains(QStringLiteral("Page 99")));
        QAccessibleActionInterface *press
            = links.value(QStringLiteral("Page 1"))->actionInterface();
        QVERIFY(press);
        // Pressing through the accessibility interface has to end in the same jump callback as a
        // mouse click.
        press->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(jumps, QStringList { QStringLiteral("folivo://page/1") });
        // The link's frame is where the text is drawn: a click there jumps too.
        const QRect frame = links.value(QStringLiteral("Page 4"))->rect();
        // The frame is in screen coordinates while mouseClick() expects those of the viewport,
        // hence the mapping.
        QTest::mouseClick(first->viewport(), Qt::LeftButton, {},
                          first->viewport()->mapFromGlobal(frame.center()));
        QCOMPARE(jumps.last(), QStringLiteral("folivo://page/4"));

        // Unsafe links are read as text, not offered as elements.
        auto *unsafe = qobject_cast<RichMessageText *>(view.blockView(4));
        QAccessibleInterface *unsafeText = QAccessible::queryAccessibleInterface(unsafe);
        for (int i = 0; i < unsafeText->childCount(); ++i)
            QVERIFY(unsafeText->child(i)->role() != QAccessible::Link);

        // New text, new elements.
        view.setAnswer(QStringLiteral("Only [page 5](folivo://page/5) now."), validator);
        // Looked up again, because a new answer may replace the block's widget. Neither `first`
        // nor the interfaces in `links` are used from here on.
        auto *only = qobject_cast<RichMessageText *>(view.blockView(0));
        QAccessibleInterface *onlyText = QAccessible::queryAccessibleInterface(only);
        QStringList names;
        for (int i = 0; i < onlyText->childCount(); ++i) {
            if (onlyText->child(i)->role() == QAccessible::Link)
                names.append(onlyText->child(i)->text(QAccessible::Name));
        }
        // One link and no more: the elements of the long answer are gone, and "page 5" is
        // announced under its rewritten label.
        QCOMPARE(names, QStringList { QStringLiteral("Page 5") });
    }

    // Compares widget pointers and not just texts, since a block rebuilt with the same content
    // would look equal but lose the user's selection. The table is finished when the stream goes
    // on, so just the tail block may change.
    void streamingKeepsEarlierBlocks()
    {
        MarkdownTextView view(design());
        view.resize(400, 300);
        QString text = QStringLiteral("Intro text.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nThe tail");
        view.setAnswer(text, {});
        QCOMPARE(view.blockCount(), 3);
        QWidget *intro = view.blockView(0);
        auto *tableView = qobject_cast<RichMessageText *>(view.blockView(1));
        tableView->selectAll();
        const QString selection = tableView->textCursor().selectedText();
        QVERIFY(!selection.isEmpty());
        for (const QString &token : { QStringLiteral(" grows"), QStringLiteral(" and grows") }) {
            text += token;
            // The cursor is added to what is shown and not to `text`, so the next token joins the
            // last word directly.
            view.setAnswer(text + QStringLiteral(" \u258E"), {});
        }
        QCOMPARE(view.blockView(0), intro);
        QCOMPARE(view.blockView(1), tableView);
        QCOMPARE(tableView->textCursor().selectedText(), selection);
        QVERIFY(qobject_cast<RichMessageText *>(view.blockView(2))
                    ->toPlainText()
                    .endsWith(QStringLiteral("and grows \u258E")));
    }

    // A text view shown a growing text replaces only what changed; the
    // document it ends with must be the one a fresh view builds.
    void growingTextMatchesAFreshView_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        const QString cursor = QStringLiteral(" \u258E");
        QTest::newRow("words appended before the cursor")
            << (QStringLiteral("The whale rose") + cursor)
            << (QStringLiteral("The whale rose from the grey sea") + cursor);
        // The first text stops inside the address. Once the link is complete, the characters from
        // "[" on are shown differently, so adding the new tail to the old text would not be
        // enough.
        QTest::newRow("a link completes mid-text")
            << QStringLiteral("See [Page 1](folivo://pa")
            << QStringLiteral("See [Page 1](folivo://page/1) for the pier");
        // The closing marks reach back: the asterisks vanish and a word that was already shown
        // becomes bold.
        QTest::newRow("strong emphasis closes")
            << QStringLiteral("The **whale rose") << QStringLiteral("The **whale** rose");
        QTest::newRow("a new paragraph")
            << (QStringLiteral("First paragraph.") + cursor)
            << (QStringLiteral("First paragraph.\n\nSecond paragraph.") + cursor);
        QTest::newRow("a list item added")
            << QStringLiteral("- One\n- Two") << QStringLiteral("- One\n- Two\n- Three");
        // The new text is the beginning of the old one, so the rest and the second paragraph have
        // to be removed.
        QTest::newRow("the text shrinks")
            << QStringLiteral("A long answer\n\nwith two paragraphs") << QStringLiteral("A");
        QTest::newRow("from empty") << QString() << QStringLiteral("Now **some** text");
        QTest::newRow("to empty") << QStringLiteral("Some text") << QString();
        // A run without a place to break grows from 900 to 1200 characters. Such a run is why the
        // test compares the wrap mode as well as the text.
        QTest::newRow("an unbreakable stretch grows past the limit")
            << QStringLiteral("a ") + QString(900, QLatin1Char('x'))
            << QStringLiteral("a ") + QString(1200, QLatin1Char('x'));
    }

    void growingTextMatchesAFreshView()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        // Both views get their runs through the same two steps, so a difference can come only from
        // the way setContent() applies them.
        auto runsOf = [](const QString &text) {
            return MarkdownText::attributedText(MarkdownText::preparedBlockText(text));
        };
        RichMessageText grown(design());
        grown.resize(300, 200);
        grown.setContent(runsOf(from), 15);
        QVERIFY(grown.heightForWidth(300) >= 0); // measured at the old text
        grown.setContent(runsOf(to), 15);
        RichMessageText fresh(design());
        fresh.resize(300, 200);
        fresh.setContent(runsOf(to), 15);

        QTextDocument *a = grown.document();
        QTextDocument *b = fresh.document();
        QCOMPARE(a->toPlainText(), b->toPlainText());
        QCOMPARE(a->blockCount(), b->blockCount());
        QCOMPARE(a->defaultTextOption().wrapMode(), b->defaultTextOption().wrapMode());
        // Puts a block's spacing and each run's text, address, weight, underline and colour into
        // one string, so a difference in format fails the comparison and can be read in its
        // message.
        auto describe = [](const QTextBlock &block) {
            QStringList parts { QString::number(block.blockFormat().bottomMargin()),
                                QString::number(block.blockFormat().lineHeight()) };
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                parts << it.fragment().text() << f.anchorHref() << QString::number(f.fontWeight())
                      << QString::number(f.fontUnderline()) << f.foreground().color().name();
            }
            return parts.join(u'|');
        };
        // `y` moves along with `x` and is not checked for its end. That holds because the block
        // counts were found equal above.
        for (QTextBlock x = a->begin(), y = b->begin(); x.isValid(); x = x.next(), y = y.next())
            QCOMPARE(describe(x), describe(y));
        // The height is that of the new text, not one kept from the old.
        QCOMPARE(grown.heightForWidth(300), fresh.heightForWidth(300));
        // The width of 300 was measured before the change and shows that the old height was
        // dropped; 180 is asked for the first time.
        QCOMPARE(grown.heightForWidth(180), fresh.heightForWidth(180));
    }

    // The user switches to dark while an answer is shown: the answer keeps
    // its words and takes the new ink.
    void aChangeOfAppearanceKeepsTheText()
    {
        RichMessageText view(design());
        view.resize(300, 200);
        view.setContent(MarkdownText::attributedText(MarkdownText::preparedBlockText(
                            QStringLiteral("The stranger **brought** it."))),
                        15);
        const QString before = view.toPlainText();
        QVERIFY(before.contains(QStringLiteral("brought")));
        Defaults &defaults = world().root().defaults();
        const bool dark = design().appearance.isDark();
        // Writes the stored setting and not the view, and picks the opposite of the present
        // scheme, so the test works whichever one it starts in.
        defaults.setValue(DesignKeys::appearance.name,
                          dark ? QStringLiteral("light") : QStringLiteral("dark"));
        FOLIVO_TRY_COMPARE(design().appearance.isDark(), !dark);
        QCOMPARE(view.toPlainText(), before);
        // The expected ink is resolved after the switch, so it is the colour of the new scheme.
        // The first run, "The stranger", is the one compared.
        QCOMPARE(view.document()->begin().begin().fragment().charFormat().foreground().color(),
                 WidgetAppearance::resolve(design().themes.spec().ink, &view, design().appearance));
    }

    void selectionInTheGrowingTextSurvives()
    {
        auto runsOf = [](const QString &text) {
            return MarkdownText::attributedText(MarkdownText::preparedBlockText(text));
        };
        RichMessageText view(design());
        view.resize(300, 200);
        QString text = QStringLiteral("The whale rose from the sea");
        view.setContent(runsOf(text + QStringLiteral(" \u258E")), 15);
        QTextCursor c(view.document());
        // Positions 4 to 9 enclose "whale", as "The " takes up 0 to 3. A position lies between
        // characters, so the end is one past the last letter.
        c.setPosition(4);
        c.setPosition(9, QTextCursor::KeepAnchor);
        view.setTextCursor(c);
        QCOMPARE(view.textCursor().selectedText(), QStringLiteral("whale"));
        // The first token extends the line and the second begins a new paragraph, so the selection
        // has to outlive both a changed block and an added one.
        for (const QString &token : { QStringLiteral(" at dawn"), QStringLiteral(".\n\nAhab") }) {
            text += token;
            view.setContent(runsOf(text + QStringLiteral(" \u258E")), 15);
        }
        QCOMPARE(view.textCursor().selectedText(), QStringLiteral("whale"));
        QVERIFY(view.toPlainText().endsWith(QStringLiteral("Ahab \u258E")));
    }

    void hostileAnswerRendersBounded()
    {
        // A 500-row table and a megabyte of unbalanced Markdown show, inert.
        QString text = QStringLiteral("| n | link |\n|---|---|\n");
        for (int i = 1; i <= 500; ++i)
            text += QStringLiteral("| %1 | [x](javascript:alert(%1)) |\n").arg(i);
        // Six characters repeated 150000 times make 900000, with emphasis, bracket and code marks
        // opening again and again. A parser that searched the rest of the text from each mark
        // would take quadratic time here.
        text += QStringLiteral("\n") + QStringLiteral("**[`*_").repeated(150000);
        MarkdownTextView view(design());
        QList<QUrl> opened;
        view.setOpener([&](const QUrl &u) { opened.append(u); });
        view.setAnswer(text, {});
        view.resize(400, view.heightForWidth(400));
        // The table is one block and the whole tail another.
        QCOMPARE(view.blockCount(), 2);
        auto *table = qobject_cast<MarkdownTableView *>(view.blockView(0));
        QCOMPARE(table->rows().size(), 500);
        // followLink() is called directly, so the scheme has to be refused when a link is followed
        // and not just when the cell is drawn.
        table->followLink(QStringLiteral("javascript:alert(1)"));
        table->followLink(QStringLiteral("file:///etc/passwd"));
        QVERIFY(opened.isEmpty());
        table->followLink(QStringLiteral("https://example.org"));
        // Exactly one: the web address went through, which also shows that the opener was
        // connected while the two others were refused.
        QCOMPARE(opened.size(), 1);
    }

    void composerKeysAndIme()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow);
        ComposerModel model(vm, &notifications(), ComposerCloudReading());
        ComposerCard card(design(), model, &notifications());
        card.resize(380, 160);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        Composer *input = card.input();
        QSignalSpy sends(input, &Composer::sendRequested);

        // A focus request reaches the editable composer.
        card.activateWindow();
        // A widget gets the keyboard focus only in an active window, so the test waits for that
        // before it posts the request.
        QVERIFY(QTest::qWaitForWindowActive(&card));
        notifications().post(Composer::focusRequestNotification);
        FOLIVO_TRY_VERIFY(input->hasFocus());

        QTest::keyClicks(input, QStringLiteral("first line"));
        QCOMPARE(vm->input(), QStringLiteral("first line"));
        // With Shift, Return puts in a line break and does not send.
        QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(input, QStringLiteral("second"));
        QCOMPARE(vm->input(), QStringLiteral("first line\nsecond"));

        // While an input method composes, Return is its own and a host text
        // does not overwrite the composition.
        QInputMethodEvent preedit(QStringLiteral("nihao"), {});
        // Sent straight to the widget, so no input method has to be installed.
        QCoreApplication::sendEvent(input, &preedit);
        QVERIFY(input->isComposing());
        QTest::keyClick(input, Qt::Key_Return);
        QCOMPARE(sends.size(), 0);
        // Replacing the text now would destroy the word being composed. composerText() leaves the
        // composed "nihao" out, so it still reads as the two typed lines.
        input->setComposerText(QStringLiteral("from the host"));
        QCOMPARE(input->composerText(), QStringLiteral("first line\nsecond"));
        QInputMethodEvent commit;
        // An event with a commit string and no preedit text ends the composition and inserts the
        // result.
        commit.setCommitString(QStringLiteral("你好"));
        QCoreApplication::sendEvent(input, &commit);
        QVERIFY(!input->isComposing());
        QCOMPARE(vm->input(), QStringLiteral("first line\nsecond你好"));

        // Return sends once and leaves the text.
        QTest::keyClick(input, Qt::Key_Return);
        QCOMPARE(sends.size(), 1);
        // The turn's content holds the line break and the committed characters exactly as typed.
        QCOMPARE(vm->turns().first().content, QStringLiteral("first line\nsecond你好"));
        // The model tests expect the composer not to be editable while an answer streams, so the
        // answer is awaited before the next steps.
        QVERIFY(world().settle([&] { return !vm->hasRunningTask(vm->activeThreadId()); }));

        // A host clear brings the placeholder back and reports no edit.
        QSignalSpy edits(input, &Composer::edited);
        vm->setInput(QString());
        QCOMPARE(input->composerText(), QString());
        // An edit reported here would write a text the host itself had set back into the view
        // model.
        QCOMPARE(edits.size(), 0);

        // Escape gives the focus away.
        input->setFocus();
        QTest::keyClick(input, Qt::Key_Escape);
        QVERIFY(!input->hasFocus());
    }

    void longTextGrowsThenExpands()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow);
        ComposerModel model(vm, &notifications(), ComposerCloudReading());
        ComposerCard card(design(), model, &notifications());
        card.resize(380, 420);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        // Waited for, because the input gets its height through the layout. With no text this is
        // the minimum of 38.
        FOLIVO_TRY_COMPARE(card.input()->height(), 38);
        QVERIFY(!card.expandButton()->isVisible());
        // Twelve lines and the empty one after the last break need more than the 148 a collapsed
        // input may have.
        vm->setInput(QStringLiteral("A long question that goes on.\n").repeated(12));
        FOLIVO_TRY_COMPARE(card.input()->height(), 148);
        FOLIVO_TRY_VERIFY(card.expandButton()->isVisible());
        QCOMPARE(card.expandButton()->accessibleName(), QStringLiteral("Expand Input Area"));
        QTest::mouseClick(card.expandButton(), Qt::LeftButton);
        FOLIVO_TRY_COMPARE(card.input()->height(), 320);
        // The name changes with the state, since a screen reader has nothing else to tell the two
        // uses of the button apart.
        QCOMPARE(card.expandButton()->accessibleName(), QStringLiteral("Collapse input area"));
    }

    void undigestedBookOffersProcessingOnClick()
    {
        // Removed before the view model and the card exist, so the card is in the not-ready state
        // from the start.
        QVERIFY(QFile::remove(LocalBookStore::vectorsPath(reflowId, DiscussBooks::modelId)));
        auto vm = world().make(reflowId, RenderMode::Reflow);
        vm->setInput(QStringLiteral("draft"));
        ComposerModel model(vm, &notifications(), ComposerCloudReading());
        ComposerCard card(design(), model, &notifications());
        card.resize(380, 160);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QCOMPARE(card.input()->composerText(), QString());
        QCOMPARE(card.input()->placeholder(), QStringLiteral("Discuss after digest is ready"));
        QVERIFY(card.input()->isReadOnly());
        LivoDialogCenter dialogs;
        TongduConfirmDialogModifier::Services confirm;
        confirm.dialogs = &dialogs;
        // No token means signed out, and this is what leads the confirmation to the sign-in notice
        // below.
        confirm.token = [] { return std::optional<QString>(); };
        TongduConfirmDialogModifier *made = nullptr;
        // The card calls this factory with its book id and an owner for the modifier, and keeps
        // the returned function for a click. The pointer is copied into that function as `m`,
        // because `made` is a local of the test.
        card.setProcessingConfirmation(
            [confirm, &made](const QString &bookId, QObject *owner) -> std::function<void()> {
                made = new TongduConfirmDialogModifier(bookId, confirm, owner);
                return [m = made] { m->present(); };
            });
        // Already set here, so the factory runs inside setProcessingConfirmation() and not at the
        // first click.
        QVERIFY(made);
        QSignalSpy offers(&model, &ComposerModel::processingConfirmationRequested);
        QTest::mouseClick(card.input()->viewport(), Qt::LeftButton);
        QCOMPARE(offers.size(), 1);
        // Signed out: the confirmation is the sign-in notice, for this book.
        QVERIFY(dialogs.current());
        QCOMPARE(dialogs.current()->title, QStringLiteral("Sign In Required"));
        QCOMPARE(made->bookId(), reflowId);
        // Set again, the card drops the confirmation it had.
        QPointer<TongduConfirmDialogModifier> first(made);
        card.setProcessingConfirmation({});
        // A QPointer turns null when its object is deleted. No event loop runs in between, so the
        // card must delete the old confirmation at once and not later.
        QVERIFY(!first);
    }

    void attachmentChipRemoves()
    {
        auto vm = world().make(pdfId, RenderMode::Pdf, pdfReader({ 3 }));
        ComposerModel model(vm, &notifications(), ComposerCloudReading());
        ComposerCard card(design(), model, &notifications());
        card.resize(380, 200);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QVERIFY(!card.attachmentCard()->isVisible());
        // Set on the choices directly, without the menu, and the chip has to follow with no turn
        // of the event loop in between. The unsorted 5, 3, 4 is shown as the run 3–5.
        vm->choices().setLockedPdfPages(QList<qint64> { 5, 3, 4 });
        QVERIFY(card.attachmentCard()->isVisible());
        QCOMPARE(card.attachmentCard()->label(), QStringLiteral("Pages 3–5"));
        QCOMPARE(card.attachmentCard()->removeButton()->accessibleName(),
                 QStringLiteral("Remove attachment"));
        QTest::mouseClick(card.attachmentCard()->removeButton(), Qt::LeftButton);
        // Removing the attachment leaves nullopt, the same state as detaching the pages through
        // the menu.
        QCOMPARE(vm->choices().lockedPdfPages(), std::nullopt);
        QVERIFY(vm->choices().attachedScreens().isEmpty());
        QVERIFY(!card.attachmentCard()->isVisible());
    }

    // The composer sits at the bottom of its window: the + menu opens above
    // its button, over the window, not below the window's edge.
    void plusMenuOpensOverItsWindow()
    {
        for (const bool dark : { false, true }) {
            auto vm = world().make(reflowId, RenderMode::Reflow);
            ComposerModel model(vm, &notifications(), ComposerCloudReading());
            QWidget holder;
            paintAsPanel(holder, dark);
            auto *column = new QVBoxLayout(&holder);
            column->setContentsMargins(14, 14, 14, 14);
            // The stretch pushes the card to the bottom edge, so there is no room for the menu
            // below its button.
            column->addStretch(1);
            auto *card = new ComposerCard(design(), model, &notifications(), &holder);
            column->addWidget(card);
            holder.resize(400, 560);
            holder.move(100, 60);
            holder.show();
            QVERIFY(QTest::qWaitForWindowExposed(&holder));
            QTest::mouseClick(card->plusButton()->button(), Qt::LeftButton);
            FOLIVO_TRY_VERIFY(card->plusButton()->openMenu());
            AskPlusMenu *menu = card->plusButton()->openMenu();
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            // The menu's frame is in screen coordinates, so the holder's rectangle is converted to
            // them before the two are compared.
            const QRect window(holder.mapToGlobal(QPoint(0, 0)), holder.size());
            QVERIFY2(window.contains(menu->frameGeometry()),
                     qPrintable(QStringLiteral("%1,%2 %3x%4")
                                    .arg(menu->x())
                                    .arg(menu->y())
                                    .arg(menu->width())
                                    .arg(menu->height())));
            // The menu must end above the top edge of its button and must not cover it.
            QVERIFY(menu->frameGeometry().bottom()
                    < card->plusButton()->mapToGlobal(QPoint(0, 0)).y());
            // The screen as it shows: the window with the menu over it.
            QCoreApplication::processEvents();
            // Taken from the screen and not from the holder: the menu is a window of its own and
            // would be missing from an image of the holder alone.
            const QPixmap shown = holder.screen()->grabWindow(0, window.x(), window.y(),
                                                              window.width(), window.height());
            QDir().mkpath(QStringLiteral(FOLIVO_RENDER_DIR));
            QVERIFY(
                shown.save(QStringLiteral(FOLIVO_RENDER_DIR "/composer-plus-menu-over-window-")
                           + (dark ? QStringLiteral("dark.png") : QStringLiteral("light.png"))));
            menu->close();
        }
    }

    void composerAndPickersRender()
    {
        const QString pdfPath = writePdf(m_dir.filePath(QStringLiteral("ledger.pdf")), 12);
        // Captured by reference in the render callback, so it is declared outside the loop and
        // outlives the cards that use it.
        PdfThumbRenderer renderer;
        PdfPageStripPicker::Thumbnails thumbs;
        // Has nothing ready, so each thumbnail must come through the render callback.
        thumbs.cached = [](int) { return std::optional<QImage>(); };
        // Pages count from 1 in the picker and from 0 in the renderer, hence page - 1. The path is
        // copied into the lambda.
        thumbs.render = [&renderer, pdfPath](int page) {
            return renderer.render(pdfPath, false, page - 1, QSizeF(36, 50), 2);
        };

        for (const bool dark : { false, true }) {
            // The reader shows pages 3 and 4 while 2, 3 and 4 are locked below, so the test can
            // tell which of the two the picker's draft starts from.
            auto pdf = world().make(pdfId, RenderMode::Pdf, pdfReader({ 3, 4 }));
            pdf->choices().setAskExtend(true);
            pdf->choices().setWebSearchEnabled(true);
            pdf->choices().setLockedPdfPages(QList<qint64> { 2, 3, 4 });
            pdf->setInput(QStringLiteral("What does the ledger say about the harbour fees?"));
            ComposerModel model(pdf, &notifications(), ComposerCloudReading());
            QWidget holder;
            paintAsPanel(holder, dark);
            auto *column = new QVBoxLayout(&holder);
            column->setContentsMargins(14, 14, 14, 14);
            auto *card = new ComposerCard(design(), model, &notifications(), &holder);
            card->setThumbnails(thumbs);
            column->addWidget(card);
            holder.resize(400, 200);
            holder.show();
            QVERIFY(QTest::qWaitForWindowExposed(&holder));
            QVERIFY(card->optionTags()->extendTag()->isVisible());
            QVERIFY(card->optionTags()->webTag()->isVisible());
            QCOMPARE(card->optionTags()->webTag()->accessibleName(),
                     QStringLiteral("Turn off Web"));
            // Fits the window to the card, so the image ends where the card does.
            holder.resize(400, column->sizeHint().height());
            renderWidget(&holder, QStringLiteral("composer"), dark);

            // The ask menu's main list.
            QTest::mouseClick(card->plusButton()->button(), Qt::LeftButton);
            FOLIVO_TRY_VERIFY(card->plusButton()->openMenu());
            AskPlusMenu *menu = card->plusButton()->openMenu();
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            QVERIFY(menu->attachRow()->isEnabled());
            QVERIFY(menu->extendSwitch()->isChecked());
            renderWidget(menu, QStringLiteral("composer-menu"), dark);
            // A switch writes the view model at once.
            QTest::mouseClick(menu->webSwitch(), Qt::LeftButton);
            QVERIFY(!pdf->choices().webSearchEnabled());
            // The tag in the card follows the switch in the menu by way of the view model; they
            // are two separate windows.
            FOLIVO_TRY_VERIFY(!card->optionTags()->webTag()->isVisible());

            // The page strip: starts from the attached pages, thumbnails
            // arrive, taps edit the draft, Done commits.
            QTest::mouseClick(menu->attachRow(), Qt::LeftButton);
            FOLIVO_TRY_VERIFY(menu->picker());
            auto *strip = qobject_cast<PdfPageStripPicker *>(menu->picker());
            QVERIFY(strip);
            QCOMPARE(strip->scrollTarget(), 3);
            QVERIFY(strip->removeButton()->isVisible());
            QCOMPARE(menu->menu().draftPages(), (QList<qint64> { 2, 3, 4 }));
            // Thumbnails are rendered in the background, so the first has to be waited for.
            FOLIVO_TRY_VERIFY(strip->pagesWithThumbnails().contains(3));
            // tile() is addressed by page number: this adds page 6 to the draft, while the locked
            // pages stay as they are until Done.
            QTest::mouseClick(strip->tile(6), Qt::LeftButton);
            QCOMPARE(menu->menu().draftPages(), (QList<qint64> { 2, 3, 4, 6 }));
            // The strip has replaced the main list, so the menu is resized to it before it is
            // rendered.
            menu->adjustSize();
            // The tiles in view have faded in.
            FOLIVO_TRY_VERIFY(strip->pagesWithThumbnails().size() >= 6);
            renderWidget(menu, QStringLiteral("composer-page-strip"), dark);
            QTest::mouseClick(menu->doneButton(), Qt::LeftButton);
            QCOMPARE(pdf->choices().lockedPdfPages(), (QList<qint64> { 2, 3, 4, 6 }));
            FOLIVO_TRY_VERIFY(!card->plusButton()->openMenu());
            // 2, 3, 4, 6 is no longer a single run, so the label changes from a range to the first
            // two pages and the total.
            QCOMPARE(card->attachmentCard()->label(),
                     QStringLiteral("Pages 2, 3 and more (4 total)"));

            // The chip's edit button opens the menu on its picker.
            QTest::mouseClick(card->attachmentCard()->editButton(), Qt::LeftButton);
            FOLIVO_TRY_VERIFY(card->plusButton()->openMenu());
            // The menu is on its picker right away, without a click on the attach row.
            QVERIFY(card->plusButton()->openMenu()->menu().attaching());
            card->plusButton()->openMenu()->close();
            // The first menu must be gone before the second card opens its own.
            FOLIVO_TRY_VERIFY(!card->plusButton()->openMenu());

            // A reflowed book whose reader pages: the screen list.
            auto reflow = world().make(reflowId, RenderMode::Reflow);
            world().screens.setSource(
                reflowId,
                { [] { return true; },
                  [](int radius) -> QCoro::Task<std::optional<ReflowScreensSnapshot>> {
                      ReflowScreensSnapshot snap;
                      const QStringList previews {
                          QStringLiteral("The harbour was quiet at dawn."),
                          QStringLiteral("Ishmael walked along the pier."),
                          QStringLiteral("Ships rocked in the grey water."),
                          QStringLiteral("The white whale rose from the sea."),
                          QStringLiteral("Ahab watched the whale in silence.")
                      };
                      // The ids run from 5 to 5 + radius: the radius of 6 that the registry asks
                      // for in the model tests gives 5 to 11. Screen 7 and the row 9 clicked below
                      // need a radius of at least 4. The preview is chosen by the remainder, so id
                      // 9 takes index 4 and id 10 starts again at 0.
                      for (int id = 5; id <= 5 + radius; ++id)
                          snap.screens.append({ id,
                                                { QStringLiteral("u%1").arg(id) },
                                                previews[id % previews.size()] });
                      snap.currentID = 7;
                      co_return snap;
                  } });
            ComposerModel reflowModel(reflow, &notifications(), ComposerCloudReading());
            auto *reflowCard = new ComposerCard(design(), reflowModel, &notifications(), &holder);
            column->addWidget(reflowCard);
            QTest::mouseClick(reflowCard->plusButton()->button(), Qt::LeftButton);
            FOLIVO_TRY_VERIFY(reflowCard->plusButton()->openMenu());
            AskPlusMenu *screens = reflowCard->plusButton()->openMenu();
            QCOMPARE(screens->menu().attachTitle(), QStringLiteral("Attach screens…"));
            QTest::mouseClick(screens->attachRow(), Qt::LeftButton);
            auto *list = qobject_cast<ReflowScreenPicker *>(screens->picker());
            QVERIFY(list);
            // The snapshot comes from a coroutine, so the rows exist only after a wait.
            FOLIVO_TRY_VERIFY(list->loaded());
            QCOMPARE(screens->menu().draftScreens().size(), 1);
            // With nothing attached the draft starts from the screen the reader is on, the
            // currentID of the snapshot.
            QCOMPARE(screens->menu().draftScreens().first().id, 7);
            QTest::mouseClick(list->row(9), Qt::LeftButton);
            screens->adjustSize();
            renderWidget(screens, QStringLiteral("composer-screen-list"), dark);
            QTest::mouseClick(screens->doneButton(), Qt::LeftButton);
            // The screen taken over from the reader and the tapped one are committed together.
            QCOMPARE(reflow->choices().attachedScreens().size(), 2);
            QCOMPARE(reflowCard->attachmentCard()->label(), QStringLiteral("Screens 7, 9"));
        }
    }

    // No source is set for the book in this world, so the picker gets no snapshot and has to say
    // so.
    void screenListWithoutPagingReader()
    {
        auto vm = world().make(reflowId, RenderMode::Reflow);
        AskMenuModel menu(vm);
        ReflowScreenPicker picker(design(), menu);
        picker.show();
        // loaded() also turns true when the answer was that there are no screens; it means the
        // question is settled.
        FOLIVO_TRY_VERIFY(picker.loaded());
        QVERIFY(picker.unavailableLabel()->isVisible());
        QVERIFY(!picker.list()->isVisible());
        // Without a snapshot there is no current screen to start from, so the draft stays empty.
        QVERIFY(menu.draftScreens().isEmpty());
    }
};

// Widgets need a full QApplication and with it a display, which the guiless main of the two other
// tests does without.
QTEST_MAIN(TestComposerViews)
#include "tst_ComposerViews.moc"
