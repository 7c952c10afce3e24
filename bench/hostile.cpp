// Imports hostile shapes of book files at two sizes each and prints, for
// each, the import time and peak memory beside a normal book of the same
// byte size, their ratio, and the growth exponent between the two sizes
// (1 is linear, 2 quadratic). Every measurement runs in a child process of
// its own, so that peak memory belongs to that import alone.
//
//   bench_hostile                 all shapes
//   bench_hostile SHAPE           one shape (a name from the list printed)

#include "app/LibraryServices.h"
#include "import/ImportHeap.h"
#include "import/LocalEpubImporter.h"
#include "import/LocalTextImporter.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <functional>

#include <zip.h>

using namespace folivo;

namespace {

const QByteArray prose = "It was a quiet morning in the valley, and the river ran slow and brown "
                         "under the old stone bridge. ";

struct Book
{
    bool text = false; // a text file, else an EPUB
    QByteArray content; // the text, or the one chapter of the EPUB
    QByteArray package; // the EPUB's package; empty: made for the chapter
    int extraEntries = 0; // EPUB entries beside the chapter, none in the spine
};

Book epubBook(QByteArray chapter)
{
    Book b;
    b.content = std::move(chapter);
    return b;
}

Book textBook(QByteArray text)
{
    Book b;
    b.text = true;
    b.content = std::move(text);
    return b;
}

QByteArray xhtml(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><html><head><title>T</title></head><body>"
        + body + "</body></html>";
}

QByteArray normalPackage(const QByteArray &extraManifest = {}, const QByteArray &extraSpine = {})
{
    return "<?xml version=\"1.0\"?><package><metadata><dc:title>Hostile</dc:title></metadata>"
           "<manifest><item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>"
        + extraManifest + "</manifest><spine><itemref idref=\"c1\"/>" + extraSpine
        + "</spine></package>";
}

// A shape at size n (its own unit: levels, elements, bytes...).
struct Shape
{
    const char *name;
    qint64 small;
    std::function<Book(qint64 n)> make;
};

QByteArray repeated(const QByteArray &piece, qint64 n) { return piece.repeated(n); }

QList<Shape> shapes()
{
    return {
        { "deep-xhtml-divs", 250000,
          [](qint64 n) { return epubBook(xhtml(repeated("<div>", n) + "<p>x</p>")); } },
        { "deep-html-divs", 250000,
          [](qint64 n) { return epubBook("<html><body>" + repeated("<div>", n) + "<p>x</p>"); } },
        { "unknown-siblings", 100000,
          [](qint64 n) {
              return epubBook(xhtml("<div>" + repeated("<x-w>word </x-w>", n) + "</div>"));
          } },
        { "br-split-lines", 100000,
          [](qint64 n) {
              return epubBook(xhtml("<div>" + repeated("a loose line<br/>", n) + "</div>"));
          } },
        // Millions of one-character lines: refused, at about what the file's
        // text costs.
        { "br-runs-refused", 1600000,
          [](qint64 n) { return epubBook(xhtml("<div>" + repeated("t<br/>", n) + "</div>")); } },
        // Not hostile: as many units of the same text as real paragraphs, the
        // peer that shows what the unit count alone costs.
        { "one-line-paragraphs", 100000,
          [](qint64 n) { return epubBook(xhtml(repeated("<p>a loose line</p>", n))); } },
        { "stray-end-tags", 200000,
          [](qint64 n) {
              return epubBook(xhtml(repeated("<a>", 2000) + "<p>w" + repeated("</b>", n) + "</p>"));
          } },
        { "lone-less-than", 320000,
          [](qint64 n) { return epubBook(xhtml("<p>" + repeated("x<1 ", n) + "</p>")); } },
        { "cdata-sections", 320000,
          [](qint64 n) {
              return epubBook(xhtml("<p>" + repeated("<![CDATA[ab]]>", n) + "</p>"));
          } },
        { "unknown-entities", 500000,
          [](qint64 n) {
              QByteArray body = "<p>";
              for (qint64 i = 0; i < n; ++i)
                  body += "&zz" + QByteArray::number(i, 36) + "; ";
              return epubBook(xhtml(body + "</p>"));
          } },
        { "unclosed-items", 60000,
          [](qint64 n) {
              Book b = epubBook(xhtml("<p>x</p>"));
              b.package = normalPackage(repeated("<item id=\"a\" href=\"b\" ", n));
              return b;
          } },
        { "unclosed-itemrefs", 60000,
          [](qint64 n) {
              Book b = epubBook(xhtml("<p>x</p>"));
              b.package = normalPackage({}, repeated("<itemref idref=\"a\" ", n));
              return b;
          } },
        { "missing-spine-files", 4000,
          [](qint64 n) {
              QByteArray manifest;
              QByteArray spine;
              for (qint64 i = 0; i < n; ++i) {
                  manifest += "<item id=\"m" + QByteArray::number(i) + "\" href=\"gone/"
                      + QByteArray::number(i) + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
                  spine += "<itemref idref=\"m" + QByteArray::number(i) + "\"/>";
              }
              Book b = epubBook(xhtml("<p>x</p>"));
              b.package = normalPackage(manifest, spine);
              b.extraEntries = int(n);
              return b;
          } },
        { "text-without-line-breaks", 8 * 1024 * 1024,
          [](qint64 n) {
              QByteArray text;
              while (text.size() < n)
                  text += "word and word again without a stop ";
              return textBook(text.left(n));
          } },
        { "markdown-headings", 250000,
          [](qint64 n) {
              QByteArray text;
              for (qint64 i = 0; i < n; ++i)
                  text += "# Heading " + QByteArray::number(i) + "\n\n";
              return textBook(text);
          } },
    };
}

// A normal book of about `bytes` bytes, of the same kind. An EPUB keeps the
// shape's other archive entries: opening, vetting and copying an archive cost
// per entry in any book, and the peer should differ only in what is hostile.
Book normalBook(const Book &like, qint64 bytes)
{
    QByteArray body;
    if (like.text) {
        while (body.size() < bytes)
            body += prose + prose + "\n\n";
        return textBook(body);
    }
    while (body.size() < bytes)
        body += "<p>" + prose + prose + "</p>\n";
    Book b = epubBook(xhtml(body));
    b.extraEntries = like.extraEntries;
    return b;
}

bool writeEpub(const QString &path, const Book &book)
{
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z)
        return false;
    QList<QPair<QByteArray, QByteArray>> entries = {
        { "mimetype", "application/epub+zip" },
        { "META-INF/container.xml",
          "<?xml version=\"1.0\"?><container><rootfiles><rootfile "
          "full-path=\"OEBPS/content.opf\"/></rootfiles></container>" },
        { "OEBPS/content.opf", book.package.isEmpty() ? normalPackage() : book.package },
        { "OEBPS/c1.xhtml", book.content },
    };
    for (int i = 0; i < book.extraEntries; ++i)
        entries.append({ "OEBPS/extra/" + QByteArray::number(i) + ".css", "p{}" });
    bool ok = true;
    for (const auto &[name, bytes] : entries) {
        zip_source_t *source
            = zip_source_buffer(z, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        ok = ok && source && zip_file_add(z, name.constData(), source, ZIP_FL_ENC_UTF_8) >= 0;
    }
    // zip_close reads the buffers, which live until here.
    return zip_close(z) == 0 && ok;
}

qint64 peakKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Child: imports one book and prints "milliseconds peak-KB bytes outcome".
int runOne(const QString &shapeName, qint64 n, bool normal)
{
    QTemporaryDir home;
    qputenv("FOLIVO_HOME", QFile::encodeName(home.path()));
    Defaults defaults(home.path() + QStringLiteral("/defaults.json"));
    NotificationCenter notifications;
    SystemClock clock;
    const QString stateRoot = AppPaths::dataDir();
    LibraryServices library(
        { defaults, notifications, clock, {}, { stateRoot, stateRoot + QStringLiteral("/sync") } });

    Book book;
    for (const Shape &s : shapes()) {
        if (shapeName == QLatin1String(s.name))
            book = s.make(n);
    }
    QTemporaryDir files;
    const QString path
        = files.filePath(book.text ? QStringLiteral("book.txt") : QStringLiteral("book.epub"));
    if (book.text) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(book.content) != book.content.size())
            return 1;
    } else if (!writeEpub(path, book)) {
        return 1;
    }
    // The size of the markup or text, not of the archive: the shapes compress
    // to almost nothing.
    qint64 bytes = book.content.size() + book.package.size();
    if (normal) {
        book = normalBook(book, book.content.size() + book.package.size());
        if (book.text) {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
                || f.write(book.content) != book.content.size())
                return 1;
        } else if (!writeEpub(path, book)) {
            return 1;
        }
        bytes = book.content.size();
    }
    book = Book();
    // Peak memory from here on: the generating is not the import's.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    clear.close();

    QElapsedTimer timer;
    timer.start();
    QString outcome;
    if (path.endsWith(u".txt")) {
        const auto r = LocalTextImporter::importText(path, QStringLiteral("book.txt"));
        outcome = r ? QStringLiteral("book") : r.error().localizedDescription;
    } else {
        const auto r = LocalEpubImporter::importEpub(path, QStringLiteral("book.epub"));
        outcome = r ? QStringLiteral("book") : r.error().localizedDescription;
    }
    const qint64 ms = timer.elapsed();
    std::printf("%lld %lld %lld %s\n", qlonglong(ms), qlonglong(peakKilobytes()), qlonglong(bytes),
                qPrintable(outcome.simplified()));
    return 0;
}

