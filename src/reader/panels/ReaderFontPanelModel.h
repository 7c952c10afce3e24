#pragma once

#include "reader/layout/ReaderFontOption.h"
#include "service/Book.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace folivo {

class Defaults;
class EpubFontProbe;
class FontDownloader;

// The font page without widgets: the fonts that suit the book, grouped and
// headed, each with what its row shows (the check mark, the download's
// percentage or the size to download), and the choice of a font, which
// downloads it first when its file is not here yet. The choice is the stored
// font family; a failed download leaves it and tells the user (message()).
class ReaderFontPanelModel : public QObject
{
    Q_OBJECT
public:
    enum class Accessory { none, checkmark, progress, download };

    struct Row
    {
        ReaderFontOption option;
        QString name;
        // The group's heading above the row, when it has one.
        QString heading;
        bool selected = false;
        bool available = false;
        bool downloading = false;
        double progress = 0;
        Accessory accessory = Accessory::none;
        // "37%" while downloading, "5.0 MB" before.
        QString accessoryText;
    };

    // Whether a font family is installed on this machine.
    using InstalledCheck = std::function<bool(const QString &family)>;

    // `downloader` fetches fonts (none: nothing can be downloaded); `probe`
    // tells whether the book carries its own fonts, asked off the GUI thread
    // (none: the book's own fonts are offered).
    ReaderFontPanelModel(Defaults &store, FontDownloader *downloader, EpubFontProbe *probe,
                         std::optional<Book> book, QObject *parent = nullptr);

    // Replaces the check of installed families (the font database's by default).
    void setInstalledCheck(InstalledCheck check);

    bool isChinese() const;
    // The listed fonts in order: the language's list sorted by group, system
    // fonts only when installed here, the book's own fonts only when it has some.
    QList<ReaderFontOption> options() const;
    QList<Row> rows() const;
    int listHeight() const;
    // 48 per option less 2, plus 30 per heading, at most 340.
    static int listHeight(int options, int headings);
    static QString heading(ReaderFontOption::Group group);
    // "5.0 MB" for 5 × 1024 × 1024 bytes.
    static QString sizeText(qint64 bytes);
    static QString progressText(double progress);

    // A click on the font's row.
    void choose(const QString &fontId);
    // Why the last download asked for here failed; empty when none did.
    QString message() const { return m_message; }
    // Whether the probe has answered for the book (or there is nothing to ask).
    bool knowsEmbeddedFonts() const { return m_embedded.has_value(); }

Q_SIGNALS:
    // The rows changed: the choice, a download's state, the probe's answer.
    void changed();
    void messageChanged(const QString &message);

private:
    static QCoro::Task<void> downloadThenChoose(QPointer<FontDownloader> downloader,
                                                Defaults *store, ReaderFontOption option);
    void askProbe(EpubFontProbe *probe);
    bool isHere(const ReaderFontOption &option) const;

    Defaults &m_store;
    QPointer<FontDownloader> m_downloader;
    std::optional<Book> m_book;
    std::optional<bool> m_embedded;
    // The names in the fonts folder: listed once, then kept by the downloads
    // that end here, so drawing a row never asks the disk.
    QSet<QString> m_filesHere;
    InstalledCheck m_installed;
    QString m_message;
};

} // namespace folivo
