// The reader's page engine, run at document end inside the reader document.
// Paged mode mounts one chapter at a time and lays it out in columns one
// viewport wide; scroll mode keeps a window of chapters attached around the
// viewport. The engine reports what is visible and where the reader is,
// keeps the reading position through every change of layout, and applies the
// reader variables the host sends. Messages go to the host through
// window.webkit.messageHandlers (the bridge shim provides them).
// A hidden page that only counts pages (window.__folivoPageCounter) runs
// folivo-pagecount.js alone.
if (location.protocol !== 'folivo-epub:' || window.__folivoEngineInstalled
    || window.__folivoPageCounter)
  return;
window.__folivoEngineInstalled = true;

var insetTop = __FOLIVO_PAGED_INSETS__;
var customSelection = __FOLIVO_CUSTOM_SELECTION__;

var SMALLEST_PAD = 12;
var SCROLL_TURN = 0.85;
var JUMP_TOP = 24;
var VISIBLE_DELAY = 160;
var PROGRESS_THROTTLE = 120;
var SNAP_DELAY = 180;
var WHEEL_MIN = 12;
var WHEEL_LOCK = 400;
var FLASH_TIME = 2200;
var IDLE_TIMEOUT = 1000;
// Milliseconds of an idle period left to the page when measuring stops.
var IDLE_SLICE_RESERVE = 2;
var SELECTION_PAINT_LIMIT = 20000;
var STYLE_WAIT_LIMIT = 3000;
var FONT_WAIT_LIMIT = 3000;

var root = document.documentElement;
var chapters = [];
var uidChapters = new Map();
var chapterIndex = -1;

var pageCounts = null;
var pageSignature = null;
var paginationGeneration = 0;
var measureFrame = null;
// The counts of the chapters measured so far while the book is measured.
var measuredCounts = null;
var chapterWeights = null;
var pendingGlobalPage = null;
var firstPaintPosted = false;
// This page's part of a count begun before its first page was painted.
var countAfterPaint = null;
var bookIdentity = '';
var lastSentCounts;

var visible = new Set();
var observer = null;
var visibleTimer = 0;
var explicitAnchorUid = null;
var flashed = null;
var flashTimer = 0;
var anchorRestoreToken = 0;
var readingTextAnchor = null;
// A link inside the book was followed: the next visibility report says so.
var followedLink = false;
var readingAnchorUid = null;
var anchorViewportWidth = 0;
var anchorViewportHeight = 0;
var pendingLayoutAnchor = null;
var layoutFrame = 0;
var scrollTransition = false;

var readingUnits = [];
var unitsByUid = new Map();
var bookWeight = 0;
var scrollSlots = null;
var updatingScrollWindow = false;

var progressTimer = 0;
var snapTimer = 0;
var scrollFrame = 0;
var scrollDirty = false;
var lastScrollTime = 0;
var wheelLocked = false;
var touchState = null;
var touchDown = false;
var hoverActive = false;
var selectionFrame = 0;

var activeSearch = '';
var searchMarks = [];

// ---- Bridge ------------------------------------------------------------------

function post(name, body) {
  try {
    var handlers = window.webkit && window.webkit.messageHandlers;
    var handler = handlers && handlers[name];
    if (handler)
      handler.postMessage(body === undefined ? {} : body);
  } catch (e) {
    // The page runs the same with no host.
  }
}

// ---- Geometry ----------------------------------------------------------------

function isScrollMode() {
  return (root.style.getPropertyValue('--USER__view') || '').trim() === 'readium-scroll-on';
}

function scroller() {
  return document.scrollingElement || root;
}

// How a paged book's pages run, decided once when it opens (decideFlow): to
// the right, to the left in a right-to-left book (the columns run right to
// left, and scrollLeft goes from 0 down to minus the book's width), or, in a
// vertical book, one column the page's height per page with the pages
// stacked downwards (scrollTop), so that no vertical line is cut at a
// page's edge. `rtl` also holds for vertical-rl books, which read right to
// left: it is the direction the controls turn pages in.
var flow = { vertical: false, rtl: false };
var flowDecided = false;

function pagesDown() {
  return flow.vertical && !isScrollMode();
}

function stride() {
  var r = root.getBoundingClientRect();
  if (pagesDown())
    return r.height || root.clientHeight;
  return r.width || root.clientWidth;
}

// How far the shown page lies from the book's first page, in pixels along
// the pages (never negative).
function scrollOffset() {
  var s = scroller();
  if (pagesDown())
    return s.scrollTop;
  return flow.rtl ? -s.scrollLeft : s.scrollLeft;
}

// A chapter that ends on the first column of a spread of two ends half a
// spread early, and no scroll reaches its last spread: it stops half a
// spread short and shows a column twice. An empty column after the chapter
// completes the spread; a layout that no longer needs it drops it.
function completeLastSpread() {
  var filler = document.getElementById('folivo-spread-end');
  var s = isScrollMode() ? 0 : stride();
  if (!s) {
    if (filler)
      filler.remove();
    return;
  }
  var rest = scrollExtent(scroller()) % s;
  if (rest < 1 || s - rest < 1)
    return;
  if (filler) {
    filler.remove();
    return;
  }
  filler = document.createElement('div');
  filler.id = 'folivo-spread-end';
  filler.setAttribute('aria-hidden', 'true');
  document.body.appendChild(filler);
}

function scrollRootTo(x) {
  completeLastSpread();
  var s = scroller();
  if (pagesDown()) {
    s.scrollTop = x;
    if (s.scrollLeft)
      s.scrollLeft = 0;
    return;
  }
  s.scrollLeft = flow.rtl ? -x : x;
  if (s.scrollTop)
    s.scrollTop = 0;
}

// The length of the laid-out pages of a document's scrolling element.
function scrollExtent(s) {
  return pagesDown() ? s.scrollHeight : s.scrollWidth;
}

// Where a rectangle of the viewport starts and ends along the pages, from
// the leading edge of the page shown.
function pageStart(r) {
  if (pagesDown())
    return r.top;
  return flow.rtl ? stride() - r.right : r.left;
}

// The scroll offset of the page (stride `s`) that holds a box of viewport
// pixels, in paged mode.
function pageHolding(box, s) {
  return Math.max(0, Math.floor((pageStart(box) + scrollOffset()) / s) * s);
}

function pageEnd(r) {
  if (pagesDown())
    return r.bottom;
  return flow.rtl ? stride() - r.left : r.right;
}

// Scroll mode runs the way the lines follow one another: downwards in a
// horizontal book, to the left in a vertical-rl one (scrollLeft from 0
// down), to the right in a vertical-lr one. Positions along it are measured
// from the viewport's leading edge (its top, or its right side in a
// vertical-rl book).
function flowStart(r) {
  if (!flow.vertical)
    return r.top;
  return flow.rtl ? window.innerWidth - r.right : r.left;
}

function flowEnd(r) {
  if (!flow.vertical)
    return r.bottom;
  return flow.rtl ? window.innerWidth - r.left : r.right;
}

function flowLength(r) {
  return flow.vertical ? r.width : r.height;
}

function flowViewport() {
  return flow.vertical ? window.innerWidth : window.innerHeight;
}

function scrollFlowBy(d) {
  if (!flow.vertical)
    window.scrollBy(0, d);
  else
    window.scrollBy(flow.rtl ? -d : d, 0);
}

function flowScrolled() {
  var s = scroller();
  if (!flow.vertical)
    return s.scrollTop;
  return flow.rtl ? -s.scrollLeft : s.scrollLeft;
}

function flowExtent() {
  var s = scroller();
  return flow.vertical ? s.scrollWidth : s.scrollHeight;
}

// Rectangles of content in the viewport's pixels. The body carries the text
// size as a CSS zoom; this engine reports the rectangles of zoomed content
// divided by the zoom (scroll offsets and the viewport are not), so they are
// scaled back here. A probe tells which way the engine counts.
var zoomedRectsShrink = null;

function rectScale() {
  if (zoomedRectsShrink === null) {
    var outer = document.createElement('div');
    outer.style.cssText = 'zoom:2;position:absolute;left:0;top:0;visibility:hidden;';
    var inner = document.createElement('div');
    inner.style.cssText = 'width:100px;height:100px;';
    outer.appendChild(inner);
    root.appendChild(outer);
    var h = inner.getBoundingClientRect().height;
    root.removeChild(outer);
    zoomedRectsShrink = Math.abs(h - 100) < Math.abs(h - 200);
  }
  return zoomedRectsShrink ? bodyZoom() : 1;
}

function scaled(r) {
  var k = rectScale();
  if (k === 1)
    return r;
  return { left: r.left * k, top: r.top * k, right: r.right * k, bottom: r.bottom * k,
           width: r.width * k, height: r.height * k, x: r.left * k, y: r.top * k };
}

function boxOf(el) {
  return scaled(el.getBoundingClientRect());
}

function boxesOf(target) {
  var list = target.getClientRects();
  var out = [];
  for (var i = 0; i < list.length; i++)
    out.push(scaled(list[i]));
  return out;
}

function intersectsViewport(r) {
  return r.right > 0 && r.left < window.innerWidth && r.bottom > 0 && r.top < window.innerHeight;
}

function elementIntersects(el) {
  var rects = boxesOf(el);
  for (var i = 0; i < rects.length; i++) {
    if (intersectsViewport(rects[i]))
      return true;
  }
  return false;
}

function recordViewport() {
  anchorViewportWidth = window.innerWidth;
  anchorViewportHeight = window.innerHeight;
}

