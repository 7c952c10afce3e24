#pragma once

#include <QByteArray>
#include <QPair>
#include <QUrl>
#include <QUrlQuery>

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
// The reader document `page` (as served) with only chapters first …
// end − 1 in it, and a mark of the first one's index, so that a hidden
// page parses and holds only what it counts; nothing when the document
// has fewer chapters. Everything before the first chapter (the head with
// its policy and sheets) and after the last stays as it is.
inline std::optional<QByteArray> shareOfReaderPage(const QByteArray &page, int first, int end)
{
    // Each chapter as the builder writes it; the sanitiser lets no class of
    // the book's own begin with "folivo-", and text and attributes never
    // hold a bare "<".
    static const QByteArray mark
        = QByteArrayLiteral("<template class=\"folivo-spine\"><section class=\"folivo-chapter\"");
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
    qsizetype bodyEnd = page.lastIndexOf(QByteArrayLiteral("</body>"));
    if (bodyEnd < lastChapter)
        bodyEnd = page.size();
    // The start of chapter `end`, or the body's end after the last chapter.
    const qsizetype stop = at >= 0 ? at : bodyEnd;
    QByteArray out;
    out.reserve(chaptersStart + (first < end ? stop - begin : 0) + (page.size() - bodyEnd) + 64);
    out += QByteArrayView(page).first(chaptersStart);
    out += QByteArrayLiteral("<meta name=\"folivo-count-share\" content=\"");
    out += QByteArray::number(first);
    out += QByteArrayLiteral("\">");
    if (first < end)
        out += QByteArrayView(page).sliced(begin, stop - begin);
    out += QByteArrayView(page).sliced(bodyEnd);
    return out;
}

} // namespace EpubPageCountShare

} // namespace folivo
