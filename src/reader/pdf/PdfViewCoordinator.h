#pragma once

#include "design/DesignContext.h"
#include "design/widgets/SelectionPillView.h"
#include "discuss/engine/QuoteHolder.h"
#include "platform/NotificationCenter.h"
#include "reader/pdf/PdfRestoreGuard.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

namespace folivo {

class Clock;
class DarkReadingPDFDocument;
class FitAwarePdfView;
class PdfViewState;
class PdfVisiblePagesTracker;

// The companion of the PDF bridge (PdfView), living as long as its page
// view: it keeps the reader area's page number and the view in step without
// echoes (lastSetPage), holds the position steady while the view settles
// (the restore guard), records the pages in view for the discussion, performs
// the zoom commands and pinch zoom, shows the "Discuss" pill over selected
// text and turns a click on it into a quote. Main thread only.
class PdfViewCoordinator : public QObject
{
    Q_OBJECT
public:
    PdfViewCoordinator(QString bookId, PdfViewState &state, QuoteHolder *quoteHolder,
                       NotificationCenter &notifications, PdfVisiblePagesTracker &visiblePages,
                       Clock &clock, DesignContext design, QObject *parent = nullptr);
    ~PdfViewCoordinator() override;

    // What the view last showed: the page the coordinator set, whether dark
    // reading was applied, and which dark swap is current (older ones are stale).
    int lastSetPage = -1;
    bool appliedDark = false;
    quint64 darkSwapGeneration = 0;

    std::optional<int> restoreTargetIndex() const { return m_restore.target(); }
    const PdfRestoreGuard &restoreGuard() const { return m_restore; }
    FitAwarePdfView *pdfView() const { return m_pdfView; }
    SelectionPillView *selectionPillHost() const { return m_pillHost; }
    QuoteHolder *quoteHolder() const { return m_quoteHolder; }

    // Starts watching the view: its page, scale, viewport and selection, and
    // the zoom commands on the notification centre.
    void attach(FitAwarePdfView *view);
    // Removes every observer, the pill and the restore target.
    void teardown();
    void beginRestore(int index);
    void clearRestore() { m_restore.clear(); }
    void updateSelectionPill(FitAwarePdfView *view);
    void quoteSelection(const QString &text, std::optional<int> page);

    // The handlers (public so the bridge and tests can run them).
    void onPageChanged();
    void onViewportChanged();
    void onScaleChanged(bool byUserGesture);
    void zoomIn();
    void zoomOut();
    void resetZoom();
    // Stores the pages in view under the book id, following the view's display mode.
    void recordVisiblePages();

    // The pill's width, measured once per process.
    int pillWidth();

private:
    QString m_bookId;
    PdfViewState &m_state;
    QPointer<QuoteHolder> m_quoteHolder;
    NotificationCenter &m_notifications;
    PdfVisiblePagesTracker &m_visiblePages;
    PdfRestoreGuard m_restore;
    DesignContext m_design;
    QPointer<FitAwarePdfView> m_pdfView;
    QPointer<SelectionPillView> m_pillHost;
    QString m_pillText;
    std::optional<int> m_pillPage;
    std::vector<NotificationCenter::Token> m_tokens;
    std::vector<QMetaObject::Connection> m_connections;
};

} // namespace folivo
