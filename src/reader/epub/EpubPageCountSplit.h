#pragma once

#include <QThread>
#include <QtGlobal>

#include <algorithm>

namespace folivo {

// How a long book's page count is shared out: besides the reader page, up
// to `helpers` hidden pages (each in a renderer process of its own) count a
// share of the chapters at once, for reader documents of at least
// `fromCharacters` characters. Shorter documents count in the reader page
// alone, where the count is over before hidden pages would have loaded.
struct EpubPageCountSplit
{
    // Above this many hidden pages each costs more memory (the whole
    // document parsed once more) than its share saves.
    static constexpr int maxHelpers = 3;
    static constexpr qint64 defaultFromCharacters = 800'000;
    // The weight of a chapter whatever its text, as the page engine cuts
    // the runs.
    static constexpr qint64 chapterCost = 200;

    int helpers = 0;
    qint64 fromCharacters = defaultFromCharacters;
    // Whether the reader page, once its own run is counted, goes on with the
    // far ends of the hidden pages' runs (off: every run is the hidden
    // page's to count, as a test of their counts needs).
    bool readerTakesOver = true;
    // The reader page's share of the chapters beside a hidden page's (it
    // counts between its frames, and its first run is at least a chapter).
    double readerShare = 0.35;
    // Whether it takes over only once a hidden page has counted its whole
    // run: with a hidden page on every core it would take a core from them.
    bool readerWaitsForACore = false;

    // A hidden page on each core this process may run on, up to the most
    // there may be, and none on one core. While every core has one, the
    // reader page counts only its first chapter, and helps once a core is
    // free: it counts more slowly between its frames than a hidden page.
    static EpubPageCountSplit forThisMachine()
    {
        const int cores = QThread::idealThreadCount();
        EpubPageCountSplit split;
        split.helpers = cores > 1 ? std::min(cores, maxHelpers) : 0;
        if (split.helpers >= cores) {
            split.readerShare = 0;
            split.readerWaitsForACore = true;
        }
        return split;
    }
};

} // namespace folivo
