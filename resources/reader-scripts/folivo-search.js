// In-page search marks of the reader: marking every occurrence of the query in
// the attached units, and making one hit current. Injected at document end
// after the page engine, whose folivoSetSearch calls folivoMarkSearch.
if (location.protocol !== 'folivo-epub:' || window.__folivoSearchInstalled)
  return;
window.__folivoSearchInstalled = true;

var FOCUS_RETRY_MS = 130;
var FOCUS_ATTEMPTS = 16;
var focusTimer = 0;

function hitColor() {
  return window.__fvHit || 'rgba(90,140,255,0.3)';
}

function currentColor() {
  return window.__fvCur || 'rgba(90,140,255,0.6)';
}

function ringColor() {
  return window.__fvRing || 'rgba(90,140,255,0.9)';
}

function paintMark(mark, current) {
  var s = mark.style;
  s.setProperty('background-color', current ? currentColor() : hitColor(), 'important');
  s.setProperty('border-radius', '2px', 'important');
  if (current) {
    s.setProperty('text-decoration-line', 'underline', 'important');
    s.setProperty('text-decoration-thickness', '3px', 'important');
    s.setProperty('text-underline-offset', '3px', 'important');
    s.setProperty('text-decoration-color', ringColor(), 'important');
  } else {
    s.removeProperty('text-decoration-line');
    s.removeProperty('text-decoration-thickness');
    s.removeProperty('text-underline-offset');
    s.removeProperty('text-decoration-color');
    s.setProperty('text-decoration', 'none', 'important');
  }
}

// The characters of a unit (whole code points) with where each came from.
function unitCharacters(unit) {
  var chars = [];
  var sources = [];
  var walker = document.createTreeWalker(unit, NodeFilter.SHOW_TEXT);
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    var parent = n.parentElement;
    if (parent && parent.closest('mark, script, style'))
      continue;
    var data = n.data;
    var offset = 0;
    var points = codePoints(data);
    for (var i = 0; i < points.length; i++) {
      chars.push(points[i]);
      sources.push({ node: n, offset: offset, length: points[i].length });
      offset += points[i].length;
    }
  }
  return { chars: chars, sources: sources };
}

function segmentsOf(sources, from, to) {
  var segments = [];
  for (var i = from; i <= to; i++) {
    var src = sources[i];
    var last = segments.length ? segments[segments.length - 1] : null;
    if (last && last.node === src.node && last.end === src.offset)
      last.end = src.offset + src.length;
    else
      segments.push({ node: src.node, start: src.offset, end: src.offset + src.length });
  }
  return segments;
}

function markSearch(query, marksOut) {
  var folded = foldCharacters(codePoints(query)).chars;
  var body = document.querySelector('body.folivo-reader');
  if (!body || !folded.length)
    return 0;
  var made = 0;
  var units = body.querySelectorAll('[data-uid]');
  for (var u = 0; u < units.length; u++) {
    var collected = unitCharacters(units[u]);
    if (!collected.chars.length)
      continue;
    var text = foldCharacters(collected.chars);
    var starts = foldedMatches(text.chars, folded);
    var pending = [];
    var lastEnd = -1;
    for (var h = 0; h < starts.length; h++) {
      var first = starts[h];
      var lastFolded = first + folded.length - 1;
      if (first <= lastEnd)
        continue;
      lastEnd = lastFolded;
      var segs = segmentsOf(collected.sources, text.src[first], text.src[lastFolded]);
      for (var s = 0; s < segs.length; s++) {
        segs[s].hit = h;
        segs[s].pos = segs.length === 1 ? 'only'
          : s === 0 ? 'first' : s === segs.length - 1 ? 'last' : 'mid';
        pending.push(segs[s]);
      }
    }
    for (var p = pending.length - 1; p >= 0; p--) {
      var seg = pending[p];
      try {
        var range = document.createRange();
        range.setStart(seg.node, seg.start);
        range.setEnd(seg.node, seg.end);
        var mark = document.createElement('mark');
        mark.className = 'folivo-search-hit';
        mark.setAttribute('data-hit', String(seg.hit));
        mark.setAttribute('data-pos', seg.pos);
        range.surroundContents(mark);
        paintMark(mark, false);
        marksOut.push(mark);
        made++;
      } catch (e) {
        // This segment stays unmarked; the others are marked.
      }
    }
  }
  return made;
}

function strideOf() {
  var root = document.documentElement;
  return root.getBoundingClientRect().width || root.clientWidth;
}

function isScrollMode() {
  var view = document.documentElement.style.getPropertyValue('--USER__view') || '';
  return view.trim() === 'readium-scroll-on';
}

function bringIntoView(mark) {
  var rects = mark.getClientRects();
  var box = rects.length ? rects[0] : mark.getBoundingClientRect();
  // In viewport pixels (see the engine's rectScale).
  var k = window.__folivoRectScale ? window.__folivoRectScale() : 1;
  var r = { left: box.left * k, top: box.top * k, right: box.right * k, bottom: box.bottom * k };
  // The engine knows which way the pages and the scroll run.
  if (window.__folivoShowBox) {
    window.__folivoShowBox(r);
    return;
  }
  if (isScrollMode()) {
    window.scrollBy(0, r.top - window.innerHeight / 3);
    return;
  }
  var s = strideOf();
  if (!s)
    return;
  var scroller = document.scrollingElement || document.documentElement;
  scroller.scrollLeft = Math.floor((r.left + scroller.scrollLeft) / s) * s;
}

function focusSearch(uid, ordinal, animate) {
  if (focusTimer)
    clearTimeout(focusTimer);
  focusTimer = 0;
  uid = String(uid);
  ordinal = Number(ordinal) || 0;
  var attempts = 0;
  var askedToMount = false;
  var attempt = function () {
    focusTimer = 0;
    attempts++;
    var currents = document.querySelectorAll('mark.folivo-search-current');
    for (var i = 0; i < currents.length; i++) {
      currents[i].classList.remove('folivo-search-current');
      paintMark(currents[i], false);
    }
    var unit = null;
    var all = document.querySelectorAll('[data-uid]');
    for (var k = 0; k < all.length; k++) {
      if (all[k].getAttribute('data-uid') === uid) {
        unit = all[k];
        break;
      }
    }
    if (!unit && !askedToMount) {
      askedToMount = true;
      if (window.folivoScrollToUid)
        window.folivoScrollToUid(uid, false);
    }
    var marks = unit ? unit.querySelectorAll('mark.folivo-search-hit') : [];
    if (marks.length) {
      var best = null;
      for (var m = 0; m < marks.length; m++) {
        var hit = Number(marks[m].getAttribute('data-hit'));
        if (hit <= ordinal && (best === null || hit > best))
          best = hit;
      }
      if (best === null)
        best = Number(marks[0].getAttribute('data-hit'));
      var chosen = [];
      for (var c = 0; c < marks.length; c++) {
        if (Number(marks[c].getAttribute('data-hit')) === best) {
          marks[c].classList.add('folivo-search-current');
          paintMark(marks[c], true);
          chosen.push(marks[c]);
          if (animate) {
            try {
              marks[c].animate([{ boxShadow: '0 0 10px 4px ' + ringColor() }, { boxShadow: 'none' }],
                               { duration: 800, easing: 'ease-out' });
            } catch (e) {
              // No glow then.
            }
          }
        }
      }
      bringIntoView(chosen[0]);
      return;
    }
    if (attempts < FOCUS_ATTEMPTS)
      focusTimer = setTimeout(attempt, FOCUS_RETRY_MS);
  };
  attempt();
}

window.folivoMarkSearch = markSearch;
window.folivoFocusSearch = focusSearch;
