#include "sync/journal/SyncDate.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace folivo {

std::optional<QDateTime> parseSyncDate(const QString &text)
{
    // Qt's ISO parser is lenient about what follows the time (it accepts a
    // bare date or a missing zone); the service's dates always carry both.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2})(?:\\.(\\d+))?(Z|[+-]\\d{2}:?\\d{2})$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    // The fraction is read here, to the millisecond (QDateTime's resolution):
    // Qt rounds a long fraction and can end up at a thousandth millisecond
    // that its own parser then refuses.
    QString zone = match.captured(3);
    if (zone.size() == 5)
        zone.insert(3, QLatin1Char(':'));
    QDateTime date = QDateTime::fromString(match.captured(1) + zone, Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    const QString fraction = match.captured(2);
    if (!fraction.isEmpty())
        date = date.addMSecs(fraction.left(3).leftJustified(3, QLatin1Char('0')).toInt());
    return date.toUTC();
}

QString formatSyncDate(qint64 wholeSeconds, double fraction)
{
    // Nine digits: a fraction of 0.9999999996 prints as "1.000000000", which
    // belongs to the next second, not to a ".000000000" of this one.
    char digits[32] = {};
    if (fraction > 0) {
        std::snprintf(digits, sizeof digits, "%.9f", fraction);
        if (digits[0] != '0') {
            ++wholeSeconds;
            digits[0] = '\0';
        }
    }
    const QString seconds = QDateTime::fromSecsSinceEpoch(wholeSeconds, Qt::UTC)
                                .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (digits[0] == '\0' || std::strcmp(digits, "0.000000000") == 0)
        return seconds + QLatin1Char('Z');
    return seconds + QLatin1String(digits + 1) + QLatin1Char('Z');
}

QString formatSyncDate(const QDateTime &date)
{
    const qint64 msecs = date.toMSecsSinceEpoch();
    // Rounded down, also before 1970.
    const qint64 seconds = msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
    return formatSyncDate(seconds, double(msecs - seconds * 1000) / 1000.0);
}

} // namespace folivo
