#pragma once

#include "design/ThemeColor.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QScrollArea>

namespace folivo {

class DarkReadingPDFDocument;
class PdfPageThumb;
class PdfThumbCache;
class PdfThumbRenderer;
class ThemeManager;

// One cell of the all-pages grid: the page's thumbnail outlined in the skin's
// accent when it is the current page, and its page number below. Named
// "readerPdf-grid-page-N" and "Page N" for accessibility; the current page's
// cell is checked (selected).
class PdfAllPagesGridCell : public QAbstractButton
{
    Q_OBJECT
public:
    PdfAllPagesGridCell(PdfPageThumb *thumb, int pageIndex, bool current, ThemeManager &themes,
                        QWidget *parent);
    PdfPageThumb *thumb() const { return m_thumb; }
    int pageIndex() const { return m_pageIndex; }
    bool isCurrent() const { return m_current; }
    void setColorAppearance(const Appearance &appearance);
    void placeThumb(const QRect &thumbRect);

Q_SIGNALS:
    // An arrow, Home or End key pressed on the cell: the grid moves the focus.
    void navigationKey(int key);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    PdfPageThumb *m_thumb;
    int m_pageIndex;
    bool m_current;
    ThemeManager &m_themes;
    Appearance m_appearance;
    QRect m_thumbRect;
};

// Thumbnails of every page in a scrolling grid whose column count follows its
// width (columns 92 to 130 points wide, 12 apart; rows 16 apart; 16 around).
// Cells take the shape of page 1 (0.72 when it has none). Only the cells in
// view load their thumbnails; a cell scrolled away stops loading. Shown, it
// centres the current page's cell 0.05 s later. A click reports the page.
class PdfAllPagesGrid : public QScrollArea
{
    Q_OBJECT
public:
    static constexpr int minColumnWidth = 92;
    static constexpr int maxColumnWidth = 130;
    static constexpr int columnSpacing = 12;
    static constexpr int rowSpacing = 16;
    static constexpr int padding = 16;
    static constexpr int scrollToCurrentDelayMs = 50;

    PdfAllPagesGrid(DarkReadingPDFDocument &document, int currentPageIndex, PdfThumbCache &cache,
                    PdfThumbRenderer &renderer, ThemeManager &themes, QWidget *parent = nullptr);

    double ratio() const { return m_ratio; }
    int columnCount() const { return m_columns; }
    const QList<PdfAllPagesGridCell *> &cells() const { return m_cells; }
    PdfAllPagesGridCell *cell(int pageIndex) const;
    void setColorAppearance(const Appearance &appearance);
    // Centres a page's cell in the view.
    void scrollToPage(int pageIndex);
    // The pages whose cells meet the visible area.
    QList<int> visiblePages() const;
    // Gives a page's cell the keyboard focus and brings it into view.
    void focusPage(int pageIndex);

    static double ratioOf(const DarkReadingPDFDocument &document);

Q_SIGNALS:
    // onSelect: the clicked page's 0-based index.
    void pageSelected(int pageIndex);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void layoutCells();
    void loadVisible();
    void navigate(int fromPage, int key);

    QPointer<DarkReadingPDFDocument> m_document;
    int m_currentPageIndex;
    double m_ratio;
    int m_columns = 1;
    QWidget *m_canvas;
    QList<PdfAllPagesGridCell *> m_cells;
    bool m_scrolledToCurrent = false;
};

} // namespace folivo
