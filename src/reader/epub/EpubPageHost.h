#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <functional>

namespace folivo {

// What the web coordinator needs of the page and the view that shows it: a
// way to evaluate script in the page, the view's size, and the selection
// pill drawn over it. The web view implements it over its web engine page;
// tests implement it with a recording fake.
class EpubPageHost
{
public:
    virtual ~EpubPageHost() = default;

    // Evaluates `script` in the page's main world; `done`, when given, gets
    // the result on the main thread (an invalid value when the script threw
    // or the page went away).
    virtual void evaluate(const QString &script, std::function<void(const QVariant &)> done = {})
        = 0;
    // The colour shown where the page does not paint.
    virtual void setUnderPageColor(const QColor &color) = 0;
    // The view's size in points (CSS pixels of the page).
    virtual QSizeF viewSize() const = 0;
    // The fitting width of the selection pill, in points.
    virtual double selectionPillWidth() const = 0;
    virtual void showSelectionPill(const QRectF &frame, bool arrowAtBottom) = 0;
    virtual void hideSelectionPill() = 0;
};

} // namespace folivo
