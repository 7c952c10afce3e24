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
// catalogue name is in the folder; a download is kept only when it answered
// 200 with its whole body, has the catalogue's byte count and the font
// database accepts it, and otherwise leaves no file and a message for the
// user (failures(), downloadFailed). The fonts it registered stay registered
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
    // Per font id, the message for the user about its last download when that
    // failed; the entry goes when the font is asked for again.
    QMap<QString, QString> failures() const { return m_failures; }

Q_SIGNALS:
    void progressesChanged();
    void downloadingIdsChanged();
    void failuresChanged();
    // A download of the font ended; an empty error means success.
    void downloadFinished(const QString &fontId, const QString &error);
    // A download of the font failed; `message` tells the user which font and why.
    void downloadFailed(const QString &fontId, const QString &message);

private:
    struct Active
    {
        ReaderFontOption option;
        QSaveFile *file = nullptr;
        qint64 received = 0;
        bool tooLarge = false;
        bool writeFailed = false;
    };

    void onReadyRead(QNetworkReply *reply);
    void onProgress(QNetworkReply *reply, qint64 received, qint64 total);
    void onFinished(QNetworkReply *reply);
    // Why the finished download cannot be kept as the font's file, or empty.
    QString rejection(QNetworkReply *reply, const Active &active) const;
    // Registers the font file; false when the font database refuses it.
    bool registerFont(const QString &path);
    void forgetFailure(const QString &id);
    void finish(const ReaderFontOption &option, const QString &error);

    QNetworkAccessManager *m_network;
    QMap<QString, double> m_progresses;
    QSet<QString> m_downloadingIds;
    QHash<QNetworkReply *, Active> m_active;
    QMap<QString, QString> m_failures;
    QHash<QString, int> m_registered; // file path -> font database id
};

} // namespace folivo
