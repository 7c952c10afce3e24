/*
 * Works out which fonts suit the book, what state each is in, and what choosing one does. rows()
 * derives a fresh snapshot from the preference store, the downloader and the known font files on
 * every call, so no row state has to be kept in step. Changes in those sources, and the answer
 * about embedded fonts, are passed on as changed(), after which the view asks again. Choosing a
 * font that is here writes the preference; otherwise a download starts and writes it on success.
 */
#include "reader/panels/ReaderFontPanelModel.h"

#include "platform/Defaults.h"
#include "reader/epub/EpubFontProbe.h"
#include "reader/layout/FontDownloader.h"
#include "reader/layout/ReaderKeys.h"
#include "reader/layout/ReaderPrefs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QSet>
#include <QtConcurrent>

#include <algorithm>
#include <cstdio>

namespace folivo {

namespace {

// Uses the panel's translation context, so the strings here sit beside those the panel translates
// with tr().
QString text(const char *key) { return QCoreApplication::translate("ReaderFontPanel", key); }

bool installedInFontDatabase(const QString &family)
{
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

} // namespace

ReaderFontPanelModel::ReaderFontPanelModel(Defaults &store, FontDownloader *downloader,
                                           EpubFontProbe *probe, std::optional<Book> book,
                                           QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_downloader(downloader)
    , m_book(std::move(book))
    , m_installed(&installedInFontDatabase)
{
    // This is also how a choice made here gets back to the view: choose() writes the store and
    // emits nothing for it.
    connect(&m_store, &Defaults::changed, this, [this](const QString &key) {
        if (key == ReaderKeys::fontFamily.name)
            Q_EMIT changed();
    });
    // The folder is read once, here. Later arrivals are added by the downloadFinished handler
    // below, so isHere() needs no disk access for each row.
    const QStringList here = QDir(FontDownloader::fontsDirectory()).entryList(QDir::Files);
    m_filesHere = QSet<QString>(here.begin(), here.end());
    if (m_downloader) {
        connect(m_downloader, &FontDownloader::downloadFinished, this,
                [this](const QString &fontId, const QString &error) {
                    if (!error.isEmpty())
                        return;
                    // Both lists are searched because the downloader may finish a font that
                    // belongs to the other language's list. The signal gives only an id, while
                    // m_filesHere holds file names.
                    for (const auto *list :
                         { &ReaderPrefs::chineseFonts(), &ReaderPrefs::englishFonts() }) {
                        for (const ReaderFontOption &o : *list) {
                            if (o.id == fontId && o.fileName)
                                m_filesHere.insert(*o.fileName);
                        }
                    }
                    Q_EMIT changed();
                });
        connect(m_downloader, &FontDownloader::progressesChanged, this,
                &ReaderFontPanelModel::changed);
        connect(m_downloader, &FontDownloader::downloadingIdsChanged, this,
                &ReaderFontPanelModel::changed);
        connect(m_downloader, &FontDownloader::downloadFailed, this,
                [this](const QString &fontId, const QString &message) {
                    // A failure of a font this page does not list is not reported on it.
                    const QList<ReaderFontOption> listed = options();
                    if (std::none_of(listed.begin(), listed.end(),
                                     [&](const ReaderFontOption &o) { return o.id == fontId; }))
                        return;
                    m_message = message;
                    Q_EMIT messageChanged(m_message);
                });
    }
    // With no book or no probe there is nothing to ask, so the book's own fonts are offered from
    // the start.
    if (!m_book || !probe)
        m_embedded = true;
    else
        askProbe(probe);
}

void ReaderFontPanelModel::askProbe(EpubFontProbe *probe)
{
    // The probe opens the book's archive the first time: not on this thread.
    auto *watcher = new QFutureWatcher<bool>(this);
    // Connected before setFuture(), so that a run that ends at once is not missed. The handler
    // runs on the model's thread, and the watcher is released with deleteLater() because it is
    // still emitting.
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher] {
        m_embedded = watcher->result();
        watcher->deleteLater();
        Q_EMIT changed();
    });
    // The worker gets its own copy of the id and never touches the model, which may be gone before
    // it ends. The probe is passed as a bare pointer and has to outlive the run.
    const QString bookId = m_book->id;
    watcher->setFuture(
        QtConcurrent::run([probe, bookId] { return probe->hasEmbeddedFonts(bookId); }));
}

// A font without a file name needs no download and counts as here; that covers system fonts that
// name no file.
bool ReaderFontPanelModel::isHere(const ReaderFontOption &option) const
{
    return !option.fileName || option.fileName->isEmpty() || m_filesHere.contains(*option.fileName);
}

void ReaderFontPanelModel::setInstalledCheck(InstalledCheck check)
{
    m_installed = std::move(check);
    // System fonts can enter or leave the list under the new check, so the view has to ask for the
    // rows again.
    Q_EMIT changed();
}

// Without a book the Chinese list is the default.
bool ReaderFontPanelModel::isChinese() const
{
    return !m_book || ReaderPrefs::isChineseBook(*m_book);
}

// Copies the language's list, brings its groups together and removes what cannot be shown. rows(),
// choose() and the failure handler all go through it, so they agree on what is listed.
QList<ReaderFontOption> ReaderFontPanelModel::options() const
{
    using Group = ReaderFontOption::Group;
    QList<ReaderFontOption> list
        = isChinese() ? ReaderPrefs::chineseFonts() : ReaderPrefs::englishFonts();
    // The sort must be stable to keep the listed order inside a group. Groups have to be
    // contiguous because rows() puts a heading only on a group's first row.
    std::stable_sort(list.begin(), list.end(),
                     [](const ReaderFontOption &a, const ReaderFontOption &b) {
                         return int(a.group) < int(b.group);
                     });
    // Until the probe answers, the book's own fonts are not offered.
    const bool embedded = m_embedded.value_or(false);
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const ReaderFontOption &o) {
                                  if (o.cssValue == ReaderPrefs::originalFontValue)
                                      return !embedded;
                                  // A system font missing here would fall back
                                  // to another font under its name.
                                  if (o.group == Group::System) {
                                      // A system font that names no family cannot be checked and
                                      // is left out too.
                                      const auto family = o.primaryFamilyName();
                                      return !family || !m_installed(*family);
                                  }
                                  return false;
                              }),
               list.end());
    return list;
}

