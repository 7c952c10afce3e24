/*
 * Builds the reference window for keyboard shortcuts from one fixed table of English texts. The
 * constructor walks that table once and turns each group into a titled card, each item into a row,
 * and each key into either a painted cap or a plain word. Translation happens while the rows are
 * built, so the table stays in English and serves as the lookup key for reading a row back. That
 * read-back relies on the object names, the property and the layout order the constructor gives
 * each row. Escape is handled in two steps: the window first claims the key from shortcuts, then
 * closes on the key press that follows.
 */
#include "app/KeyboardShortcutsWindow.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/WidgetAppearance.h"
#include "settings/SettingsBlocks.h"
#include "settings/SheetCard.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace folivo {

namespace {

// Must equal the context written in each QT_TRANSLATE_NOOP of the table. A translation is looked
// up by context and source text together, so a mismatch would leave the rows in English.
const char *const shortcutsContext = "folivo::KeyboardShortcutsWindow";

// Looks up a table text at run time, since the table only marks its texts for translation. The
// source goes in as UTF-8, which matters for "Find…" with its ellipsis character. Without a
// matching translation the English text comes back.
QString shortcutsTr(const QString &english)
{
    return QCoreApplication::translate(shortcutsContext, english.toUtf8().constData());
}

// Both variants are nearly transparent, white at 13 of 255 (about 5%) or black at 8 of 255 (about
// 3%), so the card tints the window behind it instead of covering it.
ThemeColor shortcutsCardFill()
{
    return ThemeColor::dynamicColors(QColor(255, 255, 255, 13), QColor(0, 0, 0, 8));
}

ThemeColor shortcutsKeyCapFill()
{
    return ThemeColor::dynamicColors(QColor(255, 255, 255, 26), QColor(0, 0, 0, 15));
}

// Set on the widget by the KeyCap constructor, so that measuring in sizeHint() and drawing in
// paintEvent() use the same font.
QFont keyCapFont() { return Theme::Typography::font(11, QFont::DemiBold); }

} // namespace

