/*
 * Stores the folder of the last chosen batch as a file URL in the defaults and reads it back as a
 * local path.
 */
#include "import/ImportLastFolder.h"

#include "platform/Defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace folivo {

namespace ImportLastFolder {

std::optional<QString> path(const Defaults &defaults)
{
    const QString stored = defaults.string(key);
    if (stored.isEmpty())
        return std::nullopt;
    // A stored plain path such as "/books" has no file scheme, so it reads as nothing.
    const QUrl url(stored);
    if (!url.isLocalFile())
        return std::nullopt;
    const QString folder = url.toLocalFile();
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

void remember(Defaults &defaults, const QStringList &filePaths)
{
    if (filePaths.isEmpty())
        return;
    const QString first = filePaths.first();
    if (first.isEmpty() || !QDir::isAbsolutePath(first))
        return;
    const QString folder = QFileInfo(QDir::cleanPath(first)).absolutePath();
    defaults.setValue(key, QUrl::fromLocalFile(folder).toString());
}

} // namespace ImportLastFolder

} // namespace folivo
