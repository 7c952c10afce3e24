/*
 * Builds the list of recent queries once, in the constructor: a header with a clear button, then
 * one row per string with a pick button and a remove button. A click only emits a signal, with the
 * row's query where there is one; the rows don't change in response, so a different history needs
 * a new widget. The two lookup methods depend on m_items, m_picks and m_deletes sharing one index
 * order.
 */
#include "search/views/SearchHistoryList.h"

#include "design/Theme.h"
#include "design/widgets/HoverHighlight.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/WidgetAppearance.h"
#include "search/views/SearchColors.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace folivo {

SearchHistoryList::SearchHistoryList(DesignContext design, const QStringList &items,
                                     QWidget *parent)
    : QWidget(parent)
    , m_items(items)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 8, 16, 8);
    auto *title = new LivoButton(design, LivoButton::Style::icon, header);
    title->setCaption(tr("Recent Searches"));
    title->setCaptionFont(Theme::Typography::font(11, Theme::FontWeight::semibold));
    title->setCaptionColor(SearchColors::secondary());
    // A caption, not a control: it takes no clicks or focus (a disabled
    // button would draw it dimmed).
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    title->setFocusPolicy(Qt::NoFocus);
    title->setAccessibleName(tr("Recent Searches"));
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    auto *clear = new LivoButton(design, LivoButton::Style::normal, header);
    clear->setCaption(tr("Clear"));
    clear->setCaptionFont(Theme::Typography::font(11.5, Theme::FontWeight::medium));
    clear->setCaptionColor(SearchColors::secondary());
    clear->setHoverStyle(HoverHighlight::Style::row);
    clear->setPadding(QMargins(6, 2, 6, 2));
    clear->setAccessibleName(tr("Clear Recent Searches"));
    clear->setCursor(Qt::PointingHandCursor);
    m_clear = clear;
    headerRow->addWidget(clear);
    column->addWidget(header);
    connect(clear, &QAbstractButton::clicked, this, &SearchHistoryList::clearAllRequested);

    // Rows are added in the order of items, one for each entry, so index i of m_picks and
    // m_deletes belongs to m_items[i]. Skipping an entry here would make the lookups below return
    // another row's button.
    for (const QString &query : items) {
        auto *row = new QWidget(this);
        HoverHighlight::attach(design, row, HoverHighlight::Style::row);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(16, 0, 16, 0);
        line->setSpacing(8);
        auto *pick = new LivoButton(design, LivoButton::Style::icon, row);
        pick->setIconSymbol(QStringLiteral("clock.arrow.circlepath"), 13);
        pick->setIconColor(SearchColors::faint());
        pick->setCaption(query);
        pick->setCaptionFont(Theme::Typography::font(13));
        pick->setCaptionColor(SearchColors::strongSecondary());
        pick->setSpacing(8);
        pick->setPadding(QMargins(0, 8, 0, 8));
        // Ignored keeps the caption's length out of the layout's width, so a long query can't
        // widen the list. The stretch of 1 given below then hands this button all the room the
        // cross leaves.
        pick->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // Leading-aligned, and a long query cut at its end so the cross stays.
        pick->setLabelPainter([pick, design, query](QPainter &p, const QRectF &label) {
            constexpr qreal iconSize = 13;
            // The colour is resolved at each paint rather than once at construction, so the icon
            // follows a change of appearance.
            const QPixmap icon = IconLibrary::pixmap(
                QStringLiteral("clock.arrow.circlepath"), iconSize,
                WidgetAppearance::resolve(SearchColors::faint(), pick, design.appearance),
                pick->devicePixelRatioF());
            // The source rectangle covers the whole pixmap in its own pixels, so a pixmap made
            // larger for a dense screen is scaled into the 13-unit square instead of being
            // cropped.
            p.drawPixmap(
                QRectF(label.left(), label.center().y() - iconSize / 2, iconSize, iconSize), icon,
                QRectF(icon.rect()));
            const QFont font = Theme::Typography::font(13);
            const QFontMetricsF fm(font);
            const qreal x = label.left() + iconSize + 8;
            p.setFont(font);
            p.setPen(WidgetAppearance::resolve(SearchColors::strongSecondary(), pick,
                                               design.appearance));
            // drawText takes a baseline, so half of ascent minus descent is added to the centre:
            // an ascent of 12 and a descent of 4 put the baseline 4 below it. The qMax keeps the
            // elision width from going negative when the label is narrower than the icon and its
            // gap.
            p.drawText(QPointF(x, label.center().y() + (fm.ascent() - fm.descent()) / 2),
                       fm.elidedText(query, Qt::ElideRight, qMax(0.0, label.right() - x)));
        });
        pick->setAccessibleName(query);
        pick->setToolTip(query);
        pick->setCursor(Qt::PointingHandCursor);
        line->addWidget(pick, 1);
        auto *remove = new LivoButton(design, LivoButton::Style::icon, row);
        remove->setIconSymbol(QStringLiteral("xmark"), 11);
        remove->setIconColor(SearchColors::faint());
        remove->setAccessibleName(tr("Remove %1 from recent searches").arg(query));
        remove->setToolTip(tr("Remove"));
        remove->setCursor(Qt::PointingHandCursor);
        line->addWidget(remove);
        column->addWidget(row);
        m_picks.append(pick);
        m_deletes.append(remove);
        // Both lambdas hold their own copy of query, as the loop's reference is not valid once the
        // constructor has returned.
        connect(pick, &QAbstractButton::clicked, this, [this, query] { Q_EMIT picked(query); });
        connect(remove, &QAbstractButton::clicked, this, [this, query] { Q_EMIT deleted(query); });
    }
}

QAbstractButton *SearchHistoryList::pickButton(const QString &query) const
{
    // indexOf finds the first match, so for a repeated query this gives the topmost row's button.
    // An unknown query gives null, which callers have to check.
    const qsizetype i = m_items.indexOf(query);
    return i < 0 ? nullptr : m_picks.at(i);
}

QAbstractButton *SearchHistoryList::deleteButton(const QString &query) const
{
    const qsizetype i = m_items.indexOf(query);
    return i < 0 ? nullptr : m_deletes.at(i);
}

} // namespace folivo