struct Figures
{
    double ms = 0;
    double peakMB = 0;
    double sizeMB = 0;
    QString outcome;
};

Figures measure(const QString &shape, qint64 n, bool normal)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("--one"), shape, QString::number(n),
                  normal ? QStringLiteral("normal") : QStringLiteral("shape") });
    child.waitForFinished(-1);
    // The figures are the child's last line (the import may log before it).
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    const QList<QByteArray> fields = lines.last().trimmed().split(' ');
    Figures f;
    if (fields.size() < 4) {
        f.outcome = QStringLiteral("child failed");
        return f;
    }
    f.ms = std::max(1.0, fields[0].toDouble());
    f.peakMB = fields[1].toDouble() / 1024.0;
    f.sizeMB = fields[2].toDouble() / 1e6;
    f.outcome = QString::fromUtf8(fields.mid(3).join(' '));
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    // As the application's heap.
    ImportHeap::restartWithLargePages(argv);
    ImportHeap::keepFreedMemory();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == u"--one")
        return runOne(args[2], args[3].toLongLong(), args[4] == u"normal");

    const QString only = args.size() > 1 ? args[1] : QString();
    std::printf("%-26s %8s %6s %7s %7s | %9s %7s | %6s %6s %6s  %s\n", "shape", "n", "MB", "ms",
                "peak MB", "normal ms", "peak MB", "time", "memory", "growth", "outcome");
    for (const Shape &s : shapes()) {
        if (!only.isEmpty() && only != QLatin1String(s.name))
            continue;
        double firstMs = 0;
        for (const qint64 n : { s.small, s.small * 2 }) {
            const Figures hostile = measure(QLatin1String(s.name), n, false);
            const Figures normal = measure(QLatin1String(s.name), n, true);
            QString growth = QStringLiteral("-");
            if (firstMs > 0)
                growth = QString::number(std::log(hostile.ms / firstMs) / std::log(2.0), 'f', 2);
            firstMs = hostile.ms;
            std::printf("%-26s %8lld %6.2f %7.0f %7.0f | %9.0f %7.0f | %5.2fx %5.2fx %6s  %s\n",
                        s.name, qlonglong(n), hostile.sizeMB, hostile.ms, hostile.peakMB, normal.ms,
                        normal.peakMB, hostile.ms / normal.ms,
                        hostile.peakMB / std::max(1.0, normal.peakMB), qPrintable(growth),
                        qPrintable(hostile.outcome.left(60)));
            std::fflush(stdout);
        }
    }
    return 0;
}
