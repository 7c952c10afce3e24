/*
 * Builds the dialogs that tell the user about versions: a forced screen that refuses to close, a
 * card listing unread changelog entries, and a window showing the outcome of a check. The first
 * two share the sheet with its badge and column, and all three put longer text in a panel that
 * grows with its content up to a limit. Their update buttons lead to
 * UpdateFrameworkManager::checkForUpdates(), whose changed signal makes the update window read the
 * state again. The card follows the checker instead and rebuilds its body when the newest
 * reachable version moves. Colours are resolved while painting, so a repaint is enough to follow a
 * new appearance.
 */
#include "updates/UpdateViews.h"

#include "design/widgets/PopupKeeper.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/DesignRepaint.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/OverlayScrollerEnforcer.h"
#include "design/widgets/ProgressSpinner.h"
#include "design/widgets/TextCapsuleButton.h"
#include "design/widgets/ThemedText.h"
#include "design/widgets/TintedBadge.h"
#include "platform/LogCategories.h"
#include "updates/UpdateFrameworkManager.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

namespace folivo {

namespace UpdateColors {
// Built on the first call and kept for the life of the process, so the returned reference stays
// valid. The value is still unresolved: updateResolve() picks the colour for the current
// appearance.
const ThemeColor &secondary()
{
    static const ThemeColor color
        = ThemeColor::adaptive({ QStringLiteral("#F2F2F2"), 0.62 }, std::nullopt,
                               { QStringLiteral("#5C5C61"), 1.0 }, std::nullopt);
    return color;
}
const ThemeColor &tertiary()
{
    // The two optional entries repeat the values that secondary() uses. Change them together if
    // the two are to stay equal there.
    static const ThemeColor color = ThemeColor::adaptive(
        { QStringLiteral("#F2F2F2"), 0.4 }, ThemeColor::Entry { QStringLiteral("#F2F2F2"), 0.62 },
        { QStringLiteral("#6E6E73"), 1.0 }, ThemeColor::Entry { QStringLiteral("#5C5C61"), 1.0 });
    return color;
}
const ThemeColor &panelFill()
{
    static const ThemeColor color
        = ThemeColor::adaptive({ QStringLiteral("#FFFFFF"), 0.05 }, std::nullopt,
                               { QStringLiteral("#000000"), 0.03 }, std::nullopt);
    return color;
}
const ThemeColor &panelBorder()
{
    // Unlike panelFill(), this gives its optional entries a stronger opacity, 0.18 in place of 0.1
    // and 0.08, so the outline can stand out where the fill stays the same.
    static const ThemeColor color = ThemeColor::adaptive(
        { QStringLiteral("#FFFFFF"), 0.1 }, ThemeColor::Entry { QStringLiteral("#FFFFFF"), 0.18 },
        { QStringLiteral("#000000"), 0.08 }, ThemeColor::Entry { QStringLiteral("#000000"), 0.18 });
    return color;
}
} // namespace UpdateColors

namespace {

constexpr int updateSheetWidth = 320;

// Reads the current appearance at each call. Call it while painting and don't keep the result, or
// the old colour survives a change of appearance.
QColor updateResolve(DesignContext design, const ThemeColor &color)
{
    return color.resolve(design.appearance.current());
}

// Takes a function and not a finished colour, so that the label can ask for the colour again after
// the theme has changed. Whatever the function captures must live as long as the label.
ThemedText *updateText(DesignContext design, const QString &text, qreal size, QFont::Weight weight,
                       std::function<ThemeColor()> color)
{
    auto *label = new ThemedText(design, text, size, weight, std::move(color));
    return label;
}

// The round tinted badge with the icon in the accent colour.
class UpdateIconBadge : public QWidget
{
public:
    UpdateIconBadge(DesignContext design, const QString &symbol, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_design(design)
    {
        setFixedSize(56, 56);
        auto *icon = new FolivoIcon(design, symbol, 28, this);
        icon->setColor(design.themes.accent());
        // Centres the icon in the circle: (56 - 28) / 2 = 14 on each side.
        icon->setGeometry(14, 14, 28, 28);
        repaintOnDesignChange(this, design);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(updateResolve(m_design, m_design.themes.accent().withOpacity(0.12)));
        painter.drawEllipse(rect());
    }

private:
    DesignContext m_design;
};

} // namespace

// --- UpdateFillButton

UpdateFillButton::UpdateFillButton(DesignContext design, const QString &label, bool filled,
                                   QWidget *parent)
    : QAbstractButton(parent)
    , m_design(design)
    , m_filled(filled)
{
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // sizeHint() measures the label with this font, so the font belongs to the geometry as much as
    // to the look.
    setFont(filled ? Theme::Typography::font(14, QFont::Bold)
                   : Theme::Typography::font(13, QFont::Medium));
    repaintOnDesignChange(this, design);
}

QSize UpdateFillButton::sizeHint() const
{
    // The padding counts above and below, the 32 is the sum of both sides. A text 60 wide and 17
    // high gives 92 by 37 when filled and 92 by 33 when not.
    const int padding = m_filled ? 10 : 8;
    return { fontMetrics().horizontalAdvance(text()) + 32, fontMetrics().height() + 2 * padding };
}

void UpdateFillButton::keyPressEvent(QKeyEvent *event)
{
    // Return presses the focused button, as in a dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Emits clicked just as the mouse does. Returning without the base class leaves the event
        // accepted, so it doesn't go on to the dialog, which would press its default button for
        // the same key.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void UpdateFillButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_filled) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        QColor fill = updateResolve(m_design, m_design.themes.accent());
        // Only the filled style shows that it is held down; the plain one has no fill to darken.
        if (isDown())
            fill = fill.darker(115);
        painter.fillPath(shape, fill);
        painter.setPen(Qt::white);
    } else {
        painter.setPen(updateResolve(m_design, UpdateColors::secondary()));
    }
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
        QPen ring(updateResolve(m_design, m_design.themes.accent()), 2);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        // A pen 2 wide paints 1 to each side of its path. Moving the path in by 1 keeps the ring
        // inside the widget, where it isn't clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
}

// --- UpdateNotesPanel

UpdateNotesPanel::UpdateNotesPanel(DesignContext design, QWidget *content, int maxHeight,
                                   QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_content(content)
    , m_maxHeight(maxHeight)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    // The scroll area becomes the owner of the content. m_content stays a plain pointer for
    // measuring and must not be deleted separately.
    m_scroll->setWidget(content);
    new OverlayScrollerEnforcer(content);
    layout->addWidget(m_scroll);
    // The panel's height depends on the content, whose changes reach the panel only through this
    // filter.
    content->installEventFilter(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    repaintOnDesignChange(this, design);
    // A first value only: the viewport hasn't been laid out yet, so its width isn't final. The
    // content's later Resize event corrects the height.
    fitHeight();
}

// Watches without consuming. A LayoutRequest arrives when the content's own layout has changed, a
// Resize when its width may wrap the text differently; both can alter the height needed.
bool UpdateNotesPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_content
        && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        fitHeight();
    return QWidget::eventFilter(watched, event);
}

void UpdateNotesPanel::fitHeight()
{
    // Wrapped text has no fixed height, so it is measured at the viewport's width. The lower limit
    // of 1 avoids asking with a width of zero before the first layout.
    const int width = std::max(1, m_scroll->viewport()->width());
    const int wanted = m_content->hasHeightForWidth() ? m_content->heightForWidth(width)
                                                      : m_content->sizeHint().height();
    // With a limit of 120, content that wants 40 gives a panel of 40, and content that wants 200
    // gives 120 and scrolls.
    const int height = std::clamp(wanted, 0, m_maxHeight);
    // Setting the height causes another layout, which can come back here through the event filter;
    // doing nothing for an unchanged value ends that circle. The minimum is compared too, since a
    // widget can happen to have the right height without being fixed to it.
    if (height != this->height() || minimumHeight() != height)
        setFixedHeight(height);
}

void UpdateNotesPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half of the 0.5 pen, so the whole outline falls inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    painter.fillPath(shape, updateResolve(m_design, UpdateColors::panelFill()));
    painter.setPen(QPen(updateResolve(m_design, UpdateColors::panelBorder()), 0.5));
    painter.drawPath(shape);
}

