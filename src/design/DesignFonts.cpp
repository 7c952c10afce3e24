/*
 * Loads the bundled font files from the application's resources once and remembers the family
 * names, with a mutex guarding the shared list.
 */
#include "design/DesignFonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMutex>

namespace folivo {

namespace DesignFonts {

QStringList ensureRegistered()
{
    static QMutex mutex;
    static bool done = false;
    static QStringList families;
    QMutexLocker lock(&mutex);
    // A call before the QGuiApplication exists returns an empty list without setting `done`, so a
    // later call can still register the fonts.
    if (done || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return families;
    done = true;
    const QDir dir(QStringLiteral(":/fonts/literata"));
    for (const QString &file :
         dir.entryList({ QStringLiteral("*.ttf") }, QDir::Files, QDir::Name)) {
        const int id = QFontDatabase::addApplicationFont(dir.filePath(file));
        // A file that fails is skipped and not tried again, since `done` is already set.
        if (id < 0) {
            qWarning("Cannot register the bundled font %s", qPrintable(file));
            continue;
        }
        for (const QString &family : QFontDatabase::applicationFontFamilies(id)) {
            // Several files can belong to one family, for example regular and italic; the name is
            // listed once.
            if (!families.contains(family))
                families << family;
        }
    }
    return families;
}

} // namespace DesignFonts

} // namespace folivo
