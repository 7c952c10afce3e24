/*
 * Builds the text of a PDF page from the boxes of its words, and maps ranges of that text onto
 * QtPdf's text of the same page. Reader turns poppler's text boxes into Word values, and fromWords
 * joins them by comparing each word only with the one before it, so the words must come in reading
 * order. qtPdfRange needs no document: it relies on both texts having the same characters in the
 * same order once white space is left out.
 */
#include "import/pdftext/PdfPageText.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>

namespace folivo::PdfPageText {

namespace {

// A gap of this share of the line's thickness between two words on one line
// is a word's gap; kerning and the joins of a word set in two runs stay
// well below it.
constexpr double wordGapShare = 0.15;

bool runsAcross(int rotation) { return rotation == 0 || rotation == 2; }

double thickness(const Word &word)
{
    // The size across the line: a box 40 wide and 10 high is 10 thick at rotation 0, and a box 10
    // wide and 40 high is 10 thick at rotation 1.
    return runsAcross(word.rotation) ? word.box.height() : word.box.width();
}

// Whether `next` continues the line of `word`: the same direction, side by
// side across it, and not behind it.
bool sameLine(const Word &word, const Word &next)
{
    if (word.rotation != next.rotation)
        return false;
    const QRectF &a = word.box;
    const QRectF &b = next.box;
    const bool across = runsAcross(word.rotation);
    const double low = across ? qMax(a.top(), b.top()) : qMax(a.left(), b.left());
    const double high = across ? qMin(a.bottom(), b.bottom()) : qMin(a.right(), b.right());
    // The two must overlap across the line by half the thinner word, so a small raised or lowered
    // word can stay on it: heights 12 and 8 need an overlap of 4.
    if (high - low < 0.5 * qMin(thickness(word), thickness(next)))
        return false;
    // A small step back is still the same line. With both words 10 thick and the first starting at
    // 100, a next word at 96 continues the line and one at 90 starts another.
    const double slack = 0.5 * qMin(thickness(word), thickness(next));
    switch (word.rotation) {
    case 0:
        return b.left() >= a.left() - slack;
    case 1:
        return b.top() >= a.top() - slack;
    case 2:
        return b.right() <= a.right() + slack;
    default:
        return b.bottom() <= a.bottom() + slack;
    }
}

double gapBetween(const Word &word, const Word &next)
{
    const QRectF &a = word.box;
    const QRectF &b = next.box;
    // Measured along the running direction from the end of one word to the start of the next, so
    // overlapping words give a negative gap.
    switch (word.rotation) {
    case 0:
        return b.left() - a.right();
    case 1:
        return b.top() - a.bottom();
    case 2:
        return a.left() - b.right();
    default:
        return a.top() - b.bottom();
    }
}

QString toQString(const poppler::ustring &text)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text.data()),
                              qsizetype(text.size()));
}

void quiet(const std::string &, void *) { }

} // namespace

QString fromWords(const std::vector<Word> &words)
{
    QString out;
    for (size_t k = 0; k < words.size(); ++k) {
        const Word &word = words[k];
        // Separators are chosen from the second word on, so the text neither starts nor ends with
        // one. Between words 10 thick, a gap of 2 gives a space and a gap of 1 does not, unless
        // the text itself has one.
        if (k > 0) {
            const Word &before = words[k - 1];
            if (!sameLine(before, word))
                out.append(u'\n');
            else if (before.spaceAfter
                     || gapBetween(before, word)
                         > wordGapShare * qMax(thickness(before), thickness(word)))
                out.append(u' ');
        }
        out.append(word.text);
    }
    return out;
}

std::pair<int, int> qtPdfRange(QStringView stored, QStringView qtPdf, int start, int length)
{
    const auto glyphsIn = [](QStringView text, qsizetype from, qsizetype to) {
        int count = 0;
        for (qsizetype i = qMax<qsizetype>(from, 0); i < qMin(to, text.size()); ++i)
            count += text.at(i).isSpace() ? 0 : 1;
        return count;
    };
    // For stored "1 O LORD" with start 4 and length 4, two glyphs lie before and four inside; in
    // "1OLORD" that gives start 2 and length 4.
    const int before = glyphsIn(stored, 0, start);
    const int inside = glyphsIn(stored, start, qsizetype(start) + length);
    // The index in QtPdf's text of the glyph after `count` glyphs.
    const auto indexAfter = [qtPdf](qsizetype from, int count) -> qsizetype {
        qsizetype i = from;
        for (;;) {
            while (i < qtPdf.size() && qtPdf.at(i).isSpace())
                ++i;
            // A count of zero is tested before the end of the text, so an empty range after the
            // last glyph still finds a place; -1 means the glyphs ran out.
            if (count == 0 || i >= qtPdf.size())
                return count == 0 ? i : -1;
            --count;
            ++i;
        }
    };
    const qsizetype first = indexAfter(0, before);
    if (first < 0)
        return { start, length };
    qsizetype last = first;
    // White space is skipped before a glyph and not after it, so the range ends right behind its
    // last glyph.
    for (int left = inside; left > 0; --left) {
        while (last < qtPdf.size() && qtPdf.at(last).isSpace())
            ++last;
        if (last >= qtPdf.size())
            return { start, length };
        ++last;
    }
    return { int(first), int(last - first) };
}

Reader::Reader(const QByteArray &bytes)
{
    // This handler is shared by the whole process, so poppler's messages are dropped for every
    // document in it.
    poppler::set_debug_error_function(quiet, nullptr);
    m_document.reset(poppler::document::load_from_raw_data(bytes.constData(), int(bytes.size())));
    // A document that still needs a password is let go, so isOpen is false and pageCount is 0,
    // just as when loading fails.
    if (m_document && m_document->is_locked())
        m_document.reset();
}

// Defined here because the header only declares poppler::document, and unique_ptr needs the full
// type to delete it.
Reader::~Reader() = default;

int Reader::pageCount() const { return m_document ? m_document->pages() : 0; }

QString Reader::pageText(int index) const
{
    if (!m_document || index < 0 || index >= m_document->pages())
        return QString();
    const std::unique_ptr<poppler::page> page(m_document->create_page(index));
    if (!page)
        return QString();
    std::vector<Word> words;
    for (const poppler::text_box &box : page->text_list()) {
        const poppler::rectf r = box.bbox();
        words.push_back({ toQString(box.text()), QRectF(r.x(), r.y(), r.width(), r.height()),
                          box.rotation(), box.has_space_after() });
    }
    return fromWords(words);
}

} // namespace folivo::PdfPageText