QString ReaderFontPanelModel::heading(ReaderFontOption::Group group)
{
    using Group = ReaderFontOption::Group;
    switch (group) {
    case Group::Serif:
        return text(QT_TRANSLATE_NOOP("ReaderFontPanel", "Font Serif"));
    case Group::Sans:
        return text(QT_TRANSLATE_NOOP("ReaderFontPanel", "Font Sans Serif"));
    case Group::Handwriting:
        return text(QT_TRANSLATE_NOOP("ReaderFontPanel", "Font Kai and Handwriting"));
    case Group::System:
        return text(QT_TRANSLATE_NOOP("ReaderFontPanel", "Font System"));
    case Group::Original:
        // The book's own font stands without a heading, and the empty string is what rows and view
        // take as none.
        break;
    }
    return {};
}

// Counts a megabyte as 1024 × 1024 bytes and keeps one decimal: 8912896 bytes give "8.5 MB".
QString ReaderFontPanelModel::sizeText(qint64 bytes)
{
    return text(QT_TRANSLATE_NOOP("ReaderFontPanel", "%1 MB"))
        .arg(double(bytes) / 1024 / 1024, 0, 'f', 1);
}

// Cuts the fraction off instead of rounding, so 0.999 shows 99% and 100% appears only at 1.0.
QString ReaderFontPanelModel::progressText(double progress)
{
    return text(QT_TRANSLATE_NOOP("ReaderFontPanel", "%1%")).arg(qint64(progress * 100));
}