// --- UpdateSheet

UpdateSheet::UpdateSheet(DesignContext design, const QString &iconSymbol, QWidget *parent)
    : QDialog(parent)
    , m_design(design)
{
    // The margins of 24 leave 320 - 48 = 272 for the content. Only the width is fixed; the height
    // follows what subclasses add to the column below the badge.
    setFixedWidth(updateSheetWidth);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(24, 24, 24, 24);
    m_column->setSpacing(20);
    auto *icon = new UpdateIconBadge(design, iconSymbol);
    m_column->addWidget(icon, 0, Qt::AlignHCenter);
    FolivoAppearanceModifier::apply(design, this);
    repaintOnDesignChange(this, design);
    // Centred over its window and inside it, also once its content is in.
    PopupKeeper::of(this, parent);
}

void UpdateSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), updateResolve(m_design, m_design.themes.spec().bg));
}

// --- ForceUpdateView

ForceUpdateView::ForceUpdateView(DesignContext design, UpdateFrameworkManager &updates,
                                 const std::optional<UpdateChecker::PlatformConfig> &config,
                                 QWidget *parent)
    : UpdateSheet(design, QStringLiteral("lucide_refresh-cw"), parent)
{
    setObjectName(QStringLiteral("forceUpdateView"));
    setWindowTitle(tr("Update Required"));
    setAccessibleName(tr("Update Required"));
    // No close button: the title bar offers nothing to dismiss it with.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::WindowModal);
    // The colour functions outlive this constructor, and design is a parameter that ends with it.
    // They therefore capture the address of the theme manager, which has to outlive the labels.
    ThemeManager *themes = &design.themes;
    auto *heading = new QWidget;
    auto *headingLayout = new QVBoxLayout(heading);
    headingLayout->setContentsMargins(0, 0, 0, 0);
    headingLayout->setSpacing(8);
    auto *title = updateText(design, tr("Update Required"), 17, QFont::Bold,
                             [themes] { return themes->spec().ink; });
    title->setAlignment(Qt::AlignHCenter);
    headingLayout->addWidget(title);
    // Created empty, like the notes below; setConfig() fills both in and decides whether they
    // show.
    m_version = updateText(design, QString(), 13, QFont::Medium,
                           [] { return UpdateColors::secondary(); });
    m_version->setAlignment(Qt::AlignHCenter);
    headingLayout->addWidget(m_version);
    column()->addWidget(heading);
    m_notes = updateText(design, QString(), 13, QFont::Normal,
                         [] { return UpdateColors::secondary(); });
    m_notes->setContentsMargins(12, 12, 12, 12);
    m_notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notesPanel = new UpdateNotesPanel(design, m_notes, 120);
    column()->addWidget(m_notesPanel);
    m_update = new UpdateFillButton(design, tr("Update Now"));
    column()->addWidget(m_update);
    // Each press asks again and leaves the screen in place.
    connect(m_update, &QAbstractButton::clicked, this, [&updates] { updates.checkForUpdates(); });
    // Comes last because it writes to the version label, the notes and their panel, which must all
    // exist by now.
    setConfig(config);
}

