/*
 * Draws one search hit as a clickable card and measures it with the same helpers it paints with.
 * topLine() picks the pieces of the header line and layoutSnippet() wraps the text;
 * heightForWidth() adds up their heights, and paintEvent() draws them from the top down in the
 * same order. The gaps are written out in both, so a change to one needs the same change in the
 * other, or text is clipped or leaves a hole. Selection and hover only ask for a repaint, as
 * neither affects the height.
 */
#include "search/views/SearchHitRow.h"

#include "design/PlainToolTip.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/HoverHighlight.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"
#include "search/views/SearchColors.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace folivo {

namespace {

constexpr int horizontalInset = 8; // the row within the list
constexpr int padX = 16;
constexpr int padY = 9;
constexpr qreal lineSpacing = 4;
constexpr int maxSnippetLines = 2;

const QString ellipsis = QStringLiteral("\u2026");

// The user's own turns are badged in this blue.
const QColor userBadge = QColor::fromRgbF(0.498f, 0.714f, 1.0f);

QFont scannedFont() { return Theme::Typography::font(11); }

} // namespace

SearchHitRow::SearchHitRow(DesignContext design, const SearchHit &hit,
                           const std::optional<QString> &bookTitle, QWidget *parent)
    : QAbstractButton(parent)
    , m_design(design)
    , m_hit(hit)
    , m_bookTitle(bookTitle)
{
    setCursor(Qt::PointingHandCursor);
    // A click on a row leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Read aloud, a line break is a pause, not a join ("colours.4 And").
    QString name = (hit.before + hit.match + hit.after).simplified();
    if (bookTitle)
        name = *bookTitle + QStringLiteral(": ") + name;
    setAccessibleName(name);
    setToolTip(plainToolTip(hit.before + hit.match + hit.after));
}

void SearchHitRow::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void SearchHitRow::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SearchHitRow::leaveEvent(QEvent *event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// The order here is the drawing order, so in a narrow row the later pieces are the first to be
// dropped. An empty list means there is no header line at all; heightForWidth() and paintEvent()
// both test for that and then leave out its height.
QList<SearchHitRow::Piece> SearchHitRow::topLine() const
{
    const auto piece = [](const QString &text, const QFont &font, const ThemeColor &color) {
        Piece p;
        p.text = text;
        p.font = font;
        p.color = color;
        return p;
    };
    QList<Piece> pieces;
    const ThemeSpec spec = m_design.themes.spec();
    if (m_bookTitle)
        pieces.append(piece(*m_bookTitle,
                            Theme::Typography::font(10.5, Theme::FontWeight::semibold),
                            SearchColors::secondary()));
    if (m_hit.pageLabel)
        pieces.append(piece(*m_hit.pageLabel, Theme::Typography::font(11, Theme::FontWeight::bold),
                            spec.accent));
    if (m_hit.anchor && !m_hit.anchor->isEmpty())
        pieces.append(piece(*m_hit.anchor, Theme::Typography::font(11), SearchColors::faint()));
    // Speaker and date are left out when a book title is given. Without one, a role of "user"
    // gives the blue badge, and a role with another value gives the accent one.
    if (m_hit.source == SearchSource::discussion && !m_bookTitle) {
        if (m_hit.role) {
            const bool user = *m_hit.role == QLatin1String("user");
            Piece badge = piece(user ? tr("Me") : QStringLiteral("Folivo"),
                                Theme::Typography::font(10.5, Theme::FontWeight::bold),
                                user ? ThemeColor(userBadge) : spec.accent);
            badge.badge = true;
            badge.badgeColor = badge.color;
            pieces.append(badge);
        }
        if (m_hit.dateText)
            pieces.append(
                piece(*m_hit.dateText, Theme::Typography::font(11), SearchColors::faint()));
    }
    return pieces;
}

QFont SearchHitRow::snippetFont() const
{
    return m_hit.source == SearchSource::toc
        ? Theme::Typography::font(12.5, Theme::FontWeight::semibold)
        : Theme::Typography::font(12.5);
}

// Wraps the whole snippet, not just the lines that are shown, so that the caller can tell from
// *lines whether more text follows. Measuring passes no accent, which is fine because colour
// doesn't move a line break; the bold weight does, so it is set in both cases.
void SearchHitRow::layoutSnippet(QTextLayout &layout, qreal width, int *lines,
                                 const QColor &accent) const
{
    // The text's own line breaks (a PDF's verses, a poem's lines) stay
    // breaks: the layout joins the words around a bare '\n'. One character
    // for one keeps the match's range where it is.
    QString text = m_hit.before + m_hit.match + m_hit.after;
    // In a "\r\n" pair the '\r' becomes a space and the '\n' the break, so two characters stay
    // two.
    for (QChar &c : text) {
        if (c == u'\n' || c == QChar::ParagraphSeparator)
            c = QChar::LineSeparator;
        else if (c == u'\r')
            c = u' ';
    }
    layout.setText(text);
    layout.setFont(snippetFont());
    QTextCharFormat bold;
    QFont matchFont = snippetFont();
    matchFont.setWeight(QFont::Bold);
    bold.setFont(matchFont);
    if (accent.isValid())
        bold.setForeground(accent);
    // The match starts right after the text before it: with 12 characters before and 5 in the
    // match, the bold range covers positions 12 to 16.
    layout.setFormats(
        { QTextLayout::FormatRange { int(m_hit.before.size()), int(m_hit.match.size()), bold } });
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    *lines = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height() + lineSpacing;
        ++*lines;
    }
    layout.endLayout();
}

