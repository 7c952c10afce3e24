/*
 * Lists the devices signed in to the account and lets the user remove one after a confirmation.
 * The page throws its content away and builds it anew each time the model changes, as cards for
 * the settings or as a plain layout. A click on Remove opens an alert, and only its confirmation
 * reaches the model through the list's callback. Loading begins when the page is first shown, and
 * later shows refresh it. Because rows live no longer than one model state, handlers keep copies
 * of the device and not references into the list.
 */
#include "account/views/SignedInDevicesSettingsView.h"

#include "account/SignedInDevicesModel.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/ProgressSpinner.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace folivo {

namespace {

const ThemeColor &containerFill()
{
    static const ThemeColor color = ThemeColor::dynamic(u"#1E1E1E", u"#F0F0F0");
    return color;
}

ThemeColor rowDivider()
{
    return ThemeColor::adaptive(
        { QStringLiteral("#FFFFFF"), 0.1 }, ThemeColor::Entry { QStringLiteral("#FFFFFF"), 0.18 },
        { QStringLiteral("#000000"), 0.08 }, ThemeColor::Entry { QStringLiteral("#000000"), 0.18 });
}

// Empties a layout to any depth. A nested layout is its own item, so it is emptied first and then
// deleted by the last line; spacers need only that line.
void clear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        else if (QLayout *inner = item->layout())
            clear(inner);
        delete item;
    }
}

// Opens the question and returns at once; the answer arrives through `finished`. `slot` must
// belong to `parent`: it holds the open alert and is set to null when the alert ends.
QMessageBox *removalAlert(QWidget *parent, const SignedInDevice &device,
                          const std::function<void(const SignedInDevice &)> &remove,
                          QMessageBox **slot)
{
    auto *alert = new QMessageBox(parent->window());
    *slot = alert;
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setText(SignedInDevicesSettingsView::confirmTitle());
    alert->setInformativeText(SignedInDevicesSettingsView::confirmMessage());
    QPushButton *removeButton
        = alert->addButton(SignedInDevicesSettingsView::tr("Remove"), QMessageBox::DestructiveRole);
    QPushButton *cancel
        = alert->addButton(SignedInDevicesSettingsView::tr("Cancel"), QMessageBox::RejectRole);
    // Return activates Cancel, so a device is not removed by a stray key press.
    alert->setDefaultButton(cancel);
    // The device and the callback are captured by value because the caller's objects are gone by
    // the time the user answers. With `parent` as the context, the connection ends with the list,
    // so `slot` is not written after its owner is destroyed.
    QObject::connect(alert, &QMessageBox::finished, parent,
                     [alert, removeButton, device, remove, slot] {
                         *slot = nullptr;
                         // Only a click on Remove counts. Cancel and Escape both end here with
                         // another button and change nothing.
                         if (alert->clickedButton() == removeButton)
                             remove(device);
                     });
    alert->open();
    return alert;
}

} // namespace

// ---------------------------------------------------------------- the list

SignedInDeviceList::SignedInDeviceList(DesignContext design, QWidget *parent)
    : AccountSurface(design, parent)
{
    setFillsBackground(false);
    setObjectName(QStringLiteral("deviceList"));
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
}

