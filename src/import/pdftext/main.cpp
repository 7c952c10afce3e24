// folivo-pdf-text FILE FIRST END OUT: writes the text of pages [FIRST, END)
// of a PDF to the file OUT, for the PDF importer, which runs several of these
// at once because QtPdf does one thing at a time within a process. Each page
// is its number and its text's length (UTF-16 code units), both 32-bit
// big-endian, then the text as UTF-16 in the same byte order.

#include <QCoreApplication>
#include <QFile>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QtEndian>

#include <malloc.h>

int main(int argc, char **argv)
{
    // Memory freed after a page stays with the process: handed back to the
    // system, it was faulted in again for the next page, about half the
    // time QtPdf spent per page. The process lives for one book.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5)
        return 2;
    bool firstOk = false;
    bool endOk = false;
    const int first = arguments.at(2).toInt(&firstOk);
    const int end = arguments.at(3).toInt(&endOk);
    QPdfDocument document;
    if (!firstOk || !endOk || document.load(arguments.at(1)) != QPdfDocument::Error::None)
        return 1;
    if (first < 0 || end > document.pageCount() || first > end)
        return 1;
    QFile out(arguments.at(4));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    for (int page = first; page < end; ++page) {
        const QString text = document.getAllText(page).text();
        QByteArray record(8, Qt::Uninitialized);
        qToBigEndian<qint32>(page, record.data());
        qToBigEndian<qint32>(qint32(text.size()), record.data() + 4);
        QByteArray units(text.size() * 2, Qt::Uninitialized);
        qToBigEndian<char16_t>(text.utf16(), text.size(), units.data());
        if (out.write(record) != record.size() || out.write(units) != units.size())
            return 1;
    }
    out.close();
    return out.error() == QFileDevice::NoError ? 0 : 1;
}
