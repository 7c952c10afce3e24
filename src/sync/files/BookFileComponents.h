#pragma once

#include <QString>

// The names of a book's files in the account, as records and payloads
// ("<component>FileId") spell them.
namespace folivo::BookFileComponents {

inline const QString original = QStringLiteral("original");
inline const QString content = QStringLiteral("content");
inline const QString chunks = QStringLiteral("chunks");
inline const QString vectors = QStringLiteral("vectors");
inline const QString cover = QStringLiteral("cover");

} // namespace folivo::BookFileComponents
