#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace folivo {

namespace AppPaths {

namespace {
constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
    | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;

// The application's folders are the user's alone: what they hold (the
// library, the account's journal, the discussions) is reached through them.
void makePrivate(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && (info.permissions() & ~ownerOnly))
        QFile::setPermissions(path, ownerOnly);
}

// The folder the variable names, when this call makes it, is the user's alone
// as well; one that exists already keeps its modes.
void ensureHome(const QString &home)
{
    if (QFileInfo::exists(home))
        return;
    QDir().mkpath(home);
    makePrivate(home);
}

QString ensured(const QString &path)
{
    QDir().mkpath(path);
    makePrivate(path);
    return path;
}

QString underHome(const char *name, QStandardPaths::StandardLocation fallback)
{
    const QString home = homeOverride();
    if (!home.isEmpty()) {
        ensureHome(home);
        return ensured(QDir(home).filePath(QString::fromLatin1(name)));
    }
    // Generic locations plus our own folder, so the paths do not depend on the
    // application and organisation names being set before the first call.
    const QString base = QStandardPaths::writableLocation(fallback);
    if (base.isEmpty())
        return ensured(
            QDir::home().filePath(QStringLiteral(".folivo/") + QString::fromLatin1(name)));
    return ensured(QDir(base).filePath(QStringLiteral("folivo")));
}
} // namespace

QString homeOverride()
{
    const QString home = qEnvironmentVariable("FOLIVO_HOME");
    if (home.isEmpty())
        return {};
    return QDir::cleanPath(QDir(home).absolutePath());
}

QString dataDir() { return underHome("data", QStandardPaths::GenericDataLocation); }

QString cacheDir() { return underHome("cache", QStandardPaths::GenericCacheLocation); }

QString configDir() { return underHome("config", QStandardPaths::GenericConfigLocation); }

QString defaultsFile() { return configDir() + QStringLiteral("/defaults.json"); }

QString tempDir() { return ensured(QDir(cacheDir()).filePath(QStringLiteral("tmp"))); }

QString tempWorkDir(TempWork work)
{
    const char *name = "recovery";
    switch (work) {
    case TempWork::MobiConversion:
        name = "mobi-conversions";
        break;
    case TempWork::RestoredPackage:
        name = "restored-packages";
        break;
    case TempWork::PackageImport:
        name = "package-imports";
        break;
    case TempWork::TrashRecovery:
        break;
    }
    return ensured(QDir(tempDir()).filePath(QString::fromLatin1(name)));
}

QString keychainTestDir()
{
    const QString home = homeOverride();
    if (!home.isEmpty()) {
        ensureHome(home);
        return ensured(QDir(home).filePath(QStringLiteral("keychain")));
    }
    return ensured(QDir(dataDir()).filePath(QStringLiteral("test-keychain")));
}

} // namespace AppPaths

} // namespace folivo