// Replaces all rows. `busy` greys out the Remove links, `canRemoveCurrent` decides whether the
// current device gets one, and an empty string from `lastActive` leaves that line out.
void SignedInDeviceList::setDevices(
    const QList<SignedInDevice> &devices, bool canRemoveCurrent, bool busy,
    const std::function<QString(const SignedInDevice &)> &lastActive)
{
    clear(m_rows);
    // Dividers go between rows, not after the last one, which is found by its id. For devices A, B
    // and C the lines follow A and B. With an empty list the loop does not run and the id is not
    // used.
    const QString lastId = devices.isEmpty() ? QString() : devices.constLast().id;
    for (const SignedInDevice &device : devices) {
        auto *row = new QWidget(this);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(12, 9, 12, 9);
        h->setSpacing(12);
        auto *icon = new QLabel(row);
        icon->setObjectName(QStringLiteral("deviceIcon"));
        icon->setFixedWidth(28);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(IconLibrary::pixmap(device.symbolName(), 20, resolve(mutedGrey()),
                                            devicePixelRatioF()));
        h->addWidget(icon);
        auto *textColumn = new QVBoxLayout;
        textColumn->setSpacing(2);
        auto *first = new QHBoxLayout;
        first->setSpacing(8);
        QLabel *name = text(device.name, row, QStringLiteral("deviceName"));
        // A device name that happens to contain markup is shown literally instead of being
        // formatted.
        name->setTextFormat(Qt::PlainText);
        name->setWordWrap(false);
        name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The design's faces, as the settings rows around the list use.
        name->setFont(Theme::Typography::font(13, QFont::Medium));
        first->addWidget(name);
        if (device.isCurrent) {
            QLabel *current = text(tr("This device"), row, QStringLiteral("deviceCurrent"));
            current->setWordWrap(false);
            // Centred on the name's line, not hung from the row's top.
            current->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            current->setFont(Theme::Typography::font(10, QFont::Normal));
            first->addWidget(current);
        }
        first->addStretch();
        textColumn->addLayout(first);
        const QString active = lastActive(device);
        if (!active.isEmpty()) {
            QLabel *seen = text(active, row, QStringLiteral("deviceSeen"));
            seen->setAlignment(Qt::AlignLeft);
            seen->setFont(Theme::Typography::font(11, QFont::Normal));
            textColumn->addWidget(seen);
        }
        h->addLayout(textColumn, 1);
        h->addSpacing(8);
        // Remove is left out in one case: the row is the current device and removing it is not
        // allowed. For example, with canRemoveCurrent false the current device has no link and the
        // others keep theirs.
        if (!(device.isCurrent && !canRemoveCurrent)) {
            QPushButton *remove = linkButton(tr("Remove"), row);
            remove->setObjectName(QStringLiteral("deviceRemove"));
            remove->setAccessibleName(tr("Remove %1").arg(device.name));
            remove->setEnabled(!busy);
            // The device is copied into the handler, since the model may replace its list before
            // the click.
            connect(remove, &QPushButton::clicked, this, [this, device] { confirm(device); });
            h->addWidget(remove);
        }
        m_rows->addWidget(row);
        if (device.id != lastId) {
            auto *divider = new QFrame(this);
            divider->setObjectName(QStringLiteral("deviceDivider"));
            divider->setFixedHeight(1);
            m_rows->addWidget(divider);
        }
    }
    // Without rows the layout would have no height and the rounded container would vanish; the
    // spacing keeps a small empty one.
    if (devices.isEmpty())
        m_rows->addSpacing(18);
    restyle();
}

// onRemove is looked up when the user confirms, not when the alert opens. That is why the page can
// set it after setDevices() has already built the rows.
void SignedInDeviceList::confirm(const SignedInDevice &device)
{
    removalAlert(
        this, device,
        [this](const SignedInDevice &confirmed) {
            if (onRemove)
                onRemove(confirmed);
        },
        &m_confirm);
}

// The colours are turned into text inside the style sheet, so a theme change needs a new sheet. %2
// is used for the caption, the last-active line and the disabled link.
void SignedInDeviceList::restyle()
{
    AccountSurface::restyle();
    const ThemeSpec skin = design().themes.spec();
    setStyleSheet(sharedStyleSheet(30, 14)
                  + QStringLiteral("QLabel#deviceName { color: %1; }"
                                   "QLabel#deviceCurrent { color: %2; }"
                                   "QLabel#deviceSeen { color: %2; }"
                                   "QFrame#deviceDivider { background: %3; border: none; }"
                                   "QPushButton#deviceRemove { background: transparent; border: "
                                   "none; color: #FF5A4D; font-size: 12px; }"
                                   "QPushButton#deviceRemove:disabled { color: %2; }")
                        .arg(css(skin.ink), css(secondaryGrey()), css(rowDivider())));
    // The container is painted by paintEvent() and not by the style sheet, so its new colour needs
    // a repaint.
    update();
}

// Draws the rounded container behind the rows. The surface's own fill is switched off in the
// constructor, so the area outside the corners shows the page below.
void SignedInDeviceList::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 14, 14);
    p.fillPath(shape, resolve(containerFill()));
}

// ---------------------------------------------------------------- the page

