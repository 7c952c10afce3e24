/*
 * Downloads catalogue fonts into a folder of the app's data directory and hands them to Qt's font
 * database. A coroutine starts the transfer and then sleeps until a signal names its font.
 * Meanwhile the reply's own signals stream the body into a QSaveFile, check the result, commit it
 * and register the font. Both sides meet in one closing step, which settles the shared progress
 * and failure records before waking the waiters. A transfer's file is owned by its entry in the
 * table of active replies until the reply finishes or the downloader is destroyed.
 */
#include "reader/layout/FontDownloader.h"

#include "platform/AppPaths.h"
#include "service/ServiceTransport.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QUrl>

#include <QCoroSignal>

namespace folivo {

FontDownloader::FontDownloader(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network ? network : new QNetworkAccessManager(this))
{
}

FontDownloader::~FontDownloader()
{
    // The disconnect must come before the abort: abort emits finished, which would run onFinished
    // and erase the entry this loop stands on. Deleting a QSaveFile that was not committed
    // discards what was written.
    for (auto it = m_active.begin(); it != m_active.end(); ++it) {
        it.key()->disconnect(this);
        it.key()->abort();
        delete it->file;
    }
    for (const int id : std::as_const(m_registered))
        QFontDatabase::removeApplicationFont(id);
}

QString FontDownloader::fontsDirectory()
{
    const QString dir = AppPaths::dataDir() + u"/Fonts"_qs;
    QDir().mkpath(dir);
    return dir;
}

bool FontDownloader::isDownloaded(const std::optional<QString> &fileName)
{
    if (!fileName || fileName->isEmpty())
        return false;
    // Existence is the only test, so onFinished must leave nothing under the final name that
    // failed its checks.
    return QFileInfo::exists(QDir(fontsDirectory()).filePath(*fileName));
}

// The option is taken by value because the coroutine outlives the caller's expression once it
// suspends. A default Result stands for success, and is also the answer when there is no usable
// URL or file name.
QCoro::Task<FontDownloader::Result> FontDownloader::downloadFont(ReaderFontOption option)
{
    const QUrl url(option.downloadURL.value_or(QString()), QUrl::StrictMode);
    if (!option.downloadURL || !url.isValid() || url.scheme().isEmpty() || !option.fileName
        || option.fileName->isEmpty())
        co_return Result {};
    const QString id = option.id;
    // The name becomes a path in the fonts folder: it must stay a plain name.
    if (option.fileName->contains(u'/') || option.fileName->contains(u'\\')
        || *option.fileName == u"." || *option.fileName == u"..") {
        const QString error = tr("Invalid font file name");
        finish(option, error);
        co_return Result { false, error };
    }
    if (isDownloaded(option.fileName))
        co_return Result {};

    // A second request for a font already under way starts no transfer and shares the first one's
    // outcome. The signal fires for every font, hence the loop until the id matches.
    if (m_downloadingIds.contains(id)) {
        for (;;) {
            const auto [finishedId, error]
                = co_await qCoro(this, &FontDownloader::downloadFinished);
            if (finishedId == id)
                co_return error.isEmpty() ? Result {} : Result { false, error };
        }
    }

    forgetFailure(id);
    m_downloadingIds.insert(id);
    m_progresses.insert(id, 0.0);
    Q_EMIT downloadingIdsChanged();
    Q_EMIT progressesChanged();

    auto *file = new QSaveFile(QDir(fontsDirectory()).filePath(*option.fileName));
    // Unbuffered, so that a short write (a full disk) shows where it happens:
    // QSaveFile's commit ignores a failed final flush in this Qt version.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // The text is copied out before the file that holds it is deleted.
        const QString error = file->errorString();
        delete file;
        finish(option, error);
        co_return Result { false, error };
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);
    // From here the table owns the file, and the three handlers find their transfer by its reply.
    m_active.insert(reply, Active { option, file, 0, false, false });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReadyRead(reply); });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply](qint64 r, qint64 t) { onProgress(reply, r, t); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });

    for (;;) {
        const auto [finishedId, error] = co_await qCoro(this, &FontDownloader::downloadFinished);
        if (finishedId == id)
            co_return error.isEmpty() ? Result {} : Result { false, error };
    }
}

void FontDownloader::onReadyRead(QNetworkReply *reply)
{
    auto it = m_active.find(reply);
    if (it == m_active.end())
        return;
    const QByteArray chunk = reply->readAll();
    if (it->tooLarge)
        return;
    // A body of exactly maxFontBytes still passes; one byte more stops the transfer.
    if (it->received + chunk.size() > maxFontBytes) {
        // The flag is set before the abort, which runs onFinished at once: rejection then reports
        // the size, not the cancellation. That call also erases the entry, so the iterator must
        // not be used afterwards.
        it->tooLarge = true;
        reply->abort();
        return;
    }
    // Bytes are counted even after a failed write, so that the size checks judge the transfer and
    // not the disk.
    it->received += chunk.size();
    if (!it->writeFailed && it->file->write(chunk) != chunk.size())
        it->writeFailed = true;
}

