#pragma once

#include "platform/CancellationToken.h"
#include "reader/epub/EpubPageMessages.h"
#include "service/Chapter.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace folivo {

class Clock;
class NotificationCenter;

// The state behind the reflowable reader's chrome: the paging state the page
// reports (current page, total, pages left in the chapter, chapter starts),
// the hover chrome (shown while the pointer is in the edge zones, hidden one
// second after the last movement outside them), and the scrubber. Chevrons
// and scrubber drags become the reader's page notifications. Runs headless;
// the host view binds its widgets to it. Main thread only.
class ReflowReaderModel : public QObject
{
    Q_OBJECT
public:
    using ChapterStart = EpubPageMessages::ChapterStart;

    static constexpr double edgeZone = 80;
    static constexpr double bottomZone = 90;
    static constexpr double thumbWidth = 40;
    static constexpr double thumbInset = 3;
    static constexpr std::chrono::milliseconds hideDelay { 1000 };

    ReflowReaderModel(Clock &clock, NotificationCenter &notifications, QObject *parent = nullptr);
    ~ReflowReaderModel() override;

    // The book's chapters, for the titles in the scrubber bubble.
    void setChapters(const QList<Chapter> &chapters);
    // Scroll mode (true) or paged mode. A change after the first setting
    // hides the chrome and ends a scrub at once.
    void setScrollMode(bool scroll);
    bool isScrollMode() const { return m_scroll; }

    // What the page reports. The estimate (0, 0 for none) comes before the
    // progress it belongs to and is shown only while the total is 0.
    void setPageEstimate(int currentPage, int totalPages);
    void setPageProgress(int currentPage, int totalPages, int remainingChapterPages);
    void setChapterStarts(const QList<ChapterStart> &starts);

    // As last reported: while the book's pages are being counted (after a
    // layout change, or on opening without a stored count) the total is 0
    // and the current page is the page within the chapter.
    int currentPage() const { return m_currentPage; }
    int totalPages() const { return m_totalPages; }
    // The book's page number and total as last known: what the chrome shows
    // while pages are counted, so that no chapter page passes for a book
    // page; while counting, the page's estimate when it sent one. None before
    // the first count or estimate.
    std::optional<int> shownPage() const { return m_shownPage; }
    int shownTotalPages() const { return m_shownTotal; }
    // Whether the shown page and total are the estimate, marked as such.
    bool isShownPageEstimated() const { return m_shownEstimated; }
    int remainingChapterPages() const { return m_remaining; }
    const QList<ChapterStart> &chapterStarts() const { return m_chapterStarts; }

    // Hover chrome. `setHovered` takes whether the pointer is in a zone; the
    // zone test takes a point relative to the reader's top-left corner.
    void setHovered(bool inZone);
    static bool inHoverZone(QPointF point, QSizeF size);
    bool isHovered() const { return m_hovered; }

    // The book's page direction. A right-to-left book's next page lies to
    // the left: its left chevron turns forward and its scrubber starts at
    // the right end of the band.
    void setRightToLeft(bool rightToLeft);
    bool isRightToLeft() const { return m_rightToLeft; }

    // Chevrons: present in paged mode on pages after the first and before the last.
    bool showsPreviousChevron() const;
    bool showsNextChevron() const;
    void previousPage();
    void nextPage();
    // The chevrons at the left and right edges, in the book's direction.
    bool showsLeftChevron() const;
    bool showsRightChevron() const;
    void turnLeft();
    void turnRight();

    // Scrubber, in a band `bandWidth` wide; the first page at the right end
    // when `rightToLeft`.
    static double usableWidth(double bandWidth);
    static double thumbLeft(int page, int totalPages, double bandWidth, bool rightToLeft = false);
    static int pageAt(double x, int totalPages, double bandWidth, bool rightToLeft = false);
    bool isScrubbing() const { return m_scrubbing; }
    int scrubPage() const { return m_scrubPage; }
    // The thumb's left edge now: at the scrubbed page while dragging.
    double currentThumbLeft(double bandWidth) const;
    void scrubTo(double x, double bandWidth);
    // Ends the drag and goes to the scrubbed page; a drag that ends while
    // the book's page count is unknown (fewer than 2 pages) goes nowhere.
    void endScrub();

    // The title of the chapter that holds `page`, by the reported starts.
    std::optional<QString> chapterTitle(int page) const;

    // Texts of the chrome.
    // "3 of 120", "about 3 of 120" for an estimate; empty before the first
    // count or estimate.
    QString positionText() const;
    QString remainingText() const; // "4 pages left in this chapter"
    // "3", "about 3" for an estimate; empty before the first count or estimate.
    QString restingPageText() const;
    QString bubblePageText() const; // "Page 51"

Q_SIGNALS:
    void changed();

private:
    void cancelHide();
    void setHoveredNow(bool hovered);
    // Takes the shown page from the exact count or the estimate; whether it changed.
    bool updateShownPage();

    Clock &m_clock;
    NotificationCenter &m_notifications;
    QList<Chapter> m_chapters;
    bool m_scroll = false;
    bool m_modeSet = false;
    bool m_rightToLeft = false;
    int m_currentPage = 1;
    int m_totalPages = 1;
    int m_remaining = 0;
    std::optional<int> m_shownPage;
    int m_shownTotal = 0;
    bool m_shownEstimated = false;
    EpubPageMessages::PageEstimate m_estimate;
    QList<ChapterStart> m_chapterStarts;
    bool m_hovered = false;
    bool m_scrubbing = false;
    int m_scrubPage = 1;
    std::optional<CancellationToken> m_hideToken;
    CancellationToken m_alive;
};

} // namespace folivo
