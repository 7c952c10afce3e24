#pragma once

#include <QString>

namespace folivo {

// The texts of a book's edit dialog.
namespace BookInfoEdit {

// The author field starts empty (showing its placeholder) for the stored
// placeholder author "Unknown", exactly; any other author as stored.
QString initialAuthor(const QString &storedAuthor);
// What is saved of an edited title or author: control characters (a pasted
// tab, line break or escape) become spaces, so a title stays one line; the
// store then trims the ends and bounds the length.
QString cleanText(const QString &text);

} // namespace BookInfoEdit

} // namespace folivo
