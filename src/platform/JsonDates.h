#pragma once

#include "platform/JsonFwd.h"

namespace folivo::Json {

// How records read their dates on this thread. By default a date is seconds
// since 2001-01-01 (see Json.h); while a DateDecodingScope lives on a thread,
// every date that thread decodes goes through the scope's decoder instead,
// whose error is the date's error. Scopes nest; the innermost wins.
using DateDecoder = JsonResult<QDateTime> (*)(const QJsonValue &value);

class DateDecodingScope
{
public:
    explicit DateDecodingScope(DateDecoder decoder);
    ~DateDecodingScope();
    DateDecodingScope(const DateDecodingScope &) = delete;
    DateDecodingScope &operator=(const DateDecodingScope &) = delete;

private:
    DateDecoder m_previous;
};

// The default reading of a date, for decoders that also take it.
JsonResult<QDateTime> decodeReferenceDate(const QJsonValue &value);

} // namespace folivo::Json
