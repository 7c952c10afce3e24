#include "reader/layout/FontDownloader.h"

#include "platform/AppPaths.h"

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
    return QFileInfo::exists(QDir(fontsDirectory()).filePath(*fileName));
}

QCoro::Task<FontDownloader::Result> FontDownloader::downloadFont(ReaderFontOption option)
{
    const QUrl url(option.downloadURL.value_or(QString()), QUrl::StrictMode);
    if (!option.downloadURL || !url.isValid() || url.scheme().isEmpty() || !option.fileName
        || option.fileName->isEmpty())
        co_return Result {};
    // The name becomes a path in the fonts folder: it must stay a plain name.
    if (option.fileName->contains(u'/') || option.fileName->contains(u'\\')
        || *option.fileName == u"." || *option.fileName == u"..")
        co_return Result { false, tr("Invalid font file name") };
    if (isDownloaded(option.fileName))
        co_return Result {};

    const QString id = option.id;
    if (m_downloadingIds.contains(id)) {
        for (;;) {
            const auto [finishedId, error]
                = co_await qCoro(this, &FontDownloader::downloadFinished);
            if (finishedId == id)
                co_return error.isEmpty() ? Result {} : Result { false, error };
        }
    }

    m_downloadingIds.insert(id);
    m_progresses.insert(id, 0.0);
    Q_EMIT downloadingIdsChanged();
    Q_EMIT progressesChanged();

    auto *file = new QSaveFile(QDir(fontsDirectory()).filePath(*option.fileName));
    if (!file->open(QIODevice::WriteOnly)) {
        const QString error = file->errorString();
        delete file;
        finish(id, error);
        co_return Result { false, error };
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);
    m_active.insert(reply, Active { id, *option.fileName, file, false });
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
    if (it->file->size() + chunk.size() > maxFontBytes) {
        it->tooLarge = true;
        reply->abort();
        return;
    }
    it->file->write(chunk);
}

void FontDownloader::onProgress(QNetworkReply *reply, qint64 received, qint64 total)
{
    const auto it = m_active.constFind(reply);
    if (it == m_active.constEnd() || total <= 0)
        return;
    m_progresses.insert(it->id, double(received) / double(total));
    Q_EMIT progressesChanged();
}

void FontDownloader::onFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    auto it = m_active.find(reply);
    if (it == m_active.end())
        return;
    Active active = *it;
    m_active.erase(it);
    std::unique_ptr<QSaveFile> file(active.file);
    if (!active.tooLarge && reply->error() == QNetworkReply::NoError)
        file->write(reply->readAll());

    // Only a whole, successful response becomes the font file: an error page
    // or a cut transfer must not be kept and counted as downloaded.
    QString error;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    if (active.tooLarge)
        error = tr("The font file is too large");
    else if (reply->error() != QNetworkReply::NoError)
        error = reply->errorString();
    else if (status != 200)
        error = tr("The font server answered with status %1").arg(status);
    else if (file->size() == 0)
        error = tr("The font file is empty");
    else if (declared.isValid() && declared.toLongLong() != file->size())
        error = tr("The font file arrived incomplete");

    if (error.isEmpty() && !file->commit())
        error = file->errorString();
    if (!error.isEmpty())
        file->cancelWriting();
    file.reset();
    if (error.isEmpty())
        registerDownloadedFonts();
    finish(active.id, error);
}

void FontDownloader::finish(const QString &id, const QString &error)
{
    m_downloadingIds.remove(id);
    if (error.isEmpty())
        m_progresses.insert(id, 1.0);
    else
        m_progresses.remove(id);
    Q_EMIT downloadingIdsChanged();
    Q_EMIT progressesChanged();
    Q_EMIT downloadFinished(id, error);
}

void FontDownloader::registerDownloadedFonts()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return; // the font database needs a GUI application
    const QDir dir(fontsDirectory());
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files)) {
        const QString ext = info.suffix().toLower();
        if (ext != u"ttf" && ext != u"otf")
            continue;
        if (m_registered.contains(info.absoluteFilePath()))
            continue;
        const int id = QFontDatabase::addApplicationFont(info.absoluteFilePath());
        if (id >= 0)
            m_registered.insert(info.absoluteFilePath(), id);
    }
}

} // namespace folivo
