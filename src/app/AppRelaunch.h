#pragma once

#include <QString>
#include <QStringList>

namespace folivo {

class Defaults;

// The relaunch that makes a new interface language show: the part of the
// language choice that knows the process's own command line (AppEntry).
class AppRelaunch
{
public:
    // Starts a new instance of this program (same arguments, a launcher's
    // language option replaced by "--language" and the new choice) and,
    // once it has started, quits this one: after 0.6 s an orderly quit, and
    // 1.5 s later, if windows refused to close, an unconditional exit of the
    // event loop. Returns false, and keeps this instance running, when the new
    // one could not be started. Needs a running event loop to quit.
    // `defaults` is written to disk first, so the new instance reads the choice.
    static bool relaunchApplication(Defaults &defaults);
    // The mechanism, with the program and arguments given.
    static bool relaunch(const QString &program, const QStringList &arguments, Defaults &defaults);
    // The arguments of the new instance: this one's, without its language
    // option, then "--language" and the chosen language as a locale name
    // ("zh_CN") when one is chosen (`chosen`: the stored language list).
    static QStringList relaunchArguments(const QStringList &arguments, const QStringList &chosen);
};

} // namespace folivo
