#pragma once

#include "platform/Expected.h"

#include <QString>
#include <QStringList>

namespace folivo {

// The private folder where every imported file is copied before anything
// else reads it: "<temporary area>/cloud-imports/<UUID>/<staged name>", one
// UUID folder per file, so two files of the same name never meet.
//
// Clean-up deletes only folders of that exact shape: the parent of a staged
// copy, when it is named by a UUID and sits directly in this area's
// "cloud-imports" folder. A user's own folder called "cloud-imports", or any
// other path that merely contains those words, is never touched.
//
// A value; any thread.
class ImportStagingArea
{
public:
    // `temporaryArea`: the application's temporary folder (AppPaths::tempDir);
    // empty: an area that stages nothing and deletes nothing.
    explicit ImportStagingArea(const QString &temporaryArea);

    // "<temporary area>/cloud-imports".
    QString root() const { return m_root; }

    // Creates a new "<root>/<UUID>" folder (with missing parents) and
    // returns its path.
    Expected<QString> createFolder() const;

    // Whether `filePath` is a file inside a folder of this area's shape.
    bool isStagedCopy(const QString &filePath) const;
    // Deletes the staged copy's whole folder (errors ignored); any other
    // path is left alone. True when the folder was removed.
    bool removeStagedCopy(const QString &filePath) const;
    // Deletes one staging folder (not a file inside it) of this area's shape.
    bool removeFolder(const QString &folderPath) const;

    // The staging folders there are now (links and other names left out).
    // Taken at start, before this process stages anything, they are what an
    // earlier process left (one that died mid-import): the caller removes
    // them with removeFolder, and a folder staged later is never among them.
    QStringList folders() const;

private:
    bool isStagingFolder(const QString &folderPath) const;

    QString m_root;
};

} // namespace folivo
