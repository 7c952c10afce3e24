/*
 * Converts between the text size step and positions on the track, and passes every change through
 * write(). The step stays in the binding and is read afresh each time.
 */
#include "reader/panels/ReaderFontSizeModel.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace folivo {

ReaderFontSizeModel::ReaderFontSizeModel(PanelBinding<qint64> index)
    : m_index(std::move(index))
{
}

double ReaderFontSizeModel::travel(double areaWidth)
{
    // The floor of 1 keeps indexAt() from dividing by zero when the area is 24 wide.
    return std::max(areaWidth - 2 * knobInset, 1.0);
}

double ReaderFontSizeModel::fraction() const
{
    return double(std::clamp<qint64>(index(), 0, highestIndex)) / highestIndex;
}

qint64 ReaderFontSizeModel::indexAt(double x, double areaWidth)
{
    // At width 224, x = 130 gives 118 / 200 = 0.59, which rounds to step 6.
    const double c = (x - knobInset) / travel(areaWidth);
    if (c < 0)
        return 0;
    return qint64(std::round(std::min(c, 1.0) * highestIndex));
}

void ReaderFontSizeModel::pointerAt(double x, double areaWidth)
{
    m_keyboardNavigated = false;
    write(indexAt(x, areaWidth));
}

void ReaderFontSizeModel::arrow(bool right)
{
    m_keyboardNavigated = true;
    write(index() + (right ? 1 : -1));
}

QString ReaderFontSizeModel::readout() const
{
    return QCoreApplication::translate("ReaderFontSizeControl", "%1 / %2")
        .arg(index() + 1)
        .arg(highestIndex + 1);
}

void ReaderFontSizeModel::write(qint64 value)
{
    // A stored index out of range is repaired by the next change: from 14, an increase clamps 15
    // to 10 and stores that.
    const qint64 clamped = std::clamp<qint64>(value, 0, highestIndex);
    if (clamped != index())
        m_index.set(clamped);
}

} // namespace folivo
