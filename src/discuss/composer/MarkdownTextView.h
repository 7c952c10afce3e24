#pragma once

#include "design/DesignContext.h"
#include "discuss/composer/MarkdownText.h"
#include "discuss/composer/RichMessageText.h"

#include <QWidget>

class QVBoxLayout;

namespace folivo {

// One assistant answer: its citations rewritten, its text blocks in
// selectable text views and its tables as grids, 10 points apart (a long
// paragraph's continuation blocks flow on with no gap). Set the
// growing text again for each streamed token: blocks that did not change
// keep their views (and the user's selection) untouched; only what changed,
// in practice the last block, is laid out again.
class MarkdownTextView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int blockSpacing = 10;

    explicit MarkdownTextView(DesignContext design, QWidget *parent = nullptr);

    // The answer without its reference section; the validator is the
    // engine's (none in the settings preview).
    void setAnswer(const QString &text, MarkdownText::Validator validator);
    void setFontSize(double size);
    void setOnJump(RichMessageText::JumpHandler onJump);
    void setOpener(RichMessageText::Opener opener);

    const QList<MarkdownText::MarkdownBlock> &blocks() const { return m_blocks; }
    // The view of a block by position.
    QWidget *blockView(int index) const;
    int blockCount() const { return int(m_views.size()); }

private:
    // `restyle`: every block again (a new font size), not only those that
    // changed.
    void render(bool restyle = false);

    DesignContext m_design;
    QVBoxLayout *m_layout;
    QString m_text;
    MarkdownText::Validator m_validator;
    double m_fontSize = 15;
    RichMessageText::JumpHandler m_onJump;
    RichMessageText::Opener m_opener;
    QList<MarkdownText::MarkdownBlock> m_blocks;
    // A streamed answer is read again only from its last unfinished piece.
    MarkdownText::StreamedParse m_stream;
    QList<RichMessageText *> m_views;
};

} // namespace folivo
