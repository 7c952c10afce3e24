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

    // The reader page's share of the chapters beside a hidden page's (it
    // counts between its frames), and the weight of a chapter whatever its
    // text, as the page engine cuts the runs.
    static constexpr double readerShare = 0.35;
    static constexpr qint64 chapterCost = 200;

    int helpers = 0;
    qint64 fromCharacters = defaultFromCharacters;
    // Whether the reader page, once its own run is counted, goes on with the
    // far ends of the hidden pages' runs (off: every run is the hidden
    // page's to count, as a test of their counts needs).
    bool readerTakesOver = true;

    // One hidden page fewer than the cores this process may run on, so that
    // the reader page keeps a core; none on one core.
    static EpubPageCountSplit forThisMachine()
    {
        return { std::clamp(QThread::idealThreadCount() - 1, 0, maxHelpers), defaultFromCharacters,
                 true };
    }
};

} // namespace folivo
