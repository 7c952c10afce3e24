/*
 * Converts an import source to its raw text and back, with the switch as the one table for both
 * directions.
 */
#include "import/ImportSource.h"

namespace folivo {

QString importSourceRawValue(ImportSource source)
{
    switch (source) {
    case ImportSource::picker:
        return QStringLiteral("picker");
    case ImportSource::drop:
        return QStringLiteral("drop");
    case ImportSource::openURL:
        return QStringLiteral("openURL");
    case ImportSource::finder:
        return QStringLiteral("finder");
    case ImportSource::debug:
        return QStringLiteral("debug");
    }
    return {};
}

std::optional<ImportSource> importSourceFromRawValue(const QString &raw)
{
    // Tries each source against the switch above; a new source must be added to this list too, or
    // its raw value will not be read back.
    for (ImportSource source : { ImportSource::picker, ImportSource::drop, ImportSource::openURL,
                                 ImportSource::finder, ImportSource::debug }) {
        if (importSourceRawValue(source) == raw)
            return source;
    }
    return std::nullopt;
}

} // namespace folivo
