/*
 * Builds JavaScript sources as strings and runs none of them: the caller evaluates the result in
 * the reader page. Numbers are written in as digits, while text passes through literal(), which
 * supplies its own quotes, so the surrounding source must not add any. Sources whose answer
 * matters return a value in both cases, with the page engine or without it.
 */
#include "reader/epub/EpubPageCalls.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>

namespace folivo::EpubPageCalls {

QString literal(const QString &text)
{
    // A JSON document here holds an array or an object, not a bare string, so the text is wrapped
    // in an array and the two brackets are cut off: ["a"] becomes "a" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    // "[" + literal + "]". JSON allows the two line separators raw inside a
    // string; script engines before ES2019 end the line there.
    return QString::fromUtf8(array.mid(1, array.size() - 2))
        .replace(QChar(0x2028), QStringLiteral("\\u2028"))
        .replace(QChar(0x2029), QStringLiteral("\\u2029"));
}

QString nextPage() { return QStringLiteral("window.folivoNextPage && window.folivoNextPage();"); }

QString prevPage() { return QStringLiteral("window.folivoPrevPage && window.folivoPrevPage();"); }

QString goToPage(qint64 page)
{
    return QStringLiteral("window.folivoGoToPage && window.folivoGoToPage(") + QString::number(page)
        + QStringLiteral(");");
}

QString scrollToUid(const QString &uid)
{
    return QStringLiteral("window.folivoScrollToUid && window.folivoScrollToUid(") + literal(uid)
        + QStringLiteral(", true);");
}

// Any negative offset is sent as -1, meaning no offset: -7 becomes -1, while 0 stays the unit's
// first character.
QString restorePosition(const QString &uid, qint64 offset)
{
    return QStringLiteral("window.folivoRestorePosition && window.folivoRestorePosition(")
        + literal(uid) + QStringLiteral(", true, ") + QString::number(std::max<qint64>(-1, offset))
        + QStringLiteral(");");
}

// A unit split over pages or lines has several rectangles, and one that overlaps the window is
// enough to leave the position alone. Edges are multiplied by the page's own scale, or 1 when it
// gives none, before they are compared with the window's size. A failing selector is caught and
// the lookup falls back to the element's id. If no element is found at all, the scroll function is
// still called with the uid.
QString restoreAnchor(const QString &uid)
{
    return QStringLiteral(
               "(function (uid) {\n"
               "  var el = null;\n"
               "  try { el = document.querySelector('[data-uid=\"' + CSS.escape(uid) + '\"]'); } "
               "catch (e) {}\n"
               "  if (!el) el = document.getElementById(uid);\n"
               "  if (el) {\n"
               "    var k = window.__folivoRectScale ? window.__folivoRectScale() : 1;\n"
               "    var rects = el.getClientRects();\n"
               "    for (var i = 0; i < rects.length; i++) {\n"
               "      var r = rects[i];\n"
               "      if (r.right * k > 0 && r.left * k < window.innerWidth && r.bottom * k > 0\n"
               "          && r.top * k < window.innerHeight) return;\n"
               "    }\n"
               "  }\n"
               "  if (window.folivoScrollToUid) window.folivoScrollToUid(uid, false);\n"
               "})(")
        + literal(uid) + QStringLiteral(");");
}

// Plain assignments to globals, so they need no guard and take effect even before the engine is
// there. For 255, 200, 0 the first is 'rgba(255,200,0,0.3)'; the three differ only in opacity.
QString searchColors(int r, int g, int b)
{
    const QString rgb = QString::number(r) + u',' + QString::number(g) + u',' + QString::number(b);
    return QStringLiteral("window.__fvHit='rgba(") + rgb + QStringLiteral(",0.3)';")
        + QStringLiteral("window.__fvCur='rgba(") + rgb + QStringLiteral(",0.6)';")
        + QStringLiteral("window.__fvRing='rgba(") + rgb + QStringLiteral(",0.9)';");
}

QString setSearch(const QString &query)
{
    return QStringLiteral("window.folivoSetSearch && window.folivoSetSearch(") + literal(query)
        + QStringLiteral(");");
}

QString clearSearch()
{
    return QStringLiteral("window.folivoClearSearch && window.folivoClearSearch();");
}

QString focusSearch(const QString &uid, int ordinal, bool animate)
{
    return QStringLiteral("window.folivoFocusSearch && window.folivoFocusSearch(") + literal(uid)
        + QStringLiteral(", ") + QString::number(ordinal) + QStringLiteral(", ")
        + (animate ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(");");
}

QString clearSelection()
{
    return QStringLiteral("window.getSelection && window.getSelection().removeAllRanges();");
}

QString setUserVars(const UserVars &vars)
{
    QStringList entries;
    // A variable without a value is sent as null rather than left out, so the page is told of it
    // too. Keys are quoted as well, since a name with a dash is not a valid bare key.
    for (const auto &[key, value] : vars.entries())
        entries.append(literal(key) + u':' + (value ? literal(*value) : QStringLiteral("null")));
    return QStringLiteral("(function(){\n  if (!window.folivoSetUserVars) return false;\n"
                          "  window.folivoSetUserVars({\n    ")
        + entries.join(QStringLiteral(",\n    "))
        + QStringLiteral("\n  });\n  return true;\n})();");
}

// An expression without a closing semicolon, whose value is the answer. The explicit null keeps a
// missing engine distinct from an empty text.
QString screensAround(int radius)
{
    return QStringLiteral("window.folivoScreensAround ? window.folivoScreensAround(")
        + QString::number(radius) + QStringLiteral(") : null");
}

} // namespace folivo::EpubPageCalls
