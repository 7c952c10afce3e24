// Imports the package of a large book (a 150 MB PDF body, 20,000 chunks of
// 384 floats) into an empty library and prints the time beside a floor taken
// in the same run: plain copies of the package into the temporary folder and
// of the body into the library.

#include "app/LibraryServices.h"
#include "library/store/BookBundleManager.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "library/store/SimplePacker.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemClock.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace folivo;

namespace {

// Upper bound for the padding of the PDF. writeLargePdf adds whole 1 MiB blocks while the total
// stays below it, so the body ends at most one block short, plus a small tail.
constexpr qint64 BodyBytes = 150LL * 1024 * 1024;
constexpr int ChunkCount = 20000;
constexpr int Dimension = 384;
// The content, the manifest, the deletion before each run and the last index check all use this
// id, so each run removes exactly what the run before it imported.
const QString BookId = QStringLiteral("user-00000000bundbe9c");

// Replaces whatever the path held. A short write counts as a failure, just like a failed open, and
// either one stops the chain in buildPackage.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// A readable PDF of the given size: the fixture, then a long comment, then
// the fixture's own "startxref" again, so every offset still holds.
bool writeLargePdf(const QString &path)
{
    // The folder is joined to the rest at compile time, so the macro must expand to a string
    // literal.
    QFile source(QStringLiteral(FOLIVO_FIXTURES_DIR "/store/sample.pdf"));
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pdf = source.readAll();
    // A PDF that was updated in place can hold several of these keywords and readers use the last,
    // hence the search from the end. Without one there is nothing to repeat, and the function
    // gives up.
    const qsizetype startxref = pdf.lastIndexOf("startxref");
    if (startxref < 0)
        return false;
    // The leading newline ends the last padding comment; without it the repeated keyword would be
    // read as part of that comment.
    const QByteArray tail = "\n" + pdf.mid(startxref).trimmed() + "\n";
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    out.write(pdf);
    // Newline, percent sign and 1022 letters make 1024 bytes, so 1024 such lines give a block of
    // exactly 1 MiB. Each line is a PDF comment of its own.
    const QByteArray line = QByteArray("\n%").append(QByteArray(1022, 'x'));
    QByteArray block;
    for (int i = 0; i < 1024; ++i)
        block.append(line);
    for (qint64 written = pdf.size(); written + block.size() < BodyBytes; written += block.size())
        out.write(block);
    out.write(tail);
    return out.error() == QFileDevice::NoError;
}

// Writes the five parts as loose files into the folder, which must exist, then packs them. Returns
// the package path, or an empty string if any step fails. The loose files stay behind because main
// copies book.pdf for the floor.
QString buildPackage(const QString &folder)
{
    const QDir dir(folder);
    BookContentResponse content;
    content.book.id = BookId;
    content.book.title = QStringLiteral("A large book");
    content.book.author = QStringLiteral("An Author");
    content.book.format = QStringLiteral("pdf");
    content.book.renderMode = RenderMode::Pdf;
    content.book.modelId = QStringLiteral("e5-small");
    QList<BookChunk> chunks;
    for (int i = 0; i < ChunkCount; ++i) {
        Unit unit;
        unit.uid = BookId + QStringLiteral("-u%1").arg(i);
        unit.bookId = BookId;
        unit.chapterId = BookId + QStringLiteral("-c1");
        unit.order = i;
        unit.text = QStringLiteral("A paragraph of the large book, number %1.").arg(i);
        content.units.append(unit);
        // Units and chunks pair one to one, with the same text and the unit's uid. The second
        // value rises by one every 40 chunks: 0 to 39 give 1, 40 gives 2 and 19999 gives 500.
        chunks.append({ BookId + QStringLiteral("-k%1").arg(i),
                        i / 40 + 1,
                        unit.text,
                        {},
                        unit.chapterId,
                        unit.uid });
    }
    // 20,000 x 384 x 4 is 30,720,000 bytes. They can start uninitialized because the loop below
    // fills every one.
    QByteArray vectors(qsizetype(ChunkCount) * Dimension * 4, Qt::Uninitialized);
    // The floats are little-endian on any host, and row k starts at byte k x 1536. Values lie in
    // [0, 1). As 997 is prime, rows start at different points of the cycle (row 3 at 1152 % 997 =
    // 155), and a row repeats only after 997 others.
    for (qsizetype i = 0; i < qsizetype(ChunkCount) * Dimension; ++i)
        qToLittleEndian<float>(float(i % 997) / 997.0f, vectors.data() + 4 * i);
    BundleManifest manifest;
    manifest.formatVersion = 2;
    manifest.bookId = BookId;
    // Model and dimension must agree with the content's modelId, with the vector bytes and with
    // the file name below, which spells both out as text. Change them together.
    manifest.vectors = BundleManifest::VectorInfo { QStringLiteral("e5-small"), Dimension, 2,
                                                    QStringLiteral("2026-01-01T00:00:00Z") };
    manifest.title = content.book.title;
    manifest.format = QStringLiteral("pdf");
    manifest.author = content.book.author;
    manifest.bodyFileName = QStringLiteral("book.pdf");
    const bool ok
        = writeBytes(dir.filePath("content.json"), Json::toBytes(content, QJsonDocument::Compact))
        && writeLargePdf(dir.filePath("book.pdf"))
        && writeBytes(dir.filePath("chunks.json"), BookChunk::listToJson(chunks))
        && writeBytes(dir.filePath("vectors_384d_e5-small.bin"), vectors)
        && writeBytes(dir.filePath("manifest.json"),
                      Json::toBytes(manifest.toJson(), QJsonDocument::Compact));
    if (!ok)
        return {};
    // Each part keeps its file name as its name in the package, so the body's entry matches the
    // manifest's bodyFileName.
    QList<SimplePacker::Entry> entries;
    for (const QString &name : { "content.json", "book.pdf", "chunks.json",
                                 "vectors_384d_e5-small.bin", "manifest.json" })
        entries.append({ name, dir.filePath(name) });
    const QString package = dir.filePath("large.folivo");
    return SimplePacker::pack(entries, package) ? package : QString();
}

double msSince(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Both variables are set before the application object and the first AppPaths call, so paths
    // worked out from them land in the temporary home.
    qputenv("FOLIVO_HOME", home.path().toUtf8());
    qputenv("TMPDIR", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    Defaults defaults(home.path() + QStringLiteral("/defaults.json"));
    NotificationCenter notifications;
    SystemClock clock;
    const QString stateRoot = AppPaths::dataDir();
    LibraryServices library(
        { defaults, notifications, clock, {}, { stateRoot, stateRoot + QStringLiteral("/sync") } });

    const QString source = home.filePath(QStringLiteral("source"));
    QDir().mkpath(source);
    const QString package = buildPackage(source);
    if (package.isEmpty()) {
        std::fprintf(stderr, "the package could not be built\n");
        return 1;
    }
    std::printf("package: %.1f MB\n", double(QFileInfo(package).size()) / 1048576.0);

    constexpr int Runs = 3;
    std::vector<double> floors;
    std::vector<double> imports;
    for (int run = 0; run < Runs; ++run) {
        // The floor: the bytes an import must at least move.
        QElapsedTimer timer;
        timer.start();
        const QString copy = home.filePath(QStringLiteral("floor.folivo"));
        const QString body = LocalBookStore::pdfPath(QStringLiteral("user-floor0000000000"));
        QFile::copy(package, copy);
        QFile::copy(QDir(source).filePath("book.pdf"), body);
        floors.push_back(msSince(timer));
        // QFile::copy refuses to overwrite. If these copies stayed, the next run's copies would
        // fail at once and the floor would come out far too low. The removal is not timed.
        QFile::remove(copy);
        QFile::remove(body);

        // Done before the clock restarts, so each run imports a book the library does not hold and
        // the deletion costs the import nothing.
        LocalBookStore::deleteBook(BookId);
        BookBundleManager::OfflinePackageImport request;
        request.packagePath = package;
        request.reviveDeleted = true;
        std::optional<Expected<QString>> outcome;
        timer.restart();
        // The lambda has a name because a coroutine reaches its captures through the closure,
        // which must still exist when the import resumes. A temporary closure would be gone by
        // then.
        auto run1 = [&]() -> QCoro::Task<void> {
            outcome = co_await BookBundleManager::importOfflinePackage(std::move(request));
        };
        (void)run1();
        // Sleeps until an event arrives instead of spinning. If the import finished without
        // suspending, the outcome is already set and the loop is skipped.
        while (!outcome)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        imports.push_back(msSince(timer));
        if (!*outcome) {
            std::fprintf(stderr, "import failed: %s\n",
                         qPrintable(outcome->error().localizedDescription));
            return 1;
        }
    }
    std::sort(floors.begin(), floors.end());
    std::sort(imports.begin(), imports.end());
    // With three sorted runs this is index 1, the true middle. The two medians are taken apart, so
    // they may come from different runs.
    const double floor = floors[Runs / 2];
    const double import = imports[Runs / 2];
    std::printf("floor (package to temp, body to library): %.0f ms\n", floor);
    std::printf("import: %.0f ms; ratio %.2f (target at most 2.0)\n", import, import / floor);
    // No deletion follows the last run, so this looks at the book the third import left in the
    // library.
    std::printf("index current after import: %s\n",
                LocalBookStore::hasCurrentVectorIndex(BookId) ? "yes" : "no");
    return 0;
}
