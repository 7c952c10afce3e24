/*
 * Turns an answer's Markdown into a column of child views, one for each parsed block. The setters
 * store their value and, for text and font size, run render, which parses the text, compares the
 * blocks with the previous ones by position, and reuses, replaces, adds or drops views to match.
 * When render returns, m_views and m_blocks have the same length and order, so an index means the
 * same in both. The handlers stay in members because views made by a later render need them too.
 */
#include "discuss/composer/MarkdownTextView.h"

#include "discuss/composer/MarkdownCodeView.h"
#include "discuss/composer/MarkdownTableView.h"

#include <QVBoxLayout>

namespace folivo {

MarkdownTextView::MarkdownTextView(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Blocks stand blockSpacing apart, a paragraph's continuation right
    // under the block it goes on from (render arranges the spacing).
    m_layout->setSpacing(0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Wrapped text grows taller as the width shrinks, so the height has to be asked for a given
    // width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void MarkdownTextView::setAnswer(const QString &text, MarkdownText::Validator validator)
{
    m_text = text;
    m_validator = std::move(validator);
    render();
}

void MarkdownTextView::setFontSize(double size)
{
    if (size == m_fontSize)
        return;
    m_fontSize = size;
    // The blocks compare equal after a size change, so without the flag render would skip them and
    // leave the old size.
    render(true);
}

void MarkdownTextView::setOnJump(RichMessageText::JumpHandler onJump)
{
    m_onJump = std::move(onJump);
    for (RichMessageText *view : m_views)
        view->setOnJump(m_onJump);
}

void MarkdownTextView::setOpener(RichMessageText::Opener opener)
{
    m_opener = std::move(opener);
    for (RichMessageText *view : m_views) {
        // An empty opener is not handed on; a view then keeps the opener it already has.
        if (m_opener)
            view->setOpener(m_opener);
    }
}

QWidget *MarkdownTextView::blockView(int index) const
{
    return index >= 0 && index < m_views.size() ? m_views[index] : nullptr;
}

void MarkdownTextView::render(bool restyle)
{
    const QList<MarkdownText::MarkdownBlock> previous
        = std::exchange(m_blocks, MarkdownText::parseBlocks(m_text, m_validator, m_stream));
    bool arrange = false;
    for (int i = 0; i < m_blocks.size(); ++i) {
        const MarkdownText::MarkdownBlock &block = m_blocks[i];
        using Kind = MarkdownText::MarkdownBlock::Kind;
        RichMessageText *view = i < m_views.size() ? m_views[i] : nullptr;
        // Table and code views derive from RichMessageText, so the casts tell what a view was
        // built for. A missing view takes the block's own kind, which keeps the replacement below
        // for real mismatches.
        const Kind shown = !view                                 ? block.kind
            : qobject_cast<MarkdownTableView *>(view) != nullptr ? Kind::Table
            : qobject_cast<MarkdownCodeView *>(view) != nullptr  ? Kind::Code
                                                                 : Kind::Text;
        // A finished block (a table's grid included) stays as it is: only
        // the block that changed is prepared and laid out again.
        if (view && !restyle && shown == block.kind && i < previous.size() && previous[i] == block)
            continue;
        // The gap above a block depends on continues, so a change there moves views even when they
        // are all reused.
        if (i >= previous.size() || previous[i].continues != block.continues)
            arrange = true;
        if (view && shown != block.kind) {
            m_layout->removeWidget(view);
            delete view;
            view = nullptr;
        }
        if (!view) {
            switch (block.kind) {
            case Kind::Table:
                view = new MarkdownTableView(m_design, this);
                break;
            case Kind::Code:
                view = new MarkdownCodeView(m_design, this);
                break;
            case Kind::Text:
                view = new RichMessageText(m_design, this);
                break;
            }
            view->setOnJump(m_onJump);
            if (m_opener)
                view->setOpener(m_opener);
            if (i < m_views.size())
                m_views[i] = view;
            else
                m_views.append(view);
            arrange = true;
        }
        switch (block.kind) {
        case Kind::Table:
            static_cast<MarkdownTableView *>(view)->setTable(block.header, block.rows, m_fontSize);
            break;
        case Kind::Code:
            static_cast<MarkdownCodeView *>(view)->setCode(block.text, m_fontSize);
            break;
        case Kind::Text:
            view->setContent(MarkdownText::blockRuns(block.text), m_fontSize);
            break;
        }
    }
    // Runs after the loop, when the text now has fewer blocks than views; it restores equal
    // lengths before the layout pass indexes both lists.
    while (m_views.size() > m_blocks.size()) {
        RichMessageText *view = m_views.takeLast();
        m_layout->removeWidget(view);
        delete view;
        arrange = true;
    }
    if (arrange) {
        // Spacers sit between the views, so the column is refilled from nothing. Three blocks of
        // which the third continues the second give view, 10 points, view, view.
        while (QLayoutItem *item = m_layout->takeAt(0))
            delete item; // the item only: the views stay
        for (int i = 0; i < m_views.size(); ++i) {
            if (i > 0 && !m_blocks[i].continues)
                m_layout->addSpacing(blockSpacing);
            m_layout->addWidget(m_views[i]);
        }
    }
    updateGeometry();
}

} // namespace folivo