function afterFrames(count, fn) {
  if (count <= 0) {
    fn();
    return;
  }
  requestAnimationFrame(function () { afterFrames(count - 1, fn); });
}

function whenIdle(fn, fallbackMs) {
  if (window.requestIdleCallback)
    window.requestIdleCallback(fn, { timeout: IDLE_TIMEOUT });
  else if (fallbackMs === undefined)
    requestAnimationFrame(fn);
  else
    setTimeout(fn, fallbackMs);
}

// ---- Units -------------------------------------------------------------------

function unitByDataUid(uid) {
  try {
    return document.querySelector('[data-uid="' + CSS.escape(String(uid)) + '"]');
  } catch (e) {
    return null;
  }
}

// A unit uid, or failing that an element id (a chapter's section, an anchor).
function findUnit(uid) {
  if (uid === null || uid === undefined)
    return null;
  var el = unitByDataUid(uid);
  if (el)
    return el;
  try {
    return document.getElementById(String(uid));
  } catch (e) {
    return null;
  }
}

function textNodesOf(el) {
  var nodes = [];
  var walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (var n = walker.nextNode(); n; n = walker.nextNode())
    nodes.push(n);
  return nodes;
}

function rangeRect(node, start, end) {
  var range = document.createRange();
  range.setStart(node, start);
  range.setEnd(node, end);
  var rects = boxesOf(range);
  return rects.length ? rects[0] : boxOf(range);
}

// The rectangle of the character at `offset` of the unit's text; the unit's
// own rectangle when the offset lies beyond its text.
function characterRect(el, offset) {
  var nodes = textNodesOf(el);
  var base = 0;
  for (var i = 0; i < nodes.length; i++) {
    var len = nodes[i].data.length;
    if (offset < base + len)
      return rangeRect(nodes[i], offset - base, offset - base + 1);
    base += len;
  }
  var rects = boxesOf(el);
  return rects.length ? rects[0] : boxOf(el);
}

function compareDocumentOrder(a, b) {
  if (a === b)
    return 0;
  return (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) ? -1 : 1;
}

