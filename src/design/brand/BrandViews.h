#pragma once

#include "design/DesignContext.h"

#include <QColor>
#include <QWidget>

class QPainter;

namespace folivo {

// Drawing of the brand marks in the current skin: the leaf in its accent, the
// word mark in its ink. The views read the skin at every paint, so a change of
// skin or appearance recolours them at their next repaint.
namespace BrandPainter {

// The upright leaf stroked into the square `frame`.
void standardLeaf(QPainter &painter, const QRectF &frame, const QColor &accent);
// The word mark filled into `frame`.
void wordmark(QPainter &painter, const QRectF &frame, const QColor &ink);
// The horizontal artwork's leaf, fitted and stroked into the square `frame`.
void leafMark(QPainter &painter, const QRectF &frame, const QColor &accent);

} // namespace BrandPainter

// A leaf drawn by one of the painters above in the accent, centred in a
// square of side `size`. No accessible name of its own.
class BrandLeafView : public QWidget
{
    Q_OBJECT
public:
    using Painter = void (*)(QPainter &, const QRectF &, const QColor &);
    BrandLeafView(DesignContext design, qreal size, Painter painter, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    qreal m_size;
    Painter m_painter;
};

// The upright leaf alone (the standard lockup's).
class FolivoStandardVerticalLeaf : public BrandLeafView
{
    Q_OBJECT
public:
    FolivoStandardVerticalLeaf(DesignContext design, qreal size, QWidget *parent = nullptr)
        : BrandLeafView(design, size, &BrandPainter::standardLeaf, parent)
    {
    }
};

// The brand sign upright: the leaf centred above the word mark, every measure
// from the word-mark width. A screen reader meets it as one element, "Folivo".
class FolivoStandardVerticalLockup : public QWidget
{
    Q_OBJECT
public:
    FolivoStandardVerticalLockup(DesignContext design, qreal wordmarkWidth,
                                 QWidget *parent = nullptr);
    qreal wordmarkWidth() const { return m_wordmarkWidth; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    qreal m_wordmarkWidth;
};

// The sign-in sheet's lockup: the standard lockup at the given width.
class FolivoVerticalLockup : public FolivoStandardVerticalLockup
{
    Q_OBJECT
public:
    using FolivoStandardVerticalLockup::FolivoStandardVerticalLockup;
    // The sign-in sheet's word-mark width: 28 times the horizontal word mark's
    // aspect ratio.
    static qreal signInWordmarkWidth();
};

// The horizontal artwork's leaf (the consent gate's mark). Its stroke
// reaches past the square at the two tips: give it room.
class FolivoLeafMark : public BrandLeafView
{
    Q_OBJECT
public:
    FolivoLeafMark(DesignContext design, qreal size, QWidget *parent = nullptr)
        : BrandLeafView(design, size, &BrandPainter::leafMark, parent)
    {
    }
};

} // namespace folivo
