// Counting a book's pages. The reader shows one chapter at a time, so a
// chapter's pages depend on that chapter and the page's layout alone: each
// chapter is laid out by itself in a hidden frame that has the reader page's
// styles, root, body and size, and its pages are the frame's extent along
// the pages over the page's stride. The reader page counts this way, and for
// a long book it hands shares of its chapters to hidden pages of their own
// (each in a renderer process of its own, so the shares are laid out at
// once), which run this same code on a document of their chapters alone.

var CACHE_PREFIX = 'folivo-pagination-v1:';

// Where the page counts of this book's reader document are kept (one entry:
// those of the last layout counted).
function cacheKey() {
  var book = typeof window.__folivoBookKey === 'string' ? window.__folivoBookKey : '';
  return CACHE_PREFIX + book + ':' + location.pathname;
}

function readPageCache() {
  try {
    var text = window.localStorage.getItem(cacheKey());
    return text ? JSON.parse(text) : null;
  } catch (e) {
    return null;
  }
}

// Run as the reader document is created, before it is parsed (a long book's
// parse is most of its first page's time): when the cached counts are not
// for this size of page and this document, the count will be needed, and
// the host's hidden pages are asked to load the book meanwhile. The engine
// lets them go if the counts turn out to be cached after all.
function standByBeforeParse() {
  var split = window.__folivoPageCountSplit;
  if (!split || !(split.helpers > 0))
    return;
  var counted = false;
  try {
    var cached = readPageCache();
    var signature = cached && typeof cached.signature === 'string' ? JSON.parse(cached.signature)
                                                                     : null;
    var hash = typeof window.__folivoDocumentHash === 'string' ? window.__folivoDocumentHash : '';
    counted = Array.isArray(signature) && signature[1] === window.innerWidth
      && signature[2] === window.innerHeight && !!hash
      && signature[3] === location.href + ':' + hash;
  } catch (e) {
    counted = false;
  }
  if (counted)
    return;
  window.__folivoCountHelpersAsked = true;
  // After the other scripts of the document's creation, the bridge among them.
  setTimeout(function () {
    try {
      window.webkit.messageHandlers.countPages.postMessage({ generation: 0, helpers: split.helpers });
    } catch (e) {
      // No host.
    }
  }, 0);
}

// Characters laid out in a counting frame between two nudges of the
// collector (about 55 bytes of layout data each).
var MEASURED_GARBAGE_LIMIT = 1000000;

// Starts a full collection of the page's heap. A measured chapter's layout (its
// layout objects, fragments and shaped text) stays on the heap until a
// collection sweeps it, and little of it counts towards the collector's
// limits: a 4 MB book kept about 210 MB of it for as long as the page stayed
// open. An untouched array buffer of this size costs no memory, but its
// external bytes start a collection that takes all of that garbage with it.
function releaseLayoutGarbage() {
  try {
    void new ArrayBuffer(128 * 1024 * 1024);
  } catch (e) {
    // No room for the buffer: the garbage waits for the next collection.
  }
}

function loadedPromise(el) {
  return new Promise(function (resolve) {
    el.addEventListener('load', resolve, { once: true });
    el.addEventListener('error', resolve, { once: true });
  });
}

// What a chapter is laid out in, taken from the reader page `doc`: its style
// sheets, the classes and inline styles of its root and body, its size, the
// stride of one page and whether the pages run downwards. Plain data, so it
// travels to the hidden pages as it is.
function countRecipe(doc, stride, vertical) {
  var heads = doc.head.querySelectorAll('style, link[rel~="stylesheet"]');
  var sheets = [];
  for (var i = 0; i < heads.length; i++)
    sheets.push(heads[i].outerHTML);
  var view = doc.defaultView;
  return {
    base: doc.baseURI,
    sheets: sheets,
    rootClass: doc.documentElement.className,
    rootStyle: doc.documentElement.getAttribute('style') || '',
    bodyClass: doc.body.className,
    bodyStyle: doc.body.getAttribute('style') || '',
    width: view.innerWidth,
    height: view.innerHeight,
    stride: stride,
    vertical: !!vertical
  };
}

