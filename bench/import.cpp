// Imports generated books of every format into a temporary library, each in
// a process of its own, and prints each goal's ratio beside its target:
// - EPUB, DOCX, text and Markdown: the import time beside the time to merely
//   read and hash the same file (the floor any import pays), target 5x; and
//   the memory the import took at its peak beside the book's text size,
//   target under 4x the text plus a fixed base of 64 MiB (the run of the
//   median ratio of three); and, beside them, the same import again in that
//   process (the application's later books, which find the memory the first
//   one freed);
// - MOBI and AZW3 (made by calibre's ebook-convert from an EPUB, where it is
//   installed): the import time beside that EPUB's, target 2x (the median of
//   five rounds);
// - PDF, a Latin-script and a Chinese book of 200+ pages: the import time
//   per page beside poppler's pdftotext on the same file (where installed),
//   target 1x, with the other extraction options measured beside it.

#include "app/LibraryServices.h"
#include "import/ImportHeap.h"
#include "import/LocalDocxImporter.h"
#include "import/LocalEpubImporter.h"
#include "import/LocalMobiImporter.h"
#include "import/LocalPdfImporter.h"
#include "import/LocalTextImporter.h"
#include "import/pdftext/PdfCoverImage.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemClock.h"

#include "GeneratedEpub.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace folivo;
using folivo::bench::makeEpub;
using folivo::bench::paragraph;
using folivo::bench::storedZip;
using folivo::bench::writeFile;

namespace {

// ---- Generated books ----------------------------------------------------------------

bool makeDocx(const QString &path)
{
    QByteArray document = QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>");
    for (int chapter = 1; chapter <= 50; ++chapter) {
        document += QStringLiteral("<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>"
                                   "Chapter %1</w:t></w:r></w:p>")
                        .arg(chapter)
                        .toUtf8();
        for (int p = 0; p < 480; ++p)
            document += "<w:p><w:r><w:t xml:space=\"preserve\">" + paragraph.toUtf8()
                + "</w:t></w:r></w:p>";
    }
    document += "</w:body></w:document>";
    const QByteArray types = QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
        "Extension=\"xml\" ContentType=\"application/xml\"/><Override "
        "PartName=\"/word/document.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
    return writeFile(path,
                     storedZip({ { QStringLiteral("[Content_Types].xml"), types },
                                 { QStringLiteral("word/document.xml"), document } }));
}

bool makeText(const QString &path)
{
    QByteArray text;
    text.reserve(10 * 1024 * 1024 + 4096);
    for (int chapter = 1; text.size() < 10 * 1024 * 1024; ++chapter) {
        text += QStringLiteral("Chapter %1\n\n").arg(chapter).toUtf8();
        for (int p = 0; p < 40; ++p)
            text += paragraph.toUtf8() + "\n\n";
    }
    return writeFile(path, text);
}

bool makeMarkdown(const QString &path)
{
    QByteArray text;
    text.reserve(5 * 1024 * 1024 + 4096);
    for (int chapter = 1; text.size() < 5 * 1024 * 1024; ++chapter) {
        text += QStringLiteral("# Chapter %1\n\n").arg(chapter).toUtf8();
        for (int p = 0; p < 30; ++p)
            text += "Some *emphasis* and " + paragraph.toUtf8() + "\n\n";
    }
    return writeFile(path, text);
}

bool makePdf(const QString &path, const QString &text, const QString &family, int pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setResolution(72);
    QPainter painter(&writer);
    if (!painter.isActive())
        return false;
    if (!family.isEmpty())
        painter.setFont(QFont(family, 11));
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        painter.drawText(QRectF(30, 30, 360, 520), Qt::TextWordWrap,
                         QStringLiteral("Page %1. ").arg(page + 1) + text);
    }
    return painter.end();
}

// calibre's converter, when installed: MOBI (the old format) or AZW3.
bool convert(const QString &epub, const QString &target, bool oldMobi)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("ebook-convert"));
    if (tool.isEmpty())
        return false;
    QStringList arguments { epub, target };
    if (oldMobi)
        arguments << QStringLiteral("--mobi-file-type") << QStringLiteral("old");
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(tool, arguments);
    return process.waitForFinished(600000) && process.exitCode() == 0 && QFile::exists(target);
}

// ---- Measuring, in a process of its own per book ----------------------------------------

