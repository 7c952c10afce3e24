#pragma once

#include "cloud/processing/TongduGridBadge.h"
#include "cloud/transfers/DownloadProgressStore.h"
#include "library/window/BookDisplayModel.h"
#include "library/window/BookInfoGroup.h"

#include <QString>

#include <optional>

namespace folivo {

class LibraryController;

// What the views show of one book beyond its record: its download, its
// cell's status, its Digest badge and its information, read from what the
// last load found and from the controller's services. Part of the controller.
class LibraryBookStates
{
public:
    explicit LibraryBookStates(const LibraryController &controller);

    std::optional<BookDownloadState> downloadState(const QString &bookId) const;
    // What the book's cell shows beyond the record (its status line included).
    BookDisplayModel displayModel(const QString &bookId) const;
    // What the book's Digest badge is decided from.
    TongduGridBadge::Facts digestFacts(const QString &bookId) const;
    // The book opens from this device's files (as the last load found).
    bool isLocallyReadable(const QString &bookId) const;
    // What the book's information reads besides the book and its files:
    // its Digest state, bookmarks and the time now.
    BookInfoGroup::Facts infoFacts(const QString &bookId) const;

private:
    const LibraryController &m_controller;
};

} // namespace folivo