// The fixed size policy keeps the layout from stretching a cap beyond its sizeHint(). The key is
// also the accessible name, because the text is painted by hand and no child label carries it.
KeyCap::KeyCap(DesignContext design, const QString &key, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_key(key)
{
    setObjectName(QStringLiteral("keyCap"));
    setAccessibleName(key);
    setFont(keyCapFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A text 20 wide in a font 14 high gives 20 + 12 = 32 by 14 + 6 + 1 = 21. The paddings must stay
// in step with the rectangle that paintEvent() draws.
QSize KeyCap::sizeHint() const
{
    const QFontMetrics metrics(font());
    // 6 points either side and 3 above and below, with a pixel for the shadow.
    return { metrics.horizontalAdvance(m_key) + 12, metrics.height() + 6 + 1 };
}

void KeyCap::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Resolved on each paint, so a change of appearance needs a repaint and no stored colours to
    // update.
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    // The half-pixel offset keeps the thin outline inside the widget. At 32 by 21 the cap spans
    // 0.5 to 31.5 across and 0.5 to 19.5 down, and the shadow, one pixel lower, ends at 20.5,
    // still within the height.
    const QRectF cap = QRectF(0.5, 0.5, width() - 1, height() - 2);
    QPainterPath shape;
    shape.addRoundedRect(cap, 4, 4);
    // The shadow goes first, so only its lower edge stands out below the cap. The cap's fill is
    // translucent, so the shadow also darkens the cap a little.
    p.fillPath(shape.translated(0, 1), QColor(0, 0, 0, 51));
    p.fillPath(shape, shortcutsKeyCapFill().resolve(a));
    p.setPen(QPen(Theme::Colors::stroke().resolve(a), 0.5));
    p.drawPath(shape);
    p.setPen(m_design.themes.spec().ink.resolve(a));
    p.setFont(font());
    p.drawText(cap, Qt::AlignCenter, m_key);
}

// Built on the first call and shared afterwards, so the returned reference stays valid.
// Descriptions must be unique across all groups, because shownKeys() stops at the first match; key
// combinations may repeat, as Ctrl and + do under "Read" and "Discussion". A name such as "Page
// Down" is one string and so one cap. Key names are not marked for translation, but the word "or"
// is.
const QList<ShortcutGroup> &KeyboardShortcutsWindow::groups()
{
    // The keys the menus and the reader bind on this desktop (Ctrl where
    // other platforms use Command; Contents takes Shift, since Ctrl+Alt+T
    // belongs to the desktop).
    static const QList<ShortcutGroup> table = {
        { QStringLiteral(QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow", "Navigation")),
          {
              { QStringLiteral("books.vertical"),
                QStringLiteral(
                    QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow", "Back to Library")),
                { QStringLiteral("Ctrl"), QStringLiteral("[") } },
              { QStringLiteral("list.bullet"),
                QStringLiteral(
                    QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow", "Contents & Navigation")),
                { QStringLiteral("Ctrl"), QStringLiteral("Shift"), QStringLiteral("T") } },
          } },
        { QStringLiteral(QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow", "Read")),
          {
              { QStringLiteral("plus"),
                QStringLiteral(QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow",
                                                 "Zoom In / Increase Font Size")),
                { QStringLiteral("Ctrl"), QStringLiteral("+") } },
              { QStringLiteral("minus"),
                QStringLiteral(QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow",
                                                 "Zoom Out / Decrease Font Size")),
                { QStringLiteral("Ctrl"), QStringLiteral("-") } },
              { QStringLiteral("textformat.size"),
                QStringLiteral(QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow",
                                                 "Actual Size / Default Font Size")),
                { QStringLiteral("Ctrl"), QStringLiteral("0") } },
              { QStringLiteral("bookmark"),
                QStringLiteral(
                    QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow", "Toggle Bookmark")),
                { QStringLiteral("Ctrl"), QStringLiteral("D") } },
              { QStringLiteral("magnifyingglass"),
                QStringLiteral(QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow", "Find…")),
                { QStringLiteral("Ctrl"), QStringLiteral("F") } },
              { QStringLiteral("chevron.down"),
                QStringLiteral(QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow", "Find Next")),
                { QStringLiteral("Ctrl"), QStringLiteral("G") } },
              { QStringLiteral("chevron.up"),
                QStringLiteral(
                    QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow", "Find Previous")),
                { QStringLiteral("Ctrl"), QStringLiteral("Shift"), QStringLiteral("G") } },
              { QStringLiteral("chevron.down"),
                QStringLiteral(
                    QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow", "Next Page / Screen")),
                { QStringLiteral("Space"),
                  QStringLiteral(QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow", "or")),
                  QStringLiteral("Page Down") } },
              { QStringLiteral("chevron.up"),
                QStringLiteral(
                    QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow", "Previous Page / Screen")),
                { QStringLiteral("Shift"), QStringLiteral("Space"),
                  QStringLiteral(QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow", "or")),
                  QStringLiteral("Page Up") } },
          } },
        { QStringLiteral(QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow", "Discussion")),
          {
              { QStringLiteral("bubble.left.and.bubble.right"),
                QStringLiteral(
                    QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow", "Focus Discuss Input")),
                { QStringLiteral("Ctrl"), QStringLiteral("L") } },
              { QStringLiteral("square.stack"),
                QStringLiteral(QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow",
                                                 "Collapse / Expand Discuss Panel")),
                { QStringLiteral("Tab") } },
              { QStringLiteral("plus"),
                QStringLiteral(QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow",
                                                 "Increase AI Answer Font Size (Discuss Panel)")),
                { QStringLiteral("Ctrl"), QStringLiteral("+") } },
              { QStringLiteral("minus"),
                QStringLiteral(QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow",
                                                 "Decrease AI Answer Font Size (Discuss Panel)")),
                { QStringLiteral("Ctrl"), QStringLiteral("-") } },
              { QStringLiteral("textformat.size"),
                QStringLiteral(QT_TRANSLATE_NOOP("folivo::KeyboardShortcutsWindow",
                                                 "Default AI Answer Font Size (Discuss Panel)")),
                { QStringLiteral("Ctrl"), QStringLiteral("0") } },
          } },
    };
    return table;
}

QSize KeyboardShortcutsWindow::sizeHint() const { return QSize(480, preferredHeight); }

// Expects the raw table text: once translated, "or" would no longer match and would be drawn as a
// cap. A key whose own text is "/" would likewise be shown as a word.
bool KeyboardShortcutsWindow::isSeparator(const QString &key)
{
    return key == u"or" || key == u"/";
}

// Qt::Window makes this a separate top-level window even when it has a parent, which still owns it
// and deletes it.
KeyboardShortcutsWindow::KeyboardShortcutsWindow(DesignContext design, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_design(design)
{
    setWindowTitle(tr("Keyboard Shortcuts"));
    setObjectName(QStringLiteral("keyboard-shortcuts"));
    setAccessibleName(tr("Keyboard Shortcuts"));
    // 580 high where the screen has room; lower (the card scrolls) over a
    // small window.
    setFixedWidth(480);
    setMaximumHeight(preferredHeight);
    setAutoFillBackground(true);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The toolbar: the title, and "Done" in the confirming place.
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(20, 12, 16, 8);
    // The colour is passed as a function holding a pointer to the theme manager, so the manager
    // must outlive the text.
    auto *title = new ThemedText(
        design, tr("Keyboard Shortcuts"), 15, QFont::Bold,
        [themes = &design.themes] { return SettingsColors::ink(*themes); }, this);
    title->setWordWrap(false);
    bar->addWidget(title, 1);
    m_done = new QPushButton(tr("Done"), this);
    m_done->setAccessibleName(tr("Done"));
    // This is a plain widget, with no QDialog to pass Return on to a default button. The flag lets
    // the button itself answer Return while it has the focus.
    m_done->setDefault(true);
    // No delete-on-close attribute is set here, so closing only hides the window unless its
    // creator asks for more.
    connect(m_done, &QPushButton::clicked, this, &QWidget::close);
    // The keyboard lands on "Done" when the window opens, so Return and
    // Escape reach it at once.
    m_done->setFocus();
    bar->addWidget(m_done);
    outer->addLayout(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width. With the horizontal bar switched off, anything
    // wider would be cut off, not scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAccessibleName(tr("Shortcuts"));
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("shortcutsContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(20);

    // The colour functions below outlive this constructor, so they copy this pointer; a reference
    // to the `design` parameter would dangle.
    ThemeManager *themes = &design.themes;
    for (const ShortcutGroup &group : groups()) {
        auto *block = new QVBoxLayout;
        block->setSpacing(8);
        auto *name = new ThemedText(
            design, shortcutsTr(group.name), 13, QFont::Bold, [themes] { return themes->accent(); },
            content);
        name->setObjectName(QStringLiteral("groupTitle"));
        name->setContentsMargins(4, 0, 4, 0);
        block->addWidget(name);
        SheetCard::Style style;
        style.radius = 12;
        style.fill = shortcutsCardFill();
        style.border = Theme::Colors::stroke().withOpacity(0.5);
        style.divider = Theme::Colors::stroke().withOpacity(0.3);
        style.dividerLeft = 12;
        style.dividerRight = 12;
        auto *card = new SheetCard(design, style, content);
        card->setObjectName(QStringLiteral("shortcutGroup"));
        card->setAccessibleName(shortcutsTr(group.name));
        for (const ShortcutItem &item : group.items) {
            auto *row = new QWidget(card);
            row->setObjectName(QStringLiteral("shortcutRow"));
            // Keeps the English description beside the translated label, so shownKeys() finds the
            // row in whatever language the window is shown.
            row->setProperty("description", item.description);
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(12, 10, 12, 10);
            line->setSpacing(0);
            auto *icon = new FolivoIcon(design, item.symbol, 14, row);
            icon->setColor(Theme::Colors::textSecondary());
            icon->setFixedWidth(20);
            line->addWidget(icon);
            auto *label = new ThemedText(
                design, shortcutsTr(item.description), 13, QFont::Normal,
                [themes] { return SettingsColors::ink(*themes); }, row);
            label->setObjectName(QStringLiteral("shortcutDescription"));
            label->setContentsMargins(8, 0, 0, 0);
            // The stretch gives the description all the spare width, which pushes the key caps to
            // the right edge of the row.
            line->addWidget(label, 1);
            auto *keys = new QHBoxLayout;
            keys->setSpacing(4);
            // Collects the keys as shown, for the row's accessible name. In English the row for
            // the next page reads "Next Page / Screen: Space or Page Down".
            QStringList spoken;
            for (const QString &key : item.keys) {
                if (isSeparator(key)) {
                    auto *word = new ThemedText(
                        design, shortcutsTr(key), 11, QFont::Normal,
                        [] { return Theme::Colors::textTertiary(); }, row);
                    word->setObjectName(QStringLiteral("keySeparator"));
                    word->setWordWrap(false);
                    keys->addWidget(word);
                    spoken << word->text();
                } else {
                    keys->addWidget(new KeyCap(design, key, row));
                    spoken << key;
                }
            }
            // Must remain the last item of the row's layout, since shownKeys() takes the last item
            // as the list of keys.
            line->addLayout(keys);
            row->setAccessibleName(shortcutsTr(item.description) + QStringLiteral(": ")
                                   + spoken.join(u' '));
            card->addRow(row);
        }
        block->addWidget(card);
        column->addLayout(block);
    }
    // Takes up the height left over when the viewport is taller than the groups, so the cards stay
    // together at the top.
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    FolivoAppearanceModifier::apply(design, this);
}

// Reads the keys back from the widgets, not from the table, so the result is what the window
// really displays. "Find Previous" gives Ctrl, Shift, G. An unknown description gives an empty
// list.
QStringList KeyboardShortcutsWindow::shownKeys(const QString &description) const
{
    for (QWidget *row : findChildren<QWidget *>(QStringLiteral("shortcutRow"))) {
        if (row->property("description").toString() != description)
            continue;
        QStringList keys;
        // The layout's order is the order on screen.
        QLayout *line = row->layout();
        // layout() is null when the last item is not a layout; the loop condition checks for that,
        // and the list then stays empty.
        QLayout *caps = line->itemAt(line->count() - 1)->layout();
        for (int i = 0; caps && i < caps->count(); ++i) {
            QWidget *w = caps->itemAt(i)->widget();
            if (auto *cap = qobject_cast<KeyCap *>(w))
                keys << cap->key();
            else if (auto *word = qobject_cast<QLabel *>(w))
                keys << word->text();
        }
        return keys;
    }
    return {};
}

// Qt sends ShortcutOverride before it tries shortcuts. Accepting it makes Qt deliver Escape as an
// ordinary key press, which keyPressEvent() then handles; accepting alone closes nothing.
bool KeyboardShortcutsWindow::event(QEvent *event)
{
    // Escape is this window's before any application-wide shortcut (the
    // reader's leave-full-screen) can take it.
    if (event->type() == QEvent::ShortcutOverride
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Escape arrives here once the focused child, such as "Done", has left it unhandled. Other keys go
// to the base class, so their usual handling and propagation continue.
void KeyboardShortcutsWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace folivo