// The first unit shown, by its boxes: the units run along the pages (or, in
// scroll mode, along the flow) in document order, so the first one that
// does not end before what is shown is found by halving. `start` and `end`
// measure a box along them from the leading edge; `length` is the extent
// shown.
function firstUnitShown(start, end, length) {
  var units = document.body.querySelectorAll('[data-uid]');
  var lo = 0;
  var hi = units.length;
  while (lo < hi) {
    var mid = (lo + hi) >> 1;
    var rects = boxesOf(units[mid]);
    if (rects.length && end(rects[rects.length - 1]) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (var i = lo; i < units.length; i++) {
    if (elementIntersects(units[i]))
      return units[i].getAttribute('data-uid');
    if (start(boxOf(units[i])) >= length)
      break;
  }
  return null;
}

// The first unit of the page shown, among the mounted chapter's. The
// visibility observer misses a paragraph that a right-to-left page break
// splits.
function firstUnitOfPage() {
  return firstUnitShown(pageStart, pageEnd, stride());
}

// The first unit on screen in scroll mode, among the attached chapters'.
// Right after a jump the visibility observer still holds the units left
// behind, and a point probed on the screen names a unit further along the
// flow (in a vertical book, one at the screen's left).
function firstUnitOnScreen() {
  return firstUnitShown(flowStart, flowEnd, flowViewport());
}

function getTopVisibleUid() {
  if (explicitAnchorUid)
    return explicitAnchorUid;
  var first = isScrollMode() ? firstUnitOnScreen() : firstUnitOfPage();
  if (first)
    return first;
  var els = [];
  visible.forEach(function (uid) {
    var el = unitByDataUid(uid);
    if (el)
      els.push(el);
  });
  els.sort(compareDocumentOrder);
  for (var i = 0; i < els.length; i++) {
    if (elementIntersects(els[i]))
      return els[i].getAttribute('data-uid');
  }
  var xs = [0.2, 0.5, 0.8];
  for (var k = 0; k < xs.length; k++) {
    var hit = document.elementFromPoint(window.innerWidth * xs[k], window.innerHeight * 0.4);
    var unit = hit && hit.closest ? hit.closest('[data-uid]') : null;
    if (unit)
      return unit.getAttribute('data-uid');
  }
  return null;
}

// ---- Reading position -------------------------------------------------------

function firstVisibleCharacter(node, paged) {
  var len = node.data.length;
  var lo = 0;
  var hi = len;
  while (lo < hi) {
    var mid = (lo + hi) >> 1;
    var r = rangeRect(node, mid, mid + 1);
    var notBefore = paged ? pageEnd(r) > 0 : flowEnd(r) > JUMP_TOP;
    if (notBefore)
      hi = mid;
    else
      lo = mid + 1;
  }
  return Math.min(lo, Math.max(0, len - 1));
}

function captureTextAnchor() {
  var paged = !isScrollMode();
  if (readingTextAnchor) {
    var held = findUnit(readingTextAnchor.uid);
    if (held) {
      var hr = characterRect(held, readingTextAnchor.offset);
      if (hr && intersectsViewport(hr)) {
        return { uid: readingTextAnchor.uid, offset: readingTextAnchor.offset,
                 viewportY: paged ? 0 : Math.max(JUMP_TOP, flowStart(hr)) };
      }
    }
  }
  var uid = getTopVisibleUid();
  var el = uid ? findUnit(uid) : null;
  if (!el)
    return readingTextAnchor;
  var shown = firstShownText(el);
  if (shown) {
    var idx = firstVisibleCharacter(shown.node, paged);
    var cr = rangeRect(shown.node, idx, idx + 1);
    return { uid: uid, offset: shown.base + idx,
             viewportY: paged ? 0 : Math.max(JUMP_TOP, flowStart(cr)) };
  }
  return { uid: uid, offset: 0, viewportY: paged ? 0 : JUMP_TOP };
}

// The unit's first text node with a box in the viewport, and how many
// characters of the unit come before it; null when none is shown.
function firstShownText(el) {
  var nodes = textNodesOf(el);
  var base = 0;
  for (var i = 0; i < nodes.length; i++) {
    var node = nodes[i];
    var len = node.data.length;
    if (len) {
      var range = document.createRange();
      range.selectNodeContents(node);
      var rects = boxesOf(range);
      for (var k = 0; k < rects.length; k++) {
        if (intersectsViewport(rects[k]))
          return { node: node, base: base };
      }
    }
    base += len;
  }
  return null;
}

// The offset of the unit's first character on the page shown (paged mode);
// null when none of its text is on it.
function firstShownOffset(el) {
  var shown = el ? firstShownText(el) : null;
  return shown ? shown.base + firstVisibleCharacter(shown.node, true) : null;
}

function textLength(el) {
  var nodes = textNodesOf(el);
  var total = 0;
  for (var i = 0; i < nodes.length; i++)
    total += nodes[i].data.length;
  return total;
}

function restoreTextAnchor(anchor) {
  if (!anchor)
    return;
  var el = findUnit(anchor.uid);
  if (!el)
    return;
  var r = characterRect(el, anchor.offset || 0);
  if (!isScrollMode()) {
    var s = stride();
    if (!s)
      return;
    scrollRootTo(Math.floor((pageStart(r) + scrollOffset()) / s) * s);
  } else {
    var y = anchor.viewportY === undefined || anchor.viewportY === null ? JUMP_TOP : anchor.viewportY;
    scrollFlowBy(flowStart(r) - y);
  }
  readingTextAnchor = anchor;
  updatePageProgress();
  scheduleSelectionPaint();
}

function cancelSettle() {
  if (layoutFrame)
    cancelAnimationFrame(layoutFrame);
  layoutFrame = 0;
}

function cancelAnchorRestore() {
  explicitAnchorUid = null;
  anchorRestoreToken++;
  pendingGlobalPage = null;
  cancelSettle();
  pendingLayoutAnchor = null;
  scrollTransition = false;
}

function settleLayout(anchor) {
  var target = anchor || pendingLayoutAnchor || readingTextAnchor;
  cancelSettle();
  pendingLayoutAnchor = target;
  layoutFrame = requestAnimationFrame(function () {
    restoreTextAnchor(target);
    layoutFrame = requestAnimationFrame(function () {
      layoutFrame = 0;
      restoreTextAnchor(target);
      pendingLayoutAnchor = null;
      scrollTransition = false;
      if (isScrollMode())
        updateScrollWindow();
      updatePageProgress();
      recordViewport();
    });
  });
}

function rememberReadingPosition() {
  if (window.innerWidth !== anchorViewportWidth || window.innerHeight !== anchorViewportHeight)
    return;
  if (readingAnchorUid) {
    var held = findUnit(readingAnchorUid);
    if (held && elementIntersects(held))
      return;
  }
  readingAnchorUid = getTopVisibleUid();
  readingTextAnchor = captureTextAnchor();
}

// ---- Visibility --------------------------------------------------------------

function scheduleVisibleReport() {
  if (visibleTimer)
    clearTimeout(visibleTimer);
  visibleTimer = setTimeout(function () {
    visibleTimer = 0;
    rememberReadingPosition();
    var uids = Array.from(visible);
    // The page's first unit by its boxes is on screen even where the
    // observer misses it (a paragraph a right-to-left page break splits):
    // the host saves the first unit on screen, and a saved position is shown
    // again on the page whose first unit it is by the same boxes.
    var body = { uids: uids };
    if (!isScrollMode() && chapterIndex >= 0) {
      var first = firstUnitOfPage();
      if (first !== null && !visible.has(first))
        uids.unshift(first);
      // Where the page begins inside that unit: a paragraph over several
      // pages heads each of them, and the saved place is the page read.
      var shown = first !== null ? firstShownOffset(findUnit(first)) : null;
      if (shown !== null)
        body.anchor = { uid: first, offset: shown };
    }
    if (followedLink) {
      followedLink = false;
      body.link = true;
    }
    post('visible', body);
  }, VISIBLE_DELAY);
}

function visibilityObserver() {
  if (!observer) {
    observer = new IntersectionObserver(function (entries) {
      for (var i = 0; i < entries.length; i++) {
        var uid = entries[i].target.getAttribute('data-uid');
        if (uid === null)
          continue;
        if (entries[i].isIntersecting)
          visible.add(uid);
        else
          visible.delete(uid);
      }
      scheduleVisibleReport();
    }, { root: null, threshold: 0 });
  }
  return observer;
}

function observeUnits(container) {
  var o = visibilityObserver();
  var units = container.querySelectorAll('[data-uid]');
  for (var i = 0; i < units.length; i++)
    o.observe(units[i]);
}

function unobserveUnits(container) {
  var o = visibilityObserver();
  var units = container.querySelectorAll('[data-uid]');
  for (var i = 0; i < units.length; i++) {
    o.unobserve(units[i]);
    visible.delete(units[i].getAttribute('data-uid'));
  }
}

function resetVisibility() {
  visibilityObserver().disconnect();
  visible.clear();
}

// ---- Chapters and columns ---------------------------------------------------

function clearSelection() {
  var sel = window.getSelection && window.getSelection();
  if (sel && sel.rangeCount)
    sel.removeAllRanges();
}

function reapplySearch() {
  if (activeSearch && window.folivoSetSearch)
    window.folivoSetSearch(activeSearch);
}

// A heading that the book's sheet sets flush left (pandoc's default sheet
// does so for every heading) follows a right-to-left chapter's direction, as
// its text does: it stands at the start of its lines, on the right. Looked
// at once per chapter, when it is first laid out.
function alignHeadings(chapter) {
  // Before the book's direction is decided the root may not be right to
  // left yet; the chapters laid out then are looked at once it is.
  if (chapter.__folivoHeadingsAligned || !flowDecided)
    return;
  chapter.__folivoHeadingsAligned = true;
  var headings = chapter.querySelectorAll('h1, h2, h3, h4, h5, h6');
  for (var i = 0; i < headings.length; i++) {
    var style = getComputedStyle(headings[i]);
    if (style.direction === 'rtl' && style.textAlign === 'left')
      headings[i].style.setProperty('text-align', 'start');
  }
}

function mountChapter(i) {
  if (isScrollMode()) {
    enterScrollWindow(i);
    return;
  }
  if (i < 0 || i >= chapters.length)
    return;
  if (i === chapterIndex && chapters[i].isConnected)
    return;
  clearSelection();
  if (chapterIndex >= 0 && chapters[chapterIndex])
    chapters[chapterIndex].remove();
  document.body.appendChild(chapters[i]);
  alignHeadings(chapters[i]);
  chapterIndex = i;
  scrollRootTo(0);
  resetVisibility();
  observeUnits(document.body);
  explicitAnchorUid = null;
  readingAnchorUid = null;
  readingTextAnchor = null;
  reapplySearch();
}

function bodyZoom() {
  var z = parseFloat(getComputedStyle(document.body).zoom);
  return z > 0 ? z : 1;
}

function setColumnCount() {
  // A vertical book's page is one column: two would stack, each half as tall.
  layOutColumns(root, document.body, window.innerWidth, window.innerHeight, !isScrollMode(),
                flow.vertical, insetTop, base);
}

// ---- Page turns -------------------------------------------------------------

function nextPage() {
  cancelAnchorRestore();
  if (isScrollMode()) {
    scrollFlowBy(SCROLL_TURN * flowViewport());
    return;
  }
  var s = stride();
  if (!s)
    return;
  var current = Math.round(scrollOffset() / s) * s;
  if (current + s >= scrollExtent(scroller()) - 1 && chapterIndex + 1 < chapters.length) {
    mountChapter(chapterIndex + 1);
    updatePageProgress();
  } else {
    scrollRootTo(current + s);
  }
  holdTurnedPage();
}

function prevPage() {
  cancelAnchorRestore();
  if (isScrollMode()) {
    scrollFlowBy(-SCROLL_TURN * flowViewport());
    return;
  }
  var s = stride();
  if (!s)
    return;
  var current = Math.round(scrollOffset() / s) * s;
  if (current === 0 && chapterIndex > 0) {
    mountChapter(chapterIndex - 1);
    // Its last page is known once the chapter is laid out in its own faces.
    whenFontsLoaded(function () {
      var last = Math.max(0, Math.round(scrollExtent(scroller()) / s) - 1);
      scrollRootTo(last * s);
      holdTurnedPage();
    });
    return;
  }
  scrollRootTo(Math.max(0, current - s));
  holdTurnedPage();
}

// The page a turn lands on is the reading position from now on. Without this
// the anchor of the page left behind stays until the snap, and a late image
// or font load settling the layout in between would carry the reader back.
function holdTurnedPage() {
  readingAnchorUid = null;
  readingTextAnchor = null;
  readingTextAnchor = captureTextAnchor();
  // Reported now: the scroll event may land while a layout settles, and is
  // then not reported on its own.
  updatePageProgress();
}

// ---- Pagination -------------------------------------------------------------

function writePageCache(signature, counts) {
  try {
    window.localStorage.setItem(cacheKey(), JSON.stringify({ signature: signature, counts: counts }));
  } catch (e) {
    // Storage out of play.
  }
}

function currentSignature() {
  var runtime = document.getElementById('folivo-runtime');
  var layout = (root.getAttribute('style') || '') + (runtime ? runtime.textContent : '')
    + flowName();
  return paginationSignature(layout, window.innerWidth, window.innerHeight, bookIdentity);
}

function removeMeasureFrame() {
  closeCountFrame(measureFrame);
  measureFrame = null;
}

// Whether hidden pages were asked to stand by or count, and not yet told
// that they are no longer needed.
var helpersAsked = window.__folivoCountHelpersAsked === true;

// `counted` {signature, counts}: the book's count at this layout, which the
// host keeps for the book's next opening in this run.
function releaseCountHelpers(counted) {
  if (!helpersAsked)
    return;
  helpersAsked = false;
  var body = { generation: paginationGeneration, helpers: 0, counted: !!counted };
  if (counted) {
    body.signature = counted.signature;
    body.counts = counted.counts;
  }
  post('countPages', body);
}

// How many hidden pages may count with this page: the host says so before
// the document loads, and says none for a short book.
function countHelpers() {
  var split = window.__folivoPageCountSplit;
  var n = split && typeof split.helpers === 'number' ? Math.floor(split.helpers) : 0;
  return n > 0 && chapters.length > 1 ? n : 0;
}

// Asks the host to have its hidden pages load the book while the first page
// is being laid out, when the count will be needed and split.
function standByCountHelpers() {
  var n = countHelpers();
  if (!n || helpersAsked || isScrollMode() || !stride())
    return;
  var signature = currentSignature();
  if (validPageCache(readPageCache(signature), signature, chapters.length))
    return;
  helpersAsked = true;
  post('countPages', { generation: paginationGeneration, helpers: n });
}

function ensurePagination() {
  if (isScrollMode())
    return;
  var s = stride();
  if (!s)
    return;
  var signature = currentSignature();
  if (signature === pageSignature)
    return;
  pageSignature = signature;
  pageCounts = null;
  measuredCounts = null;
  var generation = ++paginationGeneration;
  removeMeasureFrame();
  var cached = readPageCache(signature);
  if (validPageCache(cached, signature, chapters.length)) {
    pageCounts = cached.counts;
    // Held by the host alone: its storage lost them.
    if (cached === window.__folivoCountedPages)
      writePageCache(signature, cached.counts);
    releaseCountHelpers(cached);
    return;
  }
  measureBook(generation, signature, s);
}

// Per chapter, the extra weight its placing and layout cost whatever its
// text, in characters. The host cuts its runs with the same two numbers
// (EpubPageCountSplit).
var CHAPTER_COST = 200;

// The share of the book this page counts beside a hidden page's, unless the
// host says otherwise: it counts in its idle periods, between the frames it
// draws, more slowly.
var OWN_COUNT_SHARE = 0.35;

// Whether `runs` cut every chapter, in order, into `parts` runs none empty.
function wholeCut(runs, parts) {
  if (!Array.isArray(runs) || runs.length !== parts)
    return false;
  var at = 0;
  for (var i = 0; i < runs.length; i++) {
    var run = runs[i];
    if (!run || run.first !== at || !(run.end > run.first) || Math.floor(run.end) !== run.end)
      return false;
    at = run.end;
  }
  return at === chapters.length;
}

// The runs of chapters counted at once: the first by this page, the others
// by the host's hidden pages. One run when there are none. The host's cut
// when it made one (its hidden pages loaded those runs already).
function countRuns() {
  var helpers = countHelpers();
  if (!helpers)
    return [{ first: 0, end: chapters.length }];
  var planned = window.__folivoPlannedCountRuns;
  if (wholeCut(planned, helpers + 1))
    return planned.map(function (r) { return { first: r.first, end: r.end }; });
  var split = window.__folivoPageCountSplit;
  var shares = [split && typeof split.readerShare === 'number' ? split.readerShare
                                                               : OWN_COUNT_SHARE];
  for (var i = 0; i < helpers; i++)
    shares.push(1);
  return splitByWeight(ensureChapterWeights(estimateCapacity()), shares, CHAPTER_COST);
}

// A run a hidden page counted: its generation, its first chapter and its
// counts; null counts when it could not, and this page counts the run
// itself. With `from`, the counts are those the page made so far from that
// chapter on.
window.folivoAdoptPageCounts = function (generation, first, counts, from) {
  if (measureFrame && generation === paginationGeneration && measureFrame.adopt)
    measureFrame.adopt(first, counts, typeof from === 'number' ? from : null);
  return true;
};

// Milliseconds the count waits at most for the host's cut of the runs its
// hidden pages load (it comes while the book is parsed).
var COUNT_PLAN_WAIT = 500;

function measureBook(generation, signature, mainStride, waitedSince) {
  // The host answers every request for hidden pages with its cut (null
  // for none); the runs are handed out once it is here, so that they are
  // the ones the hidden pages already load.
  if (helpersAsked && countHelpers() && window.__folivoPlannedCountRuns === undefined) {
    var since = waitedSince === undefined ? performance.now() : waitedSince;
    if (performance.now() - since < COUNT_PLAN_WAIT) {
      setTimeout(function () {
        if (generation === paginationGeneration && pageSignature === signature)
          measureBook(generation, signature, mainStride, since);
      }, 10);
      return;
    }
  }
  var failed = function (error) {
    if (generation !== paginationGeneration)
      return;
    removeMeasureFrame();
    releaseCountHelpers();
    pageSignature = null;
    post('layoutTrace', { paginationError: String(error && error.message ? error.message : error) });
  };
  try {
    var session = openCountFrame(document, countRecipe(document, mainStride, pagesDown()));
    measureFrame = session;
    var current = function () { return generation === paginationGeneration && measureFrame === session; };
    var counts = new Array(chapters.length);
    var left = chapters.length;
    measuredCounts = counts;
    var finish = function () {
      pageCounts = counts;
      measuredCounts = null;
      removeMeasureFrame();
      // The hidden pages still counting are not needed any more.
      releaseCountHelpers({ signature: signature, counts: counts });
      releaseLayoutGarbage();
      writePageCache(signature, counts);
      updatePageProgress();
      if (pendingGlobalPage !== null) {
        var wanted = pendingGlobalPage;
        pendingGlobalPage = null;
        goToPage(wanted);
      }
    };
    var counted = function (index, pages) {
      if (counts[index] !== undefined)
        return;
      counts[index] = pages;
      if (--left === 0)
        finish();
    };
    // The chapter this page counts next once its own runs are done, or -1:
    // the last one not counted of the run with the most text left, so it
    // takes the hidden pages' chapters from the far end of theirs while they
    // go on from the near end, until the two meet, and always helps the
    // page furthest from done; a hidden page held back by the machine's
    // other work then costs the count little. Each run keeps where its
    // counted ends have come to, so a look costs a step per run.
    var weightUpTo = null;
    var runLeft = function (run) {
      if (run.near === undefined) {
        run.near = run.first;
        run.far = run.end - 1;
      }
      while (run.near < run.end && counts[run.near] !== undefined)
        run.near++;
      while (run.far >= run.near && counts[run.far] !== undefined)
        run.far--;
      return run.far < run.near ? -1 : weightUpTo[run.far + 1] - weightUpTo[run.near];
    };
    var lastUncounted = function () {
      if (!weightUpTo) {
        var weights = ensureChapterWeights(estimateCapacity());
        weightUpTo = [0];
        for (var w = 0; w < chapters.length; w++)
          weightUpTo.push(weightUpTo[w] + weights[w] + CHAPTER_COST);
      }
      var best = null;
      var most = -1;
      for (var r = 0; r < runs.length; r++) {
        var left = runLeft(runs[r]);
        if (left > most) {
          best = runs[r];
          most = left;
        }
      }
      return best && most >= 0 ? best.far : -1;
    };
    // The runs this page counts itself, one after the other, then the rest.
    var own = [];
    var counting = false;
    var countOwn = function () {
      if (counting || !current())
        return;
      // Between its frames, once its first page is shown.
      if (!firstPaintPosted) {
        countAfterPaint = countOwn;
        return;
      }
      var run = own.shift();
      var after;
      if (!run) {
        var split = window.__folivoPageCountSplit;
        if (split && split.takeOver === false)
          return;
        // With a hidden page on every core, this page helps once one of
        // them is done with its run, and its core free.
        if (split && split.waitForACore
            && !runs.some(function (r, index) { return index > 0 && r.adopted; }))
          return;
        var tail = lastUncounted();
        if (tail < 0)
          return;
        run = { first: tail, end: chapters.length };
        after = function () { return lastUncounted(); };
      }
      counting = true;
      var first = true;
      countChapters(session, chapters, run.first, run.end, {
        after: after,
        current: current,
        // Each measured chapter sharpens the estimate shown meanwhile.
        next: function (turn) {
          if (!first)
            schedulePageProgress();
          first = false;
          whenIdle(function (deadline) {
            var timed = deadline && typeof deadline.timeRemaining === 'function';
            turn(function () { return timed && deadline.timeRemaining() >= IDLE_SLICE_RESERVE; });
          });
        },
        counted: counted,
        done: function () {
          counting = false;
          countOwn();
        },
        failed: failed
      });
    };
    var runs = countRuns();
    var whole = function (list, length) {
      return Array.isArray(list) && list.length <= length
        && list.every(function (n) { return n >= 1 && Math.floor(n) === n; });
    };
    session.adopt = function (firstChapter, list, from) {
      var run = null;
      for (var r = 1; r < runs.length; r++) {
        if (runs[r].first === firstChapter)
          run = runs[r];
      }
      if (!run || run.adopted)
        return;
      if (from !== null) {
        if (from >= run.first && whole(list, run.end - from)) {
          for (var j = 0; j < list.length; j++)
            counted(from + j, list[j]);
        }
        return;
      }
      run.adopted = true;
      if (!(whole(list, run.end - run.first) && list.length === run.end - run.first)) {
        own.push(run);
        countOwn();
        return;
      }
      schedulePageProgress();
      for (var k = 0; k < list.length; k++)
        counted(run.first + k, list[k]);
      // This page's part may have ended before this run came.
      countOwn();
    };
    if (runs.length > 1) {
      helpersAsked = true;
      post('countPages', {
        generation: generation,
        recipe: session.recipe,
        runs: runs.slice(1).map(function (r) { return { first: r.first, end: r.end }; })
      });
    }
    own.push(runs[0]);
    countOwn();
  } catch (e) {
    failed(e);
  }
}

// The text weight of every chapter, for the estimate: its characters, and a
// page's worth for each picture.
function ensureChapterWeights(perPicture) {
  if (chapterWeights)
    return chapterWeights;
  chapterWeights = chapters.map(function (chapter) {
    return (chapter.textContent || '').length
      + perPicture * chapter.querySelectorAll('img, svg').length;
  });
  return chapterWeights;
}

// Page counts of every chapter while the exact ones are measured: the shown
// chapter's own and those measured so far are known, the rest estimated from
// their text. Never used to move the page, only to show a marked number.
function estimatedCounts(localTotal) {
  var known = measuredCounts ? measuredCounts.slice() : [];
  known[chapterIndex] = localTotal;
  var capacity = estimateCapacity();
  return estimatePageCounts(ensureChapterWeights(capacity), known, capacity);
}

// What a page holds, in characters, by the page's geometry and text size.
function estimateCapacity() {
  var m = bodyMetrics();
  var zoom = bodyZoom();
  var columns = (!isScrollMode() && !flow.vertical && window.innerWidth >= TWO_COLUMN_WIDTH) ? 2 : 1;
  return pageCapacity(window.innerWidth, window.innerHeight - insetTop, columns,
                      m.size * zoom, m.lineHeight * zoom);
}

function updatePageProgress() {
  // The first report follows 'painted': before it the page is not laid out
  // in its faces yet.
  if (!firstPaintPosted)
    return;
  if (isScrollMode()) {
    reportScrollProgress();
    return;
  }
  var s = stride();
  if (!s || chapterIndex < 0)
    return;
  ensurePagination();
  var localTotal = Math.max(1, Math.round(scrollExtent(scroller()) / s));
  var local = clampNumber(Math.round(scrollOffset() / s) + 1, 1, localTotal);
  var counts = pageCounts;
  var body = {
    currentPage: counts ? chapterPageToGlobal(counts, chapterIndex, local) : local,
    totalPages: 0,
    remainingChapterPages: Math.max(0, localTotal - local)
  };
  if (counts) {
    for (var i = 0; i < counts.length; i++)
      body.totalPages += counts[i];
  } else {
    var estimate = estimatedCounts(localTotal);
    var estimatedTotal = 0;
    for (var e = 0; e < estimate.length; e++)
      estimatedTotal += estimate[e];
    body.estimate = { currentPage: chapterPageToGlobal(estimate, chapterIndex, local),
                      totalPages: estimatedTotal };
  }
  if (counts !== lastSentCounts) {
    body.chapters = counts ? chapters.map(function (c, index) {
      return { id: c.id, start: chapterPageToGlobal(counts, index, 1) };
    }) : [];
    lastSentCounts = counts;
  }
  post('pageProgress', body);
}

// Runs fn once the faces the laid-out page needs have loaded (at most
// FONT_WAIT_LIMIT later).
function whenFontsLoaded(fn) {
  void document.body.offsetHeight;
  if (!document.fonts || document.fonts.status !== 'loading') {
    fn();
    return;
  }
  var started = false;
  var go = function () {
    if (started)
      return;
    started = true;
    fn();
  };
  document.fonts.ready.then(go, go);
  setTimeout(go, FONT_WAIT_LIMIT);
}

function schedulePageProgress() {
  if (progressTimer)
    return;
  progressTimer = setTimeout(function () {
    progressTimer = 0;
    updatePageProgress();
  }, PROGRESS_THROTTLE);
}

function goToPage(n) {
  cancelAnchorRestore();
  n = Number(n);
  if (!isFinite(n))
    return;
  if (isScrollMode()) {
    goToFraction((n - 1) / 1000);
    return;
  }
  ensurePagination();
  if (!pageCounts) {
    pendingGlobalPage = n;
    return;
  }
  var target = globalPageToChapter(pageCounts, Math.round(n));
  mountChapter(target.chapter);
  var s = stride();
  if (!s)
    return;
  // The page counts were measured in the book's faces: the page is found in
  // the same layout.
  whenFontsLoaded(function () {
    scrollRootTo((target.page - 1) * s);
    requestAnimationFrame(function () {
      readingAnchorUid = getTopVisibleUid();
      recordViewport();
      readingTextAnchor = captureTextAnchor();
      updatePageProgress();
    });
  });
}

// ---- Going to a unit ---------------------------------------------------------

// Mounts the unit's chapter and shows the unit by `place(el, stride)`, now
// and again after two frames (the scroll extent of a just-mounted chapter
// commits a frame late), unless a turn or another jump comes in between.
// The element, or null when the book has no such unit.
function goToUnit(uid, flash, place) {
  if (uidChapters.has(uid))
    mountChapter(uidChapters.get(uid));
  var el = findUnit(uid);
  if (!el)
    return null;
  cancelAnchorRestore();
  explicitAnchorUid = uid;
  var token = ++anchorRestoreToken;
  var show = function () {
    if (token !== anchorRestoreToken || !el.isConnected)
      return;
    var s = stride();
    if (!s)
      return;
    place(el, s);
    schedulePageProgress();
  };
  show();
  afterFrames(2, show);
  if (flash)
    flashUnit(el);
  return el;
}

function scrollToUid(uid, flash) {
  uid = String(uid);
  var el = goToUnit(uid, flash, function (unit, s) {
    var rects = boxesOf(unit);
    var r = rects.length ? rects[0] : boxOf(unit);
    if (isScrollMode()) {
      scrollFlowBy(flowStart(r) - JUMP_TOP);
    } else {
      var offset = scrollOffset();
      var boxes = (rects.length ? rects : [r]).map(function (x) {
        return { left: pageStart(x) + offset, top: x.top, height: x.height };
      });
      scrollRootTo(citedSpreadOffset(boxes, s));
    }
  });
  if (el)
    readingTextAnchor = { uid: uid, offset: 0 };
}

function flashUnit(el) {
  // One passage is tinted at a time, each for the whole time: a second
  // jump ends the first tint and its timer, which would cut the new one
  // short on the same passage.
  clearTimeout(flashTimer);
  if (flashed)
    flashed.classList.remove('folivo-anchor-flash');
  void el.offsetWidth;
  el.classList.add('folivo-anchor-flash');
  flashed = el;
  flashTimer = setTimeout(function () {
    el.classList.remove('folivo-anchor-flash');
    flashed = null;
  }, FLASH_TIME);
}

// ---- Showing a saved reading position ------------------------------------

// A saved position names the first unit touching the page that was read (the
// host saves the first unit on screen). A paragraph that a page break splits
// touches two pages, and the page read is then the one it runs into, not the
// one it begins on: the position is shown on the first page (spread) where
// the unit is the first unit touching it, which is the page it was saved on
// in the same layout. A unit that heads no page (one inside another unit, or
// a layout that changed) is shown where it begins, as a jump shows it.
function pageHeadedBy(el, uid, s) {
  var offset = scrollOffset();
  var rects = boxesOf(el);
  var boxes = (rects.length ? rects : [boxOf(el)]).map(function (x) {
    return { left: pageStart(x) + offset, top: x.top, height: x.height };
  });
  var first = citedSpreadOffset(boxes, s);
  var pages = [];
  for (var i = 0; i < boxes.length; i++) {
    var page = Math.max(0, Math.floor(boxes[i].left / s) * s);
    if (boxes[i].height > 0 && page >= first && pages.indexOf(page) < 0)
      pages.push(page);
  }
  pages.sort(function (a, b) { return a - b; });
  for (var k = 0; k < pages.length; k++) {
    scrollRootTo(pages[k]);
    if (firstUnitOfPage() === uid)
      return pages[k];
  }
  return first;
}

// In scroll mode the unit comes to the jump distance from the top, or nearer
// when the unit before it would still show there: the unit is then the first
// one on screen, as it was when the position was saved.
function flowShiftHeadedBy(el) {
  var rects = boxesOf(el);
  var r = rects.length ? rects[0] : boxOf(el);
  var top = JUMP_TOP;
  var units = document.body.querySelectorAll('[data-uid]');
  var before = null;
  for (var i = 0; i < units.length && units[i] !== el; i++) {
    if (!units[i].contains(el))
      before = units[i];
  }
  if (before) {
    var prior = boxesOf(before);
    if (prior.length) {
      // Where the unit before ends, measured from the unit's own start.
      var gap = flowStart(r) - flowEnd(prior[prior.length - 1]);
      if (gap >= 0 && gap <= JUMP_TOP)
        top = Math.max(0, Math.floor(gap) - 1);
    }
  }
  return flowStart(r) - top;
}

function restorePosition(uid, flash, offset) {
  uid = String(uid);
  offset = Number(offset);
  goToUnit(uid, flash, function (el, s) {
    if (isScrollMode())
      scrollFlowBy(flowShiftHeadedBy(el));
    else if (offset >= 0 && offset < textLength(el))
      // The page that held the character the saved page began with.
      scrollRootTo(pageHolding(characterRect(el, offset), s));
    else
      scrollRootTo(pageHeadedBy(el, uid, s));
    // The reading character is the unit's first one on the page shown: a
    // later settling of the layout (fonts, images, a resize) keeps this page
    // rather than going back to where the unit begins.
    readingAnchorUid = uid;
    readingTextAnchor = null;
    var anchor = captureTextAnchor();
    if (anchor && isScrollMode())
      anchor.viewportY = Math.max(0, flowStart(characterRect(el, anchor.offset)));
    readingTextAnchor = anchor;
    recordViewport();
  });
}

// ---- Reader variables ----------------------------------------------------

// A value as the root's style would hold it: the engine rewrites custom
// property values ("1.50" reads back as "1.5"), so texts are compared in
// that form.
var styleProbe = document.createElement('div');
function styleValue(name, value) {
  if (value === null || value === undefined || String(value).trim() === '')
    return '';
  styleProbe.style.setProperty(name, String(value));
  var held = (styleProbe.style.getPropertyValue(name) || '').trim();
  styleProbe.style.removeProperty(name);
  return held;
}

// Links keep their blue on light pages; on a dark page that blue is barely
// legible, so the sheet gives them a light one there.
function markDarkPage() {
  root.classList.toggle('folivo-dark-page',
                        darkBackground(root.style.getPropertyValue('--USER__backgroundColor')));
}

function setUserVars(vars) {
  var started = Date.now();
  var t0 = performance.now();
  vars = vars || {};
  var keys = Object.keys(vars);
  var changed = [];
  for (var i = 0; i < keys.length; i++) {
    var current = (root.style.getPropertyValue(keys[i]) || '').trim();
    if (current !== styleValue(keys[i], vars[keys[i]]))
      changed.push(keys[i]);
  }
  var geometric = changed.some(function (k) {
    return k !== '--USER__backgroundColor' && k !== '--USER__textColor';
  });
  var anchor = null;
  var wasScroll = isScrollMode();
  if (geometric)
    anchor = captureTextAnchor();
  for (var c = 0; c < changed.length; c++) {
    var value = vars[changed[c]];
    if (value === null || value === undefined || value === '')
      root.style.removeProperty(changed[c]);
    else
      root.style.setProperty(changed[c], String(value));
  }
  markDarkPage();
  if (geometric) {
    var nowScroll = isScrollMode();
    if (nowScroll !== wasScroll) {
      scrollTransition = true;
      paginationGeneration++;
      pageSignature = null;
      pageCounts = null;
      pendingGlobalPage = null;
      removeMeasureFrame();
      releaseCountHelpers();
      var previous = Math.max(0, chapterIndex);
      if (nowScroll)
        enterScrollWindow(previous);
      else
        leaveScrollWindow(previous);
    } else if (nowScroll) {
      reestimatePlaceholders();
    }
    setColumnCount();
    settleLayout(anchor);
  }
  var record = { time: started, vars: vars, chapter: chapterIndex, geometryChanged: geometric,
                 paginationGeneration: paginationGeneration, elapsed: performance.now() - t0 };
  window.__folivoLayoutTrace = record;
  post('layoutTrace', record);
}

// ---- Scroll mode ------------------------------------------------------------

function bodyMetrics() {
  var cs = getComputedStyle(document.body);
  var size = parseFloat(cs.fontSize);
  if (!(size > 0))
    size = 20;
  var lh = parseFloat(cs.lineHeight);
  if (!(lh > 0))
    lh = 1.5 * size;
  // The lines' length: the body's height in a vertical book.
  return { size: size, lineHeight: lh,
           width: flow.vertical ? document.body.clientHeight : document.body.clientWidth };
}

function estimatedHeight(chapter) {
  var m = bodyMetrics();
  var media = chapter.querySelectorAll('img, svg').length;
  return estimateChapterHeight((chapter.textContent || '').length, media, m.size, m.lineHeight,
                               m.width, flowViewport());
}

function buildScrollWindow() {
  if (scrollSlots)
    return;
  for (var i = 0; i < chapters.length; i++)
    chapters[i].remove();
  var fragment = document.createDocumentFragment();
  scrollSlots = [];
  for (var k = 0; k < chapters.length; k++) {
    var slot = document.createElement('div');
    slot.className = 'folivo-scroll-slot';
    slot.dataset.chapter = String(k);
    // Its size along the scroll: a vertical book's slots are as wide as that.
    slot.style.blockSize = estimatedHeight(chapters[k]) + 'px';
    scrollSlots.push(slot);
    fragment.appendChild(slot);
  }
  document.body.appendChild(fragment);
  resetVisibility();
}

function attachChapter(i) {
  if (chapters[i].isConnected)
    return false;
  scrollSlots[i].style.blockSize = 'auto';
  scrollSlots[i].appendChild(chapters[i]);
  alignHeadings(chapters[i]);
  observeUnits(chapters[i]);
  return true;
}

function enterScrollWindow(i) {
  if (i < 0 || i >= chapters.length)
    return;
  buildScrollWindow();
  chapterIndex = i;
  attachChapter(i);
  if (i > 0)
    attachChapter(i - 1);
  if (i + 1 < chapters.length)
    attachChapter(i + 1);
  reapplySearch();
}

function leaveScrollWindow(i) {
  if (scrollSlots) {
    for (var k = 0; k < chapters.length; k++)
      chapters[k].remove();
    for (var s = 0; s < scrollSlots.length; s++)
      scrollSlots[s].remove();
    scrollSlots = null;
  }
  chapterIndex = -1;
  mountChapter(Math.max(0, i));
}

function reestimatePlaceholders() {
  if (!scrollSlots)
    return;
  for (var i = 0; i < chapters.length; i++) {
    if (!chapters[i].isConnected)
      scrollSlots[i].style.blockSize = estimatedHeight(chapters[i]) + 'px';
  }
}

function hasSelection() {
  var sel = window.getSelection && window.getSelection();
  return !!(sel && sel.rangeCount && !sel.isCollapsed);
}

function updateScrollWindow() {
  if (!isScrollMode() || !scrollSlots || updatingScrollWindow || scrollTransition)
    return;
  updatingScrollWindow = true;
  try {
    var topUid = getTopVisibleUid();
    var topEl = topUid ? findUnit(topUid) : null;
    var topBefore = topEl ? flowStart(boxOf(topEl)) : 0;
    var H = flowViewport();
    var attached = false;
    for (var i = 0; i < scrollSlots.length; i++) {
      var r = boxOf(scrollSlots[i]);
      if (flowEnd(r) > -H && flowStart(r) < 2 * H) {
        if (attachChapter(i))
          attached = true;
      }
    }
    if (topEl && topEl.isConnected) {
      var moved = flowStart(boxOf(topEl)) - topBefore;
      if (Math.abs(moved) > 0.5)
        scrollFlowBy(moved);
    }
    var rects = scrollSlots.map(boxOf);
    if (!hasSelection()) {
      var zoom = bodyZoom();
      for (var d = 0; d < scrollSlots.length; d++) {
        if (!chapters[d].isConnected)
          continue;
        if (flowEnd(rects[d]) < -2 * H || flowStart(rects[d]) > 3 * H) {
          unobserveUnits(chapters[d]);
          chapters[d].remove();
          scrollSlots[d].style.blockSize = (flowLength(rects[d]) / zoom) + 'px';
        }
      }
    }
    for (var c = 0; c < rects.length; c++) {
      if (flowEnd(rects[c]) > JUMP_TOP && flowStart(rects[c]) < H) {
        chapterIndex = c;
        break;
      }
    }
    if (attached && activeSearch)
      reapplySearch();
    scheduleVisibleReport();
  } finally {
    updatingScrollWindow = false;
  }
}

function reportScrollProgress() {
  ensureReadingUnits();
  var anchor = readingTextAnchor || captureTextAnchor();
  var fraction = 0;
  var unit = anchor ? unitsByUid.get(anchor.uid) : null;
  if (unit && bookWeight > 0)
    fraction = (unit.start + Math.min(unit.weight, anchor.offset || 0)) / bookWeight;
  if (chapterIndex === chapters.length - 1
      && flowScrolled() + flowViewport() >= flowExtent() - 2)
    fraction = 1;
  post('pageProgress', { currentPage: scrollProgressPage(fraction), totalPages: 1001,
                         remainingChapterPages: 0, chapters: [] });
}

function goToFraction(fraction) {
  ensureReadingUnits();
  if (!readingUnits.length)
    return;
  var weight = clampNumber(fraction, 0, 1) * bookWeight;
  var index = unitAtWeight(readingUnits, weight);
  var unit = readingUnits[index];
  var chapter = uidChapters.has(unit.uid) ? uidChapters.get(unit.uid) : 0;
  enterScrollWindow(chapter);
  explicitAnchorUid = null;
  restoreTextAnchor({ uid: unit.uid, offset: Math.max(0, Math.floor(weight - unit.start)),
                      viewportY: JUMP_TOP });
  updateScrollWindow();
}

// ---- Input ------------------------------------------------------------------

function reportHover(active) {
  if (active === hoverActive)
    return;
  hoverActive = active;
  post('hoverZone', { active: active });
}

function isInteractive(el) {
  return !!(el && el.closest && el.closest('a, button, input, select, textarea, [data-interactive]'));
}

function snapToPage() {
  snapTimer = 0;
  if (isScrollMode())
    return;
  var sc = scroller();
  if (pagesDown() ? sc.scrollLeft : sc.scrollTop)
    scrollRootTo(scrollOffset());
  var s = stride();
  if (!s)
    return;
  var x = scrollOffset();
  var target = Math.round(x / s) * s;
  if (Math.abs(target - x) > 0.5)
    scrollRootTo(target);
  if (!layoutFrame)
    readingTextAnchor = captureTextAnchor();
  updatePageProgress();
}

function scrollFrameWork() {
  scrollFrame = 0;
  if (!scrollDirty || scrollTransition || layoutFrame)
    return;
  scrollDirty = false;
  if (isScrollMode()) {
    updateScrollWindow();
    readingAnchorUid = null;
    readingTextAnchor = null;
  } else {
    // A page turned within one long paragraph changes no unit's visibility:
    // the host still hears where the page now begins inside it.
    scheduleVisibleReport();
  }
  rememberReadingPosition();
}

function onScroll(event) {
  scheduleSelectionPaint();
  if (event.target !== document)
    return;
  if (scrollTransition || layoutFrame)
    return;
  lastScrollTime = Date.now();
  scrollDirty = true;
  if (!scrollFrame)
    scrollFrame = requestAnimationFrame(scrollFrameWork);
  schedulePageProgress();
  if (!isScrollMode() && !touchDown) {
    if (snapTimer)
      clearTimeout(snapTimer);
    snapTimer = setTimeout(snapToPage, SNAP_DELAY);
  }
}

function onWheel(event) {
  if (isScrollMode()) {
    cancelAnchorRestore();
    reportHover(false);
    // A vertical book scrolls sideways: the wheel's turn down goes on
    // along its lines.
    if (flow.vertical && Math.abs(event.deltaY) > Math.abs(event.deltaX)) {
      event.preventDefault();
      var line = event.deltaMode === 1 ? 40 : (event.deltaMode === 2 ? flowViewport() : 1);
      scrollFlowBy(event.deltaY * line);
    }
    return;
  }
  event.preventDefault();
  if (wheelLocked)
    return;
  // Sideways, the next page lies the way the book turns.
  var dx = flow.rtl ? -event.deltaX : event.deltaX;
  var delta = Math.abs(dx) > Math.abs(event.deltaY) ? dx : event.deltaY;
  if (Math.abs(delta) < WHEEL_MIN)
    return;
  cancelAnchorRestore();
  wheelLocked = true;
  setTimeout(function () { wheelLocked = false; }, WHEEL_LOCK);
  if (delta > 0)
    nextPage();
  else
    prevPage();
}

function onMouseMove(event) {
  // A drag selecting text shows no chrome (its first words lie in the edge zone).
  if (event.buttons) {
    reportHover(false);
    return;
  }
  var paged = !isScrollMode();
  var x = event.clientX;
  var y = event.clientY;
  reportHover(paged && (x < 80 || x > window.innerWidth - 80 || y > window.innerHeight - 90));
}

function onTouchStart(event) {
  touchDown = true;
  cancelAnchorRestore();
  if (event.touches.length !== 1) {
    touchState = null;
    return;
  }
  var t = event.touches[0];
  touchState = { x: t.clientX, y: t.clientY, time: Date.now(), moved: false, target: event.target };
}

function onTouchMove(event) {
  if (touchState && event.touches.length === 1) {
    var t = event.touches[0];
    if (t.clientX !== touchState.x || t.clientY !== touchState.y)
      touchState.moved = true;
  }
}

function onTouchEnd(event) {
  touchDown = event.touches.length > 0;
  var state = touchState;
  touchState = null;
  if (!state || isScrollMode() || event.changedTouches.length !== 1)
    return;
  var sel = window.getSelection && window.getSelection();
  if (sel && String(sel).trim())
    return;
  var t = event.changedTouches[0];
  var dx = t.clientX - state.x;
  var dy = t.clientY - state.y;
  var elapsed = Date.now() - state.time;
  if (state.moved) {
    if (!window.__folivoNativePaging && Math.abs(dx) > 30 && Math.abs(dx) > 1.2 * Math.abs(dy)
        && elapsed < 600) {
      if (flow.rtl ? dx > 0 : dx < 0)
        nextPage();
      else
        prevPage();
    }
    return;
  }
  if (elapsed < 400 && Math.abs(dx) < 10 && Math.abs(dy) < 10 && !isInteractive(state.target))
    post('toggleChrome', { x: t.clientX, width: window.innerWidth, paged: true });
}

function handleScrollTap(x, y) {
  if (!isScrollMode() || Date.now() - lastScrollTime < 250 || hasSelection())
    return;
  var el = document.elementFromPoint(x, y);
  if (!el || isInteractive(el))
    return;
  post('toggleChrome', { x: x, width: window.innerWidth, paged: false });
}

function onClick(event) {
  var link = event.target && event.target.closest ? event.target.closest('a[href]') : null;
  if (!link)
    return;
  var href = link.getAttribute('href') || '';
  if (isExternalHref(href)) {
    event.preventDefault();
    event.stopPropagation();
    post('openExternal', { href: href });
    return;
  }
  // A link inside the book names an element that may sit in a chapter not
  // mounted now; the engine goes there itself.
  if (href.charAt(0) === '#') {
    var id = decodeURIComponent(href.slice(1));
    if (id && (uidChapters.has(id) || findUnit(id))) {
      event.preventDefault();
      followedLink = true;
      scrollToUid(id, false);
    }
  }
}

// ---- Selection --------------------------------------------------------------

function unitOf(node) {
  var el = node && node.nodeType === Node.ELEMENT_NODE ? node : node && node.parentElement;
  return el && el.closest ? el.closest('[data-uid]') : null;
}

function rangeUnits(range) {
  var start = unitOf(range.startContainer);
  var end = unitOf(range.endContainer);
  if (!start && !end)
    return [];
  var all = Array.prototype.slice.call(document.querySelectorAll('[data-uid]'));
  var from = start ? all.indexOf(start) : 0;
  var to = end ? all.indexOf(end) : from;
  if (from < 0)
    from = 0;
  if (to < from)
    to = from;
  return all.slice(from, to + 1).map(function (el) { return el.getAttribute('data-uid'); });
}

function rangeLineRects(range) {
  var out = [];
  var ancestor = range.commonAncestorContainer;
  if (ancestor.nodeType === Node.TEXT_NODE)
    ancestor = ancestor.parentNode;
  if (!ancestor)
    return out;
  var walker = document.createTreeWalker(ancestor, NodeFilter.SHOW_TEXT);
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!range.intersectsNode(n))
      continue;
    var sub = document.createRange();
    sub.selectNodeContents(n);
    if (n === range.startContainer)
      sub.setStart(n, range.startOffset);
    if (n === range.endContainer)
      sub.setEnd(n, range.endOffset);
    if (sub.collapsed)
      continue;
    var rects = boxesOf(sub);
    for (var i = 0; i < rects.length; i++) {
      if (rects[i].width >= 0.5 && rects[i].height >= 0.5)
        out.push(rects[i]);
    }
  }
  return out;
}

