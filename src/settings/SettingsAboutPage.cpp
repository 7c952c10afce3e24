/*
 * Lays out the About page as cards for the application's identity, updates, support and legal
 * links. A SettingsAboutPageModel supplies the update state and the user ID, and its changed
 * signal runs refreshUpdateRow and refreshUserId, which also run once at construction. The update
 * and copy buttons call the model directly, so the widgets change only when the model reports
 * back. Other rows open a web page through the environment or a sheet on the surrounding window; a
 * sheet that is still open is reused.
 */
#include "settings/SettingsAboutPage.h"

#include "account/SessionStore.h"
#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/ProgressSpinner.h"
#include "platform/LegalLinks.h"
#include "settings/ChangelogView.h"
#include "settings/FeedbackView.h"
#include "settings/LicensesView.h"
#include "settings/SettingsAboutPageModel.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPageFactories.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateFrameworkManager.h"

#include <QApplication>
#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace folivo {

namespace {

// The application's icon, 44 points square: the window icon when the
// desktop gave one, else the leaf on the skin's accent.
class AppIconTile : public QWidget
{
public:
    // Chooses between icon and leaf once, at construction; a window icon set later is not picked
    // up. The leaf is a 24-pixel child centred in the 44-pixel tile, (44 - 24) / 2 = 10 from each
    // edge.
    explicit AppIconTile(DesignContext design, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_design(design)
    {
        setFixedSize(44, 44);
        const QIcon icon = QApplication::windowIcon();
        if (icon.isNull()) {
            auto *leaf = new FolivoIcon(design, QStringLiteral("lucide_leaf"), 24, this);
            leaf->setColor(design.themes.spec().onAccent);
            leaf->setGeometry(10, 10, 24, 24);
        } else {
            m_icon = icon;
        }
        // The painted background depends on both the skin and the appearance, so either change
        // calls for a repaint.
        connect(&design.themes, &ThemeManager::currentSkinChanged, this, [this] { update(); });
        connect(&design.appearance, &AppearanceManager::changed, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A null m_icon means the leaf was chosen: only the rounded accent background is painted
        // here, and the leaf child draws itself on top.
        if (!m_icon.isNull()) {
            m_icon.paint(&painter, rect());
            return;
        }
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(shape, m_design.themes.accent().resolve(m_design.appearance.current()));
    }

private:
    DesignContext m_design;
    QIcon m_icon;
};

} // namespace

SettingsAboutPage::SettingsAboutPage(const SettingsEnvironment &environment, QWidget *parent)
    : QWidget(parent)
    , m_environment(environment)
{
    setAccessibleName(tr("About"));
    SettingsAboutPageModel::Services services;
    // The model gets plain pointers to services it does not own, so they must outlive this page.
    services.checker = &environment.updates;
    services.session = &environment.session;
    services.clock = &environment.clock;
    UpdateFrameworkManager *updates = &environment.updateManager;
    // Captures the manager's pointer rather than the `environment` parameter, a reference that
    // need not be valid after the constructor.
    services.checkForUpdates = [updates] { updates->checkForUpdates(); };
    services.copyText = environment.copyText;
    m_model = new SettingsAboutPageModel(std::move(services), this);
    const DesignContext design = environment.design;
    ThemeManager *themes = &design.themes;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    // Header: the icon, the name and the version line.
    auto *identity = new SettingsCard(design);
    auto *header = new QWidget;
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 16, 16, 16);
    headerLayout->setSpacing(12);
    headerLayout->addWidget(new AppIconTile(design));
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    auto *name = new ThemedText(design, QStringLiteral("Folivo"), 13, QFont::DemiBold,
                                [themes] { return SettingsColors::ink(*themes); });
    m_version = new ThemedText(design, SettingsAboutPageModel::versionLine(), 11, QFont::Normal,
                               [] { return SettingsColors::tertiary(); });
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(name);
    names->addWidget(m_version);
    headerLayout->addLayout(names, 1);
    identity->addRow(header);
    layout->addWidget(new SettingsSection(design, std::nullopt, std::nullopt, identity));

    // Updates.
    auto *updatesCard = new SettingsCard(design);
    m_updateRow = new SettingsRow(design, tr("Check for Updates"));
    // The title keeps its line; the status beside it wraps instead.
    m_updateRow->titleLabel()->setWordWrap(false);
    updatesCard->addRow(m_updateRow);
    m_whatsNew = new SettingsLinkRow(design, tr("What's New"));
    connect(m_whatsNew, &QAbstractButton::clicked, this, &SettingsAboutPage::presentChangelog);
    updatesCard->addRow(m_whatsNew);
    layout->addWidget(new SettingsSection(design, tr("Updates"), std::nullopt, updatesCard));

