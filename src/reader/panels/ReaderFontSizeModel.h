#pragma once

#include "reader/panels/PanelBinding.h"

#include <QString>

namespace folivo {

// The text size control's state and input: the size step 0...10 it is bound
// to, the two buttons, the track (pointer and arrow keys) and the
// accessibility adjust actions. Only values in 0...10 are written. The track
// area is `areaWidth` points wide: the knob's centre travels from 12 points
// inside one end to 12 inside the other.
class ReaderFontSizeModel
{
public:
    static constexpr int highestIndex = 10;
    static constexpr double knobInset = 12;
    static constexpr double knobDiameter = 24;

    explicit ReaderFontSizeModel(PanelBinding<qint64> index);

    qint64 index() const { return m_index.get(); }
    bool canDecrease() const { return index() > 0; }
    bool canIncrease() const { return index() < highestIndex; }
    void decrease() { write(index() - 1); }
    void increase() { write(index() + 1); }

    // The knob's travel, at least 1 point.
    static double travel(double areaWidth);
    // The index clamped into 0...10, over 10.
    double fraction() const;
    double knobOffset(double areaWidth) const { return travel(areaWidth) * fraction(); }
    double filledWidth(double areaWidth) const { return knobInset + knobOffset(areaWidth); }
    static qint64 indexAt(double x, double areaWidth);

    // A pointer press or drag at `x` (area coordinates).
    void pointerAt(double x, double areaWidth);
    // The left or right arrow while the track has focus; always handled.
    void arrow(bool right);
    void focusLost() { m_keyboardNavigated = false; }
    // The last change on the track came from the arrow keys: the focus ring shows.
    bool keyboardNavigated() const { return m_keyboardNavigated; }

    // "5 / 11" at index 4.
    QString readout() const;

private:
    // Writes `value` clamped into 0...10 when it differs from the index.
    void write(qint64 value);

    PanelBinding<qint64> m_index;
    bool m_keyboardNavigated = false;
};

} // namespace folivo
