#pragma once

#include <QByteArray>
#include <QRectF>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace poppler {
class document;
}

namespace folivo::PdfPageText {

// One word of a page as its glyphs stand: its box in the page's displayed
// orientation (points, y down), the direction its line runs in (0 left to
// right, 1 top to bottom, 2 right to left upside down, 3 bottom to top) and
// whether a space follows it in the text.
struct Word
{
    QString text;
    QRectF box;
    int rotation = 0;
    bool spaceAfter = false;
};

// The page's text from its words in reading order: a space where the text
// has one or the gap to the next word is a word's gap, a line break where
// the next word starts another line.
QString fromWords(const std::vector<Word> &words);

// Where a range of a stored page text lies in QtPdf's text of the same page,
// whose characters QtPdf selects and highlights: the same characters, counted
// without white space, which the two place differently. The range unchanged
// when QtPdf's text holds fewer characters.
std::pair<int, int> qtPdfRange(QStringView stored, QStringView qtPdf, int start, int length);

// The page texts of one PDF, built from the positions of its glyphs rather
// than from QtPdf's text, which runs words together where a PDF writer
// placed them apart without a space character (Ghostscript writes "1 O
// LORD" as three runs and QtPdf reads "1OLORD"). Reads from memory that must
// outlive it. Not for use from two threads at once.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool isOpen() const { return bool(m_document); }
    int pageCount() const;
    // The page's text; empty for a page without text or out of range.
    QString pageText(int index) const;

private:
    std::unique_ptr<poppler::document> m_document;
};

} // namespace folivo::PdfPageText