function selectionPayload() {
  var sel = window.getSelection && window.getSelection();
  if (!sel || !sel.rangeCount || sel.isCollapsed)
    return null;
  var text = String(sel).trim();
  if (!text)
    return null;
  var range = sel.getRangeAt(0);
  return { uids: rangeUnits(range), text: text, range: range };
}

function reportSelection() {
  var payload = selectionPayload();
  if (!payload) {
    post('selectionCleared');
    return;
  }
  var rects = rangeLineRects(payload.range);
  var box;
  if (rects.length) {
    var l = Infinity, t = Infinity, r = -Infinity, b = -Infinity;
    rects.forEach(function (x) {
      l = Math.min(l, x.left);
      t = Math.min(t, x.top);
      r = Math.max(r, x.right);
      b = Math.max(b, x.bottom);
    });
    box = { x: l, y: t, w: r - l, h: b - t };
  } else {
    var br = boxOf(payload.range);
    box = { x: br.left, y: br.top, w: br.width, h: br.height };
  }
  var lines = rects.slice(0, 64).map(function (x) {
    return { x: x.left, y: x.top, w: x.right - x.left, h: x.bottom - x.top };
  });
  post('selection', { uids: payload.uids, text: payload.text, rect: box, lines: lines });
}

function selectionLayer() {
  var layer = document.getElementById('folivo-sel-layer');
  if (!layer || !layer.isConnected) {
    layer = document.createElement('div');
    layer.id = 'folivo-sel-layer';
    root.appendChild(layer);
  }
  return layer;
}

