/*
 * Declares the widget for the About settings, which pairs one model with the labels, rows and
 * buttons that show its state. The read-only getters hand out the live controls and never transfer
 * ownership. Controls are kept as raw pointers that start null, while the three sheets are kept as
 * QPointer, so a caller has to test a sheet's getter each time instead of storing its result.
 */
#pragma once

#include "settings/SettingsEnvironment.h"

#include <QPointer>
#include <QWidget>

class QDialog;

namespace folivo {

class SettingsAboutPageModel;
class TextCapsuleButton;
class SettingsLinkRow;
class SettingsRow;
class SettingsSection;
class ThemedText;

// The About page: the application's name and version, the update row with
// "What's New", "Send Feedback" with the copyable user id, and the legal
// pages with the open-source acknowledgements.
class SettingsAboutPage : public QWidget
{
    Q_OBJECT
public:
    SettingsAboutPage(const SettingsEnvironment &environment, QWidget *parent = nullptr);
    ~SettingsAboutPage() override;

    // Dereferences m_model unchecked, so it relies on the constructor having set the pointer.
    SettingsAboutPageModel &model() const { return *m_model; }
    ThemedText *versionLabel() const { return m_version; }
    SettingsRow *updateRow() const { return m_updateRow; }
    // The update row's button (null while checking).
    TextCapsuleButton *updateButton() const { return m_updateButton; }
    // The update status shown: beside the button, or under the title.
    ThemedText *updateValue() const { return m_updateValue; }
    SettingsLinkRow *whatsNewRow() const { return m_whatsNew; }
    SettingsLinkRow *feedbackRow() const { return m_feedback; }
    SettingsRow *userIdRow() const { return m_userIdRow; }
    ThemedText *userIdValue() const { return m_userIdValue; }
    TextCapsuleButton *copyButton() const { return m_copy; }
    SettingsLinkRow *termsRow() const { return m_terms; }
    SettingsLinkRow *privacyRow() const { return m_privacy; }
    SettingsLinkRow *copyrightRow() const { return m_copyright; }
    SettingsLinkRow *licensesRow() const { return m_licenses; }
    QDialog *changelogSheet() const { return m_changelogSheet; }
    QDialog *licensesSheet() const { return m_licensesSheet; }
    QDialog *feedbackSheet() const { return m_feedbackSheet; }

private:
    void refreshUpdateRow();
    void refreshUserId();
    void presentChangelog();
    void presentLicenses();
    void presentFeedback();

    // Held by value, so the page does not depend on the lifetime of the constructor's argument.
    // Services that it merely refers to must still outlive the page.
    SettingsEnvironment m_environment;
    // Has no initialiser, unlike the controls below: the constructor has to set it.
    SettingsAboutPageModel *m_model;
    ThemedText *m_version = nullptr;
    SettingsRow *m_updateRow = nullptr;
    TextCapsuleButton *m_updateButton = nullptr;
    ThemedText *m_updateValue = nullptr;
    SettingsLinkRow *m_whatsNew = nullptr;
    SettingsLinkRow *m_feedback = nullptr;
    QWidget *m_supportCard = nullptr;
    SettingsRow *m_userIdRow = nullptr;
    ThemedText *m_userIdValue = nullptr;
    TextCapsuleButton *m_copy = nullptr;
    SettingsLinkRow *m_terms = nullptr;
    SettingsLinkRow *m_privacy = nullptr;
    SettingsLinkRow *m_copyright = nullptr;
    SettingsLinkRow *m_licenses = nullptr;
    // A QPointer turns null by itself when its dialog is destroyed, so a sheet that is gone reads
    // as "none open" and not as a dangling pointer.
    QPointer<QDialog> m_changelogSheet;
    QPointer<QDialog> m_licensesSheet;
    QPointer<QDialog> m_feedbackSheet;
};

} // namespace folivo
