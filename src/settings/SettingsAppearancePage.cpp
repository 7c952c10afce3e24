/*
 * Shows the choices for appearance, theme, interface language and answer size, and draws the
 * colour dots that stand for each skin. Control flows one way: a click or pick calls the model,
 * the model emits changed, and refresh() writes the model's values back into the controls. The
 * theme rows and their marks sit in two lists that share the order of AppSkin::allCases(), and
 * lookups by index depend on that. Colours follow the appearance and theme managers through
 * separate signals, without passing through the model.
 */
#include "settings/SettingsAppearancePage.h"

#include "design/AppearanceManager.h"
#include "design/LivoDialogCenter.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/MarkdownTextView.h"
#include "settings/SettingsAppearancePageModel.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPageFactories.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QComboBox>
#include <QPainter>
#include <QPointer>
#include <QSignalBlocker>
#include <QTextBrowser>

namespace folivo {

// --- SettingsSkinMarks

SettingsSkinMarks::SettingsSkinMarks(DesignContext design, AppSkin skin, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_skin(skin)
{
    // Fixed in both directions, so a row's layout neither stretches nor squeezes the size computed
    // in sizeHint().
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // qOverload<>() picks the update() without arguments, since QWidget has several. The colours
    // are looked up while painting, so a repaint is enough to follow a new skin or appearance.
    connect(&design.themes, &ThemeManager::currentSkinChanged, this, qOverload<>(&QWidget::update));
    connect(&design.appearance, &AppearanceManager::changed, this, qOverload<>(&QWidget::update));
}

void SettingsSkinMarks::setChecked(bool checked)
{
    // refresh() calls this for every skin on each change; only the marks that really switch are
    // repainted.
    if (m_checked == checked)
        return;
    m_checked = checked;
    update();
}

QSize SettingsSkinMarks::sizeHint() const
{
    // Five dots in a line overlap at four places. The room for the check mark is included even
    // when unchecked, so the width stays the same when the selection moves.
    const int dots = 5 * dotSize - 4 * dotOverlap;
    return { dots + 8 + checkWidth, checkWidth };
}

void SettingsSkinMarks::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    QColor ring = a.dark ? QColor(QStringLiteral("#F2F2F2")) : QColor(Qt::black);
    ring.setAlphaF(a.dark ? 0.18 : 0.07);
    const qreal top = (height() - dotSize) / 2.0;
    const QList<QColor> swatches = m_skin.swatches();
    // Stops at five because sizeHint() reserves room for five. Each dot starts dotSize -
    // dotOverlap after the one before and is painted over its edge; a skin with fewer swatches
    // leaves the rest blank.
    for (qsizetype i = 0; i < std::min<qsizetype>(swatches.size(), 5); ++i) {
        const QRectF dot(i * (dotSize - dotOverlap), top, dotSize, dotSize);
        // The pen is 1.5 wide and straddles the outline, so the ellipse is inset by half of that,
        // 0.75, to keep the ring inside the dot's box.
        p.setPen(QPen(ring, 1.5));
        p.setBrush(swatches.at(i));
        // The ring is centred on the outline.
        p.drawEllipse(dot.adjusted(0.75, 0.75, -0.75, -0.75));
    }
    if (!m_checked)
        return;
    const QColor accent = m_design.themes.accent().resolve(a);
    const int side = 13;
    // Requested at the screen's pixel ratio, so the mark stays sharp on high-density displays.
    const QPixmap check
        = IconLibrary::pixmap(QStringLiteral("checkmark"), side, accent, devicePixelRatioF());
    // Centres the 13-wide mark in the strip of checkWidth at the right edge, whatever the number
    // of dots.
    const qreal left = width() - checkWidth + (checkWidth - side) / 2.0;
    p.drawPixmap(QPointF(left, (height() - side) / 2.0), check);
}

// --- SettingsAppearancePage

namespace {

// Shared by the appearance and language pickers. The box grows with its contents, and the fixed
// policy keeps the row from stretching it.
QComboBox *appearancePagePicker(const QString &name, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setAccessibleName(name);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

} // namespace

// The model is a child of the page, so connections and lambdas that use it here cannot outlive it.
SettingsAppearancePage::SettingsAppearancePage(const SettingsEnvironment &environment,
                                               QWidget *parent)
    : QWidget(parent)
    , m_environment(environment)
    , m_model(new SettingsAppearancePageModel(environment.defaults, environment.design.themes,
                                              environment.relaunch, this))
{
    setAccessibleName(tr("Appearance"));
    const DesignContext design = environment.design;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    // 1. Appearance.
    {
        m_appearance = appearancePagePicker(tr("Appearance"), this);
        m_appearance->setObjectName(QStringLiteral("settings.appearance"));
        // The label is for display and the raw value is the item's data. The handler below and
        // refresh() both work on the data, so translated labels never take part in a comparison.
        for (const AppAppearance appearance : AppAppearance::allCases())
            m_appearance->addItem(appearance.label(), appearance.rawValue());
        // activated comes only from a user's pick, not from setCurrentIndex(), so refresh() cannot
        // trigger a new choice.
        connect(m_appearance, &QComboBox::activated, this, [this](int index) {
            const std::optional<AppAppearance> chosen
                = AppAppearance::fromRawValue(m_appearance->itemData(index).toString());
            if (chosen)
                m_model->setAppearance(*chosen);
        });
        auto *card = new SettingsCard(design);
        card->addRow(new SettingsRow(design, tr("Appearance"), std::nullopt, m_appearance));
        layout->addWidget(new SettingsSection(design, tr("Appearance"), std::nullopt, card));
    }

    // 2. Theme: one row per skin.
    {
        auto *card = new SettingsCard(design);
        // Rows and marks are appended in step, one of each per skin. refresh() and skinMarks()
        // rely on index i meaning the same skin in both lists and in allCases().
        for (const AppSkin skin : AppSkin::allCases()) {
            auto *row = new SettingsRowButton(design, skin.spec().name);
            row->setAccessibleName(skin.spec().name);
            auto *marks = new SettingsSkinMarks(design, skin);
            row->row()->setTrailing(marks);
            // The skin is captured by value because the loop variable is gone by the time of the
            // click.
            connect(row, &QAbstractButton::clicked, this,
                    [this, skin] { m_model->applySkin(skin); });
            card->addRow(row);
            m_skinRows.append(row);
            m_marks.append(marks);
        }
        layout->addWidget(new SettingsSection(design, tr("Theme"), std::nullopt, card));
    }

    // 3. Language.
    {
        m_language = appearancePagePicker(tr("App Language"), this);
        for (const AppLanguage language : AppLanguage::allCases())
            m_language->addItem(language.displayName(), language.rawValue());
        connect(m_language, &QComboBox::activated, this, &SettingsAppearancePage::languagePicked);
        auto *card = new SettingsCard(design);
        card->addRow(new SettingsRow(design, tr("App Language"), std::nullopt, m_language));
        layout->addWidget(
            new SettingsSection(design, tr("Language"), tr("Takes effect after restart."), card));
    }

    // 4. AI answers: the size against a preview at that size.
    {
        auto *controls = new QWidget;
        auto *row = new QHBoxLayout(controls);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        // A real minus sign instead of a hyphen. A bare symbol says little when read aloud, hence
        // the accessible name.
        m_smaller = new TextCapsuleButton(design, QStringLiteral("\u2212"));
        m_smaller->setAccessibleName(tr("Smaller"));
        // Starts empty; refresh() fills in the number at the end of the constructor.
        m_size = new SettingsValue(design, QString());
        m_size->setAlignment(Qt::AlignCenter);
        // A minimum width keeps the buttons beside it steadier while the number changes.
        m_size->setMinimumWidth(24);
        m_larger = new TextCapsuleButton(design, QStringLiteral("+"));
        m_larger->setAccessibleName(tr("Larger"));
        m_reset = new TextCapsuleButton(design, tr("Reset"));
        m_reset->setAccessibleName(tr("Reset Font Size"));
        row->addWidget(m_smaller);
        row->addWidget(m_size);
        row->addWidget(m_larger);
        row->addWidget(m_reset);
        // The three buttons call the model directly. The number, the preview and the buttons' own
        // state then follow through changed.
        connect(m_smaller, &QAbstractButton::clicked, m_model,
                &SettingsAppearancePageModel::decreaseFontSize);
        connect(m_larger, &QAbstractButton::clicked, m_model,
                &SettingsAppearancePageModel::increaseFontSize);
        connect(m_reset, &QAbstractButton::clicked, m_model,
                &SettingsAppearancePageModel::resetFontSize);

        auto *card = new SettingsCard(design);
        auto *sizeRow = new SettingsRow(design, tr("Font Size"), std::nullopt, controls);
        card->addRow(sizeRow);
        auto *previewBox = new QWidget;
        auto *previewLayout = new QVBoxLayout(previewBox);
        previewLayout->setContentsMargins(0, 12, 0, 12);
        m_preview = new MarkdownTextView(design);
        // The sample is set once; afterwards only its font size changes.
        m_preview->setAnswer(sampleAnswer(), {});
        previewLayout->addWidget(m_preview);
        card->addRow(previewBox);
        layout->addWidget(new SettingsSection(design, tr("AI Answers"), std::nullopt, card));
    }

    connect(m_model, &SettingsAppearancePageModel::changed, this, &SettingsAppearancePage::refresh);
    // The pickers draw from the palette: give them the design's, in the
    // appearance and skin shown now.
    connect(&design.appearance, &AppearanceManager::changed, this,
            &SettingsAppearancePage::restylePickers);
    connect(&design.themes, &ThemeManager::currentSkinChanged, this,
            &SettingsAppearancePage::restylePickers);
    // Must come after all the controls are built, because refresh() uses every one of them without
    // a null test.
    refresh();
    restylePickers();
}

void SettingsAppearancePage::restylePickers()
{
    const QPalette palette = FolivoAppearanceModifier::palette(
        WidgetAppearance::of(this, m_environment.design.appearance), m_environment.design.themes);
    // The drop-down list opens in a window of its own and does not inherit the box's palette, so
    // it is given the palette separately.
    for (QComboBox *box : { m_appearance, m_language }) {
        box->setPalette(palette);
        if (QWidget *popup = box->view())
            popup->setPalette(palette);
    }
}

QString SettingsAppearancePage::sampleAnswer()
{
    // Bold text and a list let the preview show more than plain lines. The Markdown marks are part
    // of the translated string, so a translation has to keep them.
    return tr("**Core Insight**: Action and knowledge are one.\n"
              "- Practice makes true understanding.\n"
              "- Experience refines knowledge.");
}

SettingsSkinMarks *SettingsAppearancePage::skinMarks(AppSkin skin) const
{
    // indexOf() gives -1 for a skin that is not listed; that, or an index beyond the marks built,
    // yields null.
    const qsizetype i = AppSkin::allCases().indexOf(skin);
    return i >= 0 && i < m_marks.size() ? m_marks.at(i) : nullptr;
}

// Copies the model's whole state into the controls, whichever part changed. Running it twice gives
// the same result, so extra signals do no harm.
void SettingsAppearancePage::refresh()
{
    {
        // Keeps the box from announcing currentIndexChanged while the stored value is written
        // back.
        const QSignalBlocker block(m_appearance);
        // findData() gives -1 for a raw value that no item carries. The first entry is shown then,
        // since an index of -1 would leave the box blank; the language box below does the same
        // through std::max.
        const int index = m_appearance->findData(m_model->appearanceRaw());
        m_appearance->setCurrentIndex(index >= 0 ? index : 0);
    }
    {
        const QSignalBlocker block(m_language);
        m_language->setCurrentIndex(
            std::max(0, m_language->findData(m_model->selectedLanguage().rawValue())));
    }
    const QList<AppSkin> skins = AppSkin::allCases();
    for (qsizetype i = 0; i < skins.size(); ++i) {
        const bool current = skins.at(i) == m_model->currentSkin();
        // Exactly the row of the current skin gets the mark. The description repeats it in words,
        // because the check mark is only painted.
        m_marks.at(i)->setChecked(current);
        m_skinRows.at(i)->setAccessibleDescription(current ? tr("Current theme") : QString());
    }
    m_smaller->setDisabledFlag(!m_model->canDecreaseFontSize());
    m_larger->setDisabledFlag(!m_model->canIncreaseFontSize());
    m_reset->setVisible(m_model->showsFontSizeReset());
    m_size->setText(QString::number(m_model->shownFontSize()));
    m_size->setAccessibleName(tr("Font size %1").arg(m_model->shownFontSize()));
    // Set before the blocks are named, so the loop names the blocks that exist once the size has
    // been applied.
    m_preview->setFontSize(m_model->fontSize());
    // The sample's blocks take the keyboard for selection; name them.
    for (QTextBrowser *block : m_preview->findChildren<QTextBrowser *>())
        block->setAccessibleName(tr("Answer Preview"));
}

void SettingsAppearancePage::languagePicked(int index)
{
    // Data that is no known language is ignored. The restart is offered only when selectLanguage()
    // returns true.
    const std::optional<AppLanguage> language
        = AppLanguage::fromRawValue(m_language->itemData(index).toString());
    if (language && m_model->selectLanguage(*language))
        offerRestart();
}

// The choice has already gone to the model when this opens, so "Later" needs no handler: it only
// puts off the restart.
void SettingsAppearancePage::offerRestart()
{
    LivoDialogSpec spec;
    spec.title = tr("Restart Folivo?");
    spec.message = tr("The interface language will take effect after restarting.");
    // The dialog may be answered after the page is gone; the action then finds a null pointer and
    // does nothing.
    QPointer<SettingsAppearancePageModel> model(m_model);
    spec.actions.append(LivoDialogSpec::Action::make(tr("Restart Now"),
                                                     LivoDialogSpec::Action::Role::normal,
                                                     [model](const LivoDialogSpec::Outcome &) {
                                                         if (model)
                                                             model->restartNow();
                                                     }));
    spec.cancelTitle = tr("Later");
    m_environment.dialogs.present(spec);
}

// Gives callers the page as a plain QWidget, so they need not include its class; ownership goes to
// the parent, if one is given.
QWidget *createAppearancePage(const SettingsEnvironment &environment, QWidget *parent)
{
    return new SettingsAppearancePage(environment, parent);
}

} // namespace folivo
