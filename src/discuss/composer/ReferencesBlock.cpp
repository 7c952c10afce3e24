/*
 * Lists an answer's references as labels holding one link apiece, and opens a link when it is
 * activated. New items and changes of skin or appearance all lead to rebuild, which deletes the
 * labels and makes them again from m_items. An activated link passes through follow, which checks
 * the link rule before calling the opener.
 */
#include "discuss/composer/ReferencesBlock.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/DiscussColors.h"
#include "discuss/composer/LinkPolicy.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace folivo {

ReferencesBlock::ReferencesBlock(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_layout(new QVBoxLayout(this))
    , m_opener([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("answer-references"));
    m_layout->setContentsMargins(0, 10, 0, 0);
    m_layout->setSpacing(6);
    setVisible(false);
    // The colours are written into style sheets and link text as fixed values, so a change of skin
    // or appearance needs new labels.
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this, &ReferencesBlock::rebuild);
    connect(&m_design.appearance, &AppearanceManager::changed, this, &ReferencesBlock::rebuild);
}

void ReferencesBlock::setItems(const QList<AnswerReferences::Item> &items)
{
    // Setting the same items again keeps the labels. An empty list has no links and passes on to
    // rebuild, which costs little.
    if (items == m_items && !m_links.isEmpty())
        return;
    m_items = items;
    rebuild();
}

void ReferencesBlock::follow(const QString &address)
{
    // An address with another action, or an empty opener, does nothing.
    if (linkAction(address) == LinkAction::OpenOutside && m_opener)
        m_opener(QUrl(address));
}

void ReferencesBlock::rebuild()
{
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        if (QLayout *row = item->layout()) {
            // The labels are children of this widget, not of the row layout, so deleting the
            // layout alone would leave them on screen.
            while (QLayoutItem *inner = row->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item->widget();
        delete item;
    }
    // The labels are gone by now, so their pointers must go too, also when the early return below
    // is taken.
    m_links.clear();
    setVisible(!m_items.isEmpty());
    if (m_items.isEmpty())
        return;
    auto color = [&](const ThemeColor &c) {
        // HexArgb keeps the colour's alpha, which the plain name would drop.
        return WidgetAppearance::resolve(c, this, m_design.appearance).name(QColor::HexArgb);
    };
    auto *title = new QLabel(tr("References"), this);
    title->setFont(Theme::Typography::font(11, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(color(DiscussColors::inkTertiary())));
    m_layout->addWidget(title);
    for (const AnswerReferences::Item &item : m_items) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        if (!item.marker.isEmpty()) {
            auto *marker = new QLabel(item.marker, this);
            marker->setFont(Theme::Typography::font(12));
            marker->setStyleSheet(
                QStringLiteral("color: %1;").arg(color(DiscussColors::inkTertiary())));
            row->addWidget(marker, 0, Qt::AlignTop);
        }
        const QString href = item.url.toString(QUrl::FullyEncoded);
        auto *link = new QLabel(this);
        link->setTextFormat(Qt::RichText);
        // The three values go in with one arg call because they may hold percent signs themselves:
        // in chained calls the %20 of an encoded space could be taken for a place marker. Escaping
        // keeps quotes and angle brackets in a title from ending the markup.
        link->setText(
            QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: none;\">%3 "
                           "↗</a>")
                .arg(href.toHtmlEscaped(), color(DiscussColors::inkSecondary()),
                     item.title.toHtmlEscaped()));
        link->setFont(Theme::Typography::font(13));
        link->setWordWrap(true);
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        // With this on, QLabel would open the address itself and linkActivated would not reach
        // follow.
        link->setOpenExternalLinks(false);
        link->setAccessibleName(item.title);
        link->setCursor(Qt::PointingHandCursor);
        connect(link, &QLabel::linkActivated, this, &ReferencesBlock::follow);
        row->addWidget(link, 1);
        m_layout->addLayout(row);
        m_links.append(link);
    }
}

} // namespace folivo