double msSince(const QElapsedTimer &timer) { return timer.nsecsElapsed() / 1e6; }

// The processor time this process has used, all threads, in milliseconds:
// on a machine shared with other work it tells the work done where the
// elapsed time also tells the wait for a processor.
double cpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct Times
{
    double wallMs = 0;
    double cpuMs = 0;
};

template <typename F> Times timed(F &&work)
{
    QElapsedTimer timer;
    const double cpuStart = cpuMs();
    timer.start();
    work();
    return { msSince(timer), cpuMs() - cpuStart };
}

// The process's peak resident memory so far, in KiB.
qint64 peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The page faults this process has taken so far that needed no disk read:
// memory touched for the first time, which costs more than its copying on a
// virtual machine.
qint64 minorFaults()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

struct RowResult
{
    double importMs = 0;
    double floorMs = 0;
    double importCpuMs = 0;
    double floorCpuMs = 0;
    qint64 extraKiB = 0; // peak memory the import added
    qint64 textBytes = 0; // the units' text, UTF-8
    qint64 pages = 0;
    bool ok = false;
    qint64 faults = 0; // page faults the import took
    double warmCpuMs = 0; // the same import again in the same process; 0: not measured
};

// Child: imports one book into a library of its own and prints its figures.
int runRow(const QString &kind, const QString &path)
{
    // FOLIVO_BENCH_HOME keeps the library (to compare what two builds store).
    QTemporaryDir temporary;
    const QString home = qEnvironmentVariableIsSet("FOLIVO_BENCH_HOME")
        ? qEnvironmentVariable("FOLIVO_BENCH_HOME")
        : temporary.path();
    qputenv("FOLIVO_HOME", QFile::encodeName(home));
    Defaults defaults(home + QStringLiteral("/defaults.json"));
    NotificationCenter notifications;
    SystemClock clock;
    const QString stateRoot = AppPaths::dataDir();
    LibraryServices library(
        { defaults, notifications, clock, {}, { stateRoot, stateRoot + QStringLiteral("/sync") } });

    const QString name = QFileInfo(path).fileName();
    const Times floor = timed([&] { (void)BookIdentity::userBookId(path); });
    const qint64 base = peakKiB();
    const qint64 faultsBefore = minorFaults();
    Expected<BookContentResponse> result = Error();
    const Times import = timed([&] {
        if (kind == QLatin1String("epub"))
            result = LocalEpubImporter::importEpub(path, name);
        else if (kind == QLatin1String("docx"))
            result = LocalDocxImporter::importDocx(path, name);
        else if (kind == QLatin1String("text"))
            result = LocalTextImporter::importText(path, name);
        else if (kind == QLatin1String("mobi"))
            result = LocalMobiImporter::importMobi(path, name);
        else if (kind == QLatin1String("pdf"))
            result = LocalPdfImporter::importPdf(path, name);
    });
    const qint64 extra = peakKiB() - base;
    const qint64 faults = minorFaults() - faultsBefore;
    qint64 textBytes = 0;
    qint64 pages = 0;
    if (result) {
        for (const Unit &unit : result->units)
            textBytes += unit.text.toUtf8().size();
        pages = result->pages ? result->pages->size() : 0;
    }
    const bool imported = bool(result);
    result = Error(); // the book's content goes, as once the application has stored it

    // The same book once more in this process, as the application imports
    // its second and later books: the memory the first one freed is kept.
    Times warm;
    if (imported && kind != QLatin1String("pdf")) {
        Expected<BookContentResponse> again = Error();
        warm = timed([&] {
            if (kind == QLatin1String("epub"))
                again = LocalEpubImporter::importEpub(path, name);
            else if (kind == QLatin1String("docx"))
                again = LocalDocxImporter::importDocx(path, name);
            else if (kind == QLatin1String("text"))
                again = LocalTextImporter::importText(path, name);
            else if (kind == QLatin1String("mobi"))
                again = LocalMobiImporter::importMobi(path, name);
        });
        if (!again)
            warm = {};
    }
    std::printf("ROW %f %f %lld %lld %lld %d %f %f %lld %f\n", import.wallMs, floor.wallMs,
                qlonglong(extra), qlonglong(textBytes), qlonglong(pages), imported ? 1 : 0,
                import.cpuMs, floor.cpuMs, qlonglong(faults), warm.cpuMs);
    return 0;
}

