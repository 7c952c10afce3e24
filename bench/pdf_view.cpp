// PDF view benchmark, on a 500-page book written by QPdfWriter (A5 pages of
// text with a coloured band): time from opening to the first visible page
// drawn, beside opening and drawing page 1 synchronously; one page drawn at
// 1x and 2x, beside QtPdf's own render of the same size; the page image
// cache after scrolling through all 500 pages in width fit, beside its
// bound; and how long the GUI thread is busy per wheel step while scrolling
// through the book, beside the 16 ms frame budget. One run; prints figures.

#include "design/AppearanceManager.h"
#include "design/SystemAppearance.h"
#include "design/ThemeManager.h"
#include "discuss/engine/PdfVisiblePagesTracker.h"
#include "discuss/engine/QuoteHolder.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemClock.h"
#include "reader/pdf/DarkReadingPDFDocument.h"
#include "reader/pdf/FitAwarePdfView.h"
#include "reader/pdf/PdfPageRendering.h"
#include "reader/pdf/PdfView.h"
#include "reader/pdf/PdfViewState.h"

#include "BenchTiming.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace folivo;
using folivo::bench::medianMs;

namespace {

constexpr int bookPages = 500;

void writeBook(const QString &path)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setResolution(144);
    writer.setTitle(QStringLiteral("Benchmark Book"));
    QPainter painter(&writer);
    const QStringList words { "river",  "lantern", "harbour", "quiet",   "morning", "ledger",
                              "window", "garden",  "letter",  "compass", "meadow",  "orchard" };
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPointSizeF(10.5);
    painter.setFont(font);
    const QRect area = painter.viewport().adjusted(70, 70, -70, -70);
    for (int page = 0; page < bookPages; ++page) {
        if (page > 0)
            writer.newPage();
        painter.fillRect(QRect(area.left(), area.top(), area.width(), 40),
                         QColor::fromHsv((page * 37) % 360, 120, 220));
        painter.drawText(area.adjusted(0, 50, 0, 0), Qt::TextWordWrap, [&] {
            QString text;
            for (int i = 0; i < 420; ++i)
                text += words.at((page * 7 + i * 5) % words.size())
                    + QLatin1Char(i % 13 == 12 ? '.' : ' ');
            return text;
        }());
        painter.drawText(area, Qt::AlignBottom | Qt::AlignHCenter, QString::number(page + 1));
    }
}

double ms(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

bool drawn(FitAwarePdfView *view)
{
    return view->hasPages() && !view->isConcealed() && view->renderCache().count() > 0
        && view->wantedRenders().isEmpty() && view->document()->pendingRenders() == 0;
}

template <typename F> bool waitFor(F condition, int timeoutMs = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// The floor for a frame: a plain widget of the reader's size that only copies
// two page images to the screen.
class PlainPages : public QWidget
{
public:
    QImage page;
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0xE6, 0xE6, 0xE6));
        painter.drawImage(QPointF(0, -300), page);
        painter.drawImage(QPointF(0, page.height() - 292), page);
    }
};

// Times every event the GUI thread delivers: the longest is how long it was
// blocked at once.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        QElapsedTimer t;
        t.start();
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        if (recording) {
            const double took = double(t.nsecsElapsed()) / 1e6;
            events.push_back(took);
            if (took > 16)
                slow.push_back({ int(event->type()), took });
        }
        return handled;
    }
    bool recording = false;
    std::vector<double> events;
    std::vector<std::pair<int, double>> slow;

