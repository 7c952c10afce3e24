// folivo-service-double: the test double of the Folivo service as a program,
// so a person can run the application against it without the real service.
// Listens on 127.0.0.1 only.

#include "AccountBookPublisher.h"
#include "AppConfigRoutes.h"
#include "CloudRoutes.h"
#include "ServiceDouble.h"
#include "ShareRoutes.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>

#include <cstdio>
#include <unistd.h>

using namespace folivo;

// Works in a fixed order: read the options, set up the service's state, put the requested devices
// and books into it, start listening, then run the event loop. Malformed option values end the
// program with 2 before the port is taken, and a port that cannot be listened on ends it with 1.
// The callbacks set below capture locals of this function by reference or pointer, which holds
// because main() does not return before app.exec() does.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("folivo-service-double"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A local stand-in for the Folivo service, on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("N"), QStringLiteral("8787"));
    const QCommandLineOption quietOption(QStringLiteral("quiet"),
                                         QStringLiteral("Do not log requests."));
    const QCommandLineOption fixedCodeOption(
        QStringLiteral("fixed-code"),
        QStringLiteral("Accept this sign-in code for any address (local trials)."),
        QStringLiteral("CODE"));
    const QCommandLineOption bare401Option(
        QStringLiteral("bare-401"),
        QStringLiteral("Answer a deleted account's device with a bare 401, without saying the "
                       "account is gone (as a service telling only the status does)."));
    const QCommandLineOption stateOption(
        QStringLiteral("state"),
        QStringLiteral("Keep the accounts and signed-in devices in this file, the accounts' "
                       "synchronised records in FILE.sync and their book files in FILE.files "
                       "(listed in FILE.files.json), across runs."),
        QStringLiteral("FILE"));
    // --fault-rate and --seed are read only together with this option; --sync-fault works without
    // it.
    const QCommandLineOption faultsOption(
        QStringLiteral("sync-faults"),
        QStringLiteral("Answer some sync requests with these faults, drawn at random (%1).")
            .arg(SyncFaults::names().join(QStringLiteral(", "))),
        QStringLiteral("NAMES"));
    const QCommandLineOption rateOption(
        QStringLiteral("fault-rate"),
        QStringLiteral("The share of sync requests answered with a fault (0 to 1)."),
        QStringLiteral("R"), QStringLiteral("0.2"));
    const QCommandLineOption seedOption(QStringLiteral("seed"),
                                        QStringLiteral("The seed of the faults' draws."),
                                        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption endpointFaultOption(
        QStringLiteral("sync-fault"),
        QStringLiteral("Answer the next requests of a sync endpoint (status, mutations, "
                       "bootstrap, changes) with these faults, in order (repeatable)."),
        QStringLiteral("ENDPOINT=NAMES"));
    parser.addOption(portOption);
    parser.addOption(quietOption);
    parser.addOption(faultsOption);
    parser.addOption(rateOption);
    parser.addOption(seedOption);
    parser.addOption(endpointFaultOption);
    const QCommandLineOption deviceOption(
        QStringLiteral("signed-in-device"),
        QStringLiteral("Sign a device in to the account of an address (made when new) and print "
                       "its user id and token (repeatable)."),
        QStringLiteral("EMAIL:DEVICE"));
    parser.addOption(deviceOption);
    parser.addOption(fixedCodeOption);
    parser.addOption(bare401Option);
    parser.addOption(stateOption);
    const QCommandLineOption digestFailOption(
        QStringLiteral("digest-fail"),
        QStringLiteral("Fail the processing of files whose name matches the wildcard with this "
                       "failure code, e.g. 'Lantern*.epub=drm_protected' (repeatable)."),
        QStringLiteral("PATTERN=CODE"));
    const QCommandLineOption digestStallOption(
        QStringLiteral("digest-stall"),
        QStringLiteral("Never finish processing files whose name matches the wildcard: their "
                       "jobs stay at the same progress (repeatable)."),
        QStringLiteral("PATTERN"));
    const QCommandLineOption digestTwiceOption(
        QStringLiteral("digest-twice"),
        QStringLiteral("Hand out the result of files whose name matches the wildcard again "
                       "after the first download (repeatable)."),
        QStringLiteral("PATTERN"));
    const QCommandLineOption controlOption(
        QStringLiteral("control"),
        QStringLiteral("Read commands from standard input, one a line: 'stop' stops listening "
                       "and drops every connection (a lost connection), 'start' listens again "
                       "on the same port; the service's state is kept."));
    parser.addOption(controlOption);
    const QCommandLineOption digestSlowOption(
        QStringLiteral("digest-slow"),
        QStringLiteral("Keep the jobs of files whose name matches the wildcard processing for "
                       "this many seconds, e.g. '*.pdf=90' (repeatable)."),
        QStringLiteral("PATTERN=SECONDS"));
    parser.addOption(digestSlowOption);
    const QCommandLineOption publishOption(
        QStringLiteral("publish-book"),
        QStringLiteral("Put a book into the account of an address (made when new) as another "
                       "device publishes it: its original, content, chunks and vectors, made from "
                       "the file by the application's importers (repeatable)."),
        QStringLiteral("EMAIL:FILE"));
    parser.addOption(publishOption);
    parser.addOption(digestFailOption);
    parser.addOption(digestStallOption);
    parser.addOption(digestTwiceOption);
    // The application configuration's "linux" entry (see AppConfigRoutes.h).
    const QCommandLineOption appLatestOption(
        QStringLiteral("app-latest"),
        QStringLiteral("Serve this newest version of the application (a newer one offers the "
                       "update)."),
        QStringLiteral("VERSION"));
    const QCommandLineOption appMinOption(
        QStringLiteral("app-min"),
        QStringLiteral("Serve this minimum version (a higher one than the application's blocks "
                       "it with the forced-update screen)."),
        QStringLiteral("VERSION"));
    const QCommandLineOption appNotesOption(QStringLiteral("app-notes"),
                                            QStringLiteral("The release notes served."),
                                            QStringLiteral("TEXT"));
    const QCommandLineOption appDownloadOption(
        QStringLiteral("app-download"),
        QStringLiteral("The download page served (default https://folivo.app/download)."),
        QStringLiteral("URL"));
    const QCommandLineOption appChangelogOption(
        QStringLiteral("app-changelog"),
        QStringLiteral("Serve the changelog entries of this JSON file (an array)."),
        QStringLiteral("FILE"));
    for (const QCommandLineOption *option : { &appLatestOption, &appMinOption, &appNotesOption,
                                              &appDownloadOption, &appChangelogOption })
        parser.addOption(*option);
    // process() ends the program itself for --help and for options it does not know, so the code
    // below sees only known ones.
    parser.process(app);

    // One flag serves all the number conversions below. Each conversion overwrites it, so a result
    // must be tested or stored before the next one runs.
    bool ok = false;
    // toUInt() refuses text that is no number and negative numbers. The upper limit keeps the
    // later cast to quint16 exact: 70000 would otherwise turn into 4464. 0 passes and lets the
    // system choose a port.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        QTextStream(stderr) << "folivo-service-double: invalid port " << parser.value(portOption)
                            << '\n';
        return 2;
    }

    ServiceDouble service;
    service.installDefaultRoutes();
    AppConfigState &appConfig = service.appConfig();
    // Only --app-latest or --app-min creates the entry; --app-notes and --app-download merely fill
    // it in. With --app-latest 2.0.0 alone, the minimum becomes 0.0.0 and the notes read "Folivo
    // 2.0.0 is out."
    if (parser.isSet(appLatestOption) || parser.isSet(appMinOption)) {
        const QString latest = parser.isSet(appLatestOption) ? parser.value(appLatestOption)
                                                             : QStringLiteral("0.0.0");
        const QString notes = parser.isSet(appNotesOption)
            ? parser.value(appNotesOption)
            : QStringLiteral("Folivo %1 is out.").arg(latest);
        const QString download = parser.isSet(appDownloadOption)
            ? parser.value(appDownloadOption)
            : QStringLiteral("https://folivo.app/download");
        appConfig.linuxEntry = AppConfigState::entry(
            latest,
            parser.isSet(appMinOption) ? parser.value(appMinOption) : QStringLiteral("0.0.0"),
            notes, download);
    }
    if (parser.isSet(appChangelogOption)) {
        QFile file(parser.value(appChangelogOption));
        // A file that cannot be opened gives a null document, so it fails the array test below
        // just as malformed JSON or a JSON object does. An empty array is accepted.
        const QJsonDocument document = file.open(QIODevice::ReadOnly)
            ? QJsonDocument::fromJson(file.readAll())
            : QJsonDocument();
        if (!document.isArray()) {
            QTextStream(stderr) << "folivo-service-double: --app-changelog needs a JSON array\n";
            return 2;
        }
        appConfig.changelog = document.array();
    }
    SyncFaults &faults = service.sync().faults;
    if (parser.isSet(faultsOption)) {
        const std::optional<QList<SyncFaults::Fault>> mix
            = SyncFaults::parseList(parser.value(faultsOption));
        const double rate = parser.value(rateOption).toDouble(&ok);
        const bool rateOk = ok && rate >= 0.0 && rate <= 1.0;
        const quint64 seed = parser.value(seedOption).toULongLong(&ok);
        if (!mix || !rateOk || !ok) {
            QTextStream(stderr) << "folivo-service-double: invalid --sync-faults, --fault-rate "
                                   "or --seed\n";
            return 2;
        }
        faults.setMix(*mix, rate, seed);
    }
    for (const QString &given : parser.values(endpointFaultOption)) {
        // The first '=' divides the argument, and it must not be the first character, so an
        // endpoint name is required. A missing '=' leaves the list empty of a value and is refused
        // together with names that do not parse.
        const qsizetype eq = given.indexOf(QLatin1Char('='));
        const std::optional<QList<SyncFaults::Fault>> list
            = eq > 0 ? SyncFaults::parseList(given.mid(eq + 1)) : std::nullopt;
        if (!list) {
            QTextStream(stderr) << "folivo-service-double: invalid --sync-fault " << given << '\n';
            return 2;
        }
        // These faults are queued for one endpoint and do not depend on the random mix set above.
        faults.inject(given.left(eq), *list);
    }
    CloudServiceState &cloud = service.cloud();
    for (const QString &given : parser.values(digestFailOption)) {
        // The last '=' divides the argument, so a file pattern may contain one but a failure code
        // may not: "a=b*.epub=drm_protected" gives the pattern "a=b*.epub" and the code
        // "drm_protected". Both sides must be non-empty.
        const qsizetype eq = given.lastIndexOf(QLatin1Char('='));
        if (eq <= 0 || eq == given.size() - 1) {
            QTextStream(stderr) << "folivo-service-double: invalid --digest-fail " << given << '\n';
            return 2;
        }
        cloud.addJobFault(given.left(eq), CloudServiceState::JobFault::fail(given.mid(eq + 1)));
    }
    for (const QString &given : parser.values(digestSlowOption)) {
        const qsizetype eq = given.lastIndexOf(QLatin1Char('='));
        // When the pattern is missing, toInt() does not run and ok still holds an older result,
        // which is why the test below checks eq first. "*.pdf=90" gives 90 seconds, "*.pdf=" fails
        // in toInt(), and 0 is allowed.
        const int seconds = eq > 0 ? given.mid(eq + 1).toInt(&ok) : 0;
        if (eq <= 0 || !ok || seconds < 0) {
            QTextStream(stderr) << "folivo-service-double: invalid --digest-slow " << given << '\n';
            return 2;
        }
        cloud.addJobFault(given.left(eq), CloudServiceState::JobFault::hold(seconds));
    }
    // The whole argument is the pattern here, so an '=' in it has no special meaning. Job faults
    // are added kind by kind (fail, slow, stall, twice), whatever the order on the command line;
    // only options of the same kind keep their order.
    for (const QString &given : parser.values(digestStallOption))
        cloud.addJobFault(given, CloudServiceState::JobFault::stall());
    for (const QString &given : parser.values(digestTwiceOption))
        cloud.addJobFault(given, CloudServiceState::JobFault::twice());
    // The callbacks below share this stream. Their lines end in Qt::endl, which flushes, so
    // someone reading through a pipe sees each line as it is written.
    QTextStream out(stdout);
    DoubleAccounts &accounts = service.accounts();
    if (parser.isSet(fixedCodeOption))
        accounts.fixedCode = parser.value(fixedCodeOption);
    accounts.answersAccountGone = !parser.isSet(bare401Option);
    // Each code is printed, as the service would mail it.
    accounts.onCodeSent = [&out](const QString &email, const QString &code) {
        out << "code for " << email << ": " << code << Qt::endl;
    };
    // FILE is the stem of a group: the accounts are in FILE itself, the rest in FILE.sync,
    // FILE.files, FILE.files.json, FILE.cloud.json and FILE.cloud-results. Each part follows the
    // same pattern: restore what an earlier run saved, if its file opens, and only then install
    // the hook that writes changes back, so that loading does not cause a save. On a first run
    // nothing opens and the state starts out as built.
    if (parser.isSet(stateOption)) {
        const QString path = parser.value(stateOption);
        QFile saved(path);
        if (saved.open(QIODevice::ReadOnly))
            accounts.restore(QJsonDocument::fromJson(saved.readAll()).object());
        // The hook outlives this block, so it takes the path and this pointer by value; capturing
        // the block's locals by reference would leave it with dangling ones.
        DoubleAccounts *state = &accounts;
        accounts.onChanged = [path, state] {
            // QSaveFile writes to a temporary file and replaces the old one in commit(), so a run
            // that is interrupted while saving leaves the former state readable.
            QSaveFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(QJsonDocument(state->toJson()).toJson());
                file.commit();
            }
        };
        const QString syncPath = path + QStringLiteral(".sync");
        QFile syncSaved(syncPath);
        SyncServiceState *sync = &service.sync();
        if (syncSaved.open(QIODevice::ReadOnly))
            sync->restore(QJsonDocument::fromJson(syncSaved.readAll()).object());
        sync->onChanged = [syncPath, sync] {
            QSaveFile file(syncPath);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(QJsonDocument(sync->toJson()).toJson(QJsonDocument::Compact));
                file.commit();
            }
        };
        // The stored book files: their bytes in a folder beside the state,
        // their records and the id counter in a file of their own.
        sync->files.storageDir = path + QStringLiteral(".files");
        // The file records have a hook and a JSON file apart from those of the sync records, so
        // both hooks must stay installed for the two to be kept.
        const QString filesPath = path + QStringLiteral(".files.json");
        QFile filesSaved(filesPath);
        if (filesSaved.open(QIODevice::ReadOnly))
            sync->files.restore(QJsonDocument::fromJson(filesSaved.readAll()).object());
        sync->files.onChanged = [filesPath, sync] {
            QSaveFile file(filesPath);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(QJsonDocument(sync->files.toJson()).toJson(QJsonDocument::Compact));
                file.commit();
            }
        };
        // The digest jobs and their results, and the numbers of the next
        // ones: a job id is never handed out twice.
        const QString jobsPath = path + QStringLiteral(".cloud.json");
        const QString resultsDir = path + QStringLiteral(".cloud-results");
        QFile jobsSaved(jobsPath);
        // restore() and the toJson() in the hook below get the same results folder; they have to
        // agree, or the saved jobs and their results would be looked for in different places.
        if (jobsSaved.open(QIODevice::ReadOnly))
            cloud.restore(QJsonDocument::fromJson(jobsSaved.readAll()).object(), resultsDir);
        CloudServiceState *jobs = &cloud;
        cloud.onChanged = [jobsPath, resultsDir, jobs] {
            QSaveFile file(jobsPath);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(QJsonDocument(jobs->toJson(resultsDir)).toJson(QJsonDocument::Compact));
                file.commit();
            }
        };
    }
    // This runs after the state was restored, so an address from an earlier run is found again,
    // and after the saving hooks were installed, so that what is added here can be saved too.
    for (const QString &given : parser.values(deviceOption)) {
        // The last ':' divides address and device, so the device id cannot contain one; neither
        // side may be empty.
        const qsizetype colon = given.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0 || colon == given.size() - 1) {
            QTextStream(stderr) << "folivo-service-double: invalid --signed-in-device " << given
                                << '\n';
            return 2;
        }
        const QString email = given.left(colon);
        const std::optional<DoubleAccounts::Account> known = accounts.accountByEmail(email);
        // A known address keeps its user id. Repeating the option with the same address and other
        // device ids therefore signs several devices in to one account.
        const QString userId = known ? known->userId : accounts.createAccount(email);
        out << "device " << given.mid(colon + 1) << " of " << email << ": --user " << userId
            << " --token " << accounts.signIn(userId, given.mid(colon + 1)) << Qt::endl;
    }
    // Books another device of an account published, for trying the download
    // of a book that arrives: the files are the service's own at once.
    for (const QString &given : parser.values(publishOption)) {
        // Unlike the device option, this one divides at the first ':', because the rest is a path
        // that may hold colons itself: "EMAIL:/books/a:b.epub" gives the path "/books/a:b.epub".
        // Without a colon both parts stay empty and the argument is refused below.
        const qsizetype colon = given.indexOf(QLatin1Char(':'));
        const QString email = colon > 0 ? given.left(colon) : QString();
        const QString path = colon > 0 ? given.mid(colon + 1) : QString();
        // Each book gets a temporary folder of its own, which is deleted at the end of this pass
        // of the loop. The book's files must be read before then; the loop below hands their
        // bytes, not their paths, to the service.
        QTemporaryDir made;
        const std::optional<AccountBookFiles> book = email.isEmpty() || !QFileInfo(path).isFile()
            ? std::nullopt
            : makeAccountBookFiles(path, made.filePath(QStringLiteral("book")));
        if (!book) {
            QTextStream(stderr) << "folivo-service-double: cannot publish " << given << '\n';
            return 2;
        }
        const std::optional<DoubleAccounts::Account> known = accounts.accountByEmail(email);
        const QString userId = known ? known->userId : accounts.createAccount(email);
        const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        // Maps each file's key in the book to the id the service gave it. The book's record refers
        // to its files by these ids, so all of them have to be stored before the payload can be
        // built.
        QMap<QString, QString> ids;
        for (auto it = book->files.cbegin(); it != book->files.cend(); ++it) {
            QFile file(it.value());
            if (!file.open(QIODevice::ReadOnly)) {
                QTextStream(stderr) << "folivo-service-double: cannot read " << it.value() << '\n';
                return 2;
            }
            ids.insert(it.key(),
                       service.sync()
                           .files.seedFile(userId, book->bookId, it.key(), file.readAll(), now)
                           .value(QStringLiteral("id"))
                           .toString());
        }
        // This is the book's own sync record, applied directly to the service's state under the
        // account's user id and not sent as a request. The new UUID gives each published book an
        // operation of its own.
        const QJsonObject operation {
            { "operationId", QUuid::createUuid().toString(QUuid::WithoutBraces) },
            { "kind", "book" },
            { "id", book->bookId },
            { "baseRevision", 0 },
            { "action", "upsert" },
            { "payload", book->payload(ids) },
        };
        service.sync().applyOperation(userId, operation);
        out << "published " << book->title << " (" << book->bookId << ") for " << email << Qt::endl;
    }
    // Listening starts only now, so the first client already finds the restored accounts, the
    // signed-in devices and the published books. The cast loses nothing, since the port was
    // checked against 65535 above.
    if (!service.start(quint16(port))) {
        QTextStream(stderr) << "folivo-service-double: cannot listen on port " << port << ": "
                            << service.errorString() << '\n';
        return 1;
    }

    // The address is read after start() because with --port 0 the real port is known only then.
    out << "Folivo service double listening on " << service.baseUrl().toString() << Qt::endl;
    // Share links are https pages of the service's host: an https listener
    // of its own (a certificate made for the run, which a browser asks the
    // person to accept) serves them, so a link copied from the application
    // opens.
    if (service.startTls()) {
        // The https address is likewise known only once that listener runs, so the share pages'
        // base is set here and not with the other settings.
        service.shares().pageBase = service.tlsBaseUrl();
        out << "share pages on " << service.tlsBaseUrl().toString() << Qt::endl;
    } else {
        // This does not end the program: without the https listener the rest of the service still
        // answers.
        out << "share pages are not served: " << service.errorString() << Qt::endl;
    }

    // --quiet silences only the lines about processed jobs and requests. Sign-in codes, device
    // tokens, published books and the replies to control commands are printed regardless.
    if (!parser.isSet(quietOption)) {
        cloud.onProcessed = [&out](const CloudServiceState::Job &job) {
            out << "[folivo:double] " << job.id << ' ' << job.fileName << ": "
                << (job.failureCode.isEmpty() ? QStringLiteral("processed as ") + job.bookId
                                              : QStringLiteral("failed, ") + job.failureCode)
                << Qt::endl;
        };
        QObject::connect(&service, &ServiceDouble::requestReceived,
                         [&out](const ServiceRequest &r) {
                             // The number after '#' is the same in the request's line and in its
                             // response's line below, so the two can be matched when several
                             // requests overlap: "#7 GET ..." belongs to "#7 -> 200".
                             out << "[folivo:double] #" << r.id << ' ' << r.method << ' '
                                 << r.target << " (" << r.body.size() << " bytes)" << Qt::endl;
                         });
        QObject::connect(&service, &ServiceDouble::responseStarted, [&out](quint64 id, int status) {
            out << "[folivo:double] #" << id << " -> " << status << Qt::endl;
        });
    }
    if (parser.isSet(controlOption)) {
        // The notifier belongs to app and is deleted with it.
        auto *commands = new QSocketNotifier(fileno(stdin), QSocketNotifier::Read, &app);
        QObject::connect(commands, &QSocketNotifier::activated, &app, [&service, &out, commands] {
            QByteArray line(256, Qt::Uninitialized);
            // Reads the descriptor itself and not through stdio: the notifier watches the
            // descriptor, and lines that stdio had already taken into its buffer would not wake it
            // again.
            const qint64 length = ::read(fileno(stdin), line.data(), line.size());
            // At the end of input the descriptor stays readable, so the notifier would fire
            // without pause if it were left on. Only the commands end here; the service keeps
            // running.
            if (length <= 0) {
                commands->setEnabled(false); // standard input closed
                return;
            }
            line.truncate(length);
            // One read can bring several commands. "stop\nstart\n" splits into "stop", "start" and
            // an empty piece, and the empty piece is passed over by the last test below.
            for (const QByteArray &command : line.split('\n')) {
                const QByteArray word = command.trimmed();
                if (word == "stop") {
                    // Only the listening stops: the event loop and the service object live on, so
                    // a later "start" goes on with the same accounts, books and jobs.
                    service.pauseListening();
                    out << "[folivo:double] stopped listening" << Qt::endl;
                } else if (word == "start") {
                    // Listening can fail, for instance when another program has taken the port
                    // meanwhile. The address is printed in both cases, and "start" can be given
                    // again.
                    out << (service.resumeListening() ? "[folivo:double] listening again on "
                                                      : "[folivo:double] cannot listen again on ")
                        << service.baseUrl().toString() << Qt::endl;
                } else if (!word.isEmpty()) {
                    out << "[folivo:double] unknown command " << word << Qt::endl;
                }
            }
        });
    }
    return app.exec();
}
