// Pure helpers of the reader's page engine: no DOM, no state. The engine and
// the search script are each assembled as one immediately invoked function
// around this file, so these names stay private to them; the tests load this
// file alone into a script engine.

// 32-bit FNV-1a over the UTF-16 code units, unsigned.
function fnv1a(text) {
  var h = 2166136261;
  for (var i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

// The colour declarations never change pagination, so they are left out.
function paginationSignature(layout, width, height, book) {
  var stripped = String(layout || '').replace(
    /--USER__(?:backgroundColor|textColor)\s*:[^;]*;?\s*/g, '');
  return JSON.stringify([stripped, width, height, book]);
}

// Where a paged reader goes to show a cited unit: the spread (a multiple of
// `stride` along the columns) holding the unit's first box that has any
// height, so the passage's start is on screen even when it stands at the foot
// of a page and only its end on the next (on a spread of two pages, a passage
// at the foot of the left one shows whole). A box of no height is a
// fragment holding only the unit's margin, before its first line moved on.
// Each box is {left, top, height}: `left` from the start of the columns.
function citedSpreadOffset(boxes, stride) {
  if (!boxes.length || !(stride > 0))
    return 0;
  var chosen = boxes[0];
  for (var i = 0; i < boxes.length; i++) {
    if (!(boxes[i].height <= 0)) {
      chosen = boxes[i];
      break;
    }
  }
  return Math.max(0, Math.floor(chosen.left / stride) * stride);
}

function clampNumber(value, lo, hi) {
  return Math.min(Math.max(value, lo), hi);
}

function chapterPageToGlobal(counts, chapter, page) {
  var before = 0;
  for (var i = 0; i < chapter && i < counts.length; i++)
    before += counts[i];
  var own = counts[chapter] || 1;
  return before + clampNumber(page, 1, own);
}

function globalPageToChapter(counts, page) {
  var total = 0;
  for (var i = 0; i < counts.length; i++)
    total += counts[i];
  if (!(total >= 1))
    return { chapter: 0, page: 1 };
  var p = clampNumber(page, 1, total);
  for (var c = 0; c < counts.length; c++) {
    if (p <= counts[c])
      return { chapter: c, page: p };
    p -= counts[c];
  }
  return { chapter: 0, page: 1 };
}

function validPageCache(cache, signature, length) {
  if (!cache || typeof cache !== 'object' || cache.signature !== signature)
    return false;
  var counts = cache.counts;
  if (!Array.isArray(counts) || counts.length !== length)
    return false;
  for (var i = 0; i < counts.length; i++) {
    var n = counts[i];
    if (typeof n !== 'number' || !isFinite(n) || n < 1 || Math.floor(n) !== n)
      return false;
  }
  return true;
}

// The bottom band of paged mode: at least `base`, which keeps the text clear
// of the page number drawn below it, and so much more that the text area
// holds a whole number of lines. Null when no pad applies (tiny lines or a
// viewport of fewer than three lines).
function bottomPad(lineHeight, viewportHeight, top, base) {
  var usable = viewportHeight - top - base;
  if (!(lineHeight > 4) || usable < 3 * lineHeight)
    return null;
  return base + usable % lineHeight;
}

// Page counts of every chapter while the book is still being measured, to
// show a marked estimate until the exact count arrives. A chapter whose count
// is known (`known[i]` a number of at least 1) keeps it; every other one gets
// its text weight over what a page holds in the known chapters of two pages or
// more (a one-page chapter's page is mostly empty and would skew it), or over
// `fallbackPerPage` when there is none.
function estimatePageCounts(weights, known, fallbackPerPage) {
  var chars = 0;
  var pages = 0;
  var i;
  for (i = 0; i < weights.length; i++) {
    if (known[i] >= 2 && Math.floor(known[i]) === known[i] && weights[i] > 0) {
      chars += weights[i];
      pages += known[i];
    }
  }
  var perPage = pages > 0 ? chars / pages : fallbackPerPage;
  if (!(perPage > 0))
    perPage = 1000;
  var counts = new Array(weights.length);
  for (i = 0; i < weights.length; i++) {
    var k = known[i];
    counts[i] = k >= 1 && Math.floor(k) === k ? k
      : Math.max(1, Math.round((weights[i] > 0 ? weights[i] : 0) / perPage));
  }
  return counts;
}

// What a page holds, in characters, judged from its geometry alone: lines of
// text times characters a line (half the font size a character), per column.
function pageCapacity(width, height, columns, fontSize, lineHeight) {
  var size = fontSize > 0 ? fontSize : 20;
  var lh = lineHeight > 0 ? lineHeight : 1.5 * size;
  var cols = columns > 1 ? columns : 1;
  var lines = Math.max(1, Math.floor(height / lh));
  var perLine = Math.max(1, Math.floor(Math.max(100, width / cols - 48) / (0.5 * size)));
  return cols * lines * perLine;
}

// The height a detached chapter is given in scroll mode until it is attached.
function estimateChapterHeight(textLength, mediaCount, fontSize, lineHeight, bodyWidth,
                               viewportHeight) {
  var size = fontSize > 0 ? fontSize : 20;
  var lh = lineHeight > 0 ? lineHeight : 1.5 * size;
  var w = Math.max(100, bodyWidth - 48);
  var lines = Math.ceil(textLength / (w / (0.65 * size)));
  return Math.max(80, lines * lh + mediaCount * 0.6 * viewportHeight);
}

// Reading position of scroll mode on the scale of 1001 steps.
function scrollProgressPage(fraction) {
  return Math.round(clampNumber(fraction, 0, 1) * 1000) + 1;
}

// The unit that holds the given text weight: the first whose end exceeds it,
// else the last. `units` hold `start` and `weight`.
function unitAtWeight(units, weight) {
  if (!units.length)
    return -1;
  for (var i = 0; i < units.length; i++) {
    if (units[i].start + units[i].weight > weight)
      return i;
  }
  return units.length - 1;
}

function isCJKCodePoint(cp) {
  return (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0x3040 && cp <= 0x30FF)
    || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF)
    || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF00 && cp <= 0xFFEF);
}

