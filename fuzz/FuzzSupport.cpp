/*
 * Builds the surroundings the importer targets share. The first startLibrary() creates one World,
 * which stays for the life of the process, and later calls return at once. scratchFile() writes
 * into that World's scratch directory, so startLibrary() has to run first.
 */
#include "FuzzSupport.h"

#include "app/LibraryServices.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace folivo::FuzzSupport {

namespace {

struct World
{
    // QCoreApplication keeps references to argc and argv, so both must live as long as the
    // application object.
    int argc = 1;
    char name[16] = "fuzz";
    char *argv[2] = { name, nullptr };
    QTemporaryDir home;
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<Defaults> defaults;
    NotificationCenter *notifications = nullptr;
    SystemClock clock;
    std::unique_ptr<LibraryServices> library;
    QTemporaryDir scratch;
};

World *world = nullptr;

} // namespace

void startLibrary()
{
    if (world)
        return;
    world = new World;
    qputenv("FOLIVO_HOME", QFile::encodeName(world->home.path()));
    world->app = std::make_unique<QCoreApplication>(world->argc, world->argv);
    world->defaults = std::make_unique<Defaults>(world->home.path() + u"/defaults.json"_qs);
    world->notifications = new NotificationCenter;
    const QString stateRoot = AppPaths::dataDir();
    world->library.reset(new LibraryServices({ *world->defaults,
                                               *world->notifications,
                                               world->clock,
                                               {},
                                               { stateRoot, stateRoot + u"/sync"_qs } }));
}

QString scratchFile(const QString &name, const QByteArray &bytes)
{
    const QString path = world->scratch.filePath(name);
    QFile f(path);
    // Truncating lets each run reuse the same name without leftovers from a longer input; the path
    // is returned even when opening fails.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    return path;
}

} // namespace folivo::FuzzSupport