function paintSelection() {
  selectionFrame = 0;
  if (!customSelection)
    return;
  var layer = selectionLayer();
  var sel = window.getSelection && window.getSelection();
  if (!sel || !sel.rangeCount || sel.isCollapsed || String(sel).length > SELECTION_PAINT_LIMIT) {
    layer.replaceChildren();
    root.classList.remove('folivo-selfsel');
    return;
  }
  var rects = rangeLineRects(sel.getRangeAt(0));
  var boxes = rects.map(function (r) {
    var i = document.createElement('i');
    i.style.left = r.left + 'px';
    i.style.top = r.top + 'px';
    i.style.width = r.width + 'px';
    i.style.height = r.height + 'px';
    return i;
  });
  layer.replaceChildren.apply(layer, boxes);
  if (boxes.length)
    root.classList.add('folivo-selfsel');
  else
    root.classList.remove('folivo-selfsel');
}

function scheduleSelectionPaint() {
  if (!customSelection || selectionFrame)
    return;
  selectionFrame = requestAnimationFrame(paintSelection);
}

// ---- Screens around the current page ---------------------------------------

function previewFrom(el, pageLeft) {
  var nodes = textNodesOf(el);
  var collected = '';
  var started = false;
  for (var i = 0; i < nodes.length; i++) {
    var node = nodes[i];
    var len = node.data.length;
    if (!len)
      continue;
    if (!started) {
      var whole = document.createRange();
      whole.selectNodeContents(node);
      var rects = boxesOf(whole);
      if (!rects.length)
        continue;
      var last = rects[rects.length - 1];
      if (pageEnd(last) + scrollOffset() <= pageLeft)
        continue;
      var lo = 0, hi = len;
      while (lo < hi) {
        var mid = (lo + hi) >> 1;
        if (pageEnd(rangeRect(node, mid, mid + 1)) + scrollOffset() > pageLeft)
          hi = mid;
        else
          lo = mid + 1;
      }
      collected += node.data.slice(Math.min(lo, len - 1));
      started = true;
    } else {
      collected += node.data;
    }
    if (codePoints(collected.replace(/\s+/g, '')).length >= 28)
      break;
  }
  return previewText(collected, 28);
}

