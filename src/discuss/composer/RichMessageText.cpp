#include "discuss/composer/RichMessageText.h"

#include "discuss/composer/RichTextAccessible.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/LinkPolicy.h"
#include "discuss/composer/MarkdownText.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QtMath>

namespace folivo {

RichMessageText::RichMessageText(DesignContext design, QWidget *parent)
    : QTextBrowser(parent)
    , m_design(design)
    , m_opener([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    RichTextAccessible::install();
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                            | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportMargins(0, 0, 0, 0);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none; }"));
    viewport()->setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QTextBrowser::anchorClicked, this,
            [this](const QUrl &url) { followLink(url.toString(QUrl::FullyEncoded)); });
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            &RichMessageText::refreshColors);
    connect(&m_design.appearance, &AppearanceManager::changed, this,
            &RichMessageText::refreshColors);
}

void RichMessageText::setContent(const InlineText &runs, double fontSize)
{
    const double size = MarkdownText::clampedFontSize(fontSize);
    const QColor ink
        = WidgetAppearance::resolve(m_design.themes.spec().ink, this, m_design.appearance);
    const QColor accent
        = WidgetAppearance::resolve(m_design.themes.spec().accent, this, m_design.appearance);
    if (m_built && runs == m_runs && size == m_fontSize && ink == m_ink && accent == m_accent)
        return;
    const bool sameLook = m_built && size == m_fontSize && ink == m_ink && accent == m_accent;
    const InlineText previous = std::exchange(m_runs, runs);
    m_fontSize = size;
    m_ink = ink;
    m_accent = accent;
    m_built = true;
    // A growing answer changes its text near the end: only that is replaced,
    // so the document lays out again only its last paragraph.
    if (!sameLook || !replaceTail(previous))
        rebuild();
    m_heights.clear();
    updateGeometry();
}

void RichMessageText::refreshColors()
{
    if (!m_built)
        return;
    m_built = false;
    // A copy: setContent exchanges m_runs for its argument, which must not be
    // m_runs itself (the text would be moved out and lost).
    const InlineText runs = m_runs;
    setContent(runs, m_fontSize);
}

void RichMessageText::applyWrapMode(const InlineText &runs)
{
    // Text breaks between words, and inside a word too long for a line. A
    // text holding a very long stretch without a break opportunity breaks
    // anywhere instead: the line breaker's search for word boundaries in
    // such a stretch grows with its square.
    qsizetype stretch = 0;
    bool unbreakable = false;
    for (const InlineRun &run : runs) {
        for (const QChar c : run.text) {
            stretch = c.isSpace() ? 0 : stretch + 1;
            if (stretch > maxUnbrokenStretch) {
                unbreakable = true;
                break;
            }
        }
        if (unbreakable)
            break;
    }
    const QTextOption::WrapMode mode
        = unbreakable ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
    QTextOption option = document()->defaultTextOption();
    // Setting the option lays the whole document out again, even when it
    // is the same: a streamed token must not pay for that.
    if (option.wrapMode() == mode)
        return;
    option.setWrapMode(mode);
    document()->setDefaultTextOption(option);
}

void styleInlineRun(QTextCharFormat &format, const InlineRun &run, const QColor &ink,
                    const QColor &accent)
{
    if (run.strong)
        format.setFontWeight(QFont::Bold);
    if (run.emphasis)
        format.setFontItalic(true);
    if (run.code) {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fixed.setPointSizeF(format.font().pointSizeF() * 0.92);
        if (run.strong)
            fixed.setWeight(QFont::Bold);
        fixed.setItalic(run.emphasis);
        format.setFont(fixed);
        QColor ground = ink;
        ground.setAlphaF(0.08);
        format.setBackground(ground);
    }
    if (!run.link.isEmpty()) {
        format.setAnchor(true);
        format.setAnchorHref(run.link);
        format.setForeground(accent);
        format.setFontUnderline(true);
    }
}

QTextCharFormat RichMessageText::formatOf(const InlineRun &run) const
{
    QTextCharFormat format;
    format.setFont(Theme::Typography::font(m_fontSize));
    format.setForeground(m_ink);
    styleInlineRun(format, run, m_ink, m_accent);
    return format;
}

QTextBlockFormat RichMessageText::paragraphFormat() const
{
    QTextBlockFormat block;
    block.setLineHeight(MarkdownText::lineSpacing(m_fontSize),
                        QTextBlockFormat::LineDistanceHeight);
    block.setBottomMargin(MarkdownText::paragraphSpacing(m_fontSize));
    return block;
}

