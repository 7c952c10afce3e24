#pragma once

#include "reader/pdf/PDFOutlineItem.h"
#include "reader/pdf/PdfRenderRequest.h"
#include "reader/pdf/PdfTextSelection.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QPdfDocument;

namespace folivo {

class PdfPageRotations;

class PdfRenderWorker;

// A PDF book as the reader shows it: the file, opened on a thread of its own
// (PdfRenderWorker), with what the view needs to lay pages out (page count and
// sizes), its outline, and the dark-reading flag `isInverted` under which its
// pages are drawn inverted. The GUI thread talks to it only by requests whose
// answers come back as signals, so it never waits on the file or on drawing.
// The document is ready once the file is open and the first shown page's size
// is read, so that page is drawn at once: until the other sizes are read (in
// the background, between page draws) they are taken to be the first page's,
// and the outline is empty. Main thread only.
class DarkReadingPDFDocument : public QObject
{
    Q_OBJECT
public:
    enum class Status {
        loading,
        ready,
        // The file needs a password; wrongPassword() says whether one was refused.
        needsPassword,
        // The file cannot be read as a PDF (missing, damaged, unsupported security).
        failed,
        // The file opened but has no pages.
        empty,
    };
    Q_ENUM(Status)

    explicit DarkReadingPDFDocument(const QString &path, bool isInverted = false,
                                    QObject *parent = nullptr);
    ~DarkReadingPDFDocument() override;

    QString path() const { return m_path; }
    // The identity thumbnails are cached under: the path, or for a document
    // without one the decimal identity of this object.
    QString identity() const;

    bool isInverted() const { return m_inverted; }
    void setInverted(bool inverted);
    // Whether the desktop asks for more contrast (the `black` filters use it).
    void setIncreaseContrast(bool on) { m_increaseContrast = on; }

    // Starts opening the file (again, with the password when one is given).
    // `firstPage` is the page shown first, whose size is read before ready.
    void open(const QString &password = QString(), int firstPage = 0);

    // Whether open() was called, and the `firstPage` of the latest call.
    bool isOpenStarted() const { return m_openGeneration > 0; }
    int openingPage() const { return m_openingPage; }
    Status status() const { return m_status; }
    bool wrongPassword() const { return m_wrongPassword; }
    bool isReady() const { return m_status == Status::ready; }
    int pageCount() const { return int(m_pageSizes.size()); }
    const QList<QSizeF> &pageSizes() const { return m_pageSizes; }
    // A page's size in points; empty for a page that does not exist or whose
    // size the file does not give (a damaged page).
    QSizeF pagePointSize(int index) const;
    QString title() const { return m_title; }
    const PdfOutlineNode &outline() const { return m_outline; }
    // The table of contents (labelled entries of the flattened outline).
    QList<PDFOutlineItem> tableOfContents() const;
    // How long the last open took on its thread until ready, in milliseconds.
    qint64 lastOpenMs() const { return m_lastOpenMs; }
    // Whether every page's size and the outline have been read.
    bool isFullyRead() const { return m_fullyRead; }

    // The request the view will make for the first page once it knows that
    // page's size in points (none when it will ask for nothing). Called on
    // the worker thread: it must not touch the view. With it, the first page
    // is drawn as soon as the file is open, while the GUI thread still paints
    // the screen and before it hears that the document is ready; the view's
    // own request for it is then not drawn a second time.
    using FirstPageRequest = std::function<std::optional<PdfRenderRequest>(QSizeF pagePoints)>;
    // Replaces the one given before; it counts only for an opening at the
    // first page that the worker has not drawn from yet.
    void setFirstPageRequest(FirstPageRequest request);

    // The pages to draw, most wanted first; replaces every earlier request not
    // started yet. Each finished page arrives through pageRendered.
    void setWantedRenders(const QList<PdfRenderRequest> &requests);
    int pendingRenders() const;

    // The text between two points of a page (points, y downwards, on the page
    // as shown, turned by its rotation), or the text of a character range; the
    // answer arrives through selectionReady with the returned request id, its
    // boxes on the page as shown.
    quint64 requestSelection(int pageIndex, QPointF start, QPointF end);
    // With `storedText`, the range is one of that text of the page (the
    // page text the library stores, which spaces words apart where QtPdf's
    // text may not) and is found in QtPdf's text first.
    quint64 requestSelectionAtIndex(int pageIndex, int startIndex, int maxLength,
                                    const QString &storedText = {});

Q_SIGNALS:
    void statusChanged(folivo::DarkReadingPDFDocument::Status status);
    // Every page's size and the outline are read (isFullyRead()): the sizes
    // may differ from those assumed until now.
    void fullyRead();
    void invertedChanged(bool inverted);
    void pageRendered(const folivo::PdfRenderRequest &request, const QImage &image, bool damaged);
    void selectionReady(quint64 requestId, const folivo::PdfTextSelection &selection);

private:
    struct OpenResult;
    struct RestResult;
    struct RestReading;
    struct FirstPage;
    // Draws the first page ahead of the view's request, once, when both the
    // file is open and the view said at what size (on the worker).
    static void drawFirstPage(const std::shared_ptr<FirstPage> &first, QPdfDocument &document,
                              const QPointer<DarkReadingPDFDocument> &self);
    void applyFirstPage(quint64 generation, const PdfRenderRequest &request, const QImage &image,
                        bool damaged);
    void applyOpenResult(const OpenResult &result);
    void applyRestResult(const RestResult &result);
    // Reads the other pages' sizes and the outline on the worker.
    void readRest(quint64 generation);
    static void readRestPiece(const std::shared_ptr<RestReading> &reading, QPdfDocument &document);

    QString m_path;
    bool m_inverted = false;
    bool m_increaseContrast = false;
    Status m_status = Status::loading;
    bool m_wrongPassword = false;
    QList<QSizeF> m_pageSizes;
    QString m_title;
    PdfOutlineNode m_outline;
    qint64 m_lastOpenMs = 0;
    bool m_fullyRead = false;
    quint64 m_openGeneration = 0;
    int m_openingPage = 0;
    // The generation the worker's background reads belong to.
    std::shared_ptr<std::atomic<quint64>> m_liveGeneration;
    quint64 m_nextRequestId = 1;
    // Shared with the worker: the first page's request and whether it is drawn.
    std::shared_ptr<FirstPage> m_firstPage;
    // The worker's alone: how each page is turned, for its selections.
    std::shared_ptr<PdfPageRotations> m_rotations;
    std::unique_ptr<PdfRenderWorker> m_worker;
};

} // namespace folivo
