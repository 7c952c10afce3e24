#include "platform/AppPaths.h"

#include <QDir>
#include <QStandardPaths>

namespace AppPaths {

namespace {
QString ensured(const QString &path)
{
    QDir().mkpath(path);
    return path;
}

QString underHome(const char *name, QStandardPaths::StandardLocation fallback)
{
    const QString home = homeOverride();
    if (!home.isEmpty())
        return ensured(QDir(home).filePath(QString::fromLatin1(name)));
    QString base = QStandardPaths::writableLocation(fallback);
    if (base.isEmpty())
        base = QDir::home().filePath(QStringLiteral(".folivo/") + QString::fromLatin1(name));
    return ensured(base);
}
} // namespace

QString homeOverride()
{
    return qEnvironmentVariable("FOLIVO_HOME");
}

QString dataDir()
{
    return underHome("data", QStandardPaths::AppDataLocation);
}

QString cacheDir()
{
    return underHome("cache", QStandardPaths::CacheLocation);
}

QString configDir()
{
    return underHome("config", QStandardPaths::AppConfigLocation);
}

QString tempDir()
{
    return ensured(QDir(cacheDir()).filePath(QStringLiteral("tmp")));
}

} // namespace AppPaths