bool RichMessageText::replaceTail(const InlineText &previous)
{
    // Only the plain text view builds its document from the runs alone.
    if (metaObject() != &RichMessageText::staticMetaObject)
        return false;
    // Where the text first differs: runs that are equal, then the common
    // start of the first pair that differs only in its text.
    qsizetype position = 0;
    qsizetype run = 0;
    qsizetype offset = 0;
    while (run < m_runs.size() && run < previous.size() && m_runs.at(run) == previous.at(run))
        position += m_runs.at(run++).text.size();
    if (run < m_runs.size() && run < previous.size()) {
        InlineRun a = m_runs.at(run);
        InlineRun b = previous.at(run);
        a.text.clear();
        b.text.clear();
        if (a == b) {
            const QString &x = m_runs.at(run).text;
            const QString &y = previous.at(run).text;
            while (offset < x.size() && offset < y.size() && x.at(offset) == y.at(offset))
                ++offset;
        }
    }
    position += offset;
    QTextDocument *doc = document();
    // The wrap rule reads the whole text; it must not change on the way.
    const QTextOption::WrapMode wrap = doc->defaultTextOption().wrapMode();
    applyWrapMode(m_runs);
    if (doc->defaultTextOption().wrapMode() != wrap)
        return false;
    if (position > doc->characterCount() - 1)
        return false;
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.setPosition(int(position));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // New paragraphs take the spacing under them; the last is set again
    // below.
    cursor.setBlockFormat(paragraphFormat());
    for (qsizetype i = run; i < m_runs.size(); ++i) {
        const InlineRun &r = m_runs.at(i);
        const QString text = i == run ? r.text.mid(offset) : r.text;
        if (!text.isEmpty())
            cursor.insertText(text, formatOf(r));
    }
    QTextBlockFormat last = cursor.blockFormat();
    last.setBottomMargin(0);
    cursor.setBlockFormat(last);
    cursor.endEditBlock();
    return true;
}

void RichMessageText::rebuild()
{
    QTextDocument *doc = document();
    doc->clear();
    doc->setDefaultFont(Theme::Typography::font(m_fontSize));
    applyWrapMode(m_runs);
    QTextCursor cursor(doc);
    // One layout at the end, not one per run.
    cursor.beginEditBlock();
    cursor.setBlockFormat(paragraphFormat());
    for (const InlineRun &run : m_runs) {
        // Plain text only: an answer never becomes markup.
        cursor.insertText(run.text, formatOf(run));
    }
    cursor.endEditBlock();
    // The last paragraph takes no spacing under it.
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    QTextBlockFormat last = end.blockFormat();
    last.setBottomMargin(0);
    end.setBlockFormat(last);
}

int RichMessageText::heightForWidth(int width) const
{
    if (width <= 0)
        return 0;
    // Heights are kept per width until the text changes: layouts ask at a
    // few widths in turn, and each new width lays the document out again.
    if (const auto it = m_heights.constFind(width); it != m_heights.cend())
        return *it;
    QTextDocument *doc = document();
    if (doc->textWidth() != width)
        doc->setTextWidth(width);
    const int height = qCeil(doc->documentLayout()->documentSize().height());
    if (m_heights.size() >= 8)
        m_heights.clear();
    m_heights.insert(width, height);
    return height;
}

QSize RichMessageText::sizeHint() const
{
    // The width the text was last laid out at: a size asked at another
    // width lays the whole document out again, twice (there and back).
    const qreal laidOut = document()->textWidth();
    const int w = laidOut > 0 ? qCeil(laidOut) : width() > 0 ? width() : 320;
    return { w, heightForWidth(w) };
}

void RichMessageText::syncTextWidth()
{
    // A height asked for at another width laid the document out there.
    if (document()->textWidth() != viewport()->width())
        document()->setTextWidth(viewport()->width());
}

void RichMessageText::paintEvent(QPaintEvent *event)
{
    syncTextWidth();
    QTextBrowser::paintEvent(event);
}

void RichMessageText::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    if (document()->textWidth() == viewport()->width())
        return;
    document()->setTextWidth(viewport()->width());
    updateGeometry();
}

QString RichMessageText::inAppLinkAt(const QPoint &pos) const
{
    for (const QPoint offset : { QPoint(0, 0), QPoint(-linkSlop, 0), QPoint(linkSlop, 0),
                                 QPoint(0, -linkSlop), QPoint(0, linkSlop) }) {
        const QString href = anchorAt(pos + offset);
        if (href.startsWith(QLatin1String("folivo://")))
            return href;
    }
    return {};
}

void RichMessageText::followLink(const QString &address)
{
    switch (linkAction(address)) {
    case LinkAction::Jump:
        if (m_onJump)
            m_onJump(address);
        break;
    case LinkAction::OpenOutside:
        if (m_opener)
            m_opener(QUrl(address));
        break;
    case LinkAction::Refuse:
        break;
    }
}

void RichMessageText::mousePressEvent(QMouseEvent *event)
{
    syncTextWidth();
    if (event->button() == Qt::LeftButton) {
        const QString link = inAppLinkAt(event->position().toPoint());
        if (!link.isEmpty()) {
            // The selection stays as it was.
            event->accept();
            followLink(link);
            return;
        }
    }
    QTextBrowser::mousePressEvent(event);
}

void RichMessageText::mouseMoveEvent(QMouseEvent *event)
{
    syncTextWidth();
    QTextBrowser::mouseMoveEvent(event);
    const bool onLink = !anchorAt(event->position().toPoint()).isEmpty();
    viewport()->setCursor(onLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

} // namespace folivo
