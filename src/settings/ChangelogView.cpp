/*
 * Shows the changelog in a fixed-size, window-modal dialog, one card per entry. The constructor
 * builds the frame once and ends with rebuild(), which empties and refills the list and runs again
 * whenever the update checker reports a change. Entries above the latest offered version are left
 * out; those that need a newer app than the running one are drawn fainter and get a badge and an
 * update button. A change of skin or appearance only repaints, since colours are worked out at
 * paint time or through functions.
 */
#include "settings/ChangelogView.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/OverlayScrollerEnforcer.h"
#include "settings/SettingsBlocks.h"
#include "updates/UpdateFrameworkManager.h"
#include "updates/UpdateViews.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

namespace folivo {

namespace {

// Built on the first call and shared from then on, so the returned reference stays valid.
const ThemeColor &changelogAmber()
{
    static const ThemeColor amber = ThemeColor::fromHex(u"#B25A18");
    return amber;
}

// One entry's rounded card.
class ChangelogCard : public QWidget
{
public:
    // The card is the connection's context object, so the connection ends with the card and
    // rebuilds don't pile up stale ones.
    ChangelogCard(DesignContext design, bool waiting, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_design(design)
        , m_waiting(waiting)
    {
        connect(&design.appearance, &AppearanceManager::changed, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Appearance appearance = m_design.appearance.current();
        QPainterPath shape;
        // The inset is half the 0.5 pen width: the outline is centred on the path, so it covers 0
        // to 0.5 from the edge and isn't clipped by the widget.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 16, 16);
        // A waiting entry gets less than half the fill opacity, and below half the outline
        // opacity, of one that already applies.
        painter.fillPath(
            shape,
            m_design.themes.spec().ink.withOpacity(m_waiting ? 0.015 : 0.035).resolve(appearance));
        painter.setPen(
            QPen(UpdateColors::panelBorder().withOpacity(m_waiting ? 0.5 : 1.0).resolve(appearance),
                 0.5));
        painter.drawPath(shape);
    }

private:
    DesignContext m_design;
    bool m_waiting;
};

} // namespace

ChangelogView::ChangelogView(DesignContext design, UpdateChecker &checker,
                             UpdateFrameworkManager &updates, QWidget *parent)
    : QDialog(parent)
    , m_design(design)
    , m_checker(checker)
    , m_updates(updates)
{
    setObjectName(QStringLiteral("changelogView"));
    setWindowTitle(tr("What's New"));
    setAccessibleName(tr("What's New"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(520, 560);
    // The colour functions keep this pointer to the manager itself, because the `design` parameter
    // is gone by the time they run later.
    ThemeManager *themes = &design.themes;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(20, 14, 20, 10);
    auto *title = new ThemedText(design, tr("What's New"), 15, QFont::Bold,
                                 [themes] { return themes->spec().ink; });
    bar->addWidget(title, 1);
    auto *done = new TextCapsuleButton(design, tr("Done"), true);
    m_done = done;
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    bar->addWidget(done);
    layout->addLayout(bar);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The list takes the viewport's width, so long lines wrap instead of needing the horizontal
    // bar that is switched off below.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    m_list = new QWidget;
    m_list->setAutoFillBackground(false);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(20, 20, 20, 20);
    m_listLayout->setSpacing(24);
    scroll->setWidget(m_list);
    new OverlayScrollerEnforcer(m_list);
    layout->addWidget(scroll, 1);
    FolivoAppearanceModifier::apply(design, this);
    // New checker data can change which entries show and which wait, so the whole list is built
    // again; the two connections below need only a repaint.
    connect(&checker, &UpdateChecker::changed, this, &ChangelogView::rebuild);
    connect(&design.appearance, &AppearanceManager::changed, this, [this] { update(); });
    connect(&design.themes, &ThemeManager::currentSkinChanged, this, [this] { update(); });
    // Must come after the list layout exists, and fills the dialog with what the checker holds
    // already.
    rebuild();
}

QList<ChangelogEntry>
ChangelogView::shownEntries(const QList<ChangelogEntry> &changelog,
                            const std::optional<UpdateChecker::PlatformConfig> &latest)
{
    // Without a configuration the bound is a version so high that ordinary entries all pass. With
    // one, say 2.3.0, an entry for 2.4.0 is held back.
    const QString bound = latest ? latest->resolvedLatest() : QStringLiteral("99.99.99");
    QList<ChangelogEntry> shown;
    for (const ChangelogEntry &entry : changelog)
        if (!UpdateChecker::isNewer(entry.version, bound))
            shown.append(entry);
    return shown;
}

bool ChangelogView::isWaiting(const ChangelogEntry &entry, const QString &running)
{
    // With a minimum of 2.4.0 and 2.3.0 running, the entry waits for the update.
    return UpdateChecker::isNewer(entry.minVersion, running);
}

void ChangelogView::rebuild()
{
    // takeAt() hands the item over, and deleting an item doesn't delete its widget, so both are
    // deleted here. The closing stretch has no widget, and deleting null does nothing. A card
    // takes its inner layouts and labels with it.
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The old label has just been deleted, so the pointer must not survive it; it is set again
    // only while the empty message shows.
    m_empty = nullptr;
    const DesignContext design = m_design;
    ThemeManager *themes = &design.themes;
    if (m_checker.changelog().isEmpty()) {
        m_empty = new ThemedText(design, tr("No changelog yet"), 13, QFont::Normal,
                                 [] { return UpdateColors::tertiary(); });
        m_empty->setAlignment(Qt::AlignHCenter);
        m_empty->setContentsMargins(0, 40, 0, 0);
        m_listLayout->addWidget(m_empty);
        // Takes up the spare height, which keeps the message at the top.
        m_listLayout->addStretch(1);
        return;
    }
    const QString running = UpdateChecker::currentVersion();
    const QString language = ChangelogEntry::interfaceLanguageCode();
    UpdateFrameworkManager *updates = &m_updates;
    // `entry` lasts only for its turn of the loop, so the functions below capture `waiting` by
    // value and never the entry.
    for (const ChangelogEntry &entry :
         shownEntries(m_checker.changelog(), m_checker.latestConfig())) {
        const bool waiting = isWaiting(entry, running);
        // Made without a parent; adding it to the list layout at the end of the turn gives it to
        // the list widget.
        auto *card = new ChangelogCard(design, waiting);
        auto *column = new QVBoxLayout(card);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(12);
        auto *head = new QHBoxLayout;
        head->setSpacing(8);
        auto *version = new ThemedText(
            design, tr("Version %1").arg(entry.version), 13, QFont::Bold,
            [themes, waiting] { return waiting ? UpdateColors::tertiary() : themes->spec().ink; });
        version->setWordWrap(false);
        head->addWidget(version);
        auto *date = new ThemedText(design, entry.date, 11, QFont::Normal,
                                    [] { return UpdateColors::tertiary(); });
        date->setWordWrap(false);
        head->addWidget(date);
        // Pushes the badge and the button to the right edge.
        head->addStretch(1);
        if (waiting) {
            auto *badge = new TintedBadge(design, tr("After update"), 11, QFont::DemiBold,
                                          [] { return changelogAmber(); });
            badge->setObjectName(QStringLiteral("afterUpdateBadge"));
            head->addWidget(badge);
            auto *update = new UpdateFillButton(design, tr("Update Now"));
            // The font must be set before the size is taken, since the metrics below are those of
            // the button's current font.
            update->setFont(Theme::Typography::font(11, QFont::Bold));
            update->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            // Leaves 8 pixels on the left and right of the text and 3 above and below: a text 70
            // wide and 14 high gives a button of 86 by 20.
            update->setFixedSize(update->fontMetrics().horizontalAdvance(update->text()) + 16,
                                 update->fontMetrics().height() + 6);
            // Captures the manager's pointer, not the card or the entry, and has the dialog as its
            // context.
            connect(update, &QAbstractButton::clicked, this,
                    [updates] { updates->checkForUpdates(); });
            head->addWidget(update);
        }
        column->addLayout(head);
        const QStringList lines = entry.localizedFeatures(language);
        // An entry without lines in this language gets no inner layout, so no empty gap is left
        // under its heading.
        if (!lines.isEmpty()) {
            auto *features = new QVBoxLayout;
            features->setContentsMargins(4, 0, 0, 0);
            features->setSpacing(8);
            for (const QString &line : lines) {
                auto *row = new QHBoxLayout;
                row->setSpacing(6);
                auto *bullet = new ThemedText(
                    design, QStringLiteral("•"), 13, QFont::Normal, [themes, waiting] {
                        return waiting ? UpdateColors::tertiary() : themes->accent();
                    });
                bullet->setWordWrap(false);
                // Keeps the bullet beside the first line when the text next to it wraps; the
                // stretch of 1 gives that text the remaining width.
                row->addWidget(bullet, 0, Qt::AlignTop);
                row->addWidget(new ThemedText(design, line, 13, QFont::Normal,
                                              [waiting] {
                                                  return waiting
                                                      ? UpdateColors::tertiary().withOpacity(0.8)
                                                      : UpdateColors::secondary();
                                              }),
                               1);
                features->addLayout(row);
            }
            column->addLayout(features);
        }
        m_listLayout->addWidget(card);
    }
    // Without it, a short list would have its cards stretched over the full height.
    m_listLayout->addStretch(1);
}

void ChangelogView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The colour is resolved at each paint, which is why update() alone is enough after a change
    // of skin or appearance.
    painter.fillRect(rect(), m_design.themes.spec().bg.resolve(m_design.appearance.current()));
}

} // namespace folivo
