#pragma once

#include "account/views/AccountSurface.h"

#include <QDialog>
#include <QPointer>

#include <optional>

class QLabel;
class QPushButton;

namespace folivo {

class FolivoSelectionControl;
class SessionStore;

// The agreement row: the box, the sentence with its links to the Terms of
// Use and the Privacy Policy, and the button that explains AI data sharing.
class ConsentChoicesView : public AccountSurface
{
    Q_OBJECT
public:
    explicit ConsentChoicesView(DesignContext design, QWidget *parent = nullptr);

    bool accepted() const;
    void setAccepted(bool accepted);
    FolivoSelectionControl *checkBox() const { return m_box; }
    QPushButton *infoButton() const { return m_info; }
    // The "AI Data Sharing" sheet while it is shown.
    QDialog *detailsSheet() const { return m_sheet; }

    // The agreement sentence as rich text, with the two links.
    static QString agreementHtml(const QString &linkColor);

Q_SIGNALS:
    void acceptedChanged(bool accepted);

protected:
    void restyle() override;

private:
    void showDetails();

    FolivoSelectionControl *m_box;
    QLabel *m_sentence;
    QPushButton *m_info;
    QPointer<QDialog> m_sheet;
};

// The screen a signed-in user sees while the agreement to the current terms
// is missing: "Privacy Policy Updated", the agreement row and "Continue",
// which records the agreement through the session.
class ConsentGateView : public AccountSurface
{
    Q_OBJECT
public:
    ConsentGateView(DesignContext design, SessionStore &session, QWidget *parent = nullptr);

    bool isSaving() const { return m_saving; }
    std::optional<QString> errorMessage() const { return m_error; }
    ConsentChoicesView *choices() const { return m_choices; }
    QPushButton *continueButton() const { return m_continue; }

    void submit();

protected:
    void restyle() override;

private:
    void sync();

    SessionStore &m_session;
    ConsentChoicesView *m_choices;
    QLabel *m_errorLabel;
    QPushButton *m_continue;
    bool m_saving = false;
    std::optional<QString> m_error;
};

} // namespace folivo
