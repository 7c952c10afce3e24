#pragma once

#include <QString>

#include <optional>

namespace folivo {

// One row of cloud work shown in the library: a file being taken in or a
// book being processed.
struct CloudImportProgress
{
    QString id; // the item key: the file's path
    QString filename;
    QString stageText; // "Preparing", "Queued", ...
    double fraction = 0;
    std::optional<QString> bookId;
    bool showsPercent = false;
    bool isImport = false; // created by the import hand-off for a file

    bool operator==(const CloudImportProgress &) const = default;

    // The row's text: the stage alone, or with the whole percent
    // (truncated) when the row shows one ("Digesting 47%").
    QString displayText() const
    {
        if (!showsPercent)
            return stageText;
        return stageText + QLatin1Char(' ') + QString::number(qint64(fraction * 100.0))
            + QLatin1Char('%');
    }
};

} // namespace folivo
