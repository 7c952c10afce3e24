/*
 * Lays out a previous button, a page label and a next button, centred between two equal stretches.
 * The page index counts from 0 while the label counts from 1. Page, total and enabled states are
 * set once in the constructor, and clicks are passed on as signals, so showing another page takes
 * a new pager.
 */
#include "search/views/SectionPager.h"

#include "design/Theme.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/WidgetAppearance.h"
#include "search/views/SearchColors.h"

#include <QHBoxLayout>
#include <QLabel>

namespace folivo {

namespace {

LivoButton *pageButton(DesignContext design, const QString &symbol, const QString &name,
                       bool enabled, QWidget *parent)
{
    auto *button = new LivoButton(design, LivoButton::Style::icon, parent);
    button->setIconSymbol(symbol, 12);
    // The colour is chosen here from the same flag that enables the button, so a button enabled
    // later would keep its faint icon.
    button->setIconColor(enabled ? SearchColors::secondary()
                                 : SearchColors::faint().withOpacity(0.6));
    button->setFixedSize(22, 22);
    button->setEnabled(enabled);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

SectionPager::SectionPager(DesignContext design, int currentPage, int totalPages, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(16);
    row->addStretch(1);
    // For page index 1 of 3 the label reads "Page 2 / 3" and both buttons work. Index 0 disables
    // this one; index 2 disables the next button, since 2 < 3 - 1 is false.
    m_previous = pageButton(design, QStringLiteral("chevron.left"), tr("Previous Page"),
                            currentPage >= 1, this);
    row->addWidget(m_previous);
    m_label = new QLabel(tr("Page %1 / %2").arg(currentPage + 1).arg(totalPages), this);
    QFont font = Theme::Typography::font(11, Theme::FontWeight::medium);
    m_label->setFont(font);
    // The theme colour is resolved to a plain colour once, at construction.
    QPalette palette = m_label->palette();
    palette.setColor(
        QPalette::WindowText,
        WidgetAppearance::resolve(SearchColors::secondary(), parent, design.appearance));
    m_label->setPalette(palette);
    row->addWidget(m_label);
    m_next = pageButton(design, QStringLiteral("chevron.right"), tr("Next Page"),
                        currentPage < totalPages - 1, this);
    row->addWidget(m_next);
    row->addStretch(1);
    connect(m_previous, &QAbstractButton::clicked, this, &SectionPager::previousRequested);
    connect(m_next, &QAbstractButton::clicked, this, &SectionPager::nextRequested);
}

QString SectionPager::labelText() const { return m_label->text(); }

} // namespace folivo