qreal SearchHitRow::snippetHeight(qreal width) const
{
    QTextLayout layout;
    int lines = 0;
    layoutSnippet(layout, width, &lines);
    const int shown = qMin(lines, maxSnippetLines);
    // Without this, lineAt() below would be asked for index -1.
    if (shown == 0)
        return 0;
    // The height ends at the bottom of the last line shown, with no spacing after it: two lines of
    // 15 with a gap of 4 give 34, however many more lines were wrapped.
    const QTextLine last = layout.lineAt(shown - 1);
    return last.y() + last.height();
}

int SearchHitRow::heightForWidth(int width) const
{
    // A width of 480 leaves 480 - 16 - 32 = 432 for the text. A width of 60 would leave 12, which
    // is raised to 40 so that the text isn't wrapped almost letter by letter into a meaningless
    // height.
    const qreal inner = qMax(40, width - 2 * horizontalInset - 2 * padX);
    qreal height = padY * 2 + snippetHeight(inner);
    // The line's height comes from the size 11 font even when its pieces are smaller, and
    // paintEvent() steps down by the same amount.
    if (!topLine().isEmpty())
        height += QFontMetricsF(Theme::Typography::font(11)).height() + 4;
    // The 2 is the gap that paintEvent() leaves above the note; the 4 stays free below it.
    if (m_hit.isScannedPage)
        height += 2 + QFontMetricsF(scannedFont()).height() + 4;
    // Rounded up, as cutting off the fraction could clip the lowest pixels.
    return qCeil(height);
}

QSize SearchHitRow::sizeHint() const
{
    // The hint depends on the parent's current width, but never goes below 240, as a parent that
    // isn't laid out yet may still be very narrow. Without a parent the row is measured at 480.
    const int width = parentWidget() ? qMax(parentWidget()->width(), 240) : 480;
    return QSize(width, heightForWidth(width));
}

void SearchHitRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto resolve = [this](const ThemeColor &c) {
        return WidgetAppearance::resolve(c, this, m_design.appearance);
    };
    const ThemeSpec spec = m_design.themes.spec();
    // The extra half unit puts the 1-wide outline fully inside the widget and in line with whole
    // pixels.
    const QRectF card
        = QRectF(rect()).adjusted(horizontalInset + 0.5, 0.5, -horizontalInset - 0.5, -0.5);
    const QPainterPath shape = SurfacePainter::roundedRect(card, 11);
    if (m_selected) {
        p.fillPath(shape, resolve(spec.accent.withOpacity(0.14)));
        p.setPen(QPen(resolve(spec.accent.withOpacity(0.32)), 1));
        p.drawPath(shape);
    }
    // Painted over the selection rather than instead of it, so a selected row still shows hover
    // and press, in the accent style.
    if (m_hovering || isDown()) {
        p.fillPath(shape,
                   HoverHighlight::color(spec,
                                         m_selected ? HoverHighlight::Style::accent
                                                    : HoverHighlight::Style::row,
                                         true, WidgetAppearance::of(this, m_design.appearance)));
    }

    const qreal left = horizontalInset + padX;
    const qreal width = rect().width() - 2 * horizontalInset - 2 * padX;
    qreal y = padY;

    const QList<Piece> pieces = topLine();
    if (!pieces.isEmpty()) {
        const qreal lineHeight = QFontMetricsF(Theme::Typography::font(11)).height();
        qreal x = left;
        for (const Piece &piece : pieces) {
            const QFontMetricsF metrics(piece.font);
            // The room left up to the right edge. A badge needs 12 more than its text, 6 of
            // padding on each side. With 8 or less left, this piece and the ones after it are
            // dropped, as there would be space for little more than an ellipsis.
            const qreal room = left + width - x - (piece.badge ? 12 : 0);
            if (room <= 8)
                break;
            const QString text = metrics.elidedText(piece.text, Qt::ElideRight, room);
            const qreal advance = metrics.horizontalAdvance(text);
            // Each piece is centred by its own metrics, so the smaller fonts sit in the middle of
            // the line and not on its lower edge.
            const qreal baseline = y + (lineHeight + metrics.ascent() - metrics.descent()) / 2;
            if (piece.badge) {
                const QRectF badge(x, y + (lineHeight - metrics.height() - 2) / 2, advance + 12,
                                   metrics.height() + 2);
                p.fillPath(SurfacePainter::roundedRect(badge, 4),
                           resolve(piece.badgeColor.withOpacity(0.12)));
                p.setFont(piece.font);
                p.setPen(resolve(piece.badgeColor));
                p.drawText(QPointF(x + 6, baseline), text);
                x += advance + 12 + 6;
            } else {
                p.setFont(piece.font);
                p.setPen(resolve(piece.color));
                p.drawText(QPointF(x, baseline), text);
                x += advance + 6;
            }
        }
        y += lineHeight + 4;
    }

    const QColor accent = resolve(spec.accent);
    QTextLayout layout;
    int lines = 0;
    layoutSnippet(layout, width, &lines, accent);
    const QColor snippetColor
        = resolve(m_hit.source == SearchSource::toc ? spec.ink : SearchColors::strongSecondary());
    // Kept apart from the formats inside the layout, because a cut last line is laid out anew from
    // a shortened string and needs this range shifted to fit.
    QTextLayout::FormatRange matchRange;
    matchRange.start = int(m_hit.before.size());
    matchRange.length = int(m_hit.match.size());
    QFont matchFont = snippetFont();
    matchFont.setWeight(QFont::Bold);
    matchRange.format.setFont(matchFont);
    matchRange.format.setForeground(accent);
    const int shown = qMin(lines, maxSnippetLines);
    p.setPen(snippetColor);
    for (int i = 0; i < shown; ++i) {
        QTextLine line = layout.lineAt(i);
        if (i == shown - 1 && lines > shown) {
            // The last line shown ends in "…" when more text follows.
            const QString rest = layout.text().mid(line.textStart());
            p.setFont(snippetFont());
            // What is measured here is all the text from this line's start to the end, not just
            // the words that were wrapped onto this line.
            const QString elided
                = QFontMetricsF(snippetFont()).elidedText(rest + ellipsis, Qt::ElideRight, width);
            QTextLayout tail(elided, snippetFont());
            // Moves the match from its place in the whole text to its place in the tail. A match
            // at 40 of length 10, on a line starting at 44, gives -4; the range then starts at 0
            // with length 6, the part that spilled over from the line above. A match that ended
            // earlier or begins past the cut gets no format.
            const int matchStart = matchRange.start - line.textStart();
            if (matchStart < elided.size() && matchStart + matchRange.length > 0) {
                QTextLayout::FormatRange r = matchRange;
                r.start = qMax(0, matchStart);
                r.length = matchRange.length - (r.start - matchStart);
                tail.setFormats({ r });
            }
            tail.beginLayout();
            QTextLine only = tail.createLine();
            // The text was cut to width in the regular weight, but a match in it is laid out in
            // bold and can be wider. The extra 4 gives it some room before it would wrap.
            only.setLineWidth(width + 4);
            tail.endLayout();
            // The tail's only line lies at 0, so the offset of the line it replaces has to be
            // added. line.draw() in the other branch adds its own position, which is why y alone
            // is enough there.
            tail.draw(&p, QPointF(left, y + line.y()));
        } else {
            line.draw(&p, QPointF(left, y));
        }
    }
    // snippetHeight() stops at the same number of lines as the loop above, so the note lands right
    // under the last one drawn.
    y += snippetHeight(width);

    if (m_hit.isScannedPage) {
        p.setFont(scannedFont());
        p.setPen(resolve(SearchColors::faint()));
        const QFontMetricsF metrics(scannedFont());
        p.drawText(QPointF(left, y + 2 + metrics.ascent()), tr("Scanned page OCR text"));
    }
}

} // namespace folivo