private:
    int m_depth = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book500.pdf"));
    QElapsedTimer t;
    t.start();
    writeBook(path);
    std::printf("book: %d pages written in %.0f ms (%lld KB)\n", bookPages, ms(t),
                QFileInfo(path).size() / 1024);

    // Peer: open and draw page 1 on the calling thread.
    t.restart();
    QPdfDocument sync(nullptr);
    sync.load(path);
    const QSizeF a5 = sync.pagePointSize(0);
    const QSize width1x(840, int(840 * a5.height() / a5.width()));
    (void)sync.render(0, width1x);
    const double syncFirst = ms(t);

    // The reader: open, lay out, draw the first visible page off the GUI thread.
    SystemClock clock;
    Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    ThemeManager themes(defaults);
    SystemAppearance system(false);
    AppearanceManager appearance(defaults, system);
    NotificationCenter notifications;
    PdfVisiblePagesTracker tracker;
    PdfViewState state;
    QuoteHolder quotes;
    QWidget window;
    window.resize(840 + 0, 1000);
    t.restart();
    auto *reader = new PdfView(QStringLiteral("bench"), path, state, &quotes,
                               { clock, notifications, tracker, { themes, appearance } }, &window);
    reader->setGeometry(window.rect());
    window.show();
    const double shown = ms(t);
    FitAwarePdfView *view = reader->pdfView();
    // Where the time goes: the file opened and measured, the first page image back.
    double readyAt = -1;
    double firstImageAt = -1;
    QObject::connect(view->document(), &DarkReadingPDFDocument::statusChanged, &window, [&] {
        if (readyAt < 0 && view->document()->isReady())
            readyAt = ms(t);
    });
    QObject::connect(view->document(), &DarkReadingPDFDocument::pageRendered, &window, [&] {
        if (firstImageAt < 0)
            firstImageAt = ms(t);
    });
    if (!waitFor([&] {
            const auto page = view->dominantVisiblePage();
            return page && view->isPageDrawn(*page - 1) && !view->isConcealed();
        })) {
        std::printf("first page never drawn\n");
        return 1;
    }
    view->viewport()->repaint();
    const double firstVisible = ms(t);
    waitFor([&] { return drawn(view); });
    std::printf(
        "first visible page: %.1f ms (window shown %.1f, open on its thread %lld, ready reported "
        "%.1f, first page image %.1f); peer, open + draw page 1 on the calling thread: %.1f ms; "
        "ratio %.2f\n",
        firstVisible, shown, view->document()->lastOpenMs(), readyAt, firstImageAt, syncFirst,
        firstVisible / syncFirst);

    // One page at 1x and 2x: ours (white paper under the page) beside QtPdf's
    // render of the same page, taken in turns so that a busy machine slows both.
    for (int factor : { 1, 2 }) {
        const QSize size = width1x * factor;
        std::vector<double> ours;
        std::vector<double> raw;
        for (int page = 100; page < 140; ++page) {
            QElapsedTimer r;
            const bool oursFirst = page % 2 == 0;
            for (int turn = 0; turn < 2; ++turn) {
                r.start();
                if ((turn == 0) == oursFirst) {
                    (void)PdfPageRendering::render(sync, page, size, false);
                    ours.push_back(ms(r));
                } else {
                    (void)sync.render(page, size);
                    raw.push_back(ms(r));
                }
            }
        }
        const double a = percentile(ours, 0.5);
        const double b = percentile(raw, 0.5);
        // What the white paper alone costs on a page as QtPdf hands it over.
        const QImage page = sync.render(120, size);
        const double paper = medianMs(9, [&] { (void)PdfPageRendering::overWhite(page); });
        std::printf("render one page at %dx (%dx%d): median %.1f ms; QtPdf alone %.1f ms; ratio "
                    "%.2f%s (white paper under a copy of it: %.1f ms)\n",
                    factor, size.width(), size.height(), a, b, a / b,
                    factor == 2 ? "; target <= 1.20" : "", paper);
    }

    // Wheel through the whole book in width fit; then the cache after it.
    view->resetPaintStatistics();
    app.recording = true;
    std::vector<double> busy;
    qint64 largestCache = 0;
    qint64 largestImage = 0;
    const QPointF at(400, 500);
    t.restart();
    while (view->verticalScrollBar()->value() < view->verticalScrollBar()->maximum()) {
        QElapsedTimer step;
        step.start();
        QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(0, -360), QPoint(0, -360),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
        view->viewport()->repaint();
        busy.push_back(ms(step));
        // Let drawn pages arrive as a person reading quickly would see them.
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < 8) {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            busy.push_back(ms(turn));
        }
        largestCache = std::max(largestCache, view->renderCache().bytes());
        largestImage = std::max(largestImage, view->renderCache().largestImageBytes());
    }
    const double scrollMs = ms(t);
    app.recording = false;
    waitFor([&] { return drawn(view); });
    const double worst = *std::max_element(app.events.begin(), app.events.end());
    std::printf(
        "wheel through %d pages in %.0f ms: %zu GUI events, each p50 %.3f ms, p99 %.2f ms, "
        "worst %.2f ms (%zu over 16 ms); longest paint %.2f ms over %d paints; budget 16 ms, "
        "worst/budget %.2f\n",
        bookPages, scrollMs, app.events.size(), percentile(app.events, 0.5),
        percentile(app.events, 0.99), worst, app.slow.size(), view->longestPaintMs(),
        view->paintCount(), worst / 16.0);
    for (const auto &[type, took] : app.slow)
        std::printf("  over 16 ms: event type %d, %.2f ms\n", type, took);
    // Peer: the same number of frames of a widget that only copies two pages.
    PlainPages plain;
    plain.page = PdfPageRendering::render(sync, 3, width1x, false).image;
    plain.resize(window.size());
    plain.show();
    QCoreApplication::processEvents();
    app.events.clear();
    app.slow.clear();
    app.recording = true;
    for (int i = 0; i < 400; ++i) {
        plain.update();
        QCoreApplication::processEvents();
    }
    app.recording = false;
    std::printf("peer, a widget copying two pages per frame: %zu GUI events, p99 %.2f ms, worst "
                "%.2f ms (%zu over 16 ms)\n",
                app.events.size(), percentile(app.events, 0.99),
                *std::max_element(app.events.begin(), app.events.end()), app.slow.size());
    const qint64 limit = view->renderCache().byteLimit();
    // The cache's most while scrolling, and its largest single image: one
    // page drawn at the view's size, never more than maxPagePixels.
    std::printf("page image cache after all pages: %.1f MiB in %d images; at most %.1f MiB while "
                "scrolling; bound %.0f MiB; ratio %.2f\n",
                view->renderCache().bytes() / 1048576.0, view->renderCache().count(),
                largestCache / 1048576.0, limit / 1048576.0, double(largestCache) / double(limit));
    std::printf("  largest single image: %.1f MiB, %.3f of the bound (at most %.3f: %lld pixels)\n",
                largestImage / 1048576.0, double(largestImage) / double(limit),
                double(FitAwarePdfView::maxPagePixels * 4) / double(limit),
                qlonglong(FitAwarePdfView::maxPagePixels));
    return 0;
}
