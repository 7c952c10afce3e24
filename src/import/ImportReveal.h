#pragma once

#include <QString>

namespace folivo {

// The request to select a newly imported book: posted on the notification
// centre with the book id (text) as the object, after a file imported with
// its reveal mark set has become a book.
namespace ImportReveal {
inline const QString name = QStringLiteral("folivo.bookReadyToReveal");
} // namespace ImportReveal

} // namespace folivo
