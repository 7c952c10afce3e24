#pragma once

#include <QLocale>

namespace folivo {

class BookSearchIndex;
class Clock;
class Defaults;
class DiscussThreadStore;

// What the search models stand on, handed to them by whoever builds them
// (the reader area and the library window, from the composition root:
// `&library().searchIndex`, `library().threads`, the root's clock and
// defaults, AppLanguage::uiLocale()). Everything outlives the models.
struct SearchServices
{
    BookSearchIndex *index = nullptr; // null: text is always scanned
    DiscussThreadStore &threads;
    Clock &clock;
    Defaults &defaults;
    QLocale locale = QLocale();
};

} // namespace folivo