SignedInDevicesSettingsView::SignedInDevicesSettingsView(DesignContext design,
                                                         SignedInDevicesModel &model, bool isInline,
                                                         bool settingsCard, QWidget *parent)
    : AccountSurface(design, parent)
    , m_model(model)
    , m_card(settingsCard)
{
    setObjectName(QStringLiteral("signedInDevices"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget(this);
    m_layout = new QVBoxLayout(m_content);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(settingsCard ? 20 : 12);
    m_layout->setAlignment(Qt::AlignTop);
    // Inline, the content sits directly in the host, which takes care of scrolling and background.
    // As a page of its own it gets a title, wider margins and a scroll area.
    if (isInline) {
        setFillsBackground(false);
        outer->addWidget(m_content);
    } else {
        setWindowTitle(tr("Signed-in Devices"));
        m_layout->setContentsMargins(24, 24, 24, 24);
        auto *scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(m_content);
        scroll->viewport()->setAutoFillBackground(false);
        // This must come after setWidget(), because QScrollArea switches the widget's background
        // filling on when it takes it over, and that would cover the page's background.
        m_content->setAutoFillBackground(false);
        outer->addWidget(scroll);
    }
    connect(&m_model, &SignedInDevicesModel::changed, this, &SignedInDevicesSettingsView::rebuild);
    rebuild();
}

QString SignedInDevicesSettingsView::confirmTitle() { return tr("Remove this device?"); }

QString SignedInDevicesSettingsView::confirmMessage()
{
    return tr("That device will be signed out. Its files won't be deleted. You can sign in again "
              "anytime.");
}

// The model is started once, at the first show, so a page that is never opened loads nothing.
// Later shows refresh it unless it is busy; a refresh on top of a running request is skipped.
void SignedInDevicesSettingsView::showEvent(QShowEvent *event)
{
    AccountSurface::showEvent(event);
    if (!m_started) {
        m_started = true;
        m_model.start();
    } else if (!m_model.isBusy()) {
        // Shown again: another device may have signed in or out meanwhile.
        (void)m_model.refresh();
    }
}

// Runs at every model change. The old list is only scheduled for deletion by clear(), so m_list is
// set to null before either layout is built; it stays null while there is no loaded list.
void SignedInDevicesSettingsView::rebuild()
{
    clear(m_layout);
    m_list = nullptr;
    if (m_card)
        rebuildCard();
    else
        rebuildPlain();
    restyle();
}

void SignedInDevicesSettingsView::rebuildCard()
{
    // Adds a box with an optional title and caption to the page and returns its still empty card
    // for the caller to fill.
    const auto section = [this](const QString &title, const QString &caption) {
        auto *box = new QWidget(m_content);
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        if (!title.isEmpty()) {
            QLabel *heading = text(title, box, QStringLiteral("sectionTitle"));
            heading->setAlignment(Qt::AlignLeft);
            // The settings' own heading face and inset, so the section reads
            // as one of the page's.
            heading->setFont(Theme::Typography::font(13, QFont::DemiBold));
            heading->setContentsMargins(4, 0, 4, 0);
            column->addWidget(heading);
        }
        if (!caption.isEmpty()) {
            QLabel *note = text(caption, box, QStringLiteral("sectionCaption"));
            note->setTextFormat(Qt::PlainText);
            note->setAlignment(Qt::AlignLeft);
            note->setFont(Theme::Typography::font(11, QFont::Normal));
            note->setContentsMargins(4, 0, 4, 0);
            column->addWidget(note);
        }
        auto *card = new SignedInDeviceList(design(), box);
        column->addWidget(card);
        m_layout->addWidget(box);
        return card;
    };
    const bool busy = m_model.isBusy();
    // A loaded list goes before the loading state. During a refresh the old rows therefore stay on
    // screen with their Remove links disabled, and the placeholder appears only when there is
    // nothing to show yet.
    if (const std::optional<DeviceListResponse> &list = m_model.list()) {
        SignedInDeviceList *card = section(tr("Signed-in Devices"),
                                           tr("Removed devices sign out and keep their files."));
        // The card's rows: the current device is captioned "This device"
        // and keeps no Remove.
        card->setDevices(list->devices, false, busy, [this](const SignedInDevice &device) {
            // The current device is marked by its caption, so the empty string suppresses its
            // last-active line in the card. The plain layout below passes the text for every
            // device.
            return device.isCurrent ? QString() : m_model.lastActiveText(device);
        });
        card->onRemove = [this](const SignedInDevice &device) { m_model.remove(device); };
        m_list = card;
    } else if (m_model.isLoading()) {
        // The caption is one space, not an empty string: an empty one would create no label, and
        // the card would move down when the real caption arrives.
        SignedInDeviceList *placeholder = section(tr("Signed-in Devices"), QStringLiteral(" "));
        SignedInDevice sample;
        sample.name = QStringLiteral("Placeholder device");
        // Two sample rows hold the space while loading. They are copies with the same id, so the
        // divider test in setDevices() finds no difference and draws no line between them.
        placeholder->setDevices({ sample, sample }, false, true, [](const SignedInDevice &) {
            return QStringLiteral("Last active");
        });
        placeholder->setEnabled(false);
        placeholder->setAccessibleName(tr("Loading devices"));
    }
    // In the card layout an error shows only when there is no list; a failed refresh leaves the
    // known devices in place without a message.
    if (m_model.errorMessage() && !m_model.list()) {
        auto *row = new QWidget(m_content);
        row->setObjectName(QStringLiteral("errorCard"));
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(12, 9, 12, 9);
        QLabel *error = text(*m_model.errorMessage(), row, QStringLiteral("error"));
        error->setAlignment(Qt::AlignLeft);
        h->addWidget(error, 1);
        QPushButton *retry = linkButton(tr("Retry"), row);
        retry->setEnabled(!busy);
        connect(retry, &QPushButton::clicked, this, [this] { m_model.refresh(); });
        h->addWidget(retry);
        m_layout->addWidget(row);
    }
}

// Differs from the card layout in how it reports: a small spinner above the list shows that work
// is going on, and an error appears below the list even when devices are loaded.
void SignedInDevicesSettingsView::rebuildPlain()
{
    const bool busy = m_model.isBusy();
    if (const std::optional<DeviceListResponse> &list = m_model.list()) {
        auto *header = new QHBoxLayout;
        // The stretch pushes the spinner to the right edge.
        header->addStretch();
        if (busy) {
            auto *spinner = new ProgressSpinner(ProgressSpinner::ControlSize::small, m_content);
            spinner->setAccessibleName(tr("Loading devices"));
            header->addWidget(spinner);
        }
        m_layout->addLayout(header);
        m_list = new SignedInDeviceList(design(), m_content);
        m_list->setDevices(list->devices, false, busy, [this](const SignedInDevice &device) {
            return m_model.lastActiveText(device);
        });
        m_list->onRemove = [this](const SignedInDevice &device) { m_model.remove(device); };
        m_layout->addWidget(m_list);
        QLabel *note = text(tr("Removing a device signs it out. Its files stay on it."), m_content,
                            QStringLiteral("secondary"));
        note->setAlignment(Qt::AlignLeft);
        m_layout->addWidget(note);
    } else if (m_model.isLoading()) {
        auto *spinner = new ProgressSpinner(ProgressSpinner::ControlSize::regular, m_content);
        spinner->setAccessibleName(tr("Loading devices"));
        m_layout->addWidget(spinner, 0, Qt::AlignLeft);
    }
    if (m_model.errorMessage()) {
        QLabel *error = text(*m_model.errorMessage(), m_content, QStringLiteral("error"));
        error->setAlignment(Qt::AlignLeft);
        m_layout->addWidget(error);
        QPushButton *retry = linkButton(tr("Retry"), m_content);
        retry->setEnabled(!busy);
        connect(retry, &QPushButton::clicked, this, [this] { m_model.refresh(); });
        m_layout->addWidget(retry, 0, Qt::AlignLeft);
    }
}

// The markers are numbered by argument, not by their place in the text: the caption's %4 takes the
// last argument, although it comes second in the sheet. Keep the numbers and the argument order in
// step when adding a rule.
void SignedInDevicesSettingsView::restyle()
{
    AccountSurface::restyle();
    setStyleSheet(sharedStyleSheet(30, 14)
                  + QStringLiteral("QLabel#sectionTitle { color: %1; }"
                                   "QLabel#sectionCaption { color: %4; }"
                                   "QLabel#error { color: %2; font-size: 13px; }"
                                   "QWidget#errorCard { background: %3; border-radius: 14px; }")
                        .arg(css(design().themes.spec().ink), css(mutedGrey()),
                             css(containerFill()), css(secondaryGrey())));
}

} // namespace folivo
