/*
 * Gathers what identifies this installation and computer, and addHeaders() puts it on a request.
 * The id comes from the keychain and the version from the build stamp. The computer's name is the
 * first usable one of the pretty host name, the host name, the firmware's product name and a fixed
 * text. Functions that take a path do the reading, and their overloads without arguments supply
 * the system's paths. macModelName() stands apart as a pure lookup.
 */
#include "service/DeviceIdentity.h"

#include "account/Keychain.h"
#include "platform/BuildStamp.h"

#include <QFile>
#include <QHash>
#include <QStringList>
#include <QSysInfo>

#include <algorithm>

namespace folivo {

namespace DeviceIdentity {

QString ensure(Keychain &keychain) { return keychain.readOrCreateDeviceId(); }

QString appVersion()
{
    const QString version = BuildStamp::version();
    return version.isEmpty() ? QStringLiteral("unknown") : version;
}

QString machineProductName(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // At most 256 bytes are read, and trimming removes the line end after the name.
    return QString::fromUtf8(file.read(256)).trimmed();
}

QString machineProductName() { return machineProductName(productNamePath()); }

QString modelName(const QString &productNamePath)
{
    // Collapsing inner runs of white space lets a placeholder match even when the firmware pads
    // it, and turns a tab into a space before the printable test.
    const QString product = machineProductName(productNamePath).simplified();
    // Firmware placeholders say nothing about the machine.
    static const QStringList placeholders {
        QStringLiteral("To Be Filled By O.E.M."),
        QStringLiteral("System Product Name"),
        QStringLiteral("Default string"),
        QStringLiteral("Not Specified"),
        QStringLiteral("Not Applicable"),
        QStringLiteral("None"),
        QStringLiteral("O.E.M."),
        QStringLiteral("OEM"),
        QStringLiteral("Unknown"),
        QStringLiteral("System Name"),
        QStringLiteral("Product Name"),
        QStringLiteral("All Series"),
    };
    // all_of is true for an empty text, so emptiness needs its own test below.
    const bool printable
        = std::all_of(product.cbegin(), product.cend(), [](QChar c) { return c.isPrint(); });
    // The whole text must equal a placeholder, ignoring case: "oem" is rejected, but a longer name
    // that contains it is kept.
    const bool placeholder
        = std::any_of(placeholders.cbegin(), placeholders.cend(), [&product](const QString &p) {
              return product.compare(p, Qt::CaseInsensitive) == 0;
          });
    if (!product.isEmpty() && printable && !placeholder)
        return product;
    return QStringLiteral("Linux computer");
}

QString modelName() { return modelName(productNamePath()); }

QString prettyHostName(const QString &machineInfoPath)
{
    QFile file(machineInfoPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    // An environment-style file: KEY=VALUE lines, a value perhaps quoted,
    // with backslash escapes inside double quotes.
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    // The first line with the key decides the result, even when its value turns out empty or
    // unprintable; later ones are not looked at.
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith("PRETTY_HOSTNAME="))
            continue;
        // sizeof counts the terminating zero, so subtracting 1 gives the 16 characters of the key
        // and its "=".
        QString value = QString::fromUtf8(line.mid(int(sizeof("PRETTY_HOSTNAME=") - 1)));
        // The size test comes first because front() and back() need a non-empty text, and because
        // a lone quote would otherwise pass as its own closing quote.
        if (value.size() >= 2 && value.front() == value.back()
            && (value.front() == u'"' || value.front() == u'\'')) {
            const QChar quote = value.front();
            value = value.mid(1, value.size() - 2);
            if (quote == u'"') {
                QString plain;
                // A backslash is dropped and the character after it kept as it is, so Den \"A\"
                // becomes Den "A". A backslash at the very end has nothing to escape and stays.
                // Single-quoted values skip this step.
                for (qsizetype i = 0; i < value.size(); ++i) {
                    if (value.at(i) == u'\\' && i + 1 < value.size())
                        ++i;
                    plain.append(value.at(i));
                }
                value = plain;
            }
        }
        // Tested before white space is simplified, so a tab inside the value gives an empty result
        // and the caller moves on to the next source.
        const bool printable
            = std::all_of(value.cbegin(), value.cend(), [](QChar c) { return c.isPrint(); });
        return printable ? value.simplified() : QString();
    }
    return QString();
}

// The result is never empty, because modelName() ends in a fixed text. That last step reads the
// system's product name file, whatever path was passed here.
QString computerName(const QString &machineInfoPath, const QString &hostName)
{
    if (const QString pretty = prettyHostName(machineInfoPath); !pretty.isEmpty())
        return pretty;
    const QString host = hostName.simplified();
    const bool printable
        = std::all_of(host.cbegin(), host.cend(), [](QChar c) { return c.isPrint(); });
    // "localhost" does not tell one machine from another, so it counts as no name.
    if (!host.isEmpty() && printable && host != QLatin1String("localhost"))
        return host;
    return modelName();
}

QString computerName()
{
    // A function-local static is set up once, thread-safely: every request
    // asks, and the name does not change under a running program often
    // enough to read the file each time.
    static const QString name = computerName(machineInfoPath(), QSysInfo::machineHostName());
    return name;
}

QString macModelName(const QString &identifier)
{
    // Longer prefixes before the shorter ones they start with.
    static const std::pair<const char *, const char *> families[] = {
        { "MacBookPro", "MacBook Pro" },
        { "MacBookAir", "MacBook Air" },
        { "MacBook", "MacBook" },
        { "Macmini", "Mac mini" },
        { "MacPro", "Mac Pro" },
        { "MacStudio", "Mac Studio" },
        { "iMac", "iMac" },
    };
    // Handles identifiers that carry the family in their prefix. With "MacBook" placed first,
    // "MacBookPro18,3" would come out as "MacBook".
    for (const auto &[prefix, name] : families) {
        if (identifier.startsWith(QLatin1String(prefix)))
            return QString::fromLatin1(name);
    }
    // Identifiers of the plain "Mac" form do not reveal the family: "Mac14,2" is a MacBook Air and
    // "Mac14,3" a Mac mini. The whole text is therefore looked up, in a table built once on first
    // need.
    static const QHash<QString, QString> exact = [] {
        QHash<QString, QString> table;
        const auto add = [&table](const char *name, std::initializer_list<const char *> ids) {
            for (const char *id : ids)
                table.insert(QString::fromLatin1(id), QString::fromLatin1(name));
        };
        add("MacBook Air", { "Mac14,2", "Mac14,15", "Mac15,12", "Mac15,13" });
        add("MacBook Pro",
            { "Mac14,5", "Mac14,6", "Mac14,7", "Mac14,9", "Mac14,10", "Mac15,3", "Mac15,6",
              "Mac15,7", "Mac15,8", "Mac15,9", "Mac15,10", "Mac15,11", "Mac16,1", "Mac16,5",
              "Mac16,6", "Mac16,7", "Mac16,8" });
        add("Mac mini", { "Mac14,3", "Mac14,12", "Mac16,10", "Mac16,11", "Mac16,15" });
        add("Mac Studio", { "Mac13,1", "Mac13,2", "Mac14,13", "Mac14,14" });
        add("Mac Pro", { "Mac14,8" });
        add("iMac", { "Mac14,4", "Mac15,4", "Mac15,5", "Mac16,2", "Mac16,3" });
        return table;
    }();
    return exact.value(identifier, QStringLiteral("Mac"));
}

QString platform() { return QStringLiteral("linux"); }

void addHeaders(QNetworkRequest &request, Keychain &keychain)
{
    request.setRawHeader("X-Device-Id", ensure(keychain).toUtf8());
    request.setRawHeader("X-App-Version", appVersion().toUtf8());
    // Each source of the name is tested for printable characters, so the value holds no line
    // break; characters outside ASCII go out as UTF-8 bytes.
    request.setRawHeader("X-Device-Name", computerName().toUtf8());
    request.setRawHeader("X-Device-Platform", platform().toUtf8());
}

} // namespace DeviceIdentity

} // namespace folivo
