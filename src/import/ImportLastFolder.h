#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

class Defaults;

// The folder the open panel opens in next time: the folder of the first file
// of the last batch chosen in the panel, kept (device-wide) as a file URL
// under "folivo.import.lastFolder".
namespace ImportLastFolder {

inline const QString key = QStringLiteral("folivo.import.lastFolder");

// The stored folder as a local path, or nothing.
std::optional<QString> path(const Defaults &defaults);
// Stores the folder of the first path; nothing for an empty list or a first
// entry that is not an absolute local path.
void remember(Defaults &defaults, const QStringList &filePaths);

} // namespace ImportLastFolder

} // namespace folivo
