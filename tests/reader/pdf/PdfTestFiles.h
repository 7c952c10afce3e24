#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QPdfWriter>
#include <QString>

namespace folivo::PdfTestFiles {

// A PDF written from the given objects (numbered from 1, object 1 the
// catalogue) with a correct cross-reference table: for inputs no office
// suite makes, such as a document without pages or with a broken page.
inline QByteArray assemble(const QList<QByteArray> &objects)
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1)
        + " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

inline QByteArray stream(const QByteArray &dictionary, const QByteArray &data)
{
    return "<< " + dictionary + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n"
        + data + "\nendstream";
}

// A document whose page tree holds no page.
inline QByteArray noPages()
{
    return assemble(
        { "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>" });
}

// Two pages: page 1 a black square on white; page 2 with a content stream
// that does not inflate and a media box without area.
inline QByteArray brokenSecondPage()
{
    return assemble({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0 0] /Contents 6 0 R >>",
        stream("", "0 0 0 rg 50 100 100 100 re f"),
        stream("/Filter /FlateDecode", "this is not deflate data at all"),
    });
}

inline bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A book of `pages` pages of several sizes, as QPdfWriter writes them: the
// first A5, then A4 on every third page and A6 on the others.
inline bool writeMixedSizes(const QString &path, int pages)
{
    const auto sizeOf = [](int page) {
        return page == 0 ? QPageSize::A5 : (page % 3 == 0 ? QPageSize::A4 : QPageSize::A6);
    };
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(sizeOf(0)));
    QPainter painter(&writer);
    if (!painter.isActive())
        return false;
    for (int page = 0; page < pages; ++page) {
        if (page > 0) {
            writer.setPageSize(QPageSize(sizeOf(page)));
            writer.newPage();
        }
        painter.fillRect(QRect(10, 10, 20 + page % 7, 20), Qt::black);
    }
    return painter.end();
}

// Where `text` first stands in QtPdf's text of a page (0-based), caseless;
// -1 when it does not.
inline int qtPdfTextIndex(const QString &path, int pageIndex, const QString &text)
{
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None)
        return -1;
    return int(document.getAllText(pageIndex).text().indexOf(text, 0, Qt::CaseInsensitive));
}

} // namespace folivo::PdfTestFiles
