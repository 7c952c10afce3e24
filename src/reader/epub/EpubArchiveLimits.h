#pragma once

#include "platform/ZipArchiveReader.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace folivo {

// Why an archive could not be read: it breaks one of the limits below, the
// ZIP reader failed (a corrupt entry, a checksum mismatch), or an entry's name
// points outside the archive's tree (an absolute path or a ".." component).
struct EpubArchiveError
{
    enum class Kind { ResourceLimit, Archive, UnsafeName };
    Kind kind = Kind::ResourceLimit;
    QString detail;

    bool isResourceLimit() const { return kind == Kind::ResourceLimit; }
    // What the user is told.
    QString userText() const;
    static EpubArchiveError resourceLimit(const QString &detail);
};

// An EPUB comes from anywhere and a small archive can inflate to a huge one:
// every archive is vetted entry by entry and every entry is read through the
// same bounded extraction, counting real inflated bytes, not declared sizes.
namespace EpubArchiveLimits {

constexpr qint64 chunkBytes = 64 * 1024;

// The limits an archive is held to. The defaults are the application's; tests
// pass small ones so that a breach needs only a small fixture.
struct Limits
{
    qint64 maxEntries = 20000;
    int maxPathComponents = 32;
    qint64 maxMarkupEntryBytes = 16 * 1024 * 1024;
    qint64 maxOtherEntryBytes = 32 * 1024 * 1024;
    qint64 maxTotalBytes = 512LL * 1024 * 1024;

    // The per-entry cap for a path: markup and style sheets get the smaller one.
    qint64 capForPath(const QString &path) const;
};

struct Budget
{
    qint64 limit = 0;
    qint64 used = 0;
    // Adds n to used when it fits (reaching the limit exactly is allowed).
    bool charge(qint64 n)
    {
        if (n < 0 || limit - used < n)
            return false;
        used += n;
        return true;
    }
};

int pathComponentCount(const QString &path);

// Entries whose inflated bytes the caller holds already (it has just
// written the archive), by entry name: charged at their size, not inflated.
using KnownEntries = QHash<QString, QByteArray>;

std::optional<EpubArchiveError> validateArchive(const ZipArchiveReader &archive,
                                                const Limits &limits = {},
                                                const KnownEntries &known = {});

struct Extraction
{
    QByteArray bytes;
    std::optional<EpubArchiveError> error;
    bool ok() const { return !error.has_value(); }
};

// A file entry's inflated bytes, never more than cap (not negative).
Extraction extractEntry(const ZipArchiveReader &archive, qint64 index, qint64 cap);

} // namespace EpubArchiveLimits

} // namespace folivo
