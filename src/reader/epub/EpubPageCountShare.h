#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <optional>

namespace folivo {

// The part of a reader document a hidden counting page loads: the chapters
// of its run alone (see EpubPageCountPool).
namespace EpubPageCountShare {

// Where a hidden page loads chapters first … end − 1 of the reader
// document (an empty run: the document without chapters, which brings
// up the page's process while nothing is handed out yet).
inline QUrl shareUrl(int first, int end)
{
    return QUrl(QStringLiteral("folivo-epub://book/__reader__?chapters=%1-%2").arg(first).arg(end));
}
// The chapters a reader-document request asks for, from its URL: none
// for the whole document.
inline std::optional<QPair<int, int>> requestedShare(const QUrl &url)
{
    const QString value = QUrlQuery(url).queryItemValue(QStringLiteral("chapters"));
    const qsizetype dash = value.indexOf(u'-');
    if (dash < 0)
        return std::nullopt;
    bool firstOk = false;
    bool endOk = false;
    const int first = value.left(dash).toInt(&firstOk);
    const int end = value.mid(dash + 1).toInt(&endOk);
    if (!firstOk || !endOk || first < 0 || end < first)
        return std::nullopt;
    return qMakePair(first, end);
}
// Each chapter as the builder writes it; the sanitiser lets no class of the
// book's own begin with "folivo-", and text and attributes never hold a bare
// "<".
inline QByteArrayView chapterMark()
{
    return QByteArrayView("<template class=\"folivo-spine\"><section class=\"folivo-chapter\"");
}

// The bytes of each chapter of the reader document `page` (as served), in
// order: from its mark to the next one's, the last to the body's end.
inline QList<qint64> chapterSizes(const QByteArray &page)
{
    QList<qint64> out;
    qsizetype at = page.indexOf(chapterMark());
    if (at < 0)
        return out;
    const qsizetype lastChapter = page.lastIndexOf(chapterMark());
    qsizetype bodyEnd = page.lastIndexOf(QByteArrayLiteral("</body>"));
    if (bodyEnd < lastChapter)
        bodyEnd = page.size();
    while (at >= 0) {
        const qsizetype next = page.indexOf(chapterMark(), at + chapterMark().size());
        out.append((next >= 0 ? next : bodyEnd) - at);
        at = next;
    }
    return out;
}

// Splits chapters 0 … weights.size() − 1 into runs of work in the
// proportions of `shares` (one number a run): a chapter costs its weight and
// a fixed `overhead`. Fewer runs when there are fewer chapters, none empty.
// The same cut as the page engine's own (splitByWeight).
inline QList<QPair<int, int>> splitByWeight(const QList<qint64> &weights,
                                            const QList<double> &shares, qint64 overhead)
{
    const int n = int(weights.size());
    if (shares.isEmpty())
        return { { 0, n } };
    const int parts = std::max(1, std::min(int(shares.size()), n));
    double total = 0;
    double whole = 0;
    for (const qint64 w : weights)
        total += double(std::max<qint64>(0, w) + overhead);
    for (int i = 0; i < parts; ++i)
        whole += std::max(0.0, shares.at(i));
    QList<QPair<int, int>> runs;
    int first = 0;
    double sum = 0;
    double bound = 0;
    for (int i = 0; i < n && runs.size() < parts - 1; ++i) {
        sum += double(std::max<qint64>(0, weights.at(i)) + overhead);
        const int left = n - i - 1;
        const double share = std::max(0.0, shares.at(runs.size()));
        const double next = whole > 0 ? bound + total * share / whole : total;
        // Close the run at its share, keeping a chapter for every run after it.
        if (sum >= next || left == parts - int(runs.size()) - 1) {
            runs.append({ first, i + 1 });
            first = i + 1;
            bound = next;
        }
    }
    runs.append({ first, n });
    return runs;
}

namespace detail {

// The text of `page` before its first chapter, chapters first … end − 1 with
// `insert` before them and `after` after them, and what follows its last
// chapter from the body's end on; nothing when the page has fewer chapters.
template <typename Text, typename View>
std::optional<Text> chaptersOf(const Text &page, View mark, View bodyEndTag, int first, int end,
                               const Text &insert, const Text &after = Text())
{
    if (first < 0 || end < first)
        return std::nullopt;
    qsizetype at = page.indexOf(mark);
    if (at < 0)
        return std::nullopt;
    const qsizetype chaptersStart = at;
    qsizetype begin = at;
    int index = 0;
    while (at >= 0 && index < end) {
        if (index == first)
            begin = at;
        at = page.indexOf(mark, at + mark.size());
        ++index;
    }
    if (index < end)
        return std::nullopt;
    const qsizetype lastChapter = page.lastIndexOf(mark);
    qsizetype bodyEnd = page.lastIndexOf(bodyEndTag);
    if (bodyEnd < lastChapter)
        bodyEnd = page.size();
    // The start of chapter `end`, or the body's end after the last chapter.
    const qsizetype stop = at >= 0 ? at : bodyEnd;
    Text out;
    out.reserve(chaptersStart + insert.size() + (first < end ? stop - begin : 0) + after.size()
                + (page.size() - bodyEnd));
    out += page.first(chaptersStart);
    out += insert;
    if (first < end)
        out += page.sliced(begin, stop - begin);
    out += after;
    out += page.sliced(bodyEnd);
    return out;
}

inline QByteArray shareMark(int first)
{
    return QByteArrayLiteral("<meta name=\"folivo-count-share\" content=\"")
        + QByteArray::number(first) + QByteArrayLiteral("\">");
}

} // namespace detail

// The reader document `page` (as served) with only chapters first …
// end − 1 in it, and a mark of the first one's index, so that a hidden
// page parses and holds only what it counts; nothing when the document
// has fewer chapters. Everything before the first chapter (the head with
// its policy and sheets) and after the last stays as it is.
inline std::optional<QByteArray> shareOfReaderPage(const QByteArray &page, int first, int end)
{
    return detail::chaptersOf(page, chapterMark(), QByteArrayView("</body>"), first, end,
                              detail::shareMark(first));
}

// The same cut of the built reader document, before it is sanitised for
// serving (the builder writes each chapter with the same mark), with
// `after` after its chapters.
inline std::optional<QString> shareOfBuiltDocument(const QString &html, int first, int end,
                                                   const QString &after = QString())
{
    static const QString mark = QString::fromLatin1(chapterMark());
    return detail::chaptersOf(html, QStringView(mark), QStringView(u"</body>"), first, end,
                              QString(), after);
}

// The sanitised share of chapters first … end − 1 marked with the first
// one's index, as shareOfReaderPage marks it.
inline QByteArray markedShare(QByteArray page, int first)
{
    qsizetype at = page.indexOf(chapterMark());
    if (at < 0)
        at = std::max<qsizetype>(0, page.lastIndexOf(QByteArrayLiteral("</body>")));
    page.insert(at, detail::shareMark(first));
    return page;
}

// The UTF-16 length of each chapter of the built document `html`, in
// order: from its mark to the next one's, the last to the body's end.
inline QList<qint64> chapterSizes(const QString &html)
{
    static const QString mark = QString::fromLatin1(chapterMark());
    QList<qint64> out;
    qsizetype at = html.indexOf(mark);
    if (at < 0)
        return out;
    const qsizetype lastChapter = html.lastIndexOf(mark);
    qsizetype bodyEnd = html.lastIndexOf(u"</body>");
    if (bodyEnd < lastChapter)
        bodyEnd = html.size();
    while (at >= 0) {
        const qsizetype next = html.indexOf(mark, at + mark.size());
        out.append((next >= 0 ? next : bodyEnd) - at);
        at = next;
    }
    return out;
}

} // namespace EpubPageCountShare

} // namespace folivo