// A hidden frame in `host` laid out as the recipe says: {frame, doc,
// sheetsReady (a promise), sheetsLoaded() }.
function openCountFrame(host, recipe) {
  var frame = host.createElement('iframe');
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  frame.style.cssText = 'position:fixed;left:-100000px;top:0;border:0;margin:0;padding:0;'
    + 'visibility:hidden;pointer-events:none;width:' + recipe.width + 'px;height:'
    + recipe.height + 'px;';
  host.documentElement.appendChild(frame);
  var doc = frame.contentDocument;
  doc.open();
  doc.write('<!DOCTYPE html><html><head></head><body></body></html>');
  doc.close();
  var baseEl = doc.createElement('base');
  baseEl.href = recipe.base;
  doc.head.appendChild(baseEl);
  for (var i = 0; i < recipe.sheets.length; i++)
    doc.head.insertAdjacentHTML('beforeend', recipe.sheets[i]);
  var sheetWaits = [];
  var links = doc.head.querySelectorAll('link');
  for (var k = 0; k < links.length; k++)
    sheetWaits.push(loadedPromise(links[k]));
  doc.documentElement.className = recipe.rootClass;
  doc.documentElement.setAttribute('style', recipe.rootStyle);
  doc.body.className = recipe.bodyClass;
  doc.body.setAttribute('style', recipe.bodyStyle);
  var loaded = sheetWaits.length === 0;
  var ready = Promise.all(sheetWaits);
  ready.then(function () { loaded = true; });
  return { frame: frame, doc: doc, recipe: recipe, sheetsReady: ready,
           sheetsLoaded: function () { return loaded; } };
}

function closeCountFrame(session) {
  if (session && session.frame.parentNode)
    session.frame.parentNode.removeChild(session.frame);
}

// Lays the chapter out alone in the frame.
function placeCountedChapter(session, chapter) {
  var doc = session.doc;
  // One copy, made in the frame's document (or the chapter itself, moved
  // there, where nothing else needs it); its scripts go before it is
  // placed, where they would run.
  var clone = session.moveChapters ? doc.adoptNode(chapter) : doc.importNode(chapter, true);
  var scripts = clone.querySelectorAll('script');
  for (var k = 0; k < scripts.length; k++)
    scripts[k].remove();
  var images = clone.querySelectorAll('img');
  for (var m = 0; m < images.length; m++)
    images[m].loading = 'eager';
  doc.body.replaceChildren(clone);
  void doc.body.offsetHeight;
}

// What the laid-out chapter still waits for: the frame's style sheets, its
// pictures and the faces its text asked for. Each face is waited for by
// itself: the set's own `ready` settles only after a layout that follows
// the loads, and a hidden page lays nothing out unless asked.
function pendingLoads(session) {
  var doc = session.doc;
  var out = [];
  if (!session.sheetsLoaded())
    out.push(session.sheetsReady);
  var images = doc.body.querySelectorAll('img');
  for (var i = 0; i < images.length; i++) {
    if (!images[i].complete)
      out.push(loadedPromise(images[i]));
  }
  if (doc.fonts && doc.fonts.forEach) {
    doc.fonts.forEach(function (face) {
      if (face.status === 'loading')
        out.push(face.loaded.then(null, function () {}));
    });
  }
  return out;
}

// The pages of the chapter laid out in the frame.
function countedPages(session) {
  var s = session.doc.scrollingElement || session.doc.documentElement;
  var extent = session.recipe.vertical ? s.scrollHeight : s.scrollWidth;
  return Math.max(1, Math.round(extent / session.recipe.stride));
}

// Counts the pages of chapters first … end − 1 of `source` in the frame.
// hooks: current() answers false once the count is stale; next(turn) runs
// turn(more) later, where more() tells whether the turn may go on with one
// chapter more; counted(index, pages) takes each count; done() and
// failed(error) end it; the optional after(index) names the chapter to count
// after `index` (by default the next; a negative number ends the count). A
// chapter with something still loading (pictures,
// style sheets, faces) is counted once it has loaded and been laid out
// again, with whatever that layout asked for loaded too.
function countChapters(session, source, first, end, hooks) {
  var index = first;
  var garbageText = 0;
  var doc = session.doc;
  var following = hooks.after || function (at) { return at + 1; };
  var record = function (at) {
    hooks.counted(at, countedPages(session));
    garbageText += (source[at].textContent || '').length;
    if (garbageText >= MEASURED_GARBAGE_LIMIT) {
      garbageText = 0;
      doc.body.replaceChildren();
      releaseLayoutGarbage();
    }
  };
  var settle = function (at, pending) {
    Promise.all(pending)
      .then(function () {
        if (!hooks.current())
          return;
        void doc.body.offsetHeight;
        var more = pendingLoads(session);
        if (more.length) {
          settle(at, more);
          return;
        }
        record(at);
        index = following(at);
        hooks.next(turn);
      })
      .catch(hooks.failed);
  };
  var turn = function (more) {
    try {
      for (;;) {
        if (!hooks.current())
          return;
        if (index < 0 || index >= end) {
          hooks.done();
          return;
        }
        placeCountedChapter(session, source[index]);
        var pending = pendingLoads(session);
        if (pending.length) {
          settle(index, pending);
          return;
        }
        record(index);
        index = following(index);
        if (!more()) {
          hooks.next(turn);
          return;
        }
      }
    } catch (e) {
      hooks.failed(e);
    }
  };
  hooks.next(turn);
}

