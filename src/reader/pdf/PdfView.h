#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"
#include "reader/pdf/DarkReadingPDFDocument.h"
#include "reader/pdf/PdfViewCoordinator.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;

namespace folivo {

class Clock;
class Defaults;
class FitAwarePdfView;
class PdfViewState;
class NotificationCenter;
class PdfVisiblePagesTracker;
class QuoteHolder;

// The PDF reader as the reader area hosts it: opens the book's file as a
// dark-reading document, puts the page view on screen and keeps it in step
// with the shared PdfViewState in both directions (page, fit, two-up,
// page mode, dark reading, search hit; page in view, can go back or forward,
// hover edge, toolbar requests), with the coordinator's restore guard,
// visible-pages record, zoom commands and selection pill. A file that needs
// a password asks for it; one that cannot be read, or has no pages, shows
// why instead of an empty view. Main thread only; never waits on the file.
class PdfView : public QWidget
{
    Q_OBJECT
public:
    using Coordinator = PdfViewCoordinator;

    // What the view takes from the application.
    struct Services
    {
        Clock &clock;
        NotificationCenter &notifications;
        PdfVisiblePagesTracker &visiblePages;
        // The skin and appearance the selection pill draws with.
        DesignContext design;
    };

    enum class Presentation { loading, pages, password, problem };
    Q_ENUM(Presentation)

    PdfView(const QString &bookId, const QString &path, PdfViewState &state,
            QuoteHolder *quoteHolder, Services services, QWidget *parent = nullptr);
    // The same over a document of the book's file already opening, or open,
    // which the view takes over (the file opened while the book was read).
    // It is opened again only when it opened at another page than the state's.
    PdfView(const QString &bookId, DarkReadingPDFDocument *opening, PdfViewState &state,
            QuoteHolder *quoteHolder, Services services, QWidget *parent = nullptr);
    // Dismantles: the coordinator's teardown, the view's callbacks and document cleared.
    ~PdfView() override;

    // The page view (the reader area's `pdfViewInstance`).
    FitAwarePdfView *pdfView() const { return m_view; }
    Coordinator &coordinator() { return *m_coordinator; }
    DarkReadingPDFDocument *document() const { return m_document; }
    QString bookId() const { return m_bookId; }
    QString path() const { return m_path; }
    PdfViewState &state() const { return m_state; }
    Presentation presentation() const { return m_presentation; }
    // The headline and detail shown for a password or a problem.
    QString problemText() const;

    // The light or dark scheme the letterbox and chrome resolve for.
    void setColorAppearance(const Appearance &appearance);
    // Pushes the state into the view now (it also runs after every change).
    void updateView();
    // Tries the password the user typed.
    void submitPassword(const QString &password);

    // Supplies the fit mode's default once: "width" (see PdfReaderPreferences).
    static QString migrateFitModeOnce(Defaults &defaults);

private:
    void make(DarkReadingPDFDocument *opening);
    void applyDisplayConfiguration();
    void onDocumentStatus();
    void initialPlacement();
    void scheduleUpdate();
    void showProblem(const QString &headline, const QString &detail, bool askPassword);
    bool twoUpWanted() const;

    QString m_bookId;
    QString m_path;
    PdfViewState &m_state;
    Services m_services;
    Appearance m_colorAppearance;
    Coordinator *m_coordinator = nullptr;
    FitAwarePdfView *m_view = nullptr;
    DarkReadingPDFDocument *m_document = nullptr;
    Presentation m_presentation = Presentation::loading;
    bool m_placed = false;
    bool m_updateScheduled = false;

    QStackedLayout *m_stack = nullptr;
    QWidget *m_problem = nullptr;
    QLabel *m_problemHeadline = nullptr;
    QLabel *m_problemDetail = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_passwordButton = nullptr;
};

} // namespace folivo
