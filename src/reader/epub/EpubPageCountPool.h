#pragma once

#include "reader/epub/EpubPageCountSplit.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

class QWebEnginePage;
class QWebEngineLoadingInfo;

namespace folivo {

class EpubSchemeHandler;
class EpubWebPage;
class ReaderWebProfile;

// The hidden pages that count a long book's pages beside its reader page.
// Each is a page of the readers' profile without a view, in a renderer
// process of its own run at a lower priority, that loads from the book's
// scheme handler the reader document with only the chapters it counts (see
// shareUrl) and runs only the page counting (folivo-pagecount.js). The
// reader page says what it needs through its "countPages" message:
// {generation, helpers} has that many pages start ahead of the count, on the
// document without chapters (0 lets them go); {generation, recipe, runs}
// hands each page one run of chapters {first, end} to count in the reader's
// layout (the recipe carries its sheets and sizes), which the page then
// loads. A page made for the run the reader page will most likely hand it
// starts counting that run as soon as it has loaded, in the layout the
// reader page will have by the same rules from the reader's view size and
// the document's own sheets and settings: the reader page's own layout
// comes only once it has parsed the whole book. When the run comes, the
// page keeps what it counted if the run's layout is the one it guessed, and
// counts the run again in the run's layout if not, so every count is of
// the reader page's layout. Each page's counts go back to the reader page as they are made
// and when its run ends; the reader page's count takes them (a run a page
// could not count, the reader page counts itself, and once its own part is
// done it counts the runs' far ends).
// The pages go once every run is answered, so nothing of them stays once the
// count is exact. Main thread only.
class EpubPageCountPool : public QObject
{
    Q_OBJECT
public:
    // Nice value of the hidden pages' processes: the reader page, the
    // window and everything else the person runs come first.
    static constexpr int helperNice = 10;

    EpubPageCountPool(ReaderWebProfile &profile, EpubSchemeHandler *handler, QString bookId,
                      EpubWebPage *reader, EpubPageCountSplit split, QObject *parent = nullptr);
    ~EpubPageCountPool() override;

    // Before each load of a reader document of `characters` characters
    // (its chapters of `chapterSizes` characters, the book's document hash
    // and the reader's settings on its root): lets go of every hidden page
    // (their answers were for the document before) and tells the reader
    // page how many it may have.
    void prepare(qint64 characters, const QList<qint64> &chapterSizes = {},
                 const QString &documentHash = {}, const QString &rootStyle = {});
    // Once the reader page's load has begun: a book the reader page will
    // count (see prepare) has its hidden pages load their runs now.
    void startAhead();
    // Forgets the layouts books were counted at in this run and their
    // counts, as the application's next run starts without them.
    static void forgetCountedLayouts();
    // A message of the reader page.
    void handleReaderMessage(const QString &name, const QString &body);

    // Hidden pages now alive.
    int pageCount() const { return int(m_helpers.size()); }

Q_SIGNALS:
    // A hidden page was made; it loads the book next.
    void pageAdded(QWebEnginePage *page);
    // A hidden page began counting the run that starts at chapter `first`
    // before the reader page handed it out.
    void startedAhead(int first);
    // The reader page handed out the run a hidden page was counting ahead:
    // `kept` when it had guessed the run's layout, and goes on; else it
    // counts the run again.
    void aheadChecked(int first, bool kept);
    // A hidden page answered for the run that starts at chapter `first`:
    // counts (some or all of the run's, `counted`), or none when it could
    // not count it.
    void runAnswered(int first, bool counted);
    // Every hidden page is gone.
    void released();

private:
    struct Helper;

    void standBy(int wanted);
    void hand(qint64 generation, const QJsonObject &recipe, const QList<QPair<int, int>> &runs);
    // A hidden page that loads the chapters of `share` first.
    Helper *addHelper(QPair<int, int> share, bool readerLoading = false);
    // The book's layout as far as the host knows it: the view's size, the
    // document and the settings.
    QString layoutKey() const;
    Helper *helperWithId(quint64 id) const;
    void release(Helper *helper);
    void start(Helper *helper);
    void countAhead(Helper *helper);
    void loadShare(Helper *helper, int first, int end);
    void loadingChanged(Helper *helper, const QWebEngineLoadingInfo &info);
    void noteProcess(Helper *helper);
    void lowerProcess(qint64 pid);
    void helperMessage(Helper *helper, const QString &name, const QString &body);
    void answer(Helper *helper, const std::optional<QJsonArray> &counts);
    void dropHelper(Helper *helper);
    void releaseAll();
    void releaseWhenDone();

    ReaderWebProfile &m_profile;
    QPointer<EpubSchemeHandler> m_handler;
    QString m_bookId;
    QPointer<EpubWebPage> m_reader;
    EpubPageCountSplit m_split;
    // The pages the reader page may have for the document now loaded.
    int m_allowed = 0;
    // Whether runs were handed out since the pages last went: the pages go
    // once all are answered.
    bool m_handedOut = false;
    QList<Helper *> m_helpers;
    quint64 m_lastId = 0;
    QString m_documentHash;
    QString m_rootStyle;
    // The runs the hidden pages start ahead on (the reader page's first).
    QList<QPair<int, int>> m_aheadRuns;
    // Since the document's load began, for the log of the count's steps.
    QElapsedTimer m_since;
};

} // namespace folivo
