#pragma once

#include "design/DesignContext.h"
#include "reader/panels/ReaderAdjustableTrack.h"
#include "reader/panels/ReaderFontSizeModel.h"

#include <QAbstractButton>
#include <QWidget>

class QLabel;

namespace folivo {

// The text size track: a bar filled up to the knob; clicks, drags, the left
// and right arrows and the accessibility actions move the size step.
class ReaderFontSizeTrack : public ReaderAdjustableTrack
{
    Q_OBJECT
public:
    ReaderFontSizeTrack(DesignContext design, ReaderFontSizeModel &model,
                        QWidget *parent = nullptr);
    QString accessibleValueText() const override { return m_model.readout(); }
    void adjust(bool up) override;
    bool showsFocusRing() const { return hasFocus() && m_model.keyboardNavigated(); }

protected:
    void pointerAt(double x) override;
    void arrowKey(bool right) override;
    void paintEvent(QPaintEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    ReaderFontSizeModel &m_model;
};

// The text size card: "Text Size" with the step readout, and the row of the
// A− button, the track and the A+ button.
class ReaderFontSizeControl : public QWidget
{
    Q_OBJECT
public:
    ReaderFontSizeControl(DesignContext design, PanelBinding<qint64> index,
                          QWidget *parent = nullptr);

    ReaderFontSizeModel &model() { return m_model; }
    QAbstractButton *decreaseButton() const { return m_decrease; }
    QAbstractButton *increaseButton() const { return m_increase; }
    ReaderFontSizeTrack *track() const { return m_track; }
    QLabel *readout() const { return m_readout; }
    // Reads the bound index again.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void applyColors();

    DesignContext m_design;
    ReaderFontSizeModel m_model;
    QLabel *m_title;
    QLabel *m_readout;
    QAbstractButton *m_decrease;
    QAbstractButton *m_increase;
    ReaderFontSizeTrack *m_track;
};

} // namespace folivo
