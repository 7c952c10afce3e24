/*
 * Creates one UUID-named folder per staged file under a common root, and deletes such folders
 * again. Each deletion first passes through isStagingFolder(), which accepts a path only by its
 * parent, its name and its not being a link. createFolder() and that check must agree on the
 * name's form, or staged folders could no longer be removed.
 */
#include "import/ImportStagingArea.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace folivo {

namespace {
const QString folderName = QStringLiteral("cloud-imports");
}

ImportStagingArea::ImportStagingArea(const QString &temporaryArea)
    : m_root(temporaryArea.isEmpty()
                 ? QString()
                 : QDir::cleanPath(QDir(temporaryArea).absoluteFilePath(folderName)))
{
}

Expected<QString> ImportStagingArea::createFolder() const
{
    if (m_root.isEmpty()) {
        return Error(QStringLiteral("folivo.import.staging"), 1,
                     QCoreApplication::translate("ImportStagingArea",
                                                 "The import couldn't prepare its temporary "
                                                 "folder."));
    }
    // QUuid writes lower-case digits; isStagingFolder() accepts only the upper-case form.
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString folder = m_root + QLatin1Char('/') + name;
    if (!QDir().mkpath(folder)) {
        return Error(QStringLiteral("folivo.import.staging"), 1,
                     QCoreApplication::translate("ImportStagingArea",
                                                 "The import couldn't prepare its temporary "
                                                 "folder."));
    }
    return folder;
}

bool ImportStagingArea::isStagingFolder(const QString &folderPath) const
{
    if (m_root.isEmpty() || folderPath.isEmpty() || !QDir::isAbsolutePath(folderPath))
        return false;
    const QString folder = QDir::cleanPath(folderPath);
    const QFileInfo info(folder);
    // Only a direct child of the root passes: "<root>/a/<UUID>" has the parent "<root>/a" and is
    // refused.
    if (info.fileName().isEmpty() || QFileInfo(info.absolutePath()).absoluteFilePath() != m_root)
        return false;
    // Exactly the name createFolder() gives: an upper-case UUID without braces.
    const QString name = info.fileName();
    const QUuid uuid = QUuid::fromString(name);
    // QUuid also reads lower-case or braced text, so the name must come out unchanged when written
    // back.
    if (uuid.isNull() || uuid.toString(QUuid::WithoutBraces).toUpper() != name)
        return false;
    // A link in place of the folder would lead the deletion elsewhere.
    return !info.isSymLink();
}

bool ImportStagingArea::isStagedCopy(const QString &filePath) const
{
    if (filePath.isEmpty() || !QDir::isAbsolutePath(filePath))
        return false;
    // Cleaning resolves ".." before the parent is taken: "<root>/<UUID>/../x" becomes "<root>/x",
    // whose parent is the root itself and is refused.
    const QFileInfo file(QDir::cleanPath(filePath));
    return isStagingFolder(file.absolutePath());
}

bool ImportStagingArea::removeStagedCopy(const QString &filePath) const
{
    if (!isStagedCopy(filePath))
        return false;
    return removeFolder(QFileInfo(QDir::cleanPath(filePath)).absolutePath());
}

bool ImportStagingArea::removeFolder(const QString &folderPath) const
{
    if (!isStagingFolder(folderPath))
        return false;
    QDir folder(QDir::cleanPath(folderPath));
    if (!folder.exists())
        return false;
    return folder.removeRecursively();
}

QStringList ImportStagingArea::folders() const
{
    if (m_root.isEmpty())
        return {};
    QStringList found;
    const QDir root(m_root);
    // Names are only candidates here; isStagingFolder() decides, so the list holds just what
    // removeFolder() would accept by shape.
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString path = root.filePath(name);
        if (isStagingFolder(path))
            found.append(path);
    }
    return found;
}

} // namespace folivo