    // Support.
    auto *support = new SettingsCard(design);
    // Kept so that refreshUserId can ask the card for a new layout when the ID row appears or
    // vanishes.
    m_supportCard = support;
    m_feedback = new SettingsLinkRow(design, tr("Send Feedback"));
    m_feedback->setObjectName(QStringLiteral("settings-send-feedback-button"));
    connect(m_feedback, &QAbstractButton::clicked, this, &SettingsAboutPage::presentFeedback);
    support->addRow(m_feedback);
    m_userIdRow = new SettingsRow(design, tr("User ID"), tr("Share it when contacting support"));
    auto *idTrailing = new QWidget;
    auto *idLayout = new QHBoxLayout(idTrailing);
    idLayout->setContentsMargins(0, 0, 0, 0);
    idLayout->setSpacing(8);
    m_userIdValue = new SettingsValue(design, QString());
    m_userIdValue->setWordWrap(false);
    m_userIdValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    idLayout->addWidget(m_userIdValue);
    m_copy = new TextCapsuleButton(design, m_model->copyLabel());
    // Goes straight to the model; the button's label follows only through the changed signal and
    // refreshUserId.
    connect(m_copy, &QAbstractButton::clicked, m_model, &SettingsAboutPageModel::copyUserId);
    idLayout->addWidget(m_copy);
    m_userIdRow->setTrailing(idTrailing);
    support->addRow(m_userIdRow);
    layout->addWidget(new SettingsSection(design, tr("Support"), std::nullopt, support));

    // Legal: the web pages open in the browser; the panel stays.
    auto *legal = new SettingsCard(design);
    // The slots keep their own copy of the function, as they run long after the constructor. They
    // call it without testing it, so the environment has to supply one.
    const std::function<void(const QUrl &)> open = environment.openUrl;
    m_terms = new SettingsLinkRow(design, tr("Terms of Use"));
    connect(m_terms, &QAbstractButton::clicked, this, [open] { open(LegalLinks::termsURL()); });
    m_privacy = new SettingsLinkRow(design, tr("Privacy Policy"));
    connect(m_privacy, &QAbstractButton::clicked, this, [open] { open(LegalLinks::privacyURL()); });
    m_copyright = new SettingsLinkRow(design, tr("Report Copyright"));
    connect(m_copyright, &QAbstractButton::clicked, this, [open] { open(LegalLinks::dmcaURL()); });
    m_licenses = new SettingsLinkRow(design, tr("Open Source Licenses"));
    connect(m_licenses, &QAbstractButton::clicked, this, &SettingsAboutPage::presentLicenses);
    // This list alone sets the order in which the legal rows appear.
    for (SettingsLinkRow *row : { m_terms, m_privacy, m_copyright, m_licenses })
        legal->addRow(row);
    layout->addWidget(new SettingsSection(design, tr("Legal"), std::nullopt, legal));

