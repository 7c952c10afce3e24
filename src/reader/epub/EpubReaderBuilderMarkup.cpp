#include "reader/epub/EpubReaderBuilderMarkup.h"

#include "reader/epub/EpubRuntimeStylesheet.h"
#include "reader/epub/EpubSanitizer.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>

namespace folivo {

namespace EpubReaderBuilder {

namespace {

// Style text is written raw inside <style>; an end tag in it would let the
// rest of the text out as markup.
QString guardedStyleText(const QString &css)
{
    static const QRegularExpression endTag(u"</(?=style)"_qs,
                                           QRegularExpression::CaseInsensitiveOption);
    QString out = css;
    out.replace(endTag, u"<\\/"_qs);
    return out;
}

} // namespace

QString escaped(const QString &text)
{
    QString out = text;
    out.replace(u'&', u"&amp;"_qs);
    out.replace(u'"', u"&quot;"_qs);
    out.replace(u'<', u"&lt;"_qs);
    return out;
}

QString documentHead(const QStringList &sheetPaths, const QStringList &styleBlocks,
                     PageProgression progression)
{
    QString d;
    d += u"<!DOCTYPE html>\n<html style=\"--USER__view: readium-paged-on;\">\n<head>\n"_qs;
    d += u"<meta http-equiv=\"Content-Security-Policy\" content=\""_qs
        + escaped(EpubSanitizer::contentSecurityPolicy) + u"\"/>\n"_qs;
    d += u"<meta charset=\"utf-8\"/>\n"_qs;
    d += u"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"_qs;
    d += u"<meta name=\"folivo-reader-document\" content=\""_qs + QString::number(documentVersion)
        + u"\"/>\n"_qs;
    // The linked sheets arrive after the inline ones below are in force.
    // ReadiumCSS-before.css (like many book sheets) carries @font-face rules,
    // so when it lands the engine rebuilds every face declared in CSS, ours
    // included: page code must not trust a face it loaded before the
    // window's load event.
    d += u"<link rel=\"stylesheet\" href=\"folivo-epub://readium/ReadiumCSS-before.css\"/>"_qs;
    for (const QString &p : sheetPaths)
        d += u"\n<link rel=\"stylesheet\" href=\"folivo-epub://book/"_qs + escaped(p) + u"\"/>"_qs;
    if (sheetPaths.isEmpty() && styleBlocks.isEmpty())
        d += u"\n<link rel=\"stylesheet\" href=\"folivo-epub://readium/ReadiumCSS-default.css\"/>"_qs;
    for (const QString &b : styleBlocks)
        d += u"\n<style>"_qs + guardedStyleText(b) + u"</style>"_qs;
    d += u"\n<link rel=\"stylesheet\" href=\"folivo-epub://readium/ReadiumCSS-after.css\"/>"_qs;
    d += u"\n<style id=\"folivo-runtime\">"_qs + runtimeCSS() + u"</style>"_qs;
    // A class of the body: the root's opening tag is matched whole when the
    // reader's settings are put in, and the page is sanitised again when
    // served (classes pass; the book's own folivo- classes never reach it).
    // Only a right-to-left book says so, so every other document keeps its
    // bytes.
    d += progression == PageProgression::RightToLeft
        ? u"\n</head>\n<body class=\"folivo-reader folivo-progression-rtl\">\n"_qs
        : u"\n</head>\n<body class=\"folivo-reader\">\n"_qs;
    return d;
}

const QString &runtimeCSS()
{
    static const QString css = EpubRuntimeStylesheet::build();
    return css;
}

int documentVersionOf(QStringView document)
{
    // The mark stands among the head's meta elements, before the first style
    // sheet (a book's own style text comes later and cannot pass for it), as
    // the builder wrote it or as the parser serialised it after a rebuild.
    const qsizetype sheets = document.indexOf(u"<link", 0, Qt::CaseInsensitive);
    const QString head
        = document.left(sheets < 0 ? std::min<qsizetype>(document.size(), 4096) : sheets)
              .toString();
    static const QRegularExpression mark(
        QStringLiteral("<meta\\s+name=\"folivo-reader-document\"\\s+content=\"(\\d{1,6})\""));
    const QRegularExpressionMatch m = mark.match(head);
    return m.hasMatch() ? m.captured(1).toInt() : 1;
}

QString documentFromUnits(QList<Unit> units, const QHash<QString, int> &headingLevels)
{
    std::stable_sort(units.begin(), units.end(),
                     [](const Unit &a, const Unit &b) { return a.order < b.order; });
    QString d = documentHead({}, {});
    QSet<QString> sectionIds;
    std::optional<QString> chapter;
    for (const Unit &unit : std::as_const(units)) {
        if (!chapter || *chapter != unit.chapterId) {
            if (chapter)
                d += u"</section></template>\n"_qs;
            chapter = unit.chapterId;
            // A chapter met again after another one gets a section id of
            // its own; jumps look chapters up by their units, not by id.
            QString id = unit.chapterId;
            for (int n = 2; sectionIds.contains(id); ++n)
                id = unit.chapterId + u"-s"_qs + QString::number(n);
            sectionIds.insert(id);
            d += u"<template class=\"folivo-spine\"><section class=\"folivo-chapter\" id=\""_qs
                + escaped(id) + u"\" data-href=\""_qs + escaped(unit.chapterId) + u"\">"_qs;
        }
        const int level = headingLevels.value(unit.uid, unit.kind == UnitKind::Head ? 2 : 0);
        const QString tag = level >= 1 && level <= 6 ? u'h' + QString::number(level) : u"p"_qs;
        // A unit's own line breaks (a poem's verses, a break in a Word
        // paragraph) show as breaks, not as the spaces HTML makes of them.
        QString text = escaped(unit.text);
        text.replace(u'\n', u"<br/>"_qs);
        d += u'<' + tag + u" data-uid=\""_qs + escaped(unit.uid) + u"\">"_qs + text + u"</"_qs + tag
            + u'>';
    }
    if (chapter)
        d += u"</section></template>"_qs;
    d += u"\n</body>\n</html>"_qs;
    return d;
}

} // namespace EpubReaderBuilder

} // namespace folivo
