#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPolygonF>
#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace folivo::PdfTextOracle {

struct Word
{
    QString text;
    QRectF box; // points, y down, on the page as shown, as pdftotext -bbox gives them
};

// The words of one page (0-based) and their boxes as poppler's pdftotext
// places them on the page as shown (turned by its rotation): an account of
// the page that owes nothing to QtPdf or to the reader's own page text.
inline QList<Word> words(const QString &pdf, int pageIndex)
{
    QProcess tool;
    const QString page = QString::number(pageIndex + 1);
    tool.start(QStringLiteral("pdftotext"),
               { QStringLiteral("-bbox"), QStringLiteral("-f"), page, QStringLiteral("-l"), page,
                 pdf, QStringLiteral("-") });
    if (!tool.waitForFinished(20000) || tool.exitCode() != 0)
        return {};
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" "
                       "yMax=\"([\\d.]+)\">([^<]*)</word>"));
    QList<Word> found;
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    for (auto it = word.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QPointF from(m.captured(1).toDouble(), m.captured(2).toDouble());
        const QPointF to(m.captured(3).toDouble(), m.captured(4).toDouble());
        found.append({ m.captured(5), QRectF(from, to) });
    }
    return found;
}

// Letters and digits only, lower case: how two readings of one text compare.
inline QString bare(const QString &text)
{
    QString out;
    for (const QChar c : text)
        if (c.isLetterOrNumber())
            out.append(c.toLower());
    return out;
}

// The indexes of the words of the `occurrence`-th match of `query` among
// `words`, comparing letters and digits only.
inline QList<int> match(const QList<Word> &words, const QString &query, int occurrence = 0)
{
    const QStringList wanted = query.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i + wanted.size() <= words.size(); ++i) {
        bool all = true;
        for (int k = 0; k < wanted.size() && all; ++k)
            all = bare(words.at(i + k).text) == bare(wanted.at(k));
        if (all && occurrence-- == 0) {
            QList<int> found;
            for (int k = 0; k < wanted.size(); ++k)
                found.append(i + k);
            return found;
        }
    }
    return {};
}

// The middle of a word's box on a line running across: QtPdf's boxes run
// from glyph to glyph, a little inside the font's full height that
// pdftotext gives.
inline QRectF middle(const QRectF &box)
{
    return QRectF(box.left() + 0.1 * box.width(), box.center().y() - 0.15 * box.height(),
                  0.8 * box.width(), 0.3 * box.height());
}

// Where a person drags to select the hit words (points, y down, on the
// page as shown): from just inside the first word's start to just inside
// the last word's end, along the line, whichever way it runs.
inline std::pair<QPointF, QPointF> dragOver(const QList<Word> &words, const QList<int> &hit)
{
    const QRectF first = words.at(hit.first()).box;
    const QRectF last = words.at(hit.last()).box;
    const QPointF run = last.center() - first.center();
    if (qAbs(run.y()) > qAbs(run.x())) {
        if (run.y() > 0)
            return { QPointF(first.center().x(), first.top() + 1),
                     QPointF(last.center().x(), last.bottom() - 1) };
        return { QPointF(first.center().x(), first.bottom() - 1),
                 QPointF(last.center().x(), last.top() + 1) };
    }
    if (run.x() >= 0)
        return { QPointF(first.left() + 1, first.center().y()),
                 QPointF(last.right() - 1, last.center().y()) };
    return { QPointF(first.right() - 1, first.center().y()),
             QPointF(last.left() + 1, last.center().y()) };
}

// The share of the pixels of `rect` that differ between two grabs of one view.
inline double changedShare(const QImage &before, const QImage &after, const QRect &rect)
{
    const QRect area = rect.intersected(before.rect());
    if (area.isEmpty())
        return 0;
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor a = before.pixelColor(x, y);
            const QColor b = after.pixelColor(x, y);
            const int d
                = qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
            changed += d > 24 ? 1 : 0;
        }
    }
    return double(changed) / (area.width() * area.height());
}

// What is wrong with a mark of the hit words `hit` made of the line boxes
// `bounds` (points, y down, on the page as shown), or nothing: each hit word
// lies under the mark, and each line of the mark runs over hit words only (a
// few points' slack for the glyphs' own margins).
inline QString misplacedMark(const QList<QPolygonF> &bounds, const QList<Word> &words,
                             const QList<int> &hit)
{
    if (bounds.isEmpty())
        return QStringLiteral("nothing is marked");
    QRectF hitArea;
    for (const int w : hit) {
        const QRectF box = words.at(w).box;
        hitArea = hitArea.united(box);
        bool covered = false;
        for (const QPolygonF &polygon : bounds)
            covered = covered || polygon.boundingRect().contains(box.center());
        if (!covered)
            return words.at(w).text + QStringLiteral(" is not marked");
    }
    for (const QPolygonF &polygon : bounds) {
        const QRectF line = polygon.boundingRect();
        bool overHit = false;
        for (const int w : hit) {
            const QRectF box = words.at(w).box.adjusted(-3, -3, 3, 3);
            overHit = overHit
                || (box.contains(line.center()) || line.intersects(box.adjusted(3, 3, -3, -3)));
        }
        if (!overHit || !hitArea.adjusted(-4, -4, 4, 4).contains(line))
            return QStringLiteral("a line of the mark at (%1, %2 %3x%4) lies off the hit")
                .arg(line.x())
                .arg(line.y())
                .arg(line.width())
                .arg(line.height());
    }
    return {};
}

// What a person would find wrong between two grabs of a view, before and
// after a hit was marked, or nothing: the pixels over the middle of each hit
// word changed, those over the other words did not. `shownOf` places a box
// of the page in the grabs (an empty rectangle: not in sight).
inline QString misplacedMarkSeen(const QImage &unmarked, const QImage &marked,
                                 const QList<Word> &words, const QList<int> &hit,
                                 const std::function<QRect(const QRectF &)> &shownOf)
{
    if (marked.size() != unmarked.size())
        return QStringLiteral("the grabs differ in size");
    int seen = 0;
    for (int w = 0; w < words.size(); ++w) {
        const QRect shown = shownOf(middle(words.at(w).box));
        if (shown.isEmpty())
            continue;
        const double share = changedShare(unmarked, marked, shown);
        if (hit.contains(w) ? share <= 0.5 : share >= 0.2)
            return words.at(w).text + QStringLiteral(": %1 of its pixels changed").arg(share);
        seen += hit.contains(w) ? 1 : 0;
    }
    return seen > 0 ? QString() : QStringLiteral("no hit word is in sight");
}

} // namespace folivo::PdfTextOracle
