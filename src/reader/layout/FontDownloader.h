#pragma once

#include "reader/layout/ReaderFontOption.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;

namespace folivo {

// Fetches the downloadable reader fonts into the fonts folder, registers them
// with the font database for this process, and publishes per-font progress
// for the font panel. A font counts as downloaded exactly when a file of its
// catalogue name is in the folder. The fonts it registered stay registered
// while it lives and are removed with it; the application keeps one for its
// lifetime. Lives on the main thread.
class FontDownloader : public QObject
{
    Q_OBJECT
public:
    struct Result
    {
        bool ok = true;
        QString error;
    };

    // The largest file kept: the scheme handler serves nothing bigger.
    static constexpr qint64 maxFontBytes = 32 * 1024 * 1024;

    explicit FontDownloader(QNetworkAccessManager *network = nullptr, QObject *parent = nullptr);
    ~FontDownloader() override;

    // "Fonts" in the application data folder, created when missing.
    static QString fontsDirectory();
    static bool isDownloaded(const std::optional<QString> &fileName);

    // Returns once the font's file is in the fonts folder, or at once when
    // there is nothing to download; a failed download gives its error. A
    // second call for a font that is downloading waits for that download.
    QCoro::Task<Result> downloadFont(ReaderFontOption option);

    // Registers every ttf/otf file of the folder not registered yet.
    void registerDownloadedFonts();

    QMap<QString, double> progresses() const { return m_progresses; }
    QSet<QString> downloadingIds() const { return m_downloadingIds; }

Q_SIGNALS:
    void progressesChanged();
    void downloadingIdsChanged();
    // A download of the font ended; an empty error means success.
    void downloadFinished(const QString &fontId, const QString &error);

private:
    struct Active
    {
        QString id;
        QString fileName;
        QSaveFile *file = nullptr;
        bool tooLarge = false;
    };

    void onReadyRead(QNetworkReply *reply);
    void onProgress(QNetworkReply *reply, qint64 received, qint64 total);
    void onFinished(QNetworkReply *reply);
    void finish(const QString &id, const QString &error);

    QNetworkAccessManager *m_network;
    QMap<QString, double> m_progresses;
    QSet<QString> m_downloadingIds;
    QHash<QNetworkReply *, Active> m_active;
    QHash<QString, int> m_registered; // file path -> font database id
};

} // namespace folivo
