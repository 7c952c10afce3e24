#pragma once

#include "cloud/import/CloudImportFailure.h"
#include "cloud/import/CloudImportProgress.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace folivo {

class CloudImportCoordinator;
class Defaults;
class ImportLibrary;
class LivoDialogCenter;

// The Digest card of one book: what the AI has read once the book is
// processed, the progress while it is, or why it failed with a way to try
// again. It decides its face afresh from the coordinator on every change;
// the book's files (page texts, manifest, index date, original) are read
// on the thread pool once per book shown. Main thread.
class TongduDetailCard : public QObject
{
    Q_OBJECT
public:
    enum class Face { ready, progress, failed };

    struct Services
    {
        CloudImportCoordinator *cloudImport = nullptr;
        Defaults *defaults = nullptr;
        LivoDialogCenter *dialogs = nullptr;
        // Where the book's original is looked for; none: no Retry.
        const ImportLibrary *library = nullptr;
    };

    // What the content file says: the number of page texts (none when it
    // is unknown or below 1) and whether the book is a scanned PDF.
    struct PageFacts
    {
        std::optional<int> pageCount;
        bool isScanned = false;
        bool operator==(const PageFacts &) const = default;
    };

    // Everything the card takes from the book's files, once per book shown.
    struct Facts
    {
        PageFacts pages;
        std::optional<QDateTime> completedAt; // when the current index was written
        QString modelId; // the manifest's vectors model, else the resolved one
        bool hasOriginal = false;
        bool vectorsReady = false; // a current vector index
    };

    // What the coordinator and the settings say now.
    struct Live
    {
        bool vectorsReady = false;
        std::optional<CloudImportFailure> failure;
        bool isProcessing = false;
        std::optional<CloudImportProgress> progress;
        bool consented = false;
    };

    struct DetailRow
    {
        QString icon; // "exclamationmark.triangle", "lucide_clock", "lucide_lock"
        QString text;
        bool operator==(const DetailRow &) const = default;
    };

    // The texts and controls of the chosen face.
    struct View
    {
        Face face = Face::progress;
        // Ready.
        QString description;
        QList<DetailRow> rows;
        // Progress.
        QString title;
        QString trailingLabel; // empty: none
        double fill = 0; // the bar's filled share, 0...1
        QString hint;
        // Failed.
        QString message;
        std::optional<QString> suggestion;
        bool showsRetry = false;
        bool retryEnabled = false;
    };

    TongduDetailCard(QString bookId, Services services, QObject *parent = nullptr);
    ~TongduDetailCard() override;

    const QString &bookId() const { return m_bookId; }
    // Whether the book's facts have arrived; until then the card has no face.
    bool isLoaded() const { return m_loaded; }
    const Facts &facts() const { return m_facts; }
    Live live() const;
    View view() const { return render(m_facts, live()); }

    // Reads the book's facts on the thread pool; loaded() follows.
    void load();
    // Starts processing again and closes the card.
    void retry();
    // Asks through the dialog centre whether to stop; "Stop Digest" stops
    // the book when it is still processing and closes the card either way.
    void requestStop();

    // ---- Pure parts (any thread) -------------------------------------------

    static Face chooseFace(const Live &live);
    static View render(const Facts &facts, const Live &live, const QLocale &locale = QLocale());
    static bool isCloudModel(const QString &modelId);
    static QString readyDescription(std::optional<int> pageCount, bool cloudProcessed);
    // "99%" for 0.999: the hundredfold truncated, kept within 0...100.
    static QString percentText(double fraction);
    static QString completionText(const QDateTime &when, const QLocale &locale);
    // The page facts of a content file; a missing or undecodable file gives
    // no count and not scanned.
    static PageFacts loadPageFacts(const QString &contentPath);
    // Reads all the facts of a book from the current library folder.
    static Facts loadFacts(const QString &bookId, const ImportLibrary *library);

    static QString stopTitle();
    static QString stopMessage();

Q_SIGNALS:
    void loaded();
    // The face or its texts may have changed.
    void changed();
    // The card asks its presenter to close it.
    void dismissRequested();

private:
    void refreshReadiness();

    QString m_bookId;
    Services m_services;
    Facts m_facts;
    bool m_loaded = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
