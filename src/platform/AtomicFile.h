#pragma once

#include <QByteArray>
#include <QString>

namespace folivo {

// Whole-file writes that never leave a half-written file: the bytes go to a
// temporary file in the same folder, which then replaces the target.
namespace AtomicFile {

// Creates the parent folder if needed. On failure returns false, leaves any
// previous file untouched and, when `error` is given, sets it to the reason.
bool write(const QString &path, const QByteArray &bytes, QString *error = nullptr);

} // namespace AtomicFile

} // namespace folivo
