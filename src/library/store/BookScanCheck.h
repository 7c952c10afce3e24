#pragma once

namespace folivo {

struct BookContentResponse;

// Whether a book counts as scanned (its pages carry almost no text): the
// book's own isScanned when decided; else true when the plain default
// "folivo.ocr.<id>.completedPages" holds a non-empty array (text recognition
// has run on it); else true without page texts; else true when more than 80 %
// of the page texts are, trimmed, at most 19 characters long. Never fails.
bool resolveIsScanned(const BookContentResponse &content);

} // namespace folivo
