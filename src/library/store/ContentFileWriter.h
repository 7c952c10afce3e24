#pragma once

#include "service/BookContentResponse.h"

#include <QByteArray>

class QIODevice;

namespace folivo {

// The content file's bytes, the same as Json::toBytes(content, Compact)
// writes, without building a JSON object per unit, page and chapter first: a
// large book has hundreds of thousands of them, and the object tree cost more
// time and memory than the text itself. The book record and the cover are
// small and go through the codec as before.
namespace ContentFileWriter {

QByteArray compactBytes(const BookContentResponse &content);
// The same bytes written to the device in chunks of about a megabyte, so the
// whole file is never held; false when a write fell short.
bool write(const BookContentResponse &content, QIODevice &device);

} // namespace ContentFileWriter

} // namespace folivo
