/*
 * Builds the row of result-kind buttons and repaints nothing by itself when the selection changes.
 * setState() is the one entry for new data: it retires the old pills and makes new ones from the
 * counts. A click only emits filterChosen(); the row keeps its look until the owner calls
 * setState() again. Each pill carries its kind as a dynamic property, and pills() and pill() read
 * the kind back from there, so the row needs no second list of kinds.
 */
#include "search/views/SearchTypeSwitcher.h"

#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/HoverButton.h"
#include "design/widgets/HoverHighlight.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"
#include "search/views/SearchColors.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

namespace folivo {

namespace {

// Key of the dynamic property that holds a pill's filter as an int. The Pill constructor writes it
// and the switcher casts it back, so both sides must use this same key.
const char *filterProperty = "folivoSearchFilter";

// One capsule button that paints its own label and count. Its colours follow m_selected, fixed at
// construction, and not the checked state, which a click toggles; a different selection or count
// therefore needs a new Pill.
class Pill : public HoverButton
{
public:
    Pill(DesignContext design, SearchResultFilter filter, const QString &label,
         std::optional<QString> count, bool selected, QWidget *parent)
        : HoverButton(parent)
        , m_design(design)
        , m_label(label)
        , m_count(std::move(count))
        , m_selected(selected)
    {
        setProperty(filterProperty, int(filter));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        // The text is painted by hand and not set as the button's text here, so assistive tools
        // get label and count through this name.
        setAccessibleName(shownText());
        setCheckable(true);
        setChecked(selected);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QString shownText() const { return m_count ? m_label + QLatin1Char(' ') + *m_count : m_label; }

    // Must measure exactly as paintEvent() draws: label, a gap of 4, then the count in its own
    // font. A label 30 wide with a count 12 wide gives 30 + 4 + 12 + 20 = 66, which leaves 10 at
    // each end. Rounding up keeps a fractional text width from being cut, and the fixed size
    // policy makes this hint the actual size.
    QSize sizeHint() const override
    {
        const QFontMetricsF label(labelFont());
        qreal width = label.horizontalAdvance(m_label);
        if (m_count)
            width += 4 + QFontMetricsF(countFont()).horizontalAdvance(*m_count);
        return QSize(qCeil(width + 20), qCeil(label.height() + 9));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto resolve = [this](const ThemeColor &c) {
            return WidgetAppearance::resolve(c, this, m_design.appearance);
        };
        const ThemeSpec spec = m_design.themes.spec();
        // Inset by half a pixel so that the border, a pen 1 wide centred on the path, stays inside
        // the widget instead of losing its outer half.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath capsule = SurfacePainter::roundedRect(r, 999);
        QColor labelColor;
        QColor countColor;
        if (m_selected) {
            p.fillPath(capsule, resolve(spec.accent));
            labelColor = resolve(spec.bg);
            countColor = resolve(spec.bg.withOpacity(0.7));
        } else {
            p.fillPath(capsule, resolve(SearchColors::fieldFill()));
            p.setPen(QPen(resolve(SearchColors::border()), 1));
            p.drawPath(capsule);
            labelColor = resolve(SearchColors::strongSecondary());
            countColor = resolve(SearchColors::faint());
        }
        // Laid over the fill but under the text, so the hover tint does not wash out the label.
        if (isHovering()) {
            p.fillPath(capsule,
                       HoverHighlight::color(
                           spec,
                           m_selected ? HoverHighlight::Style::accent : HoverHighlight::Style::row,
                           true, WidgetAppearance::of(this, m_design.appearance)));
        }
        const QFontMetricsF lm(labelFont());
        qreal width = lm.horizontalAdvance(m_label);
        if (m_count)
            width += 4 + QFontMetricsF(countFont()).horizontalAdvance(*m_count);
        // Centres label, gap and count as one block: in a pill 66 wide with 46 of text, x is 10
        // and the count starts at 10 + 30 + 4 = 44.
        qreal x = (rect().width() - width) / 2;
        // Centres the label's ascent and descent in the height. With height 24, ascent 11 and
        // descent 3 the baseline is at 16, so the text spans 5 to 19. The smaller count shares
        // this baseline.
        const qreal baseline = (rect().height() + lm.ascent() - lm.descent()) / 2;
        p.setFont(labelFont());
        p.setPen(labelColor);
        p.drawText(QPointF(x, baseline), m_label);
        if (m_count) {
            x += lm.horizontalAdvance(m_label) + 4;
            p.setFont(countFont());
            p.setPen(countColor);
            p.drawText(QPointF(x, baseline), *m_count);
        }
    }

private:
    static QFont labelFont() { return Theme::Typography::font(11.5, Theme::FontWeight::semibold); }
    static QFont countFont() { return Theme::Typography::font(10, Theme::FontWeight::bold); }

    DesignContext m_design;
    QString m_label;
    std::optional<QString> m_count;
    bool m_selected;
};

// A truncated count is a lower bound, which the plus sign tells the reader.
QString countText(int count, bool truncated)
{
    return QString::number(count) + (truncated ? QStringLiteral("+") : QString());
}

} // namespace

SearchTypeSwitcher::SearchTypeSwitcher(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
{
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(2, 0, 2, 0);
    m_row->setSpacing(6);
    // The trailing stretch keeps the pills at the left; setState() inserts them in front of it.
    m_row->addStretch(1);
    setAccessibleName(tr("Result kinds"));
    // Gives the row its "all" pill before any counts arrive.
    setState(SearchResultFilter::all, {});
}

// Rebuilds the whole row. With no files, 3 discussion hits, 200 truncated text hits and no toc
// hits, the pills are all, discussion "3" and text "200+". If the selected kind has no hits it
// gets no pill: no pill is then drawn as selected, though selected() still returns that kind.
void SearchTypeSwitcher::setState(SearchResultFilter selected, const Counts &counts)
{
    m_selected = selected;
    // Later, not now: the pill being clicked may be the caller.
    for (QAbstractButton *pill : std::as_const(m_pills)) {
        // Deletion waits for the event loop, so the old pill leaves the layout and is hidden at
        // once; otherwise it would share the row with the new ones.
        m_row->removeWidget(pill);
        pill->hide();
        pill->deleteLater();
    }
    // From here on pills() and pill() must not hand out buttons that are waiting for deletion.
    m_pills.clear();

    struct Item
    {
        SearchResultFilter filter;
        std::optional<QString> count;
    };
    QList<Item> items = { { SearchResultFilter::all, std::nullopt } };
    // A missing file count and a count of 0 both mean no pill. Counts has no truncation flag for
    // files, hence the fixed false.
    if (counts.files && *counts.files > 0)
        items.append({ SearchResultFilter::file, countText(*counts.files, false) });
    if (counts.discussion > 0)
        items.append({ SearchResultFilter::discussion,
                       countText(counts.discussion, counts.discussionTruncated) });
    if (counts.text > 0)
        items.append({ SearchResultFilter::text, countText(counts.text, counts.textTruncated) });
    if (counts.toc > 0)
        items.append({ SearchResultFilter::toc, countText(counts.toc, counts.tocTruncated) });

    int at = 0;
    for (const Item &item : items) {
        auto *pill = new Pill(m_design, item.filter, searchResultFilterLabel(item.filter),
                              item.count, item.filter == selected, this);
        const SearchResultFilter filter = item.filter;
        connect(pill, &QAbstractButton::clicked, this,
                [this, filter] { Q_EMIT filterChosen(filter); });
        // The old pills are already out of the layout, so index 0 is the front of the row and the
        // stretch stays last.
        m_row->insertWidget(at++, pill);
        pill->show(); // drawn with the switcher, not a turn of the loop later
        m_pills.append(pill);
    }
}

QList<SearchResultFilter> SearchTypeSwitcher::pills() const
{
    QList<SearchResultFilter> out;
    for (QAbstractButton *pill : m_pills)
        out.append(SearchResultFilter(pill->property(filterProperty).toInt()));
    return out;
}

// Returns null when the kind has no pill at present. The pointer is good only until the next
// setState(), which schedules the button for deletion.
QAbstractButton *SearchTypeSwitcher::pill(SearchResultFilter filter) const
{
    for (QAbstractButton *pill : m_pills) {
        if (SearchResultFilter(pill->property(filterProperty).toInt()) == filter)
            return pill;
    }
    return nullptr;
}

} // namespace folivo
