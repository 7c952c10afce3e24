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
//   --script F  runs the script of file F (one step a line, as --list
//               prints them) with the fault mix of FIRST-SEED, verbosely
// FOLIVO_SYNC_DEVICE in the environment names another device program.

#include "SyncSimulation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

using namespace folivo;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool shrink = args.removeAll(QStringLiteral("--shrink")) > 0;
    const bool list = args.removeAll(QStringLiteral("--list")) > 0;
    QString scriptFile;
    if (const qsizetype at = args.indexOf(QStringLiteral("--script"));
        at >= 0 && at + 1 < args.size()) {
        scriptFile = args.at(at + 1);
        args.remove(at, 2);
    }
    const int count = args.size() > 0 ? args.at(0).toInt() : 500;
    const quint64 first = args.size() > 1 ? args.at(1).toULongLong() : 1;
    if (count <= 0) {
        std::fprintf(stderr, "usage: bench_sync_simulation [SEEDS [FIRST-SEED]] [--shrink]\n");
        return 2;
    }
    SyncSimulation::Options options;
    // Another build of the device program (one with other retries, say) may
    // stand in for this build's.
    options.program
        = qEnvironmentVariable("FOLIVO_SYNC_DEVICE", QStringLiteral(FOLIVO_SYNC_DEVICE_PROGRAM));
    if (!scriptFile.isEmpty()) {
        QFile file(scriptFile);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(scriptFile));
            return 2;
        }
        QList<SyncIntentStep> steps;
        int devices = 2;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QString text = QString::fromUtf8(line).trimmed();
            if (text.isEmpty() || text.startsWith(QLatin1String("seed")))
                continue;
            steps.append(SyncIntentStep::fromString(
                text.section(QLatin1Char(' '), text.front().isDigit() ? 1 : 0)));
            devices = std::max(devices, steps.last().device + 1);
        }
        options.devices = devices;
        options.verbose = true;
        const SyncSimulation::Outcome outcome = SyncSimulation::run(steps, first, options);
        std::printf("%s\n%s\n",
                    outcome.passed     ? "passed"
                        : outcome.lost ? "lost a change"
                                       : "diverged",
                    qPrintable(outcome.why));
        return outcome.passed ? 0 : 1;
    }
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
