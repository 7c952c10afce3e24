// The library screen over 2,000 books, a quarter of them with a cover image
// (run it under a display, e.g. xvfb-run). Prints:
//   - the time from showing the screen to its first painted shelf of books;
//   - the time each frame takes while the grid and then the list scroll from
//     top to bottom, 120 points a frame, at the 50th and 95th percentile and
//     the worst, beside the 16.7 ms of a 60 Hz frame (the floor a frame must
//     stay under), and their ratio;
//   - how many covers the cache held at the end (decoded on the thread pool
//     while the frames went on: a frame never waits on a decode).

#include "TestServices.h"
#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "library/store/LocalBookStore.h"
#include "library/view/CoverImageCache.h"
#include "library/view/LibraryShelfView.h"
#include "library/view/LibraryView.h"
#include "library/window/LibraryController.h"
#include "library/window/LibraryItemModel.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QPainter>
#include <QScrollBar>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

using namespace folivo;

namespace {

QByteArray coverPng(int i)
{
    QImage image(600, 900, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 120, 140));
    QPainter p(&image);
    p.setPen(Qt::white);
    QFont f;
    f.setPixelSize(64);
    p.setFont(f);
    p.drawText(QRect(40, 80, 520, 600), Qt::TextWordWrap, QStringLiteral("Volume %1").arg(i));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QList<LibraryBook> makeBooks(int count)
{
    static const QStringList words { QStringLiteral("Harbour"),  QStringLiteral("Winter"),
                                     QStringLiteral("Orchard"),  QStringLiteral("Letters"),
                                     QStringLiteral("Salt"),     QStringLiteral("Timber"),
                                     QStringLiteral("Lanterns"), QStringLiteral("Night") };
    QList<LibraryBook> books;
    for (int i = 0; i < count; ++i) {
        LibraryBook book;
        book.id = QStringLiteral("user-")
            + QString::fromLatin1(
                      QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256)
                          .toHex());
        book.title = words.at(i % words.size()) + QLatin1Char(' ')
            + words.at((i / 8) % words.size()) + QStringLiteral(" %1").arg(i);
        book.author = QStringLiteral("Author %1").arg(i % 97);
        book.format = i % 3 == 0 ? QStringLiteral("epub") : QStringLiteral("pdf");
        if (i % 5 == 0)
            book.progress = BookProgress { (i % 100) / 100.0, std::nullopt, QString() };
        books.append(book);
    }
    return books;
}

struct Figures
{
    double p50 = 0;
    double p95 = 0;
    double max = 0;
    int frames = 0;
};

Figures scrollThrough(LibraryShelfView &shelf)
{
    QScrollBar *bar = shelf.verticalScrollBar();
    bar->setValue(0);
    // The shelf lays its items out in batches over a few turns of the event
    // loop: the scroll range is whole once it stops growing.
    QElapsedTimer layout;
    layout.start();
    int range = -1;
    while (layout.elapsed() < 5000 && (bar->maximum() == 0 || bar->maximum() != range)) {
        range = bar->maximum();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QList<double> times;
    QElapsedTimer timer;
    while (true) {
        timer.start();
        shelf.viewport()->repaint();
        times.append(timer.nsecsElapsed() / 1e6);
        // Covers decoded meanwhile arrive between frames, as they would.
        QCoreApplication::processEvents();
        if (bar->value() >= bar->maximum())
            break;
        bar->setValue(bar->value() + 120);
    }
    std::sort(times.begin(), times.end());
    Figures f;
    f.frames = int(times.size());
    f.p50 = times.at(times.size() / 2);
    f.p95 = times.at(std::min<qsizetype>(times.size() - 1, qsizetype(times.size() * 0.95)));
    f.max = times.last();
    return f;
}

void print(const char *what, const Figures &f)
{
    const double budget = 1000.0 / 60.0;
    std::printf("%-34s frames %4d  p50 %6.2f ms  p95 %6.2f ms  max %6.2f ms  (60 Hz frame %.1f ms; "
                "p95/frame %.2f)\n",
                what, f.frames, f.p50, f.p95, f.max, budget, f.p95 / budget);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestServices services;
    AppServices &root = services.root();
    const QList<LibraryBook> books = makeBooks(2000);
    for (int i = 0; i < books.size(); i += 4)
        if (!LocalBookStore::saveCover(coverPng(i), books.at(i).id))
            std::fprintf(stderr, "cover %d not saved\n", i);

    LibraryController::Services s;
    s.defaults = &root.defaults();
    s.notifications = &root.notifications();
    s.clock = &root.clock();
    s.loadLibrary = [books] {
        LibrarySnapshot snapshot;
        snapshot.books = books;
        return snapshot;
    };
    LibraryController controller(std::move(s));
    controller.setSortKey(LibrarySortKey::name);
    CoverImageCache covers;
    LibraryView view({ root.design(), controller, covers, nullptr, &root.notifications() });
    view.resize(1280, 800);

    // The first paint of the shelf with books in it.
    qint64 firstPaint = -1;
    QElapsedTimer sinceShow;
    struct PaintSpy : QObject
    {
        std::function<void()> onPaint;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && onPaint)
                onPaint();
            return false;
        }
    } spy;
    spy.onPaint = [&] {
        if (firstPaint < 0 && !controller.displayItems().isEmpty())
            firstPaint = sinceShow.elapsed();
    };
    view.shelf()->viewport()->installEventFilter(&spy);
    sinceShow.start();
    controller.reloadBooks();
    view.show();
    while (firstPaint < 0 && sinceShow.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::printf("library of %d books, %d with a cover image\n", int(books.size()),
                int((books.size() + 3) / 4));
    std::printf("first paint of the shelf after show   %6lld ms\n", firstPaint);
    while (!view.hasCoverPaths() && sinceShow.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    controller.setViewMode(LibraryViewMode::grid);
    QCoreApplication::processEvents();
    print("grid, scrolled top to bottom", scrollThrough(*view.shelf()));
    print("grid, scrolled again", scrollThrough(*view.shelf()));
    controller.setViewMode(LibraryViewMode::list);
    QCoreApplication::processEvents();
    print("list, scrolled top to bottom", scrollThrough(*view.shelf()));
    std::printf("covers held by the cache at the end  %d\n", covers.heldCount());
    return 0;
}