function screensAround(radius) {
  if (isScrollMode())
    return JSON.stringify({ paged: false, screens: [] });
  var s = stride();
  if (!s)
    return JSON.stringify({ paged: true, screens: [] });
  radius = Math.max(0, Number(radius) || 0);
  var offset = scrollOffset();
  var localTotal = Math.max(1, Math.round(scrollExtent(scroller()) / s));
  var current = clampNumber(Math.round(offset / s) + 1, 1, localTotal);
  var lo = Math.max(1, current - radius);
  var hi = Math.min(localTotal, current + radius);
  var pageBase = pageCounts ? chapterPageToGlobal(pageCounts, chapterIndex, 1) - 1 : 0;
  var screens = {};
  var units = document.querySelectorAll('[data-uid]');
  for (var i = 0; i < units.length; i++) {
    var uid = units[i].getAttribute('data-uid');
    var rects = boxesOf(units[i]);
    for (var k = 0; k < rects.length; k++) {
      var r = rects[k];
      if (!r.width && !r.height)
        continue;
      var p = Math.floor(((pageStart(r) + pageEnd(r)) / 2 + offset) / s) + 1;
      if (p < lo || p > hi)
        continue;
      var screen = screens[p];
      if (!screen)
        screen = screens[p] = { id: pageBase + p, uids: [], preview: '' };
      if (screen.uids.indexOf(uid) < 0)
        screen.uids.push(uid);
      if (!screen.preview)
        screen.preview = previewFrom(units[i], (p - 1) * s);
    }
  }
  var list = [];
  for (var q = lo; q <= hi; q++) {
    if (screens[q] && screens[q].uids.length)
      list.push(screens[q]);
  }
  return JSON.stringify({ paged: true, currentID: pageBase + current, screens: list });
}