// Gives no value without a configuration, which lets setConfig() hide the line and its spacing
// instead of showing an empty label.
std::optional<QString>
ForceUpdateView::versionLine(const std::optional<UpdateChecker::PlatformConfig> &config)
{
    if (!config)
        return std::nullopt;
    return tr("New version %1").arg(config->resolvedLatest());
}

// Can be called again while the screen stands. Each call sets text and visibility both ways, so a
// configuration without notes also removes the notes of the one before, and the sheet then shrinks
// or grows to fit.
void ForceUpdateView::setConfig(const std::optional<UpdateChecker::PlatformConfig> &config)
{
    m_config = config;
    const std::optional<QString> line = versionLine(config);
    m_version->setText(line.value_or(QString()));
    m_version->setVisible(line.has_value());
    const bool notes = config && !config->notes.isEmpty();
    m_notes->setText(notes ? config->notes : QString());
    m_notesPanel->setVisible(notes);
    adjustSize();
}

void ForceUpdateView::release()
{
    // Must be set before close(): closeEvent() and reject() both refuse as long as neither flag is
    // set.
    m_released = true;
    close();
}

void ForceUpdateView::reject()
{
    // Escape leaves the screen in place; a close that is allowed ends here
    // too (QDialog's close handling rejects).
    if (m_released || m_quitting)
        QDialog::reject();
}

