/*
 * Formats a byte count by dividing by 1000 until the number fits its unit.
 */
#include "design/DataSizeText.h"

#include <QCoreApplication>

#include <algorithm>

namespace folivo {

QString DataSizeText::format(qint64 bytes, const QLocale &locale)
{
    // Negative counts are shown as 0 bytes.
    bytes = std::max<qint64>(bytes, 0);
    if (bytes < 1000)
        return QCoreApplication::translate("folivo::DataSizeText", "%1 bytes")
            .arg(locale.toString(bytes));
    static const char *const units[] = { QT_TRANSLATE_NOOP("folivo::DataSizeText", "%1 kB"),
                                         QT_TRANSLATE_NOOP("folivo::DataSizeText", "%1 MB"),
                                         QT_TRANSLATE_NOOP("folivo::DataSizeText", "%1 GB"),
                                         QT_TRANSLATE_NOOP("folivo::DataSizeText", "%1 TB") };
    double value = double(bytes) / 1000.0;
    int unit = 0;
    // The limit is 999.95 because one decimal would round it up to 1000.0: 999950 bytes become
    // "1.0 MB", not "1000.0 kB". The unit stops at TB, so larger counts just get a longer number.
    while (value >= 999.95 && unit < 3) {
        value /= 1000.0;
        ++unit;
    }
    return QCoreApplication::translate("folivo::DataSizeText", units[unit])
        .arg(locale.toString(value, 'f', 1));
}

} // namespace folivo
