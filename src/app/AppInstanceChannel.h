#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

class QLocalServer;
class QLocalSocket;

namespace folivo {

// What a launch was asked to open: files (as file URLs, in order), in-app
// links ("folivo://page/N", "folivo://uid/ID"), and what it refuses with the
// reason a person would be told.
struct OpenArguments
{
    struct Refusal
    {
        QString argument;
        QString reason;
        // What names it to a person: a file by its name, a link by itself,
        // shortened (shownLink).
        QString name;
    };
    QList<QUrl> files;
    QStringList links;
    QList<Refusal> refused;

    // The arguments after the program's name; options ("-x", "--x") and the
    // value of a language option are skipped. Relative paths are taken
    // against `workingDirectory`.
    static OpenArguments parse(const QStringList &arguments, const QString &workingDirectory);

    // A link as a line of text names it: its scheme and start kept, its
    // middle elided with "…" past `shownLinkLength` characters, white space
    // and control characters as single spaces.
    static constexpr int shownLinkLength = 60;
    static QString shownLink(const QString &link);
};

// One running Folivo per user: a second launch hands its arguments to the
// first over a local socket in the user's own runtime folder, and exits.
class AppInstanceChannel : public QObject
{
    Q_OBJECT
public:
    // A message larger than this is dropped unread.
    static constexpr qint64 maxMessageBytes = 4 * 1024 * 1024;

    // The socket under FOLIVO_HOME when it is set, else in the user's
    // runtime folder (XDG_RUNTIME_DIR).
    static QString defaultSocketPath();

    explicit AppInstanceChannel(QString socketPath, QObject *parent = nullptr);
    ~AppInstanceChannel() override;

    // Hands the arguments to the instance listening on the path; true once
    // it confirmed them. Blocks for at most `timeoutMs` (before any window).
    static bool forward(const QString &socketPath, const QStringList &arguments,
                        const QString &workingDirectory, int timeoutMs = 3000);

    // Listens for later launches, taking over a socket left by an instance
    // that is gone. False when another instance answers on it.
    bool listen();

    // What a launch became: the instance that listens, one that handed its
    // arguments to the instance already there, one that found an instance
    // that never confirmed them, or one that could do neither.
    enum class Launch { Owner, Forwarded, Unanswered, Failed };
    // Forwards the arguments to a running instance, else listens; a launch
    // that loses the race to listen forwards to the winner, which may still
    // be starting (it is waited for up to `startingTimeoutMs`).
    static constexpr int startingTimeoutMs = 20000;
    Launch start(const QStringList &arguments, const QString &workingDirectory,
                 int timeoutMs = 3000);

Q_SIGNALS:
    void argumentsReceived(const QStringList &arguments, const QString &workingDirectory);

private:
    enum class Listen { Listening, AnotherInstance, Failed };
    Listen listenUnlessAnswered();
    void accept();
    void read(QLocalSocket *socket);

    QString m_path;
    QLocalServer *m_server = nullptr;
};

} // namespace folivo