function isSpaceChar(ch) {
  return /^\s$/.test(ch);
}

// Splits text into whole code points (a surrogate pair stays one).
function codePoints(text) {
  var s = String(text);
  var out = [];
  for (var i = 0; i < s.length; i++) {
    var c = s.charCodeAt(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.length) {
      var d = s.charCodeAt(i + 1);
      if (d >= 0xDC00 && d <= 0xDFFF) {
        out.push(s.slice(i, i + 2));
        i++;
        continue;
      }
    }
    out.push(s.charAt(i));
  }
  return out;
}

// Folds a list of characters (whole code points) for matching: a run of
// white space becomes one blank pointing at the run's first character, or
// nothing when CJK text stands on both sides of it; everything else is
// lower-cased. Answers { chars: folded strings, src: index of each one's
// source character }.
function foldCharacters(chars) {
  var out = [];
  var src = [];
  var i = 0;
  while (i < chars.length) {
    var ch = chars[i];
    if (isSpaceChar(ch)) {
      var start = i;
      while (i < chars.length && isSpaceChar(chars[i]))
        i++;
      var before = out.length ? out[out.length - 1] : null;
      var after = i < chars.length ? chars[i] : null;
      var joinsCJK = before !== null && after !== null && before.length
        && isCJKCodePoint(before.codePointAt(0)) && isCJKCodePoint(after.codePointAt(0));
      if (!joinsCJK) {
        out.push(' ');
        src.push(start);
      }
      continue;
    }
    out.push(ch.toLowerCase());
    src.push(i);
    i++;
  }
  return { chars: out, src: src };
}

// Every start position where `query` (folded) matches `text` (folded), in
// order, overlapping matches included.
function foldedMatches(text, query) {
  var found = [];
  if (!query.length)
    return found;
  for (var i = 0; i + query.length <= text.length; i++) {
    var k = 0;
    while (k < query.length && text[i + k] === query[k])
      k++;
    if (k === query.length)
      found.push(i);
  }
  return found;
}

// White-space runs as one blank, trimmed, at most `limit` characters.
function previewText(text, limit) {
  return codePoints(String(text).replace(/\s+/g, ' ').trim()).slice(0, limit).join('');
}

// The external schemes a click hands to the host instead of following.
function isExternalHref(href) {
  return /^(?:https?|mailto|tel):/i.test(String(href || ''));
}
