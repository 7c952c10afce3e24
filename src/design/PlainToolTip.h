#pragma once

#include <QString>

namespace folivo {

// A tooltip of text from a book, the service or the user. Qt shows a tooltip
// that looks like markup as rich text (a chapter heading "<img src=...>" would
// show a local picture), so such text is always handed over as escaped rich
// text; its line breaks stay.
inline QString plainToolTip(const QString &text)
{
    if (text.isEmpty())
        return {};
    QString escaped = text.toHtmlEscaped();
    escaped.replace(u'\n', QStringLiteral("<br>"));
    return QStringLiteral("<qt>") + escaped + QStringLiteral("</qt>");
}

} // namespace folivo
