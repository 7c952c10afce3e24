#include "app/AppInstanceChannel.h"

#include "app/AppEntry.h"
#include "platform/AppPaths.h"
#include "platform/LogCategories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <algorithm>

namespace folivo {

namespace {

QString tr(const char *text) { return QCoreApplication::translate("folivo::OpenArguments", text); }

bool isInAppLink(const QUrl &url)
{
    if (url.scheme() != u"folivo" || !url.isValid())
        return false;
    const QString value = url.path().section(u'/', -1);
    if (url.host() == u"page") {
        bool ok = false;
        const int page = value.toInt(&ok);
        return ok && page >= 1;
    }
    return url.host() == u"uid" && !value.isEmpty();
}

} // namespace

OpenArguments OpenArguments::parse(const QStringList &arguments, const QString &workingDirectory)
{
    OpenArguments out;
    const QDir base(workingDirectory);
    bool skipValue = false;
    // A link is named in its refusal as it reads, shortened.
    const auto refuseLink = [&out](const QString &argument) {
        out.refused.append({ argument, tr("This link cannot be opened."), shownLink(argument) });
    };
    for (const QString &argument : arguments) {
        if (skipValue) {
            skipValue = false;
            continue;
        }
        if (argument == AppEntry::languageArgument) {
            skipValue = true;
            continue;
        }
        if (argument.isEmpty() || argument.startsWith(u'-'))
            continue;
        QString path;
        if (argument.startsWith(QLatin1String("folivo:"), Qt::CaseInsensitive)) {
            const QUrl url(argument, QUrl::StrictMode);
            if (isInAppLink(url))
                out.links.append(url.toString());
            else
                refuseLink(argument);
            continue;
        }
        if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const QUrl url(argument, QUrl::StrictMode);
            if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty()) {
                refuseLink(argument);
                continue;
            }
            path = url.toLocalFile();
        } else if (const qsizetype colon = argument.indexOf(QLatin1String("://")); colon > 0) {
            refuseLink(argument);
            continue;
        } else {
            path = base.absoluteFilePath(argument);
        }
        const QFileInfo info(path);
        const QString fileName = info.fileName().isEmpty() ? argument : info.fileName();
        if (!info.exists()) {
            out.refused.append({ argument, tr("The file does not exist."), fileName });
        } else if (info.isDir()) {
            out.refused.append({ argument, tr("A folder cannot be opened as a book."), fileName });
        } else {
            out.files.append(QUrl::fromLocalFile(QDir::cleanPath(info.absoluteFilePath())));
        }
    }
    return out;
}

QString OpenArguments::shownLink(const QString &link)
{
    QString text;
    text.reserve(link.size());
    for (const QChar c : link)
        text.append(c.isSpace() || c.category() == QChar::Other_Control ? QChar(u' ') : c);
    text = text.simplified();
    if (text.size() <= shownLinkLength)
        return text;
    // The start says what kind of link it is; the end often what it names.
    const qsizetype tail = shownLinkLength / 4;
    qsizetype head = shownLinkLength - tail - 1;
    qsizetype from = text.size() - tail;
    // Never half of a surrogate pair on either side of the ellipsis.
    if (text.at(head - 1).isHighSurrogate())
        --head;
    if (text.at(from).isLowSurrogate())
        ++from;
    return text.left(head) + QChar(u'…') + text.mid(from);
}

QString AppInstanceChannel::defaultSocketPath()
{
    const QString home = AppPaths::homeOverride();
    if (!home.isEmpty())
        return home + QStringLiteral("/folivo.sock");
    // A folder of the user's own (0700), so no other user reaches the socket.
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = AppPaths::dataDir();
    return runtime + QStringLiteral("/folivo.sock");
}

AppInstanceChannel::AppInstanceChannel(QString socketPath, QObject *parent)
    : QObject(parent)
    , m_path(std::move(socketPath))
{
}

AppInstanceChannel::~AppInstanceChannel() = default;

bool AppInstanceChannel::forward(const QString &socketPath, const QStringList &arguments,
                                 const QString &workingDirectory, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QJsonObject message;
    message.insert(QStringLiteral("cwd"), workingDirectory);
    message.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(arguments));
    socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The instance confirms once it has the whole message.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine().trimmed() == "ok";
}

bool AppInstanceChannel::listen() { return listenUnlessAnswered() == Listen::Listening; }

AppInstanceChannel::Listen AppInstanceChannel::listenUnlessAnswered()
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Probe, removal and listen are one step for every launch: two launches
    // a few milliseconds apart would otherwise both find nobody, and the
    // second would remove the first's socket and listen too. The lock is
    // held only for this step; one left by a process that died is taken
    // over by QLockFile.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!lock.tryLock(10000)) {
        qCWarning(lcFileOpen) << "the instance lock stayed taken" << lock.error();
        return Listen::Failed;
    }
    // Asked first: listening with access options replaces the socket file,
    // so a live instance would otherwise lose its socket to this one.
    {
        QLocalSocket probe;
        probe.connectToServer(m_path);
        if (probe.waitForConnected(500)) {
            qCInfo(lcFileOpen) << "another instance is listening on" << m_path;
            return Listen::AnotherInstance;
        }
    }
    delete m_server;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &AppInstanceChannel::accept);
    // A socket file without a listener is what a crashed instance leaves.
    QLocalServer::removeServer(m_path);
    return m_server->listen(m_path) ? Listen::Listening : Listen::Failed;
}

AppInstanceChannel::Launch AppInstanceChannel::start(const QStringList &arguments,
                                                     const QString &workingDirectory, int timeoutMs)
{
    if (forward(m_path, arguments, workingDirectory, timeoutMs))
        return Launch::Forwarded;
    switch (listenUnlessAnswered()) {
    case Listen::Listening:
        return Launch::Owner;
    case Listen::AnotherInstance:
        // Another launch listened first: it takes these arguments too, once
        // its event loop runs.
        return forward(m_path, arguments, workingDirectory, std::max(timeoutMs, startingTimeoutMs))
            ? Launch::Forwarded
            : Launch::Unanswered;
    case Listen::Failed:
        break;
    }
    return Launch::Failed;
}

void AppInstanceChannel::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        read(socket);
    }
}

void AppInstanceChannel::read(QLocalSocket *socket)
{
    if (socket->bytesAvailable() > maxMessageBytes) {
        qCWarning(lcFileOpen) << "a forwarded message was too large; dropped";
        socket->abort();
        return;
    }
    if (!socket->canReadLine())
        return;
    const QByteArray line = socket->readLine(maxMessageBytes);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    const QJsonObject message = document.object();
    const QJsonValue arguments = message.value(QStringLiteral("arguments"));
    const QJsonValue cwd = message.value(QStringLiteral("cwd"));
    if (error.error != QJsonParseError::NoError || !arguments.isArray() || !cwd.isString()) {
        qCWarning(lcFileOpen) << "a forwarded message could not be read; dropped";
        socket->abort();
        return;
    }
    QStringList list;
    for (const QJsonValue &value : arguments.toArray()) {
        if (value.isString())
            list.append(value.toString());
    }
    socket->write("ok\n");
    socket->flush();
    socket->disconnectFromServer();
    Q_EMIT argumentsReceived(list, cwd.toString());
}

} // namespace folivo