// Splits chapters 0 … weights.length − 1 into runs of work in the
// proportions of `shares` (one number a run): a chapter costs its weight and
// a fixed `overhead` (placing and laying out even an empty chapter takes
// time). Answers [{first, end}], fewer runs when there are fewer chapters,
// none empty.
function splitByWeight(weights, shares, overhead) {
  var n = weights.length;
  var parts = Math.max(1, Math.min(shares.length, n));
  var total = 0;
  var whole = 0;
  var i;
  for (i = 0; i < n; i++)
    total += Math.max(0, weights[i]) + overhead;
  for (i = 0; i < parts; i++)
    whole += shares[i] > 0 ? shares[i] : 0;
  var runs = [];
  var first = 0;
  var sum = 0;
  var bound = 0;
  for (i = 0; i < n && runs.length < parts - 1; i++) {
    sum += Math.max(0, weights[i]) + overhead;
    var left = n - i - 1;
    var share = shares[runs.length] > 0 ? shares[runs.length] : 0;
    var next = whole > 0 ? bound + total * share / whole : total;
    // Close the run at its share, keeping a chapter for every run after it.
    if (sum >= next || left === parts - runs.length - 1) {
      runs.push({ first: first, end: i + 1 });
      first = i + 1;
      bound = next;
    }
  }
  runs.push({ first: first, end: n });
  return runs;
}

// ---- A hidden counting page ---------------------------------------------------

// Milliseconds a hidden page counts before it lets its other tasks run (a
// newer share, the messages to the host).
var COUNTER_SLICE_MS = 100;

// Installs window.folivoCountShare(share) in a hidden page that holds the
// book's document: share {generation, first, end, recipe} counts chapters
// first … end − 1 and posts 'pageCountShare' {generation, first, counts}, or
// {generation, first, error} when it cannot; after each slice it posts the
// counts made since the last post as {generation, first, from, counts}
// (from: the chapter of the first of them), so that the reader page can
// take over what is left. A newer share stops an older one. The page's tasks run through a message channel: a hidden page's
// timers are held back.
function installPageCounter() {
  var source = null;
  var active = null;
  var channel = new MessageChannel();
  var waiting = [];
  channel.port1.onmessage = function () {
    var fn = waiting.shift();
    if (fn)
      fn();
  };
  var soon = function (fn) {
    waiting.push(fn);
    channel.port2.postMessage(0);
  };
  // The page holds the chapters of its run alone, from the one its mark
  // names on (the whole book when there is no mark): source[i] is chapter i.
  var sections = function () {
    if (source)
      return source;
    var mark = document.querySelector('meta[name="folivo-count-share"]');
    var offset = mark ? parseInt(mark.getAttribute('content'), 10) : 0;
    source = new Array(offset >= 0 ? offset : 0);
    var templates = document.querySelectorAll('template.folivo-spine');
    if (templates.length) {
      for (var i = 0; i < templates.length; i++) {
        var section = templates[i].content.querySelector('section.folivo-chapter');
        if (section)
          source.push(section);
      }
    } else {
      source = source.concat(
        Array.prototype.slice.call(document.querySelectorAll('section.folivo-chapter')));
    }
    return source;
  };
  var send = function (body) {
    try {
      window.webkit.messageHandlers.pageCountShare.postMessage(body);
    } catch (e) {
      // No host: nothing waits for the count.
    }
  };
  window.folivoCountShare = function (share) {
    if (active)
      closeCountFrame(active.session);
    var chapters = sections();
    var job = { generation: share.generation, first: share.first, counts: [], sent: 0,
                session: null };
    active = job;
    var end = Math.min(share.end, chapters.length);
    var stop = function (body) {
      closeCountFrame(job.session);
      if (active === job)
        active = null;
      send(body);
    };
    try {
      if (!(share.first >= 0 && share.first < end && chapters[share.first]))
        throw new Error('no chapters ' + share.first + '-' + share.end);
      job.session = openCountFrame(document, share.recipe);
      // This page only counts: its chapters are laid out where they are,
      // without a copy.
      job.session.moveChapters = true;
    } catch (e) {
      stop({ generation: job.generation, first: job.first, error: String(e && e.message || e) });
      return true;
    }
    countChapters(job.session, chapters, share.first, end, {
      current: function () { return active === job; },
      next: function (turn) {
        if (job.counts.length > job.sent) {
          send({ generation: job.generation, first: job.first, from: job.first + job.sent,
                 counts: job.counts.slice(job.sent) });
          job.sent = job.counts.length;
        }
        soon(function () {
          var started = performance.now();
          turn(function () { return performance.now() - started < COUNTER_SLICE_MS; });
        });
      },
      counted: function (index, pages) { job.counts.push(pages); },
      done: function () {
        stop({ generation: job.generation, first: job.first, counts: job.counts });
      },
      failed: function (error) {
        if (active === job)
          stop({ generation: job.generation, first: job.first,
                 error: String(error && error.message ? error.message : error) });
      }
    });
    return true;
  };
}
