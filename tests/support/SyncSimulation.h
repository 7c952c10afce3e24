#pragma once

#include "SyncIntentModel.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace folivo {

// Two or three real device processes (folivo-sync-device, each over a home of
// its own) against one service double, driven by a seeded random script of a
// person's actions interleaved with sync runs, pulls, the double's seeded
// fault mix, bad replies and kills followed by a restart on the same home.
// At the end, with the faults stopped and every device run until nothing is
// pending, every device must equal the others, the double and the model
// (SyncIntentModel).
//
// Rules of the script, written down here:
// - Each step happens 10 minutes after the one before on every device's
//   clock ("at"), so the script's order is the order of the person's times.
// - A book is acted on only where it is: the three books of the set-up on
//   every device, a book imported later on its device, and on every device
//   after the next barrier. After a deletion, restore, purge or import of a
//   book, and a collection's deletion, nothing touches it until the next
//   barrier (what the person sees there is settled by then), but for the
//   deleting device's restore of it from its Recently Deleted, which may
//   come at once, the deletion perhaps still queued.
// - The double's fault mix (seeded) runs from the end of the set-up, and
//   each of its faults is also queued once for the first requests after it.
// - A barrier stops the faults (the mix, the faults queued for the next
//   requests, a refusal of connections under way) and has every signed-in
//   device run until all its runs end well and nothing is pending (the
//   person's devices all online for a while), so each device holds what the
//   others did before it; the faults then go on. It changes nothing the
//   person did. A person's action tried again after a fault (a restore, a
//   purge, a sign-in or out) meets the service the same way.
// - A signed-out device does nothing but sign in again; one the script
//   leaves signed out signs in before the end.
// - "kill" SIGKILLs the device right after its last command, or while a sync
//   run it was given is under way (after the double received 1 to 4 of its
//   requests), and starts it again on the same home.
class SyncSimulation
{
public:
    struct Options
    {
        // The folivo-sync-device program (the caller's build knows where).
        QString program;
        int devices = 2;
        int steps = 40;
        double faultRate = 0.2;
        // Print each step and answer on standard error.
        bool verbose = false;
    };

    struct Outcome
    {
        bool passed = false;
        // The devices differ from each other or from the double, or kept changes pending.
        bool diverged = false;
        // They agree, but not with what the person did.
        bool lost = false;
        QString why;
        // The faults the double answered with, by name.
        QStringList faults;
    };

    static QList<SyncIntentStep> script(quint64 seed, const Options &options);
    // Runs the script's first `length` steps (all when negative).
    static Outcome run(const QList<SyncIntentStep> &script, quint64 seed, const Options &options,
                       int length = -1);
    // Runs the seed's script; on a failure, finds the shortest prefix of it
    // that still fails (when `shrink`) and writes the seed, the prefix and
    // the difference into the outcome's `why`.
    static Outcome runSeed(quint64 seed, const Options &options, bool shrink);
    // The ops a script used, and the faults the double answered with.
    static QStringList opsOf(const QList<SyncIntentStep> &script);
};

} // namespace folivo
