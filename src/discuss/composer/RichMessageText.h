#pragma once

#include "design/DesignContext.h"
#include "discuss/composer/InlineMarkdown.h"

#include <QColor>
#include <QHash>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QUrl>

#include <functional>

namespace folivo {

// One prepared block of an answer in a read-only, selectable text view
// without background or insets, as tall as its text at the width it is
// given. Links follow one rule: an in-app address ("folivo://page/N",
// "folivo://uid/ID") calls the jump handler, and a press on it never starts
// a selection; an http or https address opens in the browser; anything else
// (javascript:, file:, data:, ...) does nothing. Links are drawn in the
// skin's accent, underlined.
// Gives `format` the look of the run's inline Markdown: strong, emphasis,
// code in the fixed-width font on a faint ground of `ink`, links in
// `accent`.
void styleInlineRun(QTextCharFormat &format, const InlineRun &run, const QColor &ink,
                    const QColor &accent);

class RichMessageText : public QTextBrowser
{
    Q_OBJECT
public:
    using JumpHandler = std::function<void(const QString &address)>;
    using Opener = std::function<void(const QUrl &url)>;

    // How far around a glyph a press still counts as on it.
    static constexpr int linkSlop = 2;
    // Characters without white space beyond which text breaks anywhere.
    static constexpr int maxUnbrokenStretch = 1000;

    explicit RichMessageText(DesignContext design, QWidget *parent = nullptr);

    // The runs at the discussion font size (limited to 12...20). An equal
    // content leaves the text, and the user's selection, untouched.
    void setContent(const InlineText &runs, double fontSize);
    const InlineText &content() const { return m_runs; }
    void setOnJump(JumpHandler onJump) { m_onJump = std::move(onJump); }
    // Where web addresses go; the desktop's browser unless replaced.
    void setOpener(Opener opener) { m_opener = std::move(opener); }
    // Redraws with the skin's and the appearance's colours of now.
    void refreshColors();

    // The in-app link under a point of the view, within linkSlop; empty
    // when none.
    QString inAppLinkAt(const QPoint &pos) const;
    // What a followed link does (the click path and keyboard activation).
    void followLink(const QString &address);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return { 0, 0 }; }

protected:
    // Builds the document from the content; subclasses lay out their own.
    virtual void rebuild();
    void applyWrapMode(const InlineText &runs);
    QTextCharFormat formatOf(const InlineRun &run) const;
    QTextBlockFormat paragraphFormat() const;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // Lays the document out at the view's width when a measurement left it
    // at another.
    void syncTextWidth();

    DesignContext m_design;
    InlineText m_runs;
    double m_fontSize = 15;
    QColor m_ink;
    QColor m_accent;

private:
    // Replaces the text from where `previous` and the runs differ; false
    // when the document must be built afresh.
    bool replaceTail(const InlineText &previous);

    JumpHandler m_onJump;
    Opener m_opener;
    bool m_built = false;
    mutable QHash<int, int> m_heights;
};

} // namespace folivo
