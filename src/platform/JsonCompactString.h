#pragma once

#include <QByteArray>
#include <QStringView>

namespace folivo {

namespace Json {

// Appends the text as a JSON string, byte for byte as toBytes(..., Compact)
// writes it; for writers that stream large records without a QJsonObject.
void appendCompactString(QByteArray &out, QStringView text);

} // namespace Json

} // namespace folivo
