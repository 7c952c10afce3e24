/*
 * Runs the attach picker of the ask menu on draft copies and words the labels for what is
 * attached. presented() resets the drafts, openPicker() fills them from the shared model, the
 * toggles change them, and commitPicker() writes the pages or the screens back, depending on the
 * render mode. Until then the attached pages and screens stay as they were, so closePicker() can
 * simply drop the drafts. The toggle and label rules work from their arguments, not from the
 * drafts.
 */
#include "discuss/composer/AskMenuModel.h"

#include "discuss/engine/DiscussViewModel.h"

#include <QCoreApplication>

#include <algorithm>

namespace folivo {

namespace {

QList<qint64> sortedUnique(QList<qint64> numbers)
{
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

void sortById(QList<ReflowScreen> &screens)
{
    std::stable_sort(screens.begin(), screens.end(),
                     [](const ReflowScreen &a, const ReflowScreen &b) { return a.id < b.id; });
}

} // namespace

AskMenuModel::AskMenuModel(std::shared_ptr<DiscussViewModel> model, QObject *parent)
    : QObject(parent)
    , m_model(std::move(model))
{
}

void AskMenuModel::setAttaching(bool on)
{
    // Unchanged values send no signal, here and in the two setters below.
    if (m_attaching == on)
        return;
    m_attaching = on;
    Q_EMIT attachingChanged();
}

void AskMenuModel::setDraftPages(const QList<qint64> &pages)
{
    if (m_draftPages == pages)
        return;
    m_draftPages = pages;
    Q_EMIT draftPagesChanged();
}

void AskMenuModel::setDraftScreens(const QList<ReflowScreen> &screens)
{
    if (m_draftScreens == screens)
        return;
    m_draftScreens = screens;
    Q_EMIT draftScreensChanged();
}

QString AskMenuModel::attachTitle() const
{
    return m_model->renderMode() == RenderMode::Pdf ? tr("Attach pages…") : tr("Attach screens…");
}

bool AskMenuModel::canAttach() const
{
    return m_model->renderMode() == RenderMode::Pdf || m_model->book().canAttachReflowScreens();
}

// To be called each time the menu appears: old drafts may still be there, since commitPicker()
// leaves them in place.
void AskMenuModel::presented()
{
    setDraftPages({});
    setDraftScreens({});
    setAttaching(false);
    if (m_model->choices().attachPickerRequested()) {
        // Cleared before opening, so that the request counts for one presentation.
        m_model->choices().setAttachPickerRequested(false);
        openPicker();
    }
}

void AskMenuModel::openPicker()
{
    const std::optional<QList<qint64>> &locked = m_model->choices().lockedPdfPages();
    setDraftPages(locked ? *locked : m_model->book().currentPdfPages());
    setDraftScreens(m_model->choices().attachedScreens());
    // Set last, so whoever hears attachingChanged finds the drafts filled.
    setAttaching(true);
}

void AskMenuModel::closePicker()
{
    setDraftPages({});
    setDraftScreens({});
    setAttaching(false);
}

void AskMenuModel::commitPicker()
{
    if (m_model->renderMode() == RenderMode::Pdf) {
        // No pages are stored as nullopt, not as an empty list.
        if (m_draftPages.isEmpty())
            m_model->choices().setLockedPdfPages(std::nullopt);
        else
            m_model->choices().setLockedPdfPages(sortedUnique(m_draftPages));
    } else {
        QList<ReflowScreen> screens = m_draftScreens;
        sortById(screens);
        m_model->choices().setAttachedScreens(screens);
    }
    Q_EMIT dismissRequested();
}

void AskMenuModel::detachPages()
{
    m_model->choices().setLockedPdfPages(std::nullopt);
    Q_EMIT dismissRequested();
}

void AskMenuModel::togglePage(qint64 page) { setDraftPages(toggledPages(m_draftPages, page)); }

void AskMenuModel::toggleScreen(const ReflowScreen &screen)
{
    setDraftScreens(toggledScreens(m_draftScreens, screen));
}

// The last page cannot be toggled off and no page is added at maxPages; either way the same pages
// come back, sorted. {5} toggled with 5 stays {5}, {3, 5} toggled with 5 gives {3}.
QList<qint64> AskMenuModel::toggledPages(const QList<qint64> &selected, qint64 page)
{
    QList<qint64> set = sortedUnique(selected);
    if (set.contains(page)) {
        if (set.size() < 2)
            return set;
        set.removeOne(page);
    } else {
        if (set.size() >= maxPages)
            return set;
        set.append(page);
    }
    return sortedUnique(set);
}

// Unlike pages, screens may be toggled down to none. They are matched by id alone, and at
// maxScreens a new one is ignored.
QList<ReflowScreen> AskMenuModel::toggledScreens(const QList<ReflowScreen> &selected,
                                                 const ReflowScreen &screen)
{
    QList<ReflowScreen> out = selected;
    const auto same = [&](const ReflowScreen &s) { return s.id == screen.id; };
    if (std::any_of(out.cbegin(), out.cend(), same)) {
        out.erase(std::remove_if(out.begin(), out.end(), same), out.end());
    } else {
        if (out.size() >= maxScreens)
            return selected;
        out.append(screen);
    }
    sortById(out);
    return out;
}

// Names every run of pages: {7, 3, 4, 5} becomes "P3–5, 7", while the single run {3, 4, 5} is
// "P3–5".
QString AskMenuModel::pageStripLabel(QList<qint64> pages)
{
    pages = sortedUnique(std::move(pages));
    if (pages.isEmpty())
        return {};
    if (pages.size() == 1)
        return tr("P%1").arg(pages.first());
    // This test for a single run relies on sorted pages without duplicates: for {3, 4, 5}, 5 - 3
    // equals 3 - 1.
    if (pages.last() - pages.first() == pages.size() - 1)
        return tr("P%1–%2").arg(pages.first()).arg(pages.last());
    QStringList runs;
    qsizetype start = 0;
    // Goes one step past the last index so that the final run is closed too: for {3, 4, 5, 7}, i
    // == 3 adds "3–5" and i == 4 adds "7".
    for (qsizetype i = 1; i <= pages.size(); ++i) {
        if (i < pages.size() && pages[i] == pages[i - 1] + 1)
            continue;
        runs.append(i - 1 == start ? QString::number(pages[start])
                                   : QString::number(pages[start]) + QStringLiteral("–")
                            + QString::number(pages[i - 1]));
        start = i;
    }
    return tr("P%1").arg(runs.join(QStringLiteral(", ")));
}

QString AskMenuModel::pagesLabel(QList<qint64> pages)
{
    return rangeLabel(sortedUnique(std::move(pages)), RangeNoun::Pages);
}

// `sorted` must be ascending and free of duplicates: {3, 3, 4} would fail the test for a run and
// read as "3, 3 and more". {3, 4, 9, 10} spans 8 numbers but holds 4, so it gives "Pages 3, 4 and
// more (4 total)"; {3, 9} gives "Pages 3, 9".
QString AskMenuModel::rangeLabel(const QList<qint64> &sorted, RangeNoun noun)
{
    const bool pages = noun == RangeNoun::Pages;
    if (sorted.isEmpty())
        return {};
    const qint64 first = sorted.first();
    const qint64 last = sorted.last();
    const qsizetype n = sorted.size();
    if (first == last)
        return (pages ? tr("Page %1") : tr("Screen %1")).arg(first);
    if (last - first + 1 == n)
        return (pages ? tr("Pages %1–%2") : tr("Screens %1–%2")).arg(first).arg(last);
    if (n < 3) {
        const QString list = QString::number(first) + QStringLiteral(", ") + QString::number(last);
        return (pages ? tr("Pages %1") : tr("Screens %1")).arg(list);
    }
    return (pages ? tr("Pages %1, %2 and more (%3 total)")
                  : tr("Screens %1, %2 and more (%3 total)"))
        .arg(first)
        .arg(sorted[1])
        .arg(n);
}

// Locked pages count only in PDF mode and come first there; attached screens are named in either
// mode. An empty list of pages counts as none.
std::optional<QString> AskMenuModel::attachmentLabel(const DiscussViewModel &model)
{
    const std::optional<QList<qint64>> &locked = model.choices().lockedPdfPages();
    if (model.renderMode() == RenderMode::Pdf && locked && !locked->isEmpty())
        return pagesLabel(*locked);
    if (!model.choices().attachedScreens().isEmpty())
        return ReflowScreen::label(model.choices().attachedScreens());
    return std::nullopt;
}

} // namespace folivo
