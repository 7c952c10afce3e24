/*
 * Holds an archive to its limits in two steps: validateArchive walks every entry before the book
 * is used, and extractEntry later inflates one entry into memory. Both receive the inflated data
 * in chunks and charge each chunk to a Budget before accepting it, so a false declared size cannot
 * get past a limit. A refusal comes back as an EpubArchiveError value, whose kind decides the text
 * the user sees.
 */
#include "reader/epub/EpubArchiveLimits.h"

#include <QCoreApplication>

namespace folivo {

QString EpubArchiveError::userText() const
{
    if (kind == Kind::ResourceLimit)
        return QCoreApplication::translate(
            "LocalEpubImportError",
            "This EPUB contains resources that are too large to read safely. Please try a smaller "
            "edition.");
    return detail;
}

EpubArchiveError EpubArchiveError::resourceLimit(const QString &detail)
{
    return { Kind::ResourceLimit, detail };
}

namespace EpubArchiveLimits {

namespace {

// The dot must come after the last slash, or it belongs to a folder: "v1.2/cover" has its dot at 2
// and its slash at 4, so the result is empty.
QString lowerExtension(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0 || dot < slash)
        return {};
    return path.mid(dot + 1).toLower();
}

} // namespace

// The match ignores case, so "Ch1.XHTML" gets the 16 MiB default for markup. A path without an
// extension gets the other cap, 32 MiB.
qint64 Limits::capForPath(const QString &path) const
{
    static const QStringList markup
        = { u"html"_qs, u"htm"_qs, u"xhtml"_qs, u"xml"_qs, u"opf"_qs, u"ncx"_qs, u"css"_qs };
    return markup.contains(lowerExtension(path)) ? maxMarkupEntryBytes : maxOtherEntryBytes;
}

// Empty parts do not count, so "a//b/" has two components.
int pathComponentCount(const QString &path)
{
    return int(path.split(u'/', Qt::SkipEmptyParts).size());
}

std::optional<EpubArchiveError> validateArchive(const ZipArchiveReader &archive,
                                                const Limits &limits, const KnownEntries &known)
{
    Budget total { limits.maxTotalBytes, 0 };
    const qint64 count = archive.entryCount();
    for (qint64 i = 0; i < count; ++i) {
        // Directories count here too, though they use no bytes. With maxEntries 2, the third entry
        // (i = 2) is refused.
        if (i + 1 > limits.maxEntries)
            return EpubArchiveError::resourceLimit(
                u"more than %1 entries"_qs.arg(limits.maxEntries));
        const ZipArchiveReader::Entry e = archive.entry(i);
        if (ZipArchiveReader::isUnsafeEntryName(e.path))
            return EpubArchiveError { EpubArchiveError::Kind::UnsafeName, e.path };
        if (pathComponentCount(e.path) > limits.maxPathComponents)
            return EpubArchiveError::resourceLimit(u"path too deep: "_qs + e.path);
        if (e.type == ZipArchiveReader::EntryType::SymbolicLink)
            return EpubArchiveError::resourceLimit(u"symbolic link: "_qs + e.path);
        if (e.type == ZipArchiveReader::EntryType::Directory)
            continue;
        const qint64 cap = limits.capForPath(e.path);
        // The declared size only allows an early refusal without inflating. An entry that passes
        // is still measured below.
        if (e.declaredSize > cap)
            return EpubArchiveError::resourceLimit(u"entry too large: "_qs + e.path);
        Budget entryBudget { cap, 0 };
        if (const auto held = known.constFind(e.path); held != known.constEnd()) {
            if (!entryBudget.charge(held->size()) || !total.charge(held->size()))
                return EpubArchiveError::resourceLimit(u"entry inflates beyond its limit: "_qs
                                                       + e.path);
            continue;
        }
        bool breached = false;
        const auto r = archive.read(i, chunkBytes, [&](const char *, qint64 n) {
            // The entry's budget starts afresh for each file while the total runs across the
            // archive. By default, sixteen files of 32 MiB fill the 512 MiB total exactly, and one
            // more byte fails.
            if (!entryBudget.charge(n) || !total.charge(n)) {
                breached = true;
                return false;
            }
            return true;
        });
        // Tested before the read status, so that a read stopped by the callback is reported as a
        // limit and not as a damaged archive.
        if (breached)
            return EpubArchiveError::resourceLimit(u"entry inflates beyond its limit: "_qs
                                                   + e.path);
        if (r.status == ZipArchiveReader::ReadStatus::Failed)
            return EpubArchiveError { EpubArchiveError::Kind::Archive, r.error };
    }
    return std::nullopt;
}

Extraction extractEntry(const ZipArchiveReader &archive, qint64 index, qint64 cap)
{
    Extraction out;
    if (index < 0 || index >= archive.entryCount()) {
        out.error = EpubArchiveError { EpubArchiveError::Kind::Archive, u"no such entry"_qs };
        return out;
    }
    const ZipArchiveReader::Entry e = archive.entry(index);
    if (e.type != ZipArchiveReader::EntryType::File || e.declaredSize > cap || cap < 0) {
        out.error = EpubArchiveError::resourceLimit(u"entry cannot be extracted: "_qs + e.path);
        return out;
    }
    Budget budget { cap, 0 };
    bool breached = false;
    const auto r = archive.read(index, chunkBytes, [&](const char *data, qint64 n) {
        // Charged before the append, so the buffer never grows past cap.
        if (!budget.charge(n)) {
            breached = true;
            return false;
        }
        out.bytes.append(data, n);
        return true;
    });
    if (breached) {
        // Partial bytes are dropped, so a caller never gets a truncated entry along with an error.
        out.bytes.clear();
        out.error = EpubArchiveError::resourceLimit(u"entry inflates beyond its cap: "_qs + e.path);
    } else if (r.status == ZipArchiveReader::ReadStatus::Failed) {
        out.bytes.clear();
        out.error = EpubArchiveError { EpubArchiveError::Kind::Archive, r.error };
    }
    return out;
}

} // namespace EpubArchiveLimits

} // namespace folivo
