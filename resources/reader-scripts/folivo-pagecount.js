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

// The counts kept for this book: the page's storage holds those of the
// last layout counted; the host also holds those it was told of in this run
// of the application (window.__folivoCountedPages), which outlast a write to
// the storage lost as the page closed right after it. `signature`, when
// given, picks the one counted in that layout.
function readPageCache(signature) {
  var stored = null;
  try {
    var text = window.localStorage.getItem(cacheKey());
    stored = text ? JSON.parse(text) : null;
  } catch (e) {
    stored = null;
  }
  var held = window.__folivoCountedPages;
  held = held && typeof held === 'object' && typeof held.signature === 'string' ? held : null;
  if (!stored || (held && signature !== undefined && stored.signature !== signature
                  && held.signature === signature))
    return held;
  return stored;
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
  var hash = typeof window.__folivoDocumentHash === 'string' ? window.__folivoDocumentHash : '';
  var countedAt = function (cached) {
    try {
      var signature = cached && typeof cached.signature === 'string'
        ? JSON.parse(cached.signature) : null;
      return Array.isArray(signature) && signature[1] === window.innerWidth
        && signature[2] === window.innerHeight && !!hash
        && signature[3] === location.href + ':' + hash;
    } catch (e) {
      return false;
    }
  };
  var found = [readPageCache(), window.__folivoCountedPages].filter(countedAt)[0] || null;
  var counted = !!found;
  // Counted, the host learns it (and lets go of the pages it started ahead).
  if (!counted)
    window.__folivoCountHelpersAsked = true;
  // After the other scripts of the document's creation, the bridge among them.
  setTimeout(function () {
    try {
      window.webkit.messageHandlers.countPages.postMessage(
        counted ? { generation: 0, helpers: 0, counted: true, signature: found.signature,
                    counts: found.counts }
                : { generation: 0, helpers: split.helpers });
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

// Whether two recipes lay chapters out alike: a count made in one holds in
// the other.
function sameRecipe(a, b) {
  if (!a || !b || !Array.isArray(a.sheets) || !Array.isArray(b.sheets)
      || a.sheets.length !== b.sheets.length)
    return false;
  for (var i = 0; i < a.sheets.length; i++) {
    if (a.sheets[i] !== b.sheets[i])
      return false;
  }
  return a.base === b.base && a.rootClass === b.rootClass && a.rootStyle === b.rootStyle
    && a.bodyClass === b.bodyClass && a.bodyStyle === b.bodyStyle && a.width === b.width
    && a.height === b.height && a.stride === b.stride && !!a.vertical === !!b.vertical;
}

// ---- The reader page's layout of its root -----------------------------------
// The reader page gives its root these classes and values once the book is
// in it; a hidden page that starts counting before the reader page has laid
// its first page out gives them to its frame by the same rules.

// From this width on, a paged book of horizontal lines shows two columns.
var TWO_COLUMN_WIDTH = 760;

// Whether a page of this background ("#rrggbb") is a dark one.
function darkBackground(value) {
  var m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec((value || '').trim());
  if (!m)
    return false;
  return 0.299 * parseInt(m[1], 16) + 0.587 * parseInt(m[2], 16) + 0.114 * parseInt(m[3], 16)
    < 128;
}

// How a book's pages run, from the computed style of the chapter shown
// first and the directions of `chapters`: vertical when that chapter's lines
// are; else right to left when most of the text stands in chapters marked
// so (a chapter that gives no direction of its own counts as the spine says,
// `spineRtl`), or the chapter itself is right to left.
function pageFlow(style, chapters, spineRtl) {
  var mode = style.writingMode || '';
  if (mode.indexOf('vertical') === 0 || mode.indexOf('sideways') === 0)
    return { vertical: true, rtl: /-rl$/.test(mode) };
  var rtl = 0;
  var all = 0;
  chapters.forEach(function (chapter) {
    var weight = (chapter.textContent || '').length;
    all += weight;
    var dir = (chapter.getAttribute('dir') || '').toLowerCase();
    if (dir === 'rtl' || (spineRtl && dir !== 'ltr'))
      rtl += weight;
  });
  return { vertical: false, rtl: style.direction === 'rtl' || (all > 0 && 2 * rtl > all) };
}

// The root's class for a flow, or ''.
function flowClass(flow) {
  if (flow.vertical)
    return flow.rtl ? 'folivo-vertical-rl' : 'folivo-vertical-lr';
  return flow.rtl ? 'folivo-rtl' : '';
}

// Sets the columns and the bottom band of a page `width` × `height` on the
// root `el` of the document whose body is `body`: two columns on a wide
// paged page of horizontal lines, and a bottom band (at least `bottom`
// pixels, below a band of `top`) that leaves whole lines on the page.
function layOutColumns(el, body, width, height, paged, vertical, top, bottom) {
  if (paged && !vertical && width >= TWO_COLUMN_WIDTH)
    el.style.setProperty('--USER__colCount', '2');
  else
    el.style.removeProperty('--USER__colCount');
  if (!paged || vertical) {
    el.style.removeProperty('--folivo-pad-bottom');
    return;
  }
  var cs = body.ownerDocument.defaultView.getComputedStyle(body);
  var size = parseFloat(cs.fontSize);
  var lh = parseFloat(cs.lineHeight);
  if (!(lh > 0))
    lh = 1.5 * size;
  // Computed lengths are those of the body before its zoom; the lines on
  // screen are zoom times as tall.
  var zoom = parseFloat(cs.zoom);
  lh *= zoom > 0 ? zoom : 1;
  var pad = bottomPad(lh, height, top, bottom);
  if (pad === null)
    el.style.removeProperty('--folivo-pad-bottom');
  else
    el.style.setProperty('--folivo-pad-bottom', pad.toFixed(1) + 'px');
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

// The recipe of the reader page's layout as a hidden page that holds the
// chapters first … end − 1 of the book can make it before the reader page
// has laid its first page out, from the host's values `ahead` {width,
// height, top, bottom} (the reader's view and its bands) and the
// document's own head, root and body, which are the reader document's. The
// frame is opened on it and given the root's layout by the reader page's
// own rules; its direction is guessed from the chapters held here (the
// reader page decides it from its first chapter and the whole book). Calls
// done(session) with the frame laid out, its recipe complete.
function openAheadFrame(chapters, first, end, ahead, done, failed) {
  var own = document.querySelector('base[href]');
  var base = own ? document.baseURI : location.href.replace(/[?#].*$/, '');
  var runtime = document.getElementById('folivo-runtime');
  if (runtime && typeof window.__folivoRuntimeCSS === 'string'
      && runtime.textContent !== window.__folivoRuntimeCSS)
    runtime.textContent = window.__folivoRuntimeCSS;
  var recipe = countRecipe(document, 0, false);
  recipe.base = base;
  recipe.width = ahead.width;
  recipe.height = ahead.height;
  var session = openCountFrame(document, recipe);
  session.sheetsReady.then(function () {
    var doc = session.doc;
    var el = doc.documentElement;
    el.classList.toggle('folivo-dark-page',
                        darkBackground(el.style.getPropertyValue('--USER__backgroundColor')));
    var shown = doc.importNode(chapters[first], true);
    doc.body.replaceChildren(shown);
    var flow = pageFlow(doc.defaultView.getComputedStyle(shown), chapters.slice(first, end),
                        doc.body.classList.contains('folivo-progression-rtl'));
    if (flowClass(flow))
      el.classList.add(flowClass(flow));
    layOutColumns(el, doc.body, ahead.width, ahead.height, true, flow.vertical, ahead.top,
                  ahead.bottom);
    var r = el.getBoundingClientRect();
    recipe.rootClass = el.className;
    recipe.rootStyle = el.getAttribute('style') || '';
    recipe.vertical = flow.vertical;
    recipe.stride = flow.vertical ? (r.height || el.clientHeight) : (r.width || el.clientWidth);
    doc.body.replaceChildren();
    done(session);
  }).catch(failed);
  return session;
}

// Installs, in a hidden page that holds the book's document:
// window.folivoCountShare(share): share {generation, first, end, recipe}
// counts chapters first … end − 1 in the recipe's layout and posts
// 'pageCountShare' {generation, first, counts}, or {generation, first,
// error} when it cannot; after each slice it posts the counts made since the
// last post as {generation, first, from, counts} (from: the chapter of the
// first of them), so that the reader page can take over what is left. A
// newer share stops an older one. When the share's chapters were being
// counted ahead, it first posts {generation, first, ahead}: ahead 'kept'
// when they were counted in the share's layout (their counts go on),
// 'redone' when in another one (they are counted again); once that layout
// is worked out, if it still was. Answers whether it started.
// window.folivoCountAhead(ahead): ahead {first, end, width, height, top,
// bottom} starts counting chapters first … end − 1 at once, in the layout
// the host's values give (see openAheadFrame), while the reader page still
// parses the book; nothing is posted until a share of those chapters in
// that layout comes. Answers whether it started.
// The page's tasks run through a message channel: a hidden page's timers
// are held back.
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
  var message = function (error) { return String(error && error.message ? error.message : error); };
  // A job counts chapters job.first … end − 1; one counted ahead has no
  // generation until its share comes, and posts nothing before.
  var finish = function (job, body) {
    closeCountFrame(job.session);
    if (active === job)
      active = null;
    send(body);
  };
  var postCounts = function (job) {
    if (job.generation === null || job.counts.length <= job.sent)
      return;
    send({ generation: job.generation, first: job.first, from: job.first + job.sent,
           counts: job.counts.slice(job.sent) });
    job.sent = job.counts.length;
  };
  var count = function (job, chapters, end) {
    // This page only counts: its chapters are laid out where they are,
    // without a copy.
    job.session.moveChapters = true;
    countChapters(job.session, chapters, job.first, end, {
      current: function () { return active === job; },
      next: function (turn) {
        postCounts(job);
        soon(function () {
          var started = performance.now();
          turn(function () { return performance.now() - started < COUNTER_SLICE_MS; });
        });
      },
      counted: function (index, pages) { job.counts.push(pages); },
      done: function () {
        if (job.generation === null) {
          job.finished = true;
          closeCountFrame(job.session);
          return;
        }
        finish(job, { generation: job.generation, first: job.first, counts: job.counts });
      },
      failed: function (error) {
        if (active !== job)
          return;
        if (job.generation === null) {
          job.error = message(error);
          closeCountFrame(job.session);
          return;
        }
        finish(job, { generation: job.generation, first: job.first, error: message(error) });
      }
    });
  };
  var newJob = function (generation, first, end) {
    if (active)
      closeCountFrame(active.session);
    var job = { generation: generation, first: first, end: end, counts: [], sent: 0,
                session: null, laidOut: false, finished: false, error: null };
    active = job;
    return job;
  };
  // A share of the chapters counted ahead in its layout takes what was
  // counted: the count goes on under the share's generation.
  var adopt = function (job, share) {
    job.generation = share.generation;
    if (job.finished)
      finish(job, { generation: job.generation, first: job.first, counts: job.counts });
    else
      postCounts(job);
  };
  var startShare = function (share) {
    var chapters = sections();
    var end = Math.min(share.end, chapters.length);
    var job = newJob(share.generation, share.first, share.end);
    try {
      if (!(share.first >= 0 && share.first < end && chapters[share.first]))
        throw new Error('no chapters ' + share.first + '-' + share.end);
      job.session = openCountFrame(document, share.recipe);
    } catch (e) {
      finish(job, { generation: job.generation, first: job.first, error: message(e) });
      return;
    }
    count(job, chapters, end);
  };
  // The share that came while the job counted ahead was still working out
  // its layout, once it has: kept or counted again, and said so.
  var settleShare = function (job) {
    var share = job.share;
    job.share = null;
    var kept = !job.error && sameRecipe(job.session.recipe, share.recipe);
    send({ generation: share.generation, first: share.first, ahead: kept ? 'kept' : 'redone' });
    if (!kept) {
      startShare(share);
      return false;
    }
    adopt(job, share);
    return true;
  };
  window.folivoCountAhead = function (ahead) {
    var chapters = sections();
    var end = Math.min(ahead.end, chapters.length);
    if (active || !(ahead.first >= 0 && ahead.first < end && chapters[ahead.first])
        || !(ahead.width > 0 && ahead.height > 0))
      return false;
    var job = newJob(null, ahead.first, ahead.end);
    job.share = null;
    try {
      job.session = openAheadFrame(chapters, ahead.first, end, ahead, function () {
        if (active !== job)
          return;
        job.laidOut = true;
        if (!job.share || settleShare(job))
          count(job, chapters, end);
      }, function (error) {
        if (active !== job)
          return;
        job.error = message(error);
        if (job.share)
          settleShare(job);
      });
    } catch (e) {
      closeCountFrame(job.session);
      active = null;
      return false;
    }
    return true;
  };
  window.folivoCountShare = function (share) {
    if (!active || active.generation !== null) {
      startShare(share);
      return true;
    }
    var held = active;
    var same = held.first === share.first && held.end === share.end && !held.error;
    if (same && !held.laidOut) {
      // Its layout is still being worked out: the check waits for it.
      held.share = share;
      return true;
    }
    if (same) {
      held.share = share;
      settleShare(held);
    } else {
      send({ generation: share.generation, first: share.first, ahead: 'redone' });
      startShare(share);
    }
    return true;
  };
}
