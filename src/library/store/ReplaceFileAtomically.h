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
// The same for a source that is not needed afterwards (a file unpacked into
// a private folder): it is moved into the hidden sibling when both lie on one
// volume, copied otherwise. On failure the source may be gone.
Expected<void> moveFileAtomically(const QString &sourcePath, const QString &destinationPath,
                                  const QString &format);

} // namespace folivo
