/*
 * Builds the section's widgets once, in the constructor, and afterwards only changes their state.
 * Whenever the model reports a change, refresh() copies its values into the row, the hint and the
 * error card, while restyle() sets nothing but text colours and follows the appearance and the
 * skin. Input goes the other way: the switch, "Try Again" and the showing of the section call the
 * model, whose results come back through its changed signal.
 */
#include "cloud/processing/AutoTongduSettingsSection.h"

#include "cloud/processing/AutoTongduSettingsSectionModel.h"
#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/CardSurface.h"
#include "design/widgets/FolivoPreferenceRow.h"
#include "design/widgets/FolivoSwitch.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/WidgetAppearance.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

namespace folivo {

AutoTongduSettingsSection::AutoTongduSettingsSection(DesignContext design,
                                                     AutoTongduSettingsSectionModel &model,
                                                     QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_model(model)
{
    setAccessibleName(tr("Auto Digest"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);

    auto *section = new QVBoxLayout;
    section->setSpacing(8);
    m_title = new QLabel(tr("Auto Digest"), this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Theme::Typography::font(13, Theme::FontWeight::semibold));
    m_title->setContentsMargins(4, 0, 4, 0);
    section->addWidget(m_title);
    auto *card = new CardSurface(design, 12, this);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(14, 0, 14, 0);
    m_row = new FolivoPreferenceRow(design, tr("Digest After Import"),
                                    tr("When off, you'll be asked on each import."), true, card);
    // Makes the switch reachable with the Tab key as well as by click; refresh() may also hand it
    // the focus.
    m_row->switchControl()->setFocusPolicy(Qt::StrongFocus);
    m_row->setShowsDivider(false);
    cardLayout->addWidget(m_row);
    section->addWidget(card);
    column->addLayout(section);

    m_hint = new QLabel(tr("Turn on AI Data Sharing in Privacy first."), this);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setWordWrap(true);
    m_hint->setFont(Theme::Typography::font(11));
    m_hint->setContentsMargins(4, 0, 4, 0);
    column->addWidget(m_hint);

    m_errorCard = new CardSurface(design, 12, this);
    m_errorCard->setAccessibleName(tr("Error"));
    auto *errorRow = new QHBoxLayout(m_errorCard);
    errorRow->setContentsMargins(14, 12, 14, 12);
    errorRow->setSpacing(12);
    m_errorLabel = new QLabel(m_errorCard);
    // The service's or the system's text, shown as it came.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setFont(Theme::Typography::font(13));
    // The label takes the spare width, so a long text wraps beside the button instead of squeezing
    // it.
    errorRow->addWidget(m_errorLabel, 1);
    m_tryAgain = new LivoButton(design, LivoButton::Style::normal, m_errorCard);
    LivoButton::makeFilled(m_tryAgain, tr("Try Again"),
                           Theme::Typography::font(12, Theme::FontWeight::semibold),
                           QMargins(12, 5, 12, 5));
    errorRow->addWidget(m_tryAgain, 0, Qt::AlignVCenter);
    column->addWidget(m_errorCard);
    // Takes up the spare height, so the cards stay together at the top.
    column->addStretch(1);

    // The switch shows the store's value, never one of its own: a click
    // asks the model, and the switch is then set from the model again.
    connect(m_row->switchControl(), &QAbstractButton::clicked, this, [this](bool on) {
        m_model.setSwitch(on);
        refresh();
    });
    connect(m_tryAgain, &QAbstractButton::clicked, &m_model,
            &AutoTongduSettingsSectionModel::reload);
    connect(&m_model, &AutoTongduSettingsSectionModel::changed, this,
            &AutoTongduSettingsSection::refresh);
    connect(&design.appearance, &AppearanceManager::changed, this,
            &AutoTongduSettingsSection::restyle);
    connect(&design.themes, &ThemeManager::currentSkinChanged, this,
            &AutoTongduSettingsSection::restyle);
    // The connections above report only later changes, so the first values and colours are set
    // here.
    refresh();
    restyle();
}

QAbstractButton *AutoTongduSettingsSection::tryAgainButton() const { return m_tryAgain; }

QWidget *AutoTongduSettingsSection::errorCard() const { return m_errorCard; }

// Can run at any time and any number of times: it reads everything from the model and keeps no
// state between calls.
void AutoTongduSettingsSection::refresh()
{
    {
        // Holds back the switch's signals while code sets it, so that no listener takes the change
        // for the user's. The inner block ends the hold before the rest of the row is updated.
        const QSignalBlocker block(m_row->switchControl());
        m_row->setOn(m_model.switchOn());
    }
    m_row->setLoading(m_model.rowBusy());
    m_hint->setVisible(m_model.showsConsentHint());
    const std::optional<QString> &error = m_model.errorMessage();
    m_errorCard->setVisible(error.has_value());
    // Without an error the text and the accessible name are emptied too, so the hidden card keeps
    // no old message.
    m_errorLabel->setText(error.value_or(QString()));
    m_errorLabel->setAccessibleName(error.value_or(QString()));
    // Qt moves the focus on when a focused widget is hidden, so this has to be read before the
    // button's visibility is set.
    const bool hadFocus = m_tryAgain->hasFocus();
    m_tryAgain->setVisible(m_model.showsTryAgain());
    if (hadFocus && !m_tryAgain->isVisible())
        m_row->switchControl()->setFocus();
}

void AutoTongduSettingsSection::restyle()
{
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    // Starts from the widget's own palette and replaces only the WindowText role, which a QLabel
    // uses for its text, so its other colours stay.
    auto tint = [](QWidget *w, const QColor &c) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::WindowText, c);
        w->setPalette(pal);
    };
    tint(m_title, Theme::Colors::textSecondary().resolve(a));
    tint(m_hint, Theme::Colors::orangeAdaptive().resolve(a));
    tint(m_errorLabel, Theme::Colors::textPrimary(m_design.themes).resolve(a));
    update();
}

// Setting a dynamic property on this widget, whatever its name, leads to a restyle, since the
// appearance is resolved for the widget itself. The call is queued so that it runs after the
// property change has been delivered, and Qt drops it if the widget is gone by then.
bool AutoTongduSettingsSection::event(QEvent *event)
{
    if (event->type() == QEvent::DynamicPropertyChange)
        QMetaObject::invokeMethod(this, &AutoTongduSettingsSection::restyle, Qt::QueuedConnection);
    return QWidget::event(event);
}

void AutoTongduSettingsSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. They are left out, so only a showing by the application itself loads the switch
    // again.
    if (!event->spontaneous())
        m_model.shown();
}

} // namespace folivo
