// Answer text benchmark: a 50 KB Markdown answer with 20 tables prepared and
// shown in the answer view (citation rewriting, blocks, inline Markdown,
// text views and table grids, laid out at 600 points), against the floor of
// the same characters laid out as plain text in one text document; and a
// streamed answer growing by one token, re-rendered in the view that shows
// it (only the last block is laid out again), against a fresh render of the
// whole answer. One run; prints medians and ratios. Needs a platform:
// QT_QPA_PLATFORM=offscreen.

#include "BenchTiming.h"
#include "design/AppearanceManager.h"
#include "design/SystemAppearance.h"
#include "design/ThemeManager.h"
#include "discuss/composer/MarkdownText.h"
#include "discuss/composer/MarkdownTextView.h"
#include "platform/Defaults.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace folivo;

namespace {

using bench::medianMs;

bool validator(const QString &address)
{
    return address.startsWith(QLatin1String("folivo://page/"))
        || address == QLatin1String("folivo://uid/bk-u12");
}

// About 50 KB: paragraphs with emphasis, citations and web links, and 20
// tables of eight rows. `salt` makes every answer text distinct, so no cache
// answers for another run.
QString answer(int salt)
{
    QString out = QStringLiteral("Answer %1\n\n").arg(salt);
    int table = 0;
    int paragraph = 0;
    while (out.toUtf8().size() < 50 * 1024) {
        out += QStringLiteral(
                   "### Point %1\n\nThe **harbour** in chapter %1 is *quiet* at dawn; see "
                   "[第%2页](folivo://page/%2) and [bk-u12], and the [notes](https://example.org/"
                   "%1) for details.\n  - a bullet with `code` and [Chapter 3, paragraph %1]"
                   "(folivo://uid/bk-u12)\n\n")
                   .arg(paragraph)
                   .arg(paragraph % 40 + 1);
        ++paragraph;
        if (paragraph % 3 == 0 && table < 20) {
            out += QStringLiteral("| term | page | note |\n|---|:-:|---|\n");
            for (int r = 0; r < 8; ++r)
                out += QStringLiteral("| **row %1** | [p. %2](folivo://page/%2) | text %3 |\n")
                           .arg(r)
                           .arg(r + 1)
                           .arg(table);
            out += QLatin1Char('\n');
            ++table;
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    SystemAppearance system(false);
    ThemeManager themes(defaults);
    AppearanceManager appearance(defaults, system);
    const DesignContext design { themes, appearance };
    constexpr int width = 600;
    constexpr int runs = 9;

    const QString sample = answer(0);
    int tables = 0;
    for (const MarkdownText::MarkdownBlock &b : MarkdownText::prepareBlocks(sample, validator))
        tables += b.kind == MarkdownText::MarkdownBlock::Kind::Table ? 1 : 0;
    std::printf("answer: %lld UTF-8 bytes, %d tables\n", qint64(sample.toUtf8().size()), tables);

    int salt = 1;
    const double prepare = medianMs(runs, [&] {
        const QString text = answer(salt++);
        for (const MarkdownText::MarkdownBlock &b : MarkdownText::prepareBlocks(text, validator)) {
            if (b.kind == MarkdownText::MarkdownBlock::Kind::Text)
                MarkdownText::attributedText(MarkdownText::preparedBlockText(b.text));
        }
    });
    const double render = medianMs(runs, [&] {
        MarkdownTextView view(design);
        view.setAnswer(answer(salt++), validator);
        view.resize(width, view.heightForWidth(width));
    });
    const double floor = medianMs(runs, [&] {
        QTextDocument doc;
        doc.setPlainText(answer(salt++));
        doc.setTextWidth(width);
        doc.documentLayout()->documentSize();
    });
    std::printf("prepare (rewrite, blocks, inline): %.2f ms\n", prepare);
    std::printf("render in the view at %d pt:        %.2f ms\n", width, render);
    std::printf("floor, plain text laid out:        %.2f ms  (render/floor %.1fx)\n", floor,
                render / floor);

    // Streaming: the view shows the answer; one token more arrives.
    MarkdownTextView streaming(design);
    QString growing = answer(salt++);
    streaming.setAnswer(growing, validator);
    streaming.resize(width, streaming.heightForWidth(width));
    int token = 0;
    const double step = medianMs(runs * 5, [&] {
        growing += QStringLiteral(" word%1").arg(token++);
        streaming.setAnswer(growing + QStringLiteral(" \u258E"), validator);
        streaming.heightForWidth(width);
    });
    const double whole = medianMs(runs, [&] {
        MarkdownTextView fresh(design);
        fresh.setAnswer(growing + QStringLiteral(" tail%1").arg(token++), validator);
        fresh.resize(width, fresh.heightForWidth(width));
    });
    std::printf("streamed token, last block again:  %.2f ms\n", step);
    std::printf("the whole answer rendered afresh:  %.2f ms  (afresh/token %.1fx)\n", whole,
                whole / step);
    std::printf("row | one streamed token on a 50 KB answer with 20 tables | %.1f ms | "
                "target <= 8 ms | %s\n",
                step, step <= 8 ? "met" : "NOT met");

    // Bad input: a 1 MB answer (the same text twenty times over) growing a
    // token at a time.
    MarkdownTextView large(design);
    QString huge;
    while (huge.toUtf8().size() < 1024 * 1024)
        huge += answer(salt++);
    large.setAnswer(huge, validator);
    large.resize(width, large.heightForWidth(width));
    const double hugeStep = medianMs(runs, [&] {
        huge += QStringLiteral(" word%1").arg(token++);
        large.setAnswer(huge + QStringLiteral(" \u258E"), validator);
        large.heightForWidth(width);
    });
    std::printf("row | one streamed token on a 1 MB answer (bad input) | %.1f ms | "
                "target <= 8 ms | %s\n",
                hugeStep, hugeStep <= 8 ? "met" : "NOT met");

    // Worse input: a 1 MB answer that is one paragraph (no blank line, no
    // fence), growing a token at a time.
    MarkdownTextView single(design);
    QString paragraph;
    while (paragraph.toUtf8().size() < 1024 * 1024)
        paragraph += QStringLiteral("The harbour master's ledger lists the ships, their "
                                    "cargo and **the tides** they sailed on [1]. ");
    single.setAnswer(paragraph, validator);
    single.resize(width, single.heightForWidth(width));
    const double paragraphStep = medianMs(runs, [&] {
        paragraph += QStringLiteral(" word%1").arg(token++);
        single.setAnswer(paragraph + QStringLiteral(" \u258E"), validator);
        single.heightForWidth(width);
    });
    std::printf(
        "row | one streamed token on a 1 MB answer of one paragraph (bad input) | %.1f ms | "
        "target <= 8 ms | %s\n",
        paragraphStep, paragraphStep <= 8 ? "met" : "NOT met");
    return 0;
}
