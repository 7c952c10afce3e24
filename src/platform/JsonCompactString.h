#pragma once

#include <QByteArray>
#include <QStringView>

namespace folivo {

namespace Json {

// Appends the text as a JSON string, byte for byte as toBytes(..., Compact)
// writes it; for writers that stream large records without a QJsonObject.
void appendCompactString(QByteArray &out, QStringView text);
// The same written at `out`, which has room for compactStringBound(text)
// bytes; returns the end of what was written.
char *writeCompactString(char *out, QStringView text);
constexpr qsizetype compactStringBound(QStringView text) { return 2 + 6 * text.size(); }

} // namespace Json

} // namespace folivo
