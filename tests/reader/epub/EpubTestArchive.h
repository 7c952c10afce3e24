#pragma once

#include "reader/epub/EpubReaderBuilder.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace folivo {

// Writes small EPUB-like ZIP archives for the tests, with libzip: file
// entries (stored or deflated), directories and symbolic links, and can
// patch an entry's declared size afterwards to make it lie.
class EpubTestArchive
{
public:
    enum class Kind { File, Directory, Link };
    struct Entry
    {
        QString path;
        QByteArray data;
        Kind kind = Kind::File;
    };

    EpubTestArchive &file(const QString &path, const QByteArray &data);
    EpubTestArchive &directory(const QString &path);
    EpubTestArchive &link(const QString &path, const QByteArray &target);
    // A minimal EPUB: mimetype, container, an OPF with the given spine
    // documents (path, text) and any other entries added before.
    EpubTestArchive &epub(const QList<QPair<QString, QByteArray>> &spine);

    // Writes the archive; false (with a message in the test log) on failure.
    bool write(const QString &filePath) const;

    // Rewrites the declared uncompressed size of the entry in both headers.
    static bool patchDeclaredSize(const QString &filePath, const QString &entryPath, quint32 size);

    // The spine documents of an EPUB file, in spine order, read through the
    // archive limits and the document model (container, OPF, manifest, spine).
    // `progression`, when given, takes the spine's page progression as the
    // importer reads it.
    static QList<EpubReaderBuilder::SpineDoc>
    readSpine(const QString &epubPath, EpubReaderBuilder::PageProgression *progression = nullptr);

private:
    QList<Entry> m_entries;
};

} // namespace folivo
