/*
 * Shows the real section widget in an active window and works it with key presses and clicks,
 * checking both the widgets and the state of the service double. Each test sets consent or the
 * service's value as needed, calls showSection(), whose show event starts the load, and waits in
 * settled() before looking at the controls. renderBoth() draws the page in light and dark along
 * the way. World, model and page are built in that order and torn down in reverse.
 */
#include "../../import/ImportFlowWorld.h"
#include "../../support/WidgetRender.h"

#include "cloud/processing/AutoTongduSettingsSection.h"
#include "cloud/processing/AutoTongduSettingsSectionModel.h"
#include "cloud/processing/AutoTongduSettingsStore.h"
#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoPreferenceRow.h"
#include "design/widgets/FolivoSwitch.h"
#include "design/widgets/WidgetAppearance.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

using namespace folivo;

namespace {

const QString sectionSettingPath = QStringLiteral("/api/settings/auto-tongdu");

// The settings page's ground under the section, as the settings window
// will draw it.
class SettingsPageGround : public QWidget
{
public:
    explicit SettingsPageGround(DesignContext design)
        : m_design(design)
    {
    }

protected:
    // Resolves the colour on each paint from this widget's own appearance, so a pin set by
    // renderBoth() takes effect at the next paint.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(
            rect(),
            m_design.themes.spec().bg.resolve(WidgetAppearance::of(this, m_design.appearance)));
    }

private:
    DesignContext m_design;
};

} // namespace

// The automatic-processing section as a person uses it: the switch flipped
// with the keyboard and the mouse, "Try Again" pressed, each state drawn.
class TestAutoTongduSettingsSectionView : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImportFlowWorld> m_world;
    std::unique_ptr<AutoTongduSettingsSectionModel> m_model;
    std::unique_ptr<SettingsPageGround> m_page;
    // Owned by m_page through Qt's parent link, so it is valid only from showSection() until the
    // page is reset.
    AutoTongduSettingsSection *m_section = nullptr;

    ServiceDouble &service() { return m_world->service; }

    void showSection()
    {
        m_page = std::make_unique<SettingsPageGround>(m_world->root->design());
        auto *layout = new QVBoxLayout(m_page.get());
        layout->setContentsMargins(24, 24, 24, 24);
        m_section = new AutoTongduSettingsSection(m_world->root->design(), *m_model, m_page.get());
        layout->addWidget(m_section);
        m_page->resize(480, 300);
        m_page->show();
        // Keyboard focus needs an active window; without it the Tab and Space steps would not
        // reach the controls.
        m_page->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_page.get()));
    }

    // Watches the model, not the widgets, and returns at once when nothing is running. Call it
    // after the input that starts a load or save.
    bool settled()
    {
        return QTest::qWaitFor(
            [this] { return !m_model->isRefreshing() && !m_model->isUpdating(); }, 5000);
    }

    void renderBoth(const QString &name)
    {
        for (const bool dark : { false, true }) {
            // The section restyles on a pin of its own (in the application
            // it follows the appearance manager).
            for (QWidget *w :
                 { static_cast<QWidget *>(m_page.get()), static_cast<QWidget *>(m_section) })
                WidgetAppearance::pin(w, dark ? ColorScheme::Dark : ColorScheme::Light);
            // Lets events queued by the new pin be handled before the page is drawn.
            QCoreApplication::processEvents();
            QVERIFY(!renderWidget(m_page.get(), name, dark).isNull());
        }
        // Clears the pins so the rest of the test runs with the appearance it started with.
        WidgetAppearance::pin(m_section, std::nullopt);
        WidgetAppearance::pin(m_page.get(), std::nullopt);
    }