QList<ReaderFontPanelModel::Row> ReaderFontPanelModel::rows() const
{
    using Group = ReaderFontOption::Group;
    const QList<ReaderFontOption> list = options();
    QSet<int> groups;
    for (const ReaderFontOption &o : list) {
        if (o.group != Group::Original)
            groups.insert(int(o.group));
    }
    // Headings are worth showing only when they separate something. Serif fonts alone get none;
    // serif and system fonts together get two. The book's own font does not count as a group.
    const bool headed = groups.size() >= 2;
    const QString chosen = m_store.get(ReaderKeys::fontFamily);
    const QMap<QString, double> progresses
        = m_downloader ? m_downloader->progresses() : QMap<QString, double>();
    const QSet<QString> downloading
        = m_downloader ? m_downloader->downloadingIds() : QSet<QString>();

    QList<Row> rows;
    QSet<int> headedGroups;
    for (const ReaderFontOption &o : list) {
        Row row;
        row.option = o;
        row.name = o.id == u"default" ? QCoreApplication::translate("ReaderPrefs", "LXGW WenKai")
                                      : o.displayName;
        if (headed && o.group != Group::Original && !headedGroups.contains(int(o.group))) {
            headedGroups.insert(int(o.group));
            row.heading = heading(o.group);
        }
        row.selected = chosen == o.cssValue;
        row.available = isHere(o);
        row.downloading = downloading.contains(o.id);
        row.progress = progresses.value(o.id, 0.0);
        // The order decides what wins. The chosen font shows its check mark even while its file is
        // absent or on the way; a running download comes before the size. An absent font of
        // unknown size shows nothing.
        if (row.selected) {
            row.accessory = Accessory::checkmark;
        } else if (!row.available && row.downloading) {
            row.accessory = Accessory::progress;
            row.accessoryText = progressText(row.progress);
        } else if (!row.available && o.fileSize) {
            row.accessory = Accessory::download;
            row.accessoryText = sizeText(*o.fileSize);
        }
        rows.append(row);
    }
    return rows;
}

int ReaderFontPanelModel::listHeight(int options, int headings)
{
    // A row is 46 high plus 2 spacing, a heading 28 plus 2, and the last row has no spacing after
    // it. Three fonts under two headings need 144 - 2 + 60 = 202; seven need 394 and are held at
    // 340, beyond which the list scrolls. A change to these sizes in the view has to be made here
    // too.
    return std::min(48 * options - 2 + 30 * headings, 340);
}

int ReaderFontPanelModel::listHeight() const
{
    const QList<Row> all = rows();
    const auto headings
        = std::count_if(all.begin(), all.end(), [](const Row &r) { return !r.heading.isEmpty(); });
    return listHeight(int(all.size()), int(headings));
}

void ReaderFontPanelModel::choose(const QString &fontId)
{
    // Looked up afresh, since the list or the font's state may have changed between the click and
    // this call. An id no longer listed does nothing.
    const QList<Row> all = rows();
    const auto it
        = std::find_if(all.begin(), all.end(), [&](const Row &r) { return r.option.id == fontId; });
    if (it == all.end())
        return;
    if (it->available) {
        m_store.set(ReaderKeys::fontFamily, it->option.cssValue);
        return;
    }
    // A second click during a download does not start another, and without a downloader an absent
    // font cannot be chosen.
    if (it->downloading || !m_downloader)
        return;
    if (!m_message.isEmpty()) {
        // Clears the previous failure before the new attempt; the empty message makes the panel
        // hide its label.
        m_message.clear();
        Q_EMIT messageChanged(m_message);
    }
    // The download goes on when the page closes, and still sets the font.
    downloadThenChoose(m_downloader, &m_store, it->option);
}

// Works only from its parameters, which the coroutine keeps for itself, so it can finish after the
// model is destroyed. The store is a bare pointer and must still exist when the download ends.
QCoro::Task<void> ReaderFontPanelModel::downloadThenChoose(QPointer<FontDownloader> downloader,
                                                           Defaults *store, ReaderFontOption option)
{
    // Taken before `option` is moved into the download call, after which its fields can no longer
    // be relied on.
    const QString css = option.cssValue;
    const FontDownloader::Result result = co_await downloader->downloadFont(std::move(option));
    if (result.ok) {
        store->set(ReaderKeys::fontFamily, css);
        co_return;
    }
    // The preference stays as it was on failure. The message on the page comes separately, through
    // the downloadFailed signal.
    std::fprintf(stdout, "Failed to download font: %s\n", qPrintable(result.error));
    std::fflush(stdout);
}

} // namespace folivo
