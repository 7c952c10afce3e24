#pragma once

#include "service/BookContentResponse.h"

#include <QByteArray>

#include <optional>

namespace folivo {

// Reads a content file's bytes as Json::fromBytes<BookContentResponse> reads
// them, without a JSON tree of the units: a book has hundreds of thousands of
// them, and building the tree cost several times the reading of the text
// (the library search reads every stored book). The units are read straight
// from the bytes; everything else (book record, chapters, pages, cover) goes
// through the codec as before.
//
// It reads what ContentFileWriter writes, in any key order and spacing. For
// anything it is not sure to read exactly as the codec does (an unknown unit
// member, a null, an escape it does not know, invalid UTF-8, a number it
// would round, malformed JSON) it answers nothing, and the caller reads the
// bytes with the codec.
namespace ContentFileReader {

std::optional<BookContentResponse> read(const QByteArray &bytes);

} // namespace ContentFileReader

} // namespace folivo
