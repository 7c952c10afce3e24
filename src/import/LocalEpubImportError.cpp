/*
 * Turns an EPUB import failure case into a localised Error and recovers the case from such an
 * Error. The case travels as the integer code under the EPUB domain, so both directions depend on
 * the enum's order. The detail functions supply translated phrases that callers pass in for the
 * InvalidStructure sentence.
 */
#include "import/LocalEpubImportError.h"

#include "import/LocalImportStageError.h"

#include <QCoreApplication>

namespace folivo {

QString localEpubImportErrorDescription(LocalEpubImportError error, const QString &detail)
{
    switch (error) {
    case LocalEpubImportError::InvalidStructure:
        return QCoreApplication::translate("LocalEpubImportError", "Invalid EPUB format (%1).")
            .arg(detail);
    case LocalEpubImportError::CannotOpen:
        return QCoreApplication::translate(
            "LocalEpubImportError",
            "Cannot open this EPUB. The file might be corrupted. Please try another one.");
    case LocalEpubImportError::ResourceLimit:
        return QCoreApplication::translate(
            "LocalEpubImportError",
            "This EPUB contains resources that are too large to read safely. Please try a smaller "
            "edition.");
    case LocalEpubImportError::Empty:
        return QCoreApplication::translate("LocalEpubImportError",
                                           "This EPUB has no readable chapters.");
    }
    // Reached only by a value outside the enumerators, which gives an empty text.
    return {};
}

Error makeLocalEpubImportError(LocalEpubImportError error, const QString &detail)
{
    // The text is translated here, once, so the Error keeps the language in use when it was made.
    return Error(localEpubImportErrorDomain, int(error),
                 localEpubImportErrorDescription(error, detail));
}

std::optional<LocalEpubImportError> localEpubImportErrorCase(const Error &error)
{
    const Error e = underlyingImportError(error);
    // Empty must stay the last enumerator: codes 0 (InvalidStructure) to 3 (Empty) pass, while 4
    // or -1 gives nothing.
    if (e.domain != localEpubImportErrorDomain || e.code < 0
        || e.code > int(LocalEpubImportError::Empty))
        return std::nullopt;
    return LocalEpubImportError(e.code);
}

QString epubContainerNotFoundDetail()
{
    return QCoreApplication::translate("LocalEpubImportError", "container.xml not found");
}

QString epubPackagePathDetail()
{
    return QCoreApplication::translate("LocalEpubImportError", "OPF path resolution failed");
}

// Covers a package document that is missing or not valid UTF-8, and one nested too deeply to
// parse.
QString epubPackageUnreadableDetail()
{
    return QCoreApplication::translate("LocalEpubImportError", "Cannot read OPF manifest");
}

QString epubUnsafeEntryDetail()
{
    return QCoreApplication::translate("LocalEpubImportError",
                                       "an entry is named outside the book");
}

QString epubTooDeepDetail()
{
    return QCoreApplication::translate("LocalEpubImportError", "a chapter is nested too deeply");
}

// Reported under InvalidStructure, not ResourceLimit, so the user sees this phrase inside the
// invalid-format sentence.
QString epubTooLargeDetail()
{
    return QCoreApplication::translate("LocalEpubImportError",
                                       "a chapter becomes far larger than its text");
}

} // namespace folivo