void ForceUpdateView::keyPressEvent(QKeyEvent *event)
{
    // Quitting is never blocked: the menu's Quit cannot reach the blocked
    // window, so the screen answers its key itself.
    if (event->matches(QKeySequence::Quit)) {
        // Set before the windows are asked to close, since this screen is one of them and its
        // closeEvent() would otherwise refuse and hold up the quit.
        m_quitting = true;
        QApplication::closeAllWindows();
        return;
    }
    UpdateSheet::keyPressEvent(event);
}

void ForceUpdateView::closeEvent(QCloseEvent *event)
{
    // Closing is refused (the window manager's close included) until the
    // minimum is met or the application quits.
    if (!m_released && !m_quitting) {
        // An ignored close event leaves the window open. Returning here also keeps QDialog from
        // handling the close.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// --- WhatsNewCard

WhatsNewCard::WhatsNewCard(DesignContext design, UpdateChecker &checker,
                           UpdateFrameworkManager &updates, QWidget *parent)
    : UpdateSheet(design, QStringLiteral("lucide_sparkles"), parent)
    , m_checker(checker)
    , m_updates(updates)
{
    setObjectName(QStringLiteral("whatsNewCard"));
    setWindowTitle(tr("What's New"));
    setAccessibleName(tr("What's New"));
    setWindowModality(Qt::WindowModal);
    // The bound has to be known before followBound() can compare against it and before the first
    // freeze filters by it.
    m_bound = trackLatest(checker.latestConfig());
    connect(&checker, &UpdateChecker::changed, this, &WhatsNewCard::followBound);
    // Nothing is frozen yet, so this builds the heading and a single button. The entries come with
    // the first showEvent().
    rebuild();
}

// Without a configuration the bound is a very high version, so reachable() lets ordinary entries
// through and doesn't hide them because the newest version is unknown.
QString WhatsNewCard::trackLatest(const std::optional<UpdateChecker::PlatformConfig> &latest)
{
    return latest ? latest->resolvedLatest() : QStringLiteral("99.99.99");
}

// Drops entries newer than the bound, which the user could not get by updating. With a bound of
// 2.3.0, an entry for 2.4.0 goes, while 2.3.0 itself and older ones stay. The order is kept.
QList<ChangelogEntry> WhatsNewCard::reachable(const QList<ChangelogEntry> &unseen,
                                              const QString &bound)
{
    QList<ChangelogEntry> kept;
    for (const ChangelogEntry &entry : unseen)
        if (!UpdateChecker::isNewer(entry.version, bound))
            kept.append(entry);
    return kept;
}

bool WhatsNewCard::needsUpdate(const ChangelogEntry &entry, const QString &running)
{
    return UpdateChecker::isNewer(entry.minVersion, running);
}

// One waiting entry is enough to offer the update. An empty list gives false, so the card then
// shows "Got it".
bool WhatsNewCard::isUpdateMode() const
{
    const QString running = UpdateChecker::currentVersion();
    return std::any_of(m_frozen.begin(), m_frozen.end(),
                       [&running](const ChangelogEntry &e) { return needsUpdate(e, running); });
}

void WhatsNewCard::freezeEntries()
{
    // The list is taken once and kept, so it doesn't change under the reader when the card is
    // shown again or entries are marked as seen. An empty result doesn't count as taken: the next
    // show asks again.
    if (!m_frozen.isEmpty())
        return;
    const QList<ChangelogEntry> unseen = m_checker.unseenEntries();
    m_frozen = reachable(unseen, m_bound);
    qCInfo(lcUpdate).noquote()
        << QStringLiteral(
               "WhatsNewCard frozen: %1 unread, %2 reachable on this track (trackLatest=%3)")
               .arg(unseen.size())
               .arg(m_frozen.size())
               .arg(m_bound);
    rebuild();
}

void WhatsNewCard::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Entries are collected when the card appears and not when it is made, so they reflect what is
    // unread at that moment.
    freezeEntries();
}

void WhatsNewCard::followBound()
{
    const QString bound = trackLatest(m_checker.latestConfig());
    // The checker's signal can arrive with the newest version unchanged. Leaving here keeps the
    // frozen list and spares the buttons a rebuild that would move the focus.
    if (bound == m_bound)
        return;
    m_bound = bound;
    // freezeEntries() does nothing while the list holds entries, so it must be emptied before a
    // new one can be taken.
    m_frozen.clear();
    // A visible card takes its new list at once. A hidden one only drops the old content and
    // collects again in its next showEvent().
    if (isVisible())
        freezeEntries();
    else
        rebuild();
}

void WhatsNewCard::rebuild()
{
    // Takes the labels, rows and buttons along as children. The two button pointers are reset
    // next, because m_later isn't made again outside update mode and would otherwise point to a
    // deleted button.
    delete m_body;
    m_primary = nullptr;
    m_later = nullptr;
    m_body = new QWidget;
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(20);
    ThemeManager *themes = &m_design.themes;
    const DesignContext design = m_design;

    auto *heading = new QWidget;
    auto *headingLayout = new QVBoxLayout(heading);
    headingLayout->setContentsMargins(0, 0, 0, 0);
    headingLayout->setSpacing(8);
    auto *title = updateText(design, tr("What's New"), 17, QFont::Bold,
                             [themes] { return themes->spec().ink; });
    title->setAlignment(Qt::AlignHCenter);
    headingLayout->addWidget(title);
    if (!m_frozen.isEmpty()) {
        // The heading names the first frozen entry, so it relies on the order in which
        // unseenEntries() delivers them.
        auto *version = updateText(design, tr("Version %1").arg(m_frozen.first().version), 13,
                                   QFont::Medium, [] { return UpdateColors::secondary(); });
        version->setAlignment(Qt::AlignHCenter);
        headingLayout->addWidget(version);
    }
    body->addWidget(heading);

    if (!m_frozen.isEmpty()) {
        const QString running = UpdateChecker::currentVersion();
        const QString language = ChangelogEntry::interfaceLanguageCode();
        auto *list = new QWidget;
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(12, 12, 12, 12);
        rows->setSpacing(12);
        for (const ChangelogEntry &entry : std::as_const(m_frozen)) {
            // Decided for each entry, so one list can mix both kinds. A waiting entry gets the
            // badge and the tertiary colour for bullets and text.
            const bool waiting = needsUpdate(entry, running);
            auto *row = new QWidget;
            auto *rowLayout = new QVBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 4);
            rowLayout->setSpacing(6);
            auto *head = new QHBoxLayout;
            head->setSpacing(6);
            head->addWidget(updateText(design, entry.version, 13, QFont::Bold,
                                       [themes] { return themes->spec().ink; }),
                            0, Qt::AlignBaseline);
            head->addWidget(updateText(design, entry.date, 11, QFont::Normal,
                                       [] { return UpdateColors::tertiary(); }),
                            0, Qt::AlignBaseline);
            head->addStretch(1);
            if (waiting) {
                auto *badge = new TintedBadge(design, tr("After update"), 10, QFont::Medium,
                                              [themes] { return themes->accent(); });
                badge->setObjectName(QStringLiteral("afterUpdateBadge"));
                head->addWidget(badge);
            }
            rowLayout->addLayout(head);
            for (const QString &line : entry.localizedFeatures(language)) {
                auto *featureRow = new QHBoxLayout;
                featureRow->setSpacing(6);
                // The bullet sits in its own column at the top, so the wrapped lines of a feature
                // align with its first line and not below the bullet.
                auto *bullet
                    = updateText(design, QStringLiteral("•"), 13, QFont::Normal, [themes, waiting] {
                          return waiting ? UpdateColors::tertiary() : themes->accent();
                      });
                bullet->setWordWrap(false);
                featureRow->addWidget(bullet, 0, Qt::AlignTop);
                featureRow->addWidget(updateText(design, line, 13, QFont::Normal,
                                                 [waiting] {
                                                     return waiting ? UpdateColors::tertiary()
                                                                    : UpdateColors::secondary();
                                                 }),
                                      1);
                rowLayout->addLayout(featureRow);
            }
            rows->addWidget(row);
        }
        body->addWidget(new UpdateNotesPanel(design, list, 180));
    }

    // Update mode offers two ways on. Both mark the entries as seen, so "Later" also puts this
    // card away as read; only "Update Now" asks for a check as well.
    if (isUpdateMode()) {
        auto *buttons = new QVBoxLayout;
        buttons->setSpacing(8);
        m_primary = new UpdateFillButton(design, tr("Update Now"));
        m_later = new UpdateFillButton(design, tr("Later"), false);
        buttons->addWidget(m_primary);
        buttons->addWidget(m_later);
        body->addLayout(buttons);
        UpdateChecker *checker = &m_checker;
        UpdateFrameworkManager *updates = &m_updates;
        connect(m_primary, &QAbstractButton::clicked, this, [checker, updates] {
            updates->checkForUpdates();
            checker->markWhatsNewSeen(QStringLiteral("body"));
        });
        connect(m_later, &QAbstractButton::clicked, this,
                [checker] { checker->markWhatsNewSeen(QStringLiteral("body")); });
    } else {
        m_primary = new UpdateFillButton(design, tr("Got it"));
        body->addWidget(m_primary);
        UpdateChecker *checker = &m_checker;
        connect(m_primary, &QAbstractButton::clicked, this,
                [checker] { checker->markWhatsNewSeen(QStringLiteral("body")); });
    }
    column()->addWidget(m_body);
    // Return reaches the focused button through UpdateFillButton::keyPressEvent(). The old button
    // and its focus went with the old body, so each rebuild sets it anew.
    m_primary->setFocus();
    adjustSize();
}

