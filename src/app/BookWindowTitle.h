#pragma once

#include "library/store/BookMeta.h"

#include <QCoreApplication>
#include <QString>

#include <optional>

namespace folivo {

// The main window's title and subtitle: the open book's title and author,
// read from its metadata (rebuilt from the content file when missing).
// Linux title bars have one line, so the two are joined for the window.
class BookWindowTitle
{
    Q_DECLARE_TR_FUNCTIONS(BookWindowTitle)
public:
    // The empty text without a book or its metadata.
    static QString bookTitle(const std::optional<LocalBookStore::BookMeta> &meta);
    // The author, "Unknown Author" for an empty or "Unknown" one; the empty
    // text without a book or its metadata.
    static QString bookSubtitle(const std::optional<LocalBookStore::BookMeta> &meta);
    // The metadata of the open book; reads the disk (call it off the GUI thread).
    static std::optional<LocalBookStore::BookMeta> lookUp(const std::optional<QString> &bookId);
    // What the title bar shows: "Title — Subtitle", the title alone, or the
    // application's name when there is no title.
    static QString windowTitle(const QString &title, const QString &subtitle);
};

} // namespace folivo
