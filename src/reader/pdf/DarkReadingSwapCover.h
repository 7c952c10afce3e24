#pragma once

#include "reader/pdf/PdfDarkSwapImages.h"

#include <QPointer>
#include <QWidget>

#include <vector>

namespace folivo {

class FitAwarePdfView;

// Lies over the PDF view for a moment after dark reading was switched,
// showing the pages in view as they will look, while the view draws them
// anew underneath. It goes at the first scroll, zoom or resize of the view,
// after 1.2 seconds, when one of its pages no longer exists, or when the
// next swap installs another cover. It never takes a click.
class DarkReadingSwapCover : public QWidget
{
    Q_OBJECT
public:
    static constexpr int lifetimeMs = 1200;
    static constexpr int fadeMs = 150;

    // Dismisses the covers already over the view, then covers it with the
    // images (nothing when there are none).
    static DarkReadingSwapCover *install(const QList<PdfDarkSwapImages::CoverImage> &images,
                                         FitAwarePdfView *view);

    void layoutPages();
    void startObserving();
    void dismiss(bool animated);
    bool isDismissing() const { return m_dismissing; }
    int pageCount() const { return int(m_pages.size()); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DarkReadingSwapCover(const QList<PdfDarkSwapImages::CoverImage> &images, FitAwarePdfView *view);

    QPointer<FitAwarePdfView> m_view;
    QList<PdfDarkSwapImages::CoverImage> m_pages;
    std::vector<QMetaObject::Connection> m_observers;
    bool m_dismissing = false;
};

} // namespace folivo