void FontDownloader::onProgress(QNetworkReply *reply, qint64 received, qint64 total)
{
    const auto it = m_active.constFind(reply);
    // The total is -1 when the server gives no length; progress then stays at 0 until the end.
    if (it == m_active.constEnd() || total <= 0)
        return;
    m_progresses.insert(it->option.id, double(received) / double(total));
    Q_EMIT progressesChanged();
}

void FontDownloader::onFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    auto it = m_active.find(reply);
    if (it == m_active.end())
        return;
    // The entry is copied out and erased first, and the file gets a scoped owner, so every path
    // below releases it.
    Active active = *it;
    m_active.erase(it);
    std::unique_ptr<QSaveFile> file(active.file);
    // Bytes that arrived after the last readyRead are still in the reply and must be counted
    // before the size is judged.
    if (!active.tooLarge && reply->error() == QNetworkReply::NoError) {
        const QByteArray rest = reply->readAll();
        active.received += rest.size();
        if (!active.writeFailed && file->write(rest) != rest.size())
            active.writeFailed = true;
    }

    // The first fault found is the one reported: transfer, then writing, then commit. Only commit
    // puts the data under its final name, so a rejected body never appears there.
    QString error = rejection(reply, active);
    if (error.isEmpty() && active.writeFailed)
        error = file->errorString();
    if (error.isEmpty() && !file->commit())
        error = file->errorString();
    if (!error.isEmpty())
        file->cancelWriting();
    const QString path = file->fileName();
    file.reset();
    if (error.isEmpty() && !registerFont(path)) {
        // A file the font database refuses would count as downloaded and never show.
        QFile::remove(path);
        error = tr("The downloaded file is not a usable font");
    }
    if (error.isEmpty())
        registerDownloadedFonts();
    finish(active.option, error);
}

QString FontDownloader::rejection(QNetworkReply *reply, const Active &active) const
{
    // Only a whole, successful response of the catalogue's size becomes the
    // font file: an error page or a cut transfer must not be kept and counted
    // as downloaded. A status line alone does not make the body whole.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // This comes before the network error, because an abort for size sets one too.
    if (active.tooLarge)
        return tr("The font file is too large");
    if (reply->error() != QNetworkReply::NoError)
        return reply->errorString();
    if (ServiceTransport::transferFailure(*reply, active.received))
        return tr("The font file arrived incomplete");
    if (status != 200)
        return tr("The font server answered with status %1").arg(status);
    if (active.received == 0)
        return tr("The font file is empty");
    // A missing or zero catalogue size skips this check. With 120000 expected, 119999 received
    // bytes are refused.
    const qint64 expected = active.option.fileSize.value_or(0);
    if (expected > 0 && active.received != expected)
        return tr("The font file arrived incomplete");
    return {};
}

bool FontDownloader::registerFont(const QString &path)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false; // the font database needs a GUI application
    // Both registering methods key the table by absolute path, so one file is not added twice.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (m_registered.contains(absolute))
        return true;
    const int id = QFontDatabase::addApplicationFont(absolute);
    if (id < 0)
        return false;
    m_registered.insert(absolute, id);
    return true;
}

void FontDownloader::forgetFailure(const QString &id)
{
    if (m_failures.remove(id) > 0)
        Q_EMIT failuresChanged();
}

void FontDownloader::finish(const ReaderFontOption &option, const QString &error)
{
    const QString &id = option.id;
    // False when the download was refused before it began, as for an invalid name; no change of
    // the downloading set is then announced.
    const bool wasDownloading = m_downloadingIds.remove(id);
    bool progressChanged = true;
    if (error.isEmpty())
        m_progresses.insert(id, 1.0);
    else
        progressChanged = m_progresses.remove(id) > 0;
    if (wasDownloading)
        Q_EMIT downloadingIdsChanged();
    if (progressChanged)
        Q_EMIT progressesChanged();
    if (!error.isEmpty()) {
        const QString name = option.displayName.isEmpty() ? id : option.displayName;
        //: %1 the font's name, %2 the reason.
        const QString message = tr("The font “%1” could not be downloaded: %2").arg(name, error);
        m_failures.insert(id, message);
        Q_EMIT failuresChanged();
        Q_EMIT downloadFailed(id, message);
    }
    // Emitted last and on every path, with the bare reason, empty on success. The loops in
    // downloadFont wait for it and would never end without it.
    Q_EMIT downloadFinished(id, error);
}

void FontDownloader::registerDownloadedFonts()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return; // the font database needs a GUI application
    const QDir dir(fontsDirectory());
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files)) {
        // Lower-casing lets "Serif.TTF" count as a font too.
        const QString ext = info.suffix().toLower();
        if (ext != u"ttf" && ext != u"otf")
            continue;
        if (m_registered.contains(info.absoluteFilePath()))
            continue;
        const int id = QFontDatabase::addApplicationFont(info.absoluteFilePath());
        // A file the database refuses is not recorded, so the next call tries it again.
        if (id >= 0)
            m_registered.insert(info.absoluteFilePath(), id);
    }
}

} // namespace folivo
