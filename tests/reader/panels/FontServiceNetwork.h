#pragma once

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

namespace folivo {

// Sends every request to the service double on loopback instead of the
// catalogue's font host, keeping the path: the catalogue's real addresses
// then reach the double over real HTTP.
class FontServiceNetwork : public QNetworkAccessManager
{
public:
    explicit FontServiceNetwork(QUrl service, QObject *parent = nullptr)
        : QNetworkAccessManager(parent)
        , m_service(std::move(service))
    {
    }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *data) override
    {
        QNetworkRequest redirected(request);
        QUrl url = request.url();
        url.setScheme(m_service.scheme());
        url.setHost(m_service.host());
        url.setPort(m_service.port());
        redirected.setUrl(url);
        return QNetworkAccessManager::createRequest(op, redirected, data);
    }

private:
    QUrl m_service;
};

// A real font file of exactly `size` bytes (the catalogue's count): the
// bundled Literata with zeros after its tables, which the font database reads.
inline QByteArray fontOfSize(qint64 size)
{
    QFile f(QStringLiteral(FOLIVO_SOURCE_DIR "/resources/reader-fonts/Literata.ttf"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = f.readAll();
    if (bytes.size() > size)
        return {};
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

} // namespace folivo
