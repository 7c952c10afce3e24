/*
 * Lays a parsed table out as a real text table inside the document, then draws its rules and
 * rounded border by hand, since the document table itself has no border. setTable keeps the cells
 * and gives the base class a flattened key of them; rebuild reads the kept cells and parses the
 * inline Markdown of each. paintEvent finds the table again in the document and takes the rule
 * positions from its layout, so the paddings set in rebuild and those used in painting must agree.
 */
#include "discuss/composer/MarkdownTableView.h"

#include "design/Theme.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/DiscussColors.h"
#include "discuss/composer/MarkdownText.h"
#include "discuss/composer/RichMessageText.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextCursor>
#include <QTextTable>

namespace folivo {

MarkdownTableView::MarkdownTableView(DesignContext design, QWidget *parent)
    : RichMessageText(design, parent)
{
    setAccessibleName(tr("Table"));
}

// The widest row counts, header included: a header of two cells with a row of three gives three
// columns.
int MarkdownTableView::columnCount() const { return MarkdownText::columnCount(m_header, m_rows); }

void MarkdownTableView::setTable(const QStringList &header, const QList<QStringList> &rows,
                                 double fontSize)
{
    // Header and rows are stored before setContent, because rebuild fills the grid from them and
    // not from the key.
    m_header = header;
    m_rows = rows;
    // The content runs stand for the whole table: setContent compares them.
    InlineText key;
    for (const QString &cell : header)
        key.append(InlineRun::plain(cell + QLatin1Char('|')));
    for (const QStringList &row : rows)
        key.append(InlineRun::plain(row.join(QLatin1Char('|')) + QLatin1Char('\n')));
    // Adding one here offsets the one that rebuild takes off: 15 becomes 14 + 1 and the cells get
    // 14, while 30 is clamped to 20 and they get 19.
    setContent(key, MarkdownText::tableFontSize(fontSize) + 1);
}

void MarkdownTableView::rebuild()
{
    const double size = m_fontSize - 1;
    QTextDocument *doc = document();
    doc->clear();
    doc->setDocumentMargin(0);
    // A table without any cells still gets one column, as a text table needs at least one.
    const int columns = std::max(1, columnCount());
    applyWrapMode(m_runs);
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    QTextTableFormat format;
    format.setBorder(0);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_None);
    format.setCellSpacing(0);
    format.setCellPadding(0);
    // The margin is 12 - 7 = 5, so with the cell's own padding of 7 the text starts 12 from the
    // edge.
    format.setLeftMargin(gridPaddingX - cellPaddingX);
    format.setRightMargin(gridPaddingX - cellPaddingX);
    format.setTopMargin(gridPaddingY);
    format.setBottomMargin(gridPaddingY);
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    format.setHeaderRowCount(1);
    QTextTable *table = cursor.insertTable(int(m_rows.size()) + 1, columns, format);

    const QColor headerInk
        = WidgetAppearance::resolve(DiscussColors::inkSecondary(), this, m_design.appearance);
    auto fill = [&](int row, const QStringList &cells, bool isHeader) {
        for (int c = 0; c < columns; ++c) {
            QTextTableCell cell = table->cellAt(row, c);
            QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
            cellFormat.setPadding(cellPaddingY);
            cellFormat.setLeftPadding(cellPaddingX);
            cellFormat.setRightPadding(cellPaddingX);
            cellFormat.setVerticalAlignment(QTextCharFormat::AlignTop);
            cell.setFormat(cellFormat);
            // A row shorter than the widest one keeps blank cells, already padded like the rest.
            if (c >= cells.size())
                continue;
            QTextCursor at = cell.firstCursorPosition();
            QTextBlockFormat block;
            block.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
            at.setBlockFormat(block);
            QTextCharFormat base;
            base.setFont(Theme::Typography::font(size, isHeader ? QFont::DemiBold : QFont::Normal));
            base.setForeground(isHeader ? headerInk : m_ink);
            for (const InlineRun &run : MarkdownText::cellText(cells[c])) {
                // Each run starts from a fresh copy of the base format, so the look of one run
                // does not carry over to the next.
                QTextCharFormat f = base;
                styleInlineRun(f, run, m_ink, m_accent);
                at.insertText(run.text, f);
            }
        }
    };
    fill(0, m_header, true);
    for (int r = 0; r < m_rows.size(); ++r)
        fill(r + 1, m_rows[r], false);
    cursor.endEditBlock();
}

void MarkdownTableView::paintEvent(QPaintEvent *event)
{
    // The text is painted first; the rules and the border go over it.
    RichMessageText::paintEvent(event);
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const QColor hairline
        = WidgetAppearance::resolve(DiscussColors::hairline(), this, m_design.appearance);
    const QColor rowRule
        = WidgetAppearance::resolve(DiscussColors::tableRowRule(), this, m_design.appearance);
    QTextDocument *doc = document();
    QTextTable *table = nullptr;
    for (QTextFrame *frame : doc->rootFrame()->childFrames()) {
        if ((table = qobject_cast<QTextTable *>(frame)))
            break;
    }
    const QRectF area(0.5, 0.5, viewport()->width() - 1.0,
                      doc->documentLayout()->documentSize().height() - 1.0);
    if (table) {
        const qreal left = gridPaddingX - cellPaddingX;
        // With a viewport 300 wide, the rules run from 5 to 294.5.
        const qreal right = area.right() - left;
        // A rule above every row but the header: at the top of its first
        // cell's padding.
        for (int r = 1; r < table->rows(); ++r) {
            const QTextBlock block = table->cellAt(r, 0).firstCursorPosition().block();
            // Going up from the text by the cell's padding gives the top of the row. This holds
            // because the cells are aligned to the top: a short first cell centred beside a taller
            // one would put the rule too low.
            const qreal y = doc->documentLayout()->blockBoundingRect(block).top() - cellPaddingY;
            p.fillRect(QRectF(left, y - 0.5, right - left, 1), r == 1 ? hairline : rowRule);
        }
    }
    QPainterPath border;
    border.addRoundedRect(area, cornerRadius, cornerRadius);
    p.setPen(QPen(hairline, 1));
    // The border is an outline only; a filled path would cover the text already painted.
    p.setBrush(Qt::NoBrush);
    p.drawPath(border);
}

} // namespace folivo
