#pragma once

#include "reader/epub/EpubReaderVars.h"

#include <QString>

namespace folivo {

// The JavaScript sources through which native code calls the reader page.
// Every call is guarded, so it does nothing when the page engine is not
// installed. Every text placed into a source goes through a JSON encoder, so
// any character of a uid, a query or a family name reaches the page function
// unchanged.
namespace EpubPageCalls {

// A JavaScript string literal (JSON) of `text`.
QString literal(const QString &text);

QString nextPage();
QString prevPage();
QString goToPage(qint64 page);
// Scrolls to the unit with a flash.
QString scrollToUid(const QString &uid);
// Shows a saved reading position, with a flash: the unit on the first page it
// heads, which for a paragraph split by a page break is the page it runs
// into.
// With `offset` (not -1), the page holding that character of the unit: the
// page it was saved on, when the paragraph heads several.
QString restorePosition(const QString &uid, qint64 offset = -1);
// Scrolls (without a flash) only when no part of the unit is on screen.
QString restoreAnchor(const QString &uid);
QString searchColors(int r, int g, int b);
QString setSearch(const QString &query);
QString clearSearch();
QString focusSearch(const QString &uid, int ordinal, bool animate);
QString clearSelection();
// Answers true when the page engine took the variables, false without one.
QString setUserVars(const UserVars &vars);
// Answers the JSON text of the screens, or null without the engine.
QString screensAround(int radius);

} // namespace EpubPageCalls

} // namespace folivo