// ---- Search (marks are made by the search script) ---------------------------

function setSearch(query) {
  clearSearch();
  activeSearch = query === null || query === undefined ? '' : String(query);
  if (activeSearch && window.folivoMarkSearch)
    return window.folivoMarkSearch(activeSearch, searchMarks);
  return 0;
}

function clearSearch() {
  activeSearch = '';
  var parents = [];
  for (var i = 0; i < searchMarks.length; i++) {
    var mark = searchMarks[i];
    var parent = mark.parentNode;
    if (!parent)
      continue;
    parent.replaceChild(document.createTextNode(mark.textContent), mark);
    if (parents.indexOf(parent) < 0)
      parents.push(parent);
  }
  parents.forEach(function (p) { p.normalize(); });
  searchMarks = [];
}

// ---- Start-up ---------------------------------------------------------------

function collectChapters() {
  var templates = document.querySelectorAll('template.folivo-spine');
  if (templates.length) {
    for (var i = 0; i < templates.length; i++) {
      var section = templates[i].content.querySelector('section.folivo-chapter');
      if (section)
        chapters.push(document.adoptNode(section));
      templates[i].remove();
    }
  } else {
    chapters = Array.prototype.slice.call(document.querySelectorAll('section.folivo-chapter'));
  }
  chapters.forEach(function (c) { c.remove(); });
}

