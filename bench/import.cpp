// Imports a generated EPUB of about 5 MB of text, a generated 500-page PDF
// and a generated 10 MB text file into a temporary library, and prints for
// each the import time beside the time to merely read and hash the same
// file (the floor any import pays), and their ratio.

#include "app/LibraryServices.h"
#include "import/LocalEpubImporter.h"
#include "import/LocalPdfImporter.h"
#include "import/LocalTextImporter.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemClock.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <functional>

using namespace folivo;

namespace {

const QString paragraph = QStringLiteral(
    "The keeper climbed the stairs of the tower and counted every step aloud, while the harbour "
    "below "
    "settled into the quiet of the evening and the boats leaned against their moorings. ");

// ---- A stored (uncompressed) ZIP writer, enough for a generated EPUB --------------

quint32 crc32(const QByteArray &bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t {};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char b : bytes)
        c = table[(c ^ quint8(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put16(QByteArray &out, quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); }

void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v & 0xFFFF));
    put16(out, quint16(v >> 16));
}

QByteArray storedZip(const QList<QPair<QString, QByteArray>> &entries)
{
    QByteArray out;
    QByteArray directory;
    for (const auto &[name, bytes] : entries) {
        const QByteArray n = name.toUtf8();
        const quint32 crc = crc32(bytes);
        const quint32 offset = quint32(out.size());
        put32(out, 0x04034b50);
        put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0x21);
        put32(out, crc), put32(out, quint32(bytes.size())), put32(out, quint32(bytes.size()));
        put16(out, quint16(n.size())), put16(out, 0);
        out += n;
        out += bytes;
        put32(directory, 0x02014b50);
        put16(directory, 20), put16(directory, 20), put16(directory, 0), put16(directory, 0);
        put16(directory, 0), put16(directory, 0x21);
        put32(directory, crc), put32(directory, quint32(bytes.size())),
            put32(directory, quint32(bytes.size()));
        put16(directory, quint16(n.size())), put16(directory, 0), put16(directory, 0);
        put16(directory, 0), put16(directory, 0), put32(directory, 0), put32(directory, offset);
        directory += n;
    }
    const quint32 directoryOffset = quint32(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0), put16(out, 0), put16(out, quint16(entries.size())),
        put16(out, quint16(entries.size()));
    put32(out, quint32(directory.size())), put32(out, directoryOffset), put16(out, 0);
    return out;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// ---- Generated books ----------------------------------------------------------------

bool makeEpub(const QString &path)
{
    constexpr int chapters = 60;
    constexpr int paragraphsPerChapter = 480; // about 5 MB of text in all
    QList<QPair<QString, QByteArray>> entries;
    entries.append({ QStringLiteral("mimetype"), QByteArrayLiteral("application/epub+zip") });
    entries.append(
        { QStringLiteral("META-INF/container.xml"),
          QByteArrayLiteral("<?xml version=\"1.0\"?><container><rootfiles><rootfile "
                            "full-path=\"OEBPS/content.opf\"/></rootfiles></container>") });
    QString manifest;
    QString spine;
    for (int c = 1; c <= chapters; ++c) {
        manifest
            += QStringLiteral(
                   "<item id=\"c%1\" href=\"c%1.xhtml\" media-type=\"application/xhtml+xml\"/>")
                   .arg(c);
        spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(c);
    }
    entries.append(
        { QStringLiteral("OEBPS/content.opf"),
          QStringLiteral(
              "<?xml version=\"1.0\"?><package><metadata><dc:title>Generated</dc:title>"
              "<dc:creator>Bench</dc:creator></metadata><manifest>%1</manifest><spine>%2</spine>"
              "</package>")
              .arg(manifest, spine)
              .toUtf8() });
    for (int c = 1; c <= chapters; ++c) {
        QString body = QStringLiteral("<h1>Chapter %1</h1>").arg(c);
        for (int p = 0; p < paragraphsPerChapter; ++p)
            body += QStringLiteral("<p>%1 (%2.%3)</p>").arg(paragraph).arg(c).arg(p);
        entries.append(
            { QStringLiteral("OEBPS/c%1.xhtml").arg(c),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><html "
                             "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>%1</title></head>"
                             "<body>%2</body></html>")
                  .arg(c)
                  .arg(body)
                  .toUtf8() });
    }
    return writeFile(path, storedZip(entries));
}

bool makePdf(const QString &path)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setResolution(72);
    QPainter painter(&writer);
    if (!painter.isActive())
        return false;
    for (int page = 0; page < 500; ++page) {
        if (page > 0)
            writer.newPage();
        painter.drawText(QRectF(30, 30, 360, 520), Qt::TextWordWrap,
                         QStringLiteral("Page %1. ").arg(page + 1) + paragraph.repeated(5));
    }
    return painter.end();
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

// ---- Measuring ------------------------------------------------------------------------

double readAndHashMs(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    const BookIdentityResult id = BookIdentity::userBookId(path);
    Q_UNUSED(id);
    return timer.nsecsElapsed() / 1e6;
}

void report(const char *what, const QString &path, const std::function<bool()> &import)
{
    const double floorMs = readAndHashMs(path);
    QElapsedTimer timer;
    timer.start();
    const bool ok = import();
    const double importMs = timer.nsecsElapsed() / 1e6;
    std::printf("%-6s %8.1f MB  import %9.1f ms  read+hash %7.1f ms  ratio %6.1fx%s\n", what,
                QFile(path).size() / 1e6, importMs, floorMs, importMs / floorMs,
                ok ? "" : "  (import FAILED)");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("FOLIVO_HOME", QFile::encodeName(home.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The library side of a composition root, on the temporary home.
    Defaults defaults(home.path() + QStringLiteral("/defaults.json"));
    NotificationCenter notifications;
    SystemClock clock;
    const QString stateRoot = AppPaths::dataDir();
    LibraryServices library(
        { defaults, notifications, clock, {}, { stateRoot, stateRoot + QStringLiteral("/sync") } });

    QTemporaryDir files;
    const QString epub = files.filePath(QStringLiteral("large.epub"));
    const QString pdf = files.filePath(QStringLiteral("pages.pdf"));
    const QString text = files.filePath(QStringLiteral("large.txt"));
    if (!makeEpub(epub) || !makePdf(pdf) || !makeText(text)) {
        std::fprintf(stderr, "cannot generate the books\n");
        return 1;
    }

    report("EPUB", epub,
           [&] { return bool(LocalEpubImporter::importEpub(epub, QStringLiteral("large.epub"))); });
    report("PDF", pdf,
           [&] { return bool(LocalPdfImporter::importPdf(pdf, QStringLiteral("pages.pdf"))); });
    report("TXT", text,
           [&] { return bool(LocalTextImporter::importText(text, QStringLiteral("large.txt"))); });
    return 0;
}
