/*
 * Shows code as a single plain insertion in one character format, over a rounded ground painted
 * before the text. The code travels beside the base class's content: setCode keeps the string and
 * hands setContent one run of it, while rebuild fills the document from the kept string.
 */
#include "discuss/composer/MarkdownCodeView.h"

#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/DiscussColors.h"
#include "discuss/composer/MarkdownText.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QTextCursor>

namespace folivo {

MarkdownCodeView::MarkdownCodeView(DesignContext design, QWidget *parent)
    : RichMessageText(design, parent)
{
    setAccessibleName(tr("Code"));
}

void MarkdownCodeView::setCode(const QString &code, double fontSize)
{
    // Assigned before setContent, so a rebuild started from there reads the new code.
    m_code = code;
    // One run stands for the code: setContent compares it.
    setContent({ InlineRun::plain(code) }, fontSize);
}

void MarkdownCodeView::rebuild()
{
    QTextDocument *doc = document();
    doc->clear();
    doc->setDocumentMargin(padding);
    QTextOption option = doc->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAnywhere);
    doc->setDefaultTextOption(option);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The size is clamped to 12...20 and then lowered by one: 15 gives 14, 30 gives 19.
    fixed.setPointSizeF(MarkdownText::tableFontSize(m_fontSize));
    doc->setDefaultFont(fixed);
    QTextCharFormat format;
    format.setFont(fixed);
    format.setForeground(m_ink);
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    // Plain text: nothing inside the fences is read as markup. Each line a
    // paragraph, so its breaks stay where they were written.
    cursor.insertText(m_code, format);
    cursor.endEditBlock();
}

void MarkdownCodeView::paintEvent(QPaintEvent *event)
{
    syncTextWidth();
    {
        // The inner scope ends this painter before the base class paints, which puts the text on
        // top of the ground.
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the one-wide outline on whole pixels: a 300-wide viewport
        // gives edges at 0.5 and 299.5.
        const QRectF area(0.5, 0.5, viewport()->width() - 1.0,
                          document()->documentLayout()->documentSize().height() - 1.0);
        QPainterPath ground;
        ground.addRoundedRect(area, cornerRadius, cornerRadius);
        p.fillPath(
            ground,
            WidgetAppearance::resolve(DiscussColors::fillSubtle(), this, m_design.appearance));
        p.setPen(QPen(
            WidgetAppearance::resolve(DiscussColors::hairline(), this, m_design.appearance), 1));
        p.drawPath(ground);
    }
    RichMessageText::paintEvent(event);
}

} // namespace folivo
