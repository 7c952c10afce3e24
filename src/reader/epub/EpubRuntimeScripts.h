#pragma once

#include <QString>

namespace folivo {

// The scripts the reader page runs, from the application's resources: the
// bridge shim and the runtime style sheet global at document creation, the
// page engine and the search marks at document end. Each source is
// assembled once per process.
namespace EpubRuntimeScripts {

// "window.__folivoRuntimeCSS = " + the runtime style sheet as a JSON string
// literal + ";".
const QString &runtimeCSSGlobal();
// The shim that gives the page its message handlers over the web channel.
const QString &bridgeShim();
// The page engine: the pure helpers, the page counting and the engine in
// one function, with the paged insets (top 36, bottom base 28) written in
// and the page's own selection highlight switched on.
const QString &engine();
// For a hidden page that only counts a share of a book's pages: the global
// that keeps the page engine out of it (at document creation), and the
// counting code with its entry, window.folivoCountShare (at document end).
const QString &pageCounterGlobal();
// For the reader page, at document creation: how many hidden pages may count
// beside it, and when there are any and the cached counts are not for this
// page, the request that they load the book while this page parses it;
// `readerTakesOver`: whether this page counts the far ends of their runs
// once its own is done (with `readerWaits`, once a hidden page is done with
// its run); `readerShare`: its share of the chapters beside a hidden page's.
QString pageCountSplitGlobals(int helpers, bool readerTakesOver, double readerShare = 0.35,
                              bool readerWaits = false);
const QString &pageCounter();
// The search marks: the pure helpers and the marking in one function.
const QString &search();
// The pure helpers alone (for their tests).
QString pureHelpers();
// The per-page globals naming the book, so that the page-count cache of one
// book never takes the place of another's, and its document (a hash of the
// text), so that counts measured for another version are not taken.
QString bookKeyGlobals(const QString &bookId, const QString &documentHash);
// The hash the page receives for a reader document.
QString documentHash(const QString &readerHtml);

} // namespace EpubRuntimeScripts

} // namespace folivo
