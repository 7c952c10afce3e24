#pragma once

#include "platform/Expected.h"

#include <QString>

namespace folivo {

// Installs a copy of `sourcePath` at `destinationPath` so that the destination
// is either its old self or a complete, checked copy: the bytes go to a hidden
// ".sync-" sibling of the destination, which must pass validateBookFile for
// `format` ("pdf", "epub", "txt", "docx"...), and is then renamed over the
// destination. Formats other than pdf, epub and docx are only checked for
// being non-empty. On any failure the sibling is removed, the destination is left
// as it was and the error is returned. Any thread.
Expected<void> replaceFileAtomically(const QString &sourcePath, const QString &destinationPath,
                                     const QString &format);

} // namespace folivo