// Child: the text of pages [first, last) with QtPdf; prints the characters.
// With `keepMemory`, freed memory stays with the process instead of being
// handed back to the system after each page.
int runPdfText(const QString &path, int first, int last, bool keepMemory)
{
    if (keepMemory) {
        mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    }
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None)
        return 1;
    qint64 characters = 0;
    for (int p = first; p < std::min(last, document.pageCount()); ++p)
        characters += document.getAllText(p).text().trimmed().size();
    std::printf("%lld\n", qlonglong(characters));
    return 0;
}

RowResult measure(const QString &kind, const QString &path)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--row"), kind, path });
    RowResult row;
    if (!child.waitForFinished(1200000))
        return row;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("ROW "))
            continue;
        const QList<QByteArray> f = line.mid(4).split(' ');
        if (f.size() < 8)
            break;
        row = { f[0].toDouble(),         f[1].toDouble(),      f[6].toDouble(),   f[7].toDouble(),
                f[2].toLongLong(),       f[3].toLongLong(),    f[4].toLongLong(), f[5] == "1",
                f.value(8).toLongLong(), f.value(9).toDouble() };
    }
    return row;
}

constexpr double memoryBaseMiB = 64;

void printTextRow(const char *what, const QString &path, const RowResult &row)
{
    // The goal's ratio is taken on processor time (see cpuMs); the elapsed
    // times are printed beside it.
    const double ratio = row.importCpuMs / row.floorCpuMs;
    const double textMB = row.textBytes / 1e6;
    const double textMiB = row.textBytes / 1048576.0;
    const double extraMiB = row.extraKiB / 1024.0;
    const double memoryTarget = 4 * textMiB + memoryBaseMiB;
    const bool memoryMet = extraMiB < memoryTarget;
    std::printf("%-5s %5.1f MB file, %5.1f MB text  import %7.0f ms (cpu %7.0f, %6lld page "
                "faults)  read+hash %5.0f ms (cpu %4.0f)  time %5.1fx (target <= 5x %s)  peak "
                "+%4.0f MiB = %4.2fx text (target under %.0f MiB + 4x text = %.0f MiB %s)%s\n",
                what, QFile(path).size() / 1e6, textMB, row.importMs, row.importCpuMs,
                qlonglong(row.faults), row.floorMs, row.floorCpuMs, ratio,
                ratio <= 5 ? "met" : "MISSED", extraMiB, extraMiB / textMiB, memoryBaseMiB,
                memoryTarget, memoryMet ? "met" : "MISSED", row.ok ? "" : "  (import FAILED)");
    if (row.warmCpuMs > 0)
        std::printf("      the same book again in that process (later books of a session): "
                    "cpu %5.0f ms, %5.1fx read+hash\n",
                    row.warmCpuMs, row.warmCpuMs / row.floorCpuMs);
    std::fflush(stdout);
}

// The processor time of the children reaped so far (and theirs), in ms.
double childrenCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Runs `work`, which starts and reaps processes; their elapsed and processor time.
template <typename F> Times timedChildren(F &&work)
{
    QElapsedTimer timer;
    const double cpuStart = childrenCpuMs();
    timer.start();
    const bool ok = work();
    return ok ? Times { msSince(timer), childrenCpuMs() - cpuStart } : Times { -1, -1 };
}

