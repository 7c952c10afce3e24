#include "app/AppEntry.h"
#include "app/MainWindow.h"
#include "app/UrlSchemes.h"

#include <QApplication>

using namespace folivo;

int main(int argc, char *argv[])
{
    AppEntry entry(AppEntry::argumentsOf(argc, argv));
    entry.prepareProcess();
    registerUrlSchemes();

    QApplication app(argc, argv);
    entry.prepareApplication(app);

    MainWindow window;
    window.show();
    return app.exec();
}