function buildMaps() {
  // Unit uids first, so that an element id can never stand in for a unit.
  chapters.forEach(function (chapter, index) {
    if (chapter.id && !uidChapters.has(chapter.id))
      uidChapters.set(chapter.id, index);
    var units = chapter.querySelectorAll('[data-uid]');
    for (var i = 0; i < units.length; i++) {
      var uid = units[i].getAttribute('data-uid');
      if (!uidChapters.has(uid))
        uidChapters.set(uid, index);
    }
  });
  chapters.forEach(function (chapter, index) {
    var named = chapter.querySelectorAll('[id]');
    for (var i = 0; i < named.length; i++) {
      if (!uidChapters.has(named[i].id))
        uidChapters.set(named[i].id, index);
    }
  });
  // The host names the document by a hash of its text; without one the
  // engine hashes every chapter itself (before anything marks the text).
  if (typeof window.__folivoDocumentHash === 'string' && window.__folivoDocumentHash) {
    bookIdentity = location.href + ':' + window.__folivoDocumentHash;
  } else {
    bookIdentity = location.href + ':' + chapters.map(function (chapter) {
      return chapter.id + ':' + fnv1a(chapter.innerHTML);
    }).join(',');
  }
}

// The text weight of every unit, for the scroll-mode scale; built the first
// time scroll mode needs it.
var readingUnitsBuilt = false;
function ensureReadingUnits() {
  if (readingUnitsBuilt)
    return;
  readingUnitsBuilt = true;
  chapters.forEach(function (chapter) {
    var units = chapter.querySelectorAll('[data-uid]');
    for (var i = 0; i < units.length; i++) {
      var uid = units[i].getAttribute('data-uid');
      var weight = Math.max(1, (units[i].textContent || '').length,
                            units[i].querySelector('img, svg') ? 100 : 0);
      var unit = { uid: uid, start: bookWeight, weight: weight };
      readingUnits.push(unit);
      if (!unitsByUid.has(uid))
        unitsByUid.set(uid, unit);
      bookWeight += weight;
    }
  });
}

function installListeners() {
  document.addEventListener('scroll', onScroll, { capture: true, passive: true });
  window.addEventListener('wheel', onWheel, { passive: false });
  document.addEventListener('mousemove', onMouseMove, { passive: true });
  root.addEventListener('mouseleave', function () { reportHover(false); });
  document.addEventListener('touchstart', onTouchStart, { passive: true });
  document.addEventListener('touchmove', onTouchMove, { passive: true });
  document.addEventListener('touchend', onTouchEnd, { passive: true });
  document.addEventListener('touchcancel', function (e) {
    touchDown = e.touches.length > 0;
    touchState = null;
  }, { passive: true });
  document.addEventListener('click', onClick, true);
  document.addEventListener('mouseup', function () { setTimeout(reportSelection, 0); });
  document.addEventListener('keyup', function (e) {
    if (e.shiftKey)
      setTimeout(reportSelection, 0);
  });
  document.addEventListener('selectionchange', scheduleSelectionPaint);
  window.addEventListener('resize', function () {
    setColumnCount();
    settleLayout(readingTextAnchor);
  });
  if (window.ResizeObserver) {
    new ResizeObserver(function () {
      if (!isScrollMode() || window.innerWidth !== anchorViewportWidth
          || window.innerHeight !== anchorViewportHeight)
        settleLayout();
    }).observe(root);
  }
  document.addEventListener('load', function (e) {
    if (e.target && e.target.tagName === 'IMG' && (!isScrollMode() || !touchDown))
      settleLayout();
  }, true);
  if (document.fonts)
    document.fonts.addEventListener('loadingdone', function () { settleLayout(); });
}

// The book's page direction: vertical when its first chapter is laid out in a
// vertical writing mode (the book's sheets give it to the root, the body or
// the chapter); else right to left when most of its text stands in chapters
// marked so, or its sheets make the chapter right to left. A chapter that
// gives no direction of its own counts as the book's spine says
// (the body's class folivo-progression-rtl). Decided once, so that every chapter
// turns the same way and is counted in the same layout.
function decideFlow() {
  var shown = chapters[chapterIndex];
  var style = shown ? getComputedStyle(shown) : getComputedStyle(document.body);
  flow = pageFlow(style, chapters, document.body.classList.contains('folivo-progression-rtl'));
  if (flowClass(flow))
    root.classList.add(flowClass(flow));
  // A book opened in scroll mode estimated its chapters as horizontal.
  if (flow.vertical)
    reestimatePlaceholders();
}

function flowName() {
  return flow.vertical ? (flow.rtl ? 'vertical-rl' : 'vertical-lr') : (flow.rtl ? 'rtl' : '');
}

function boot() {
  markDarkPage();
  mountChapter(0);
  decideFlow();
  flowDecided = true;
  chapters.forEach(function (chapter) {
    if (chapter.isConnected)
      alignHeadings(chapter);
  });
  setColumnCount();
  standByCountHelpers();
  // Scrolled, the book is not counted: pages asked for before its document
  // was parsed go.
  if (isScrollMode())
    releaseCountHelpers();
  post('ready', { rightToLeft: flow.rtl });
  // The hidden pages' runs go out now, with this layout, rather than after
  // the first paint: they hold their chapters by then. This page's own part
  // waits for the paint.
  ensurePagination();
  // The first page is painted in the faces it is read in: the cover stays
  // over it until then, and the first position is not taken on a layout a
  // late face would change.
  whenFontsLoaded(function () {
    afterFrames(2, function () {
      if (isScrollMode())
        updateScrollWindow();
      recordViewport();
      firstPaintPosted = true;
      post('painted');
      updatePageProgress();
      var own = countAfterPaint;
      countAfterPaint = null;
      if (own)
        own();
    });
  });
  whenIdle(function () { observeUnits(document.body); }, 50);
}

if (typeof window.__folivoRuntimeCSS === 'string') {
  var runtimeStyle = document.getElementById('folivo-runtime');
  if (runtimeStyle && runtimeStyle.textContent !== window.__folivoRuntimeCSS)
    runtimeStyle.textContent = window.__folivoRuntimeCSS;
}
collectChapters();
buildMaps();
installListeners();

window.folivoNextPage = nextPage;
window.folivoPrevPage = prevPage;
window.folivoGoToPage = goToPage;
window.folivoScrollToUid = scrollToUid;
window.folivoRestorePosition = restorePosition;
window.folivoSetUserVars = setUserVars;
window.folivoGetTopVisibleUid = getTopVisibleUid;
window.folivoHandleScrollTap = handleScrollTap;
window.folivoSetSearch = setSearch;
window.folivoClearSearch = clearSearch;
window.folivoSelectionPayload = function () {
  var payload = selectionPayload();
  return payload ? { uids: payload.uids, text: payload.text } : null;
};
window.folivoScreensAround = screensAround;
// The factor from content rectangles to viewport pixels, for the search marks
// and the host's anchor check.
window.__folivoRectScale = rectScale;
// Shows the page that holds a box of viewport pixels; in scroll mode the box
// comes to a third of the way along the viewport.
window.__folivoShowBox = function (box) {
  if (isScrollMode()) {
    scrollFlowBy(flowStart(box) - flowViewport() / 3);
    return;
  }
  var s = stride();
  if (s)
    scrollRootTo(pageHolding(box, s));
};

// The first layout waits for the linked style sheets (the document is
// parsed before they arrive), so that the first page, its bottom band and
// the measured page counts all see the same styles.
function whenStylesReady(fn) {
  var started = false;
  var go = function () {
    if (started)
      return;
    started = true;
    fn();
  };
  var pending = [];
  var links = document.querySelectorAll('link[rel~="stylesheet"]');
  for (var i = 0; i < links.length; i++) {
    if (!links[i].sheet)
      pending.push(links[i]);
  }
  if (!pending.length || document.readyState === 'complete') {
    go();
    return;
  }
  var left = pending.length;
  var one = function () {
    if (--left === 0)
      go();
  };
  pending.forEach(function (link) {
    link.addEventListener('load', one, { once: true });
    link.addEventListener('error', one, { once: true });
  });
  // A sheet that failed before this script ran sends no event; the
  // window's load comes after every sheet either way.
  window.addEventListener('load', go, { once: true });
  setTimeout(go, STYLE_WAIT_LIMIT);
}

function start() {
  whenStylesReady(boot);
}

if (document.readyState === 'interactive' || document.readyState === 'complete')
  setTimeout(start, 0);
else
  document.addEventListener('DOMContentLoaded', start, { once: true });
