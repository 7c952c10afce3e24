#include "sync/journal/AccountSyncEntity.h"

#include <QRegularExpression>

namespace folivo {

std::optional<QDateTime> parseSyncDate(const QString &text)
{
    // Qt's ISO parser is lenient about what follows the time (it accepts a
    // bare date or a missing zone); the service's dates always carry both.
    static const QRegularExpression form(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|[+-]\\d{2}:?\\d{2})$"));
    const QString trimmed = text.trimmed();
    if (!form.match(trimmed).hasMatch())
        return std::nullopt;
    QDateTime date = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

} // namespace folivo
