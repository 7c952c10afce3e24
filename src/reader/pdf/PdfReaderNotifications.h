#pragma once

#include <QString>

namespace folivo {

// The notification-centre names the PDF reader posts and observes.
namespace PdfReaderNotifications {

// Posted by the reader commands; performed by the PDF view's bridge.
inline const QString zoomIn = QStringLiteral("FolivoPDFZoomIn");
inline const QString zoomOut = QStringLiteral("FolivoPDFZoomOut");
inline const QString resetZoom = QStringLiteral("FolivoPDFResetZoom");
// Posted after every dark-reading swap, with the page view as object.
inline const QString darkReadingSwapped = QStringLiteral("FolivoPdfDarkReadingSwapped");
// Posted after a quote: the discussion composer takes the keyboard focus.
inline const QString focusDiscussComposer = QStringLiteral("FolivoFocusDiscussComposer");

} // namespace PdfReaderNotifications

} // namespace folivo
