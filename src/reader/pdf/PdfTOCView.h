#pragma once

#include "design/ThemeColor.h"
#include "reader/pdf/PDFOutlineItem.h"

#include <QAbstractButton>
#include <QUuid>
#include <QWidget>

#include <optional>

namespace folivo {

class PdfTOCRow;
class ThemeManager;

// The PDF book's table of contents in the reader's popover: "Chapters" over a
// scrolling column of rows (306 wide, at most 480 high), each the entry's
// label indented by 12 per level and its page number; or "No Table of
// Contents". Clicking a row reports its page number; the view neither closes
// itself nor moves the reader, and marks no row but the one under the pointer.
class PdfTOCView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int columnWidth = 306;
    static constexpr int maxListHeight = 480;

    PdfTOCView(const QList<PDFOutlineItem> &items, ThemeManager &themes, QWidget *parent = nullptr);

    const QList<PDFOutlineItem> &items() const { return m_items; }
    std::optional<QUuid> hoveredId() const { return m_hoveredId; }
    void setColorAppearance(const Appearance &appearance);
    Appearance colorAppearance() const { return m_appearance; }
    ThemeManager &themes() const { return m_themes; }

    // The row pointer events use (exposed for tests and accessibility).
    void rowEntered(const QUuid &id);
    void rowLeft(const QUuid &id);
    // Moves the keyboard focus `step` rows from `row` (kept in range) and
    // brings that row into view.
    void focusRow(const PdfTOCRow *row, int step);

    // The secondary grey of page numbers and the empty text.
    static ThemeColor secondaryGrey();

Q_SIGNALS:
    // onSelectPage: the chosen entry's 1-based page number.
    void pageSelected(int pageNumber);

private:
    QList<PDFOutlineItem> m_items;
    ThemeManager &m_themes;
    Appearance m_appearance;
    std::optional<QUuid> m_hoveredId;
};

// One row of the table of contents.
class PdfTOCRow : public QAbstractButton
{
    Q_OBJECT
public:
    PdfTOCRow(const PDFOutlineItem &item, PdfTOCView *view);
    const PDFOutlineItem &item() const { return m_item; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    PDFOutlineItem m_item;
    PdfTOCView *m_view;
};

} // namespace folivo
