// The intent-checking sync simulation over many seeds: per seed, two or three
// device processes (two for even seeds, three for odd ones) run a script of a
// person's actions against the double under its fault mix and kills
// (tests/support/SyncSimulation.h). Printed: "seeds N, runs that lost a
// change: K, diverged: D" and the wall time per run, beside the floor of a
// run with no steps (the devices' set-up and final convergence alone).
//
// bench_sync_simulation [SEEDS [FIRST-SEED]] [--shrink] [--list]
//   SEEDS       how many seeds (default 500), from FIRST-SEED (default 1) on
//   --shrink    each failing seed is run again on shorter prefixes of its
//               script, and the shortest that still fails is printed
//   --list      prints the seeds' scripts instead of running them

#include "SyncSimulation.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace folivo;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool shrink = args.removeAll(QStringLiteral("--shrink")) > 0;
    const bool list = args.removeAll(QStringLiteral("--list")) > 0;
    const int count = args.size() > 0 ? args.at(0).toInt() : 500;
    const quint64 first = args.size() > 1 ? args.at(1).toULongLong() : 1;
    if (count <= 0) {
        std::fprintf(stderr, "usage: bench_sync_simulation [SEEDS [FIRST-SEED]] [--shrink]\n");
        return 2;
    }
    SyncSimulation::Options options;
    options.program = QStringLiteral(FOLIVO_SYNC_DEVICE_PROGRAM);
    if (list) {
        for (quint64 seed = first; seed < first + quint64(count); ++seed) {
            options.devices = seed % 2 == 0 ? 2 : 3;
            std::printf("seed %llu (%d devices):\n", static_cast<unsigned long long>(seed),
                        options.devices);
            for (const SyncIntentStep &step : SyncSimulation::script(seed, options))
                std::printf("  %s\n", qPrintable(step.toString()));
        }
        return 0;
    }

    // The floor: set-up and final convergence of two devices, no steps.
    QElapsedTimer floorTimer;
    floorTimer.start();
    SyncSimulation::run({}, first, options);
    const double floorMs = double(floorTimer.elapsed());

    int lost = 0;
    int diverged = 0;
    QElapsedTimer timer;
    timer.start();
    for (quint64 seed = first; seed < first + quint64(count); ++seed) {
        options.devices = seed % 2 == 0 ? 2 : 3;
        const SyncSimulation::Outcome outcome = SyncSimulation::runSeed(seed, options, shrink);
        if (outcome.passed)
            continue;
        (outcome.lost ? lost : diverged) += 1;
        std::fprintf(stderr, "%s\n\n", qPrintable(outcome.why));
    }
    const double perRun = double(timer.elapsed()) / count;
    std::printf("seeds %d, runs that lost a change: %d, diverged: %d\n", count, lost, diverged);
    std::printf("time per run: %.0f ms (a run with no steps: %.0f ms, ratio %.1f)\n", perRun,
                floorMs, floorMs > 0 ? perRun / floorMs : 0.0);
    return 0;
}