    connect(m_model, &SettingsAboutPageModel::changed, this, [this] {
        refreshUpdateRow();
        refreshUserId();
    });
    // The model signals later changes only, so the first state is read here.
    refreshUpdateRow();
    refreshUserId();
}

SettingsAboutPage::~SettingsAboutPage() = default;

// Builds a new trailing widget from the model's current row on each change instead of updating the
// old one, since spinner, status and button can each be present or absent.
void SettingsAboutPage::refreshUpdateRow()
{
    const SettingsAboutPageModel::UpdateRow row = m_model->updateRow();
    const DesignContext design = m_environment.design;
    auto *trailing = new QWidget;
    auto *layout = new QHBoxLayout(trailing);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // These point into the previous trailing widget, which is about to be replaced. They stay null
    // when the new state has no status or button.
    m_updateValue = nullptr;
    m_updateButton = nullptr;
    if (row.spinner)
        layout->addWidget(new ProgressSpinner(ProgressSpinner::ControlSize::small));
    // Beside the title and a button the narrow page leaves the status a word
    // a line: it stands under the title as the row's caption then.
    const bool statusAsCaption = row.value && row.button && !row.caption;
    // The status goes beside the title in two cases: there is no button, or the row already has a
    // caption of its own that occupies the place below. With a status, a button and no caption,
    // this block is skipped and the status is passed to setCaption further down.
    if (row.value && !statusAsCaption) {
        // It wraps rather than widen the narrow page.
        m_updateValue = new SettingsValue(design, *row.value);
        m_updateValue->setWordWrap(true);
        m_updateValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Replaces the label's whole policy, and a fresh one has height-for-width off. It is
        // switched on so that the layout can give the wrapped text the height its width needs.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        m_updateValue->setSizePolicy(policy);
        layout->addWidget(m_updateValue);
    }
    if (row.button) {
        m_updateButton = new TextCapsuleButton(design, *row.button, row.buttonIsPrimary);
        m_updateButton->setObjectName(QStringLiteral("aboutUpdateButton"));
        connect(m_updateButton, &QAbstractButton::clicked, m_model,
                &SettingsAboutPageModel::checkForUpdates);
        layout->addWidget(m_updateButton);
    }
    m_updateRow->setTrailing(trailing);
    m_updateRow->setCaption(statusAsCaption ? row.value : row.caption);
    // Only a caption from the model is shown as a warning; a status that merely moved under the
    // title keeps the normal look.
    m_updateRow->setCaptionIsWarn(row.caption.has_value());
    // Keeps m_updateValue pointing at the label that shows the status, wherever it stands. Here
    // that label belongs to the row, not to the trailing widget.
    if (statusAsCaption)
        m_updateValue = m_updateRow->captionLabel();
}

void SettingsAboutPage::refreshUserId()
{
    const std::optional<QString> id = m_model->userId();
    // Without an ID the whole row is hidden. That can change which row is the card's last, hence
    // the layout request posted next.
    m_userIdRow->setVisible(id.has_value());
    // The card leaves out the divider under its last shown row.
    QCoreApplication::postEvent(m_supportCard, new QEvent(QEvent::LayoutRequest));
    m_userIdValue->setText(SettingsAboutPageModel::shortenedUserId(id.value_or(QString())));
    // The visible text is shortened, so the full ID is given to assistive tools instead. Without
    // an ID both are made from an empty string.
    m_userIdValue->setAccessibleName(id.value_or(QString()));
    m_copy->setText(m_model->copyLabel());
    m_copy->setAccessibleName(m_model->copyLabel());
    // The id and its button keep their width; the title and caption wrap.
    if (QWidget *trailing = m_userIdRow->trailing()) {
        // Runs after the new texts are set, so the widths below are those of the current ID and
        // label. The 8 is the spacing of the layout that holds them and must change with it: an ID
        // of 120 and a button of 60 give a minimum of 188.
        trailing->layout()->activate();
        trailing->setMinimumWidth(m_userIdValue->sizeHint().width() + 8
                                  + m_copy->sizeHint().width());
    }
}

void SettingsAboutPage::presentChangelog()
{
    // A second click while the sheet is open brings up the same one. Closing deletes the sheet, so
    // this test relies on the member turning null at that point; the next click then builds a new
    // sheet.
    if (!m_changelogSheet) {
        auto *sheet = new ChangelogView(m_environment.design, m_environment.updates,
                                        m_environment.updateManager, window());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        m_changelogSheet = sheet;
    }
    // open() shows the sheet as window-modal and returns at once, without waiting for it to close.
    m_changelogSheet->open();
}

void SettingsAboutPage::presentLicenses()
{
    if (!m_licensesSheet) {
        // The sheet's parent is the top-level window, not this page, so it is placed and made
        // modal against the whole window. Each new sheet loads its list again from the catalogue
        // kept by the process.
        auto *sheet = new LicensesView(m_environment.design, window());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        m_licensesSheet = sheet;
    }
    m_licensesSheet->open();
}

void SettingsAboutPage::presentFeedback()
{
    if (!m_feedbackSheet) {
        // The sheet belongs to the window and can outlive this page, so its callback holds a
        // guarded pointer that turns null when the page is destroyed.
        QPointer<SettingsAboutPage> self(this);
        auto *sheet = new FeedbackView(
            m_environment, std::nullopt,
            [self] {
                // Both the page and its sheet must still exist. Closing also deletes the sheet,
                // because of the attribute set below.
                if (self && self->m_feedbackSheet)
                    self->m_feedbackSheet->close();
            },
            window());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        m_feedbackSheet = sheet;
    }
    m_feedbackSheet->open();
}

// The caller gets a plain QWidget and needs no knowledge of the page's class; the page is owned by
// `parent`, or by the caller if that is null.
QWidget *createAboutPage(const SettingsEnvironment &environment, QWidget *parent)
{
    return new SettingsAboutPage(environment, parent);
}

} // namespace folivo
