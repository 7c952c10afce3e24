#include "import/ImportFileSelection.h"

#include "import/ImportSelectionLimit.h"
#include "import/ImportStagingArea.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

namespace folivo {

namespace ImportFileSelection {

namespace {

Error stagingError(StagingError code, const QString &fileName, const QString &detail = {})
{
    QString text;
    switch (code) {
    case StagingError::folderNotCreated:
        text = QCoreApplication::translate("ImportFileSelection",
                                           "The import couldn't prepare its temporary folder.");
        break;
    case StagingError::notFound:
        text = QCoreApplication::translate(
                   "ImportFileSelection",
                   "“%1” couldn't be found. It may have been moved or deleted.")
                   .arg(fileName);
        break;
    case StagingError::isFolder:
        text = QCoreApplication::translate("ImportFileSelection",
                                           "“%1” is a folder. Choose the files inside it instead.")
                   .arg(fileName);
        break;
    case StagingError::unreadable:
        text = QCoreApplication::translate(
                   "ImportFileSelection",
                   "“%1” couldn't be opened because you don't have permission to read it.")
                   .arg(fileName);
        break;
    case StagingError::copyFailed:
        text = QCoreApplication::translate("ImportFileSelection", "“%1” couldn't be copied (%2).")
                   .arg(fileName, detail);
        break;
    }
    return Error(errorDomain, int(code), text);
}

Expected<QString> stageOne(const QString &filePath, const ImportStagingArea &area)
{
    const QFileInfo source(filePath);
    const QString shownName = source.fileName().isEmpty() ? filePath : source.fileName();
    if (!source.exists())
        return stagingError(StagingError::notFound, shownName);
    if (source.isDir())
        return stagingError(StagingError::isFolder, shownName);
    if (!source.isReadable())
        return stagingError(StagingError::unreadable, shownName);

    const Expected<QString> folder = area.createFolder();
    if (!folder)
        return stagingError(StagingError::folderNotCreated, shownName);
    const QString destination = *folder + QLatin1Char('/') + stagedFileName(filePath);
    QFile file(filePath);
    if (!file.copy(destination)) {
        const QString reason = file.errorString();
        area.removeFolder(*folder);
        if (!QFileInfo::exists(filePath))
            return stagingError(StagingError::notFound, shownName);
        return stagingError(StagingError::copyFailed, shownName, reason);
    }
    return destination;
}

} // namespace

Expected<QStringList> droppedPaths(const QList<QUrl> &urls)
{
    if (urls.size() > ImportSelectionLimit::maxFiles)
        return ImportSelectionLimit::makeError(ImportSelectionLimit::SelectionError::tooManyFiles);
    QStringList paths;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile() || url.toLocalFile().isEmpty()) {
            return Error(errorDomain, int(StagingError::notFound),
                         QCoreApplication::translate("ImportFileSelection",
                                                     "The dropped item isn't a file on this "
                                                     "computer."));
        }
        paths << QDir::cleanPath(url.toLocalFile());
    }
    return paths;
}

Expected<QList<Expected<QString>>> stage(const QStringList &filePaths,
                                         const ImportStagingArea &area, std::optional<int> limit)
{
    if (limit && filePaths.size() > *limit)
        return ImportSelectionLimit::makeError(ImportSelectionLimit::SelectionError::tooManyFiles);
    QList<Expected<QString>> results;
    results.reserve(filePaths.size());
    for (const QString &path : filePaths)
        results.append(stageOne(path, area));
    return results;
}

QString stagedFileName(const QString &filePath)
{
    const QFileInfo info(filePath);
    QString name = info.fileName();
    if (name.isEmpty())
        name = filePath.section(QLatin1Char('/'), -1);
    name.replace(QLatin1Char('/'), QLatin1Char(':'));
    if (!info.suffix().isEmpty() && !info.completeBaseName().isEmpty())
        return name;
    // No extension: the type recognised from the content, if it is more than
    // generic data, gives one.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(filePath, QMimeDatabase::MatchContent);
    if (!type.isValid() || type.isDefault())
        return name;
    const QString suffix = type.preferredSuffix();
    return suffix.isEmpty() ? name : name + QLatin1Char('.') + suffix;
}

} // namespace ImportFileSelection

} // namespace folivo
