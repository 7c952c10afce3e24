// A desktop notification server for trying the application where no desktop
// runs one (under Xvfb): it takes org.freedesktop.Notifications on the
// session bus and prints each notification. A line "click <id>" on the
// standard input clicks one, "dismiss <id>" dismisses it.
#include "TestNotificationServer.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    folivo::TestNotificationServer server;
    QTextStream out(stdout);
    if (!server.start()) {
        QTextStream(stderr) << "org.freedesktop.Notifications is taken or no session bus runs\n";
        return 1;
    }
    out << "Notification server running on the session bus\n" << Qt::flush;
    qsizetype printed = 0;
    QObject::connect(&server, &folivo::TestNotificationServer::recorded, &app, [&] {
        for (; printed < server.notified.size(); ++printed) {
            const auto &n = server.notified.at(printed);
            out << "#" << n.id << " [" << n.hints.value(QStringLiteral("category")).toString()
                << "] " << n.summary << " — " << n.body << '\n';
        }
        out << Qt::flush;
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[256];
        if (!std::fgets(line, sizeof line, stdin)) {
            input.setEnabled(false);
            return;
        }
        const QStringList words = QString::fromLocal8Bit(line).simplified().split(u' ');
        if (words.size() == 2 && words.first() == QStringLiteral("click"))
            server.click(words.last().toUInt());
        else if (words.size() == 2 && words.first() == QStringLiteral("dismiss"))
            server.dismiss(words.last().toUInt());
    });
    return app.exec();
}
