#pragma once

#include <QByteArray>
#include <QString>

namespace folivo::FuzzSupport {

// Once per process: a Qt application object and a library in a temporary
// home, so that importers can store what they make.
void startLibrary();
// Writes the bytes to a scratch file with that name and returns its path.
QString scratchFile(const QString &name, const QByteArray &bytes);

} // namespace folivo::FuzzSupport