// --- UpdateWindow

UpdateWindow::UpdateWindow(DesignContext design, UpdateFrameworkManager &updates, QWidget *parent)
    : QDialog(parent)
    , m_design(design)
    , m_updates(updates)
{
    setObjectName(QStringLiteral("updateWindow"));
    setWindowTitle(tr("Software Update"));
    setAccessibleName(tr("Software Update"));
    setFixedWidth(420);
    ThemeManager *themes = &design.themes;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(14);
    auto *top = new QHBoxLayout;
    top->setSpacing(14);
    top->addWidget(new UpdateIconBadge(design, QStringLiteral("lucide_refresh-cw")), 0,
                   Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_headline
        = updateText(design, QString(), 15, QFont::Bold, [themes] { return themes->spec().ink; });
    m_detail = updateText(design, QString(), 13, QFont::Normal,
                          [] { return UpdateColors::secondary(); });
    texts->addWidget(m_headline);
    texts->addWidget(m_detail);
    auto *spinner = new ProgressSpinner(ProgressSpinner::ControlSize::small);
    m_spinner = spinner;
    texts->addWidget(spinner, 0, Qt::AlignLeft);
    texts->addStretch(1);
    top->addLayout(texts, 1);
    layout->addLayout(top);
    m_notes = updateText(design, QString(), 13, QFont::Normal,
                         [] { return UpdateColors::secondary(); });
    m_notes->setContentsMargins(12, 12, 12, 12);
    m_notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notesPanel = new UpdateNotesPanel(design, m_notes, 160);
    layout->addWidget(m_notesPanel);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto *retry = new TextCapsuleButton(design, tr("Try Again"));
    auto *close = new TextCapsuleButton(design, tr("Close"));
    auto *download = new TextCapsuleButton(design, tr("Open Download Page"), true);
    m_retry = retry;
    m_close = close;
    m_download = download;
    buttons->addWidget(retry);
    buttons->addWidget(close);
    buttons->addWidget(download);
    layout->addLayout(buttons);
    connect(close, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(retry, &QAbstractButton::clicked, this, [this] { m_updates.checkForUpdates(); });
    // The window closes only when an address was handed to the browser. Otherwise it stays, so the
    // user isn't left with neither page nor window.
    connect(download, &QAbstractButton::clicked, this, [this] {
        if (m_updates.openDownloadPage())
            accept();
    });
    connect(&updates, &UpdateFrameworkManager::changed, this, &UpdateWindow::refresh);
    FolivoAppearanceModifier::apply(design, this);
    repaintOnDesignChange(this, design);
    // checkForUpdates() signals before it calls the presenter, so a window made by the presenter
    // has missed that signal. Reading the state here catches up.
    refresh();
}

// The one place where the window takes over the manager's state. It sets visibility and text for
// all states on each call, so it can run in any order of states, for example from failed back to
// checking after "Try Again".
void UpdateWindow::refresh()
{
    using State = UpdateFrameworkManager::State;
    const State state = m_updates.state();
    // Idle looks like checking, so a window opened before the first check shows a spinner and not
    // an empty space.
    m_spinner->setVisible(state == State::checking || state == State::idle);
    m_retry->setVisible(state == State::failed);
    const bool available = state == State::available;
    m_download->setVisible(available);
    m_notesPanel->setVisible(available && !m_updates.notes().isEmpty());
    m_notes->setText(available ? m_updates.notes() : QString());
    // Putting off an update the service requires is no choice the window has.
    static_cast<TextCapsuleButton *>(m_close)->setText(
        available && !m_updates.isUpdateRequired() ? tr("Not Now") : tr("Close"));
    // The label switches between "Not Now" and "Close", and a name set once would go on announcing
    // the old one.
    m_close->setAccessibleName(m_close->text());
    switch (state) {
    case State::idle:
    case State::checking:
        m_headline->setText(tr("Checking for updates…"));
        m_detail->setText(tr("Folivo is asking which version is the newest."));
        break;
    case State::upToDate:
        m_headline->setText(tr("Folivo is up to date"));
        m_detail->setText(
            tr("Version %1 is the newest version available.").arg(UpdateChecker::currentVersion()));
        break;
    case State::available: {
        m_headline->setText(tr("Folivo %1 is available").arg(m_updates.version()));
        // An available update can come with an empty address or a plain http one. downloadURL() is
        // then empty: the text says so and the button gets its disabled flag.
        const bool safe = !m_updates.downloadURL().isEmpty();
        QString detail = tr("You have version %1. Install the new version with your package "
                            "manager or the package from the download page.")
                             .arg(UpdateChecker::currentVersion());
        if (!safe)
            detail += QLatin1Char(' ') + tr("No secure download address was given.");
        m_detail->setText(detail);
        static_cast<TextCapsuleButton *>(m_download)->setDisabledFlag(!safe);
        break;
    }
    case State::failed:
        m_headline->setText(tr("Folivo could not check for updates"));
        m_detail->setText(tr("Check your connection and try again."));
        break;
    }
    // The texts beside the icon take every line they need at the window's
    // fixed width (the icon, its gap and the margins off it).
    const int textWidth = width() - 24 - 24 - 56 - 14;
    for (ThemedText *text : { m_headline, m_detail })
        text->setMinimumHeight(text->heightForWidth(textWidth));
    // Runs after the texts, visibility and minimum heights are set, so the window fits the new
    // state, shrinking again when the notes disappear.
    adjustSize();
}

void UpdateWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), updateResolve(m_design, m_design.themes.spec().bg));
}

} // namespace folivo