private Q_SLOTS:
    void init()
    {
        m_world = std::make_unique<ImportFlowWorld>();
        QVERIFY(m_world->build());
        m_world->signIn(QStringLiteral("alice"));
        m_model = std::make_unique<AutoTongduSettingsSectionModel>(*m_world->autoSettings,
                                                                   m_world->root->defaults());
    }
    void cleanup()
    {
        // The page holds the section, which uses the model, which uses the world's store; any
        // other order would leave a reference to something destroyed.
        m_page.reset();
        m_model.reset();
        m_world.reset();
    }

    void theSwitchFlipsByKeyAndByClick()
    {
        // With consent given the hint must stay hidden, so the first picture shows the plain state
        // without hint or error card.
        m_world->setConsent(true);
        m_world->serviceState->autoTongdu = true;
        showSection();
        QVERIFY(settled()); // shown: loaded
        FolivoSwitch *toggle = m_section->switchRow()->switchControl();
        QVERIFY(toggle->isChecked());
        QVERIFY(!m_section->consentHint()->isVisible());
        QVERIFY(!m_section->errorCard()->isVisible());
        QCOMPARE(toggle->accessibleName(), QStringLiteral("Digest After Import"));
        renderBoth(QStringLiteral("settings-auto-digest"));

        // Tab reaches the switch; Space turns it off at the service.
        m_page->setFocus();
        QTest::keyClick(m_page.get(), Qt::Key_Tab);
        // Retries for a while, since focus may arrive only after further events.
        QTRY_VERIFY(toggle->hasFocus());
        QTest::keyClick(toggle, Qt::Key_Space);
        // Checked before waiting: the switch moves on the key press, not when the service answers.
        // The same check after settled() shows that the saved value stuck.
        QVERIFY(!toggle->isChecked());
        QVERIFY(settled());
        QVERIFY(!m_world->serviceState->autoTongdu);
        QVERIFY(!toggle->isChecked());

        // A click on the row's title turns it back on.
        QTest::mouseClick(m_section->switchRow(), Qt::LeftButton, {},
                          QPoint(20, m_section->switchRow()->height() / 2));
        QVERIFY(settled());
        QVERIFY(m_world->serviceState->autoTongdu);
        QVERIFY(toggle->isChecked());
        // One save for Space and one for the click, so neither input was sent twice.
        QCOMPARE(service().requestCount("PUT", sectionSettingPath), 2);
    }

    void aLoadThatFailsOffersTryAgain()
    {
        // Without consent the hint shows next to the error card, so one picture covers both.
        m_world->setConsent(false);
        // The reply is well-formed JSON with status 200, but a string is no Boolean, so the load
        // counts as failed.
        service().reply("GET", sectionSettingPath, ServiceReply::json({ { "enabled", "yes" } }));
        showSection();
        QVERIFY(settled());
        // isVisible() is true only when the parents are shown too, so these checks need the page
        // on screen.
        QVERIFY(m_section->consentHint()->isVisible());
        QVERIFY(m_section->errorCard()->isVisible());
        QVERIFY(!m_section->errorLabel()->text().isEmpty());
        QAbstractButton *tryAgain = m_section->tryAgainButton();
        QVERIFY(tryAgain->isVisible());
        QCOMPARE(tryAgain->accessibleName(), QStringLiteral("Try Again"));
        QVERIFY(m_section->switchRow()->switchControl()->isChecked()); // never known: on
        renderBoth(QStringLiteral("settings-auto-digest-failed"));

        // Pressed from the keyboard while it still fails: the card stays.
        tryAgain->setFocus();
        QTest::keyClick(tryAgain, Qt::Key_Space);
        QVERIFY(settled());
        QVERIFY(m_section->errorCard()->isVisible());
        // The card looks the same before and after the press; the second request is what proves
        // the key press reached the button.
        QCOMPARE(service().requestCount("GET", sectionSettingPath), 2);

        // Clicked once the service answers: the card goes away.
        service().reply("GET", sectionSettingPath, ServiceReply::json({ { "enabled", false } }));
        QTest::mouseClick(tryAgain, Qt::LeftButton);
        QVERIFY(settled());
        QVERIFY(!m_section->errorCard()->isVisible());
        // The switch stood on as a fallback, so turning off shows that the service's value was
        // taken over.
        QVERIFY(!m_section->switchRow()->switchControl()->isChecked());
    }

    void showingAgainLoadsAgain()
    {
        showSection();
        QVERIFY(settled());
        m_page->hide();
        // Changed while the page is hidden, so the section can learn of it only by loading again.
        m_world->serviceState->autoTongdu = true;
        m_page->show();
        QVERIFY(settled());
        // One load for each time the page was shown; hiding it sends none.
        QCOMPARE(service().requestCount("GET", sectionSettingPath), 2);
        QVERIFY(m_section->switchRow()->switchControl()->isChecked());
    }
};

QTEST_MAIN(TestAutoTongduSettingsSectionView)
#include "tst_AutoTongduSettingsSectionView.moc"
