#pragma once

#include "discuss/composer/ReflowScreenRegistry.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace folivo {

class DiscussViewModel;

// The ask menu of the composer, headless: its two pages (the main list and
// the picker), the drafts of the picker, and the rules of the page strip, the
// screen list and the attachment chip. Every lasting choice lands in the
// discussion view model; the drafts live only while the menu is open.
class AskMenuModel : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxPages = 10;
    static constexpr int maxScreens = 10;

    enum class RangeNoun { Pages, Screens };

    explicit AskMenuModel(std::shared_ptr<DiscussViewModel> model, QObject *parent = nullptr);

    DiscussViewModel &model() const { return *m_model; }

    // ---- Menu state
    bool attaching() const { return m_attaching; }
    const QList<qint64> &draftPages() const { return m_draftPages; }
    void setDraftPages(const QList<qint64> &pages);
    const QList<ReflowScreen> &draftScreens() const { return m_draftScreens; }
    void setDraftScreens(const QList<ReflowScreen> &screens);

    // "Attach pages…" for a PDF book, else "Attach screens…".
    QString attachTitle() const;
    // PDF books always; reflowed books while their reader pages.
    bool canAttach() const;
    // A new presentation: the main list with empty drafts, or the picker
    // page straight away when the view model asked for it.
    void presented();
    void openPicker();
    // Back: the drafts go, the view model is untouched.
    void closePicker();
    // Done: the drafts become the attachments; the menu closes.
    void commitPicker();
    // The strip's "Remove attachment": no pages attached; the menu closes.
    void detachPages();
    // Page strip and screen list taps on the drafts.
    void togglePage(qint64 page);
    void toggleScreen(const ReflowScreen &screen);

    // ---- Rules
    // A tap on a page of the strip: added or removed, between one and ten
    // pages, ascending without repeats.
    static QList<qint64> toggledPages(const QList<qint64> &selected, qint64 page);
    // A tap on a screen of the list: removed, or added while fewer than ten,
    // ordered by id.
    static QList<ReflowScreen> toggledScreens(const QList<ReflowScreen> &selected,
                                              const ReflowScreen &screen);
    // The strip's short name of pages: "P7", "P3–5", "P1–3, 5, 8–9".
    static QString pageStripLabel(QList<qint64> pages);
    // The chip's name of pages: "Page 7", "Pages 3–5", "Pages 3, 7",
    // "Pages 2, 3 and more (3 total)".
    static QString pagesLabel(QList<qint64> pages);
    // The shared rule of pagesLabel and ReflowScreen::label over sorted
    // numbers.
    static QString rangeLabel(const QList<qint64> &sorted, RangeNoun noun);
    // What the attachment chip shows for the view model; none: no chip.
    static std::optional<QString> attachmentLabel(const DiscussViewModel &model);

Q_SIGNALS:
    void attachingChanged();
    void draftPagesChanged();
    void draftScreensChanged();
    // The menu should close.
    void dismissRequested();

private:
    void setAttaching(bool on);

    std::shared_ptr<DiscussViewModel> m_model;
    bool m_attaching = false;
    QList<qint64> m_draftPages;
    QList<ReflowScreen> m_draftScreens;
};

} // namespace folivo
