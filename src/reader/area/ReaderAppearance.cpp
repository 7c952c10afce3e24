/*
 * Converts between the appearances and their stored text, with rawValue() as the one table for
 * both directions.
 */
#include "reader/area/ReaderAppearance.h"

namespace folivo {

namespace ReaderAppearances {

QString rawValue(ReaderAppearance appearance)
{
    switch (appearance) {
    case ReaderAppearance::white:
        return QStringLiteral("white");
    case ReaderAppearance::black:
        return QStringLiteral("black");
    case ReaderAppearance::sepia:
        return QStringLiteral("sepia");
    case ReaderAppearance::green:
        return QStringLiteral("green");
    }
    // Reached only by a value outside the enum, such as a cast integer.
    return QStringLiteral("white");
}

std::optional<ReaderAppearance> fromRawValue(const QString &raw)
{
    // Searches allCases(), so an appearance left out of that list can't be read back from its
    // text.
    for (ReaderAppearance appearance : allCases()) {
        if (rawValue(appearance) == raw)
            return appearance;
    }
    return std::nullopt;
}

QList<ReaderAppearance> allCases()
{
    return { ReaderAppearance::white, ReaderAppearance::black, ReaderAppearance::sepia,
             ReaderAppearance::green };
}

} // namespace ReaderAppearances

} // namespace folivo