Times pdftotext(const QString &path)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty())
        return { -1, -1 };
    return timedChildren([&] {
        QProcess process;
        process.start(
            tool, { QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-") });
        process.waitForFinished(600000);
        (void)process.readAllStandardOutput();
        return process.exitCode() == 0;
    });
}

// QtPdf's page text spread over `workers` processes, each with its own document.
Times workers(const QString &path, int pages, int count, bool keepMemory = false)
{
    return timedChildren([&] {
        std::vector<std::unique_ptr<QProcess>> running;
        const int share = (pages + count - 1) / count;
        for (int w = 0; w < count; ++w) {
            running.push_back(std::make_unique<QProcess>());
            running.back()->start(
                QCoreApplication::applicationFilePath(),
                { keepMemory ? QStringLiteral("--pdf-text-kept") : QStringLiteral("--pdf-text"),
                  path, QString::number(w * share), QString::number((w + 1) * share) });
        }
        for (const auto &process : running)
            process->waitForFinished(600000);
        return true;
    });
}

// The importer's page-text worker alone on the whole book (and its cover)
// with `count` processes (it forks them once the document is loaded).
Times workerProgram(const QString &path, int pages, int count)
{
    const QString worker = qEnvironmentVariable("FOLIVO_PDF_TEXT_WORKER");
    QTemporaryDir outputs;
    if (worker.isEmpty() || !outputs.isValid())
        return { -1, -1 };
    return timedChildren([&] {
        QProcess process;
        process.start(worker, { path, outputs.filePath(QStringLiteral("pages")) });
        const PdfCoverImage::Resolution resolution = PdfCoverImage::defaultResolution();
        process.write(QByteArray::number(pages) + ' ' + QByteArray::number(count) + ' '
                      + QByteArray::number(resolution.x) + ' ' + QByteArray::number(resolution.y)
                      + '\n');
        process.closeWriteChannel();
        return process.waitForFinished(600000) && process.exitCode() == 0;
    });
}

// The goal's ratio is on elapsed time (the import reads pages while its
// worker's processes do): the median, over a few rounds, of the import's
// time beside pdftotext's in the same round, as a busy machine slows
// processes that run side by side more than one that runs alone. The
// processor time per page is printed beside each figure.
void pdfRows(const char *what, const QString &path)
{
    constexpr int rounds = 5;
    std::vector<double> importMs;
    std::vector<double> popplerMs;
    std::vector<double> ratios;
    double importCpu = 0;
    double popplerCpu = 0;
    qint64 pageCount = 0;
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        const double cpuBefore = childrenCpuMs();
        const RowResult row = measure(QStringLiteral("pdf"), path);
        importCpu += childrenCpuMs() - cpuBefore;
        ok = ok && row.ok;
        pageCount = row.pages;
        importMs.push_back(row.importMs);
        const Times poppler = pdftotext(path);
        if (poppler.wallMs > 0) {
            popplerMs.push_back(poppler.wallMs);
            popplerCpu += poppler.cpuMs;
            ratios.push_back(row.importMs / poppler.wallMs);
        }
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    const double pages = std::max<qint64>(pageCount, 1);
    std::printf("%-11s %4.0f pages  import %6.2f ms/page (cpu %5.2f)", what, pages,
                median(importMs) / pages, importCpu / rounds / pages);
    if (!ratios.empty()) {
        const double ratio = median(ratios);
        std::printf("  pdftotext %6.2f ms/page (cpu %5.2f)  ratio %4.2fx, median of %d rounds "
                    "(target <= 1x %s)%s\n",
                    median(popplerMs) / pages, popplerCpu / rounds / pages, ratio, rounds,
                    ratio <= 1 ? "met" : "MISSED", ok ? "" : "  (import FAILED)");
    } else {
        std::printf("  (pdftotext not installed: no ratio)\n");
    }
    const Times one = workers(path, int(pages), 1);
    const Times kept = workers(path, int(pages), 1, true);
    std::printf("      options, ms/page (cpu): QtPdf in one process %5.2f (%5.2f), memory kept "
                "%5.2f (%5.2f); the worker program alone,",
                one.wallMs / pages, one.cpuMs / pages, kept.wallMs / pages, kept.cpuMs / pages);
    for (const int count : { 1, 2, 4, 6 }) {
        const Times worker = workerProgram(path, int(pages), count);
        std::printf(" %d process%s %5.2f (%5.2f)%s", count, count == 1 ? "" : "es",
                    worker.wallMs / pages, worker.cpuMs / pages, count == 6 ? "\n" : ";");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // As the application does; not for the option of QtPdf's text as it
    // runs without that setting.
    if (argc < 2 || std::strncmp(argv[1], "--pdf-text", 10) != 0) {
        ImportHeap::restartWithLargePages(argv);
        ImportHeap::keepFreedMemory();
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef FOLIVO_PDF_TEXT_WORKER_PATH
    if (qEnvironmentVariableIsEmpty("FOLIVO_PDF_TEXT_WORKER"))
        qputenv("FOLIVO_PDF_TEXT_WORKER", FOLIVO_PDF_TEXT_WORKER_PATH);
#endif
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--row"))
        return runRow(arguments.at(2), arguments.at(3));
    if (arguments.size() == 5 && arguments.at(1).startsWith(QLatin1String("--pdf-text")))
        return runPdfText(arguments.at(2), arguments.at(3).toInt(), arguments.at(4).toInt(),
                          arguments.at(1) == QLatin1String("--pdf-text-kept"));

    // FOLIVO_BENCH_FILES keeps the generated books (to import them elsewhere).
    QTemporaryDir temporary;
    const QDir files(qEnvironmentVariableIsSet("FOLIVO_BENCH_FILES")
                         ? qEnvironmentVariable("FOLIVO_BENCH_FILES")
                         : temporary.path());
    auto file = [&](const char *name) { return files.filePath(QLatin1String(name)); };
    const QString chinese = QStringLiteral("灯塔看守人每天傍晚都沿着螺旋楼梯爬到塔顶，一边走一边大"
                                           "声数着台阶，港口在暮色中渐渐安静下来，"
                                           "渔船靠在系泊处轻轻摇晃。");
    if (!makeEpub(file("large.epub"), 60) || !makeDocx(file("large.docx"))
        || !makeText(file("large.txt")) || !makeMarkdown(file("large.md"))
        || !makeEpub(file("source.epub"), 20)
        || !makePdf(file("latin.pdf"), paragraph.repeated(5), QString(), 500)
        || !makePdf(file("chinese.pdf"), chinese.repeated(6), QStringLiteral("Noto Sans CJK SC"),
                    240)) {
        std::fprintf(stderr, "cannot generate the books\n");
        return 1;
    }

    // The run of the median ratio of three: one run on a busy machine
    // swings by a quarter.
    auto medianRun = [&](const QString &kind, const QString &path) {
        std::array<RowResult, 3> runs;
        for (RowResult &run : runs)
            run = measure(kind, path);
        std::sort(runs.begin(), runs.end(), [](const RowResult &a, const RowResult &b) {
            return a.importCpuMs / a.floorCpuMs < b.importCpuMs / b.floorCpuMs;
        });
        return runs[1];
    };
    printTextRow("EPUB", file("large.epub"), medianRun(QStringLiteral("epub"), file("large.epub")));
    printTextRow("DOCX", file("large.docx"), medianRun(QStringLiteral("docx"), file("large.docx")));
    printTextRow("TXT", file("large.txt"), medianRun(QStringLiteral("text"), file("large.txt")));
    printTextRow("MD", file("large.md"), medianRun(QStringLiteral("text"), file("large.md")));

    const bool mobi = convert(file("source.epub"), file("source.mobi"), true);
    const bool azw3 = mobi && convert(file("source.epub"), file("source.azw3"), false);
    if (mobi && azw3) {
        // Each round imports the EPUB and both conversions; the median of
        // five rounds (one round on a busy machine swings by a third).
        constexpr int rounds = 5;
        const char *const names[] = { "source.mobi", "source.azw3" };
        QList<double> peerCpu;
        QList<double> rowCpu[2];
        QList<double> ratios[2];
        bool ok = true;
        for (int round = 0; round < rounds; ++round) {
            const RowResult peer = measure(QStringLiteral("epub"), file("source.epub"));
            peerCpu.append(peer.importCpuMs);
            ok = ok && peer.ok;
            for (int k = 0; k < 2; ++k) {
                const RowResult row = measure(QStringLiteral("mobi"), file(names[k]));
                rowCpu[k].append(row.importCpuMs);
                ratios[k].append(row.importCpuMs / peer.importCpuMs);
                ok = ok && row.ok;
            }
        }
        auto median = [](QList<double> values) {
            std::sort(values.begin(), values.end());
            return values.at(values.size() / 2);
        };
        for (int k = 0; k < 2; ++k) {
            const double ratio = median(ratios[k]);
            std::printf("%-11s import cpu %5.0f ms  its EPUB cpu %5.0f ms  ratio %4.2fx, median of "
                        "%d rounds (target <= 2x %s)%s\n",
                        names[k], median(rowCpu[k]), median(peerCpu), ratio, rounds,
                        ratio <= 2 ? "met" : "MISSED", ok ? "" : "  (import FAILED)");
        }
    } else {
        std::printf("MOBI/AZW3: calibre's ebook-convert is not installed; rows skipped\n");
    }

    pdfRows("PDF latin", file("latin.pdf"));
    pdfRows("PDF chinese", file("chinese.pdf"));
    return 0;
}
