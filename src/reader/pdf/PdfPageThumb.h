#pragma once

#include "design/ThemeColor.h"
#include "platform/CancellationToken.h"

#include <QCoroTask>

#include <QImage>
#include <QPointer>
#include <QWidget>

namespace folivo {

class DarkReadingPDFDocument;
class PdfThumbCache;
class PdfThumbRenderer;

// One page's thumbnail in the all-pages grid: a placeholder of the cell's
// shape (#1E1E1E dark, #F0F0F0 light) with the page image stretched over it,
// in a rounded rectangle. Its image loads when asked: from the shared cache,
// or drawn by the renderer at 180 points wide and then cached. Cancelling (a
// cell scrolled away) leaves the placeholder; the next load tries again.
class PdfPageThumb : public QWidget
{
    Q_OBJECT
public:
    static constexpr double renderWidth = 180;

    PdfPageThumb(DarkReadingPDFDocument &document, int pageIndex, double ratio,
                 PdfThumbCache &cache, PdfThumbRenderer &renderer, QWidget *parent = nullptr);
    ~PdfPageThumb() override;

    int pageIndex() const { return m_pageIndex; }
    double ratio() const { return m_ratio; }
    const QImage &image() const { return m_image; }
    bool isLoading() const { return m_loading; }
    void setColorAppearance(const Appearance &appearance);

    // Starts loading unless the image is there or a load runs.
    void load();
    // Stops a running load.
    void cancelLoad();

Q_SIGNALS:
    void imageLoaded(int pageIndex);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> loadTask(CancellationToken token);

    QPointer<DarkReadingPDFDocument> m_document;
    int m_pageIndex;
    double m_ratio;
    PdfThumbCache &m_cache;
    PdfThumbRenderer &m_renderer;
    QImage m_image;
    bool m_loading = false;
    CancellationToken m_token;
    Appearance m_appearance;
};

} // namespace folivo
