#pragma once

#include "design/DesignContext.h"

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace folivo {

class AutoTongduSettingsSectionModel;
class CardSurface;
class FolivoPreferenceRow;
class LivoButton;

// The settings' "Auto Digest" section: one switch row in a card, the orange
// consent hint below it while AI data sharing is off, and the card of the
// last failure with "Try Again" while the switch was never confirmed. It
// loads the switch each time it is shown. Bound to its model, which the
// host keeps for as long as the section lives.
class AutoTongduSettingsSection : public QWidget
{
    Q_OBJECT
public:
    AutoTongduSettingsSection(DesignContext design, AutoTongduSettingsSectionModel &model,
                              QWidget *parent = nullptr);

    FolivoPreferenceRow *switchRow() const { return m_row; }
    QLabel *consentHint() const { return m_hint; }
    QWidget *errorCard() const;
    QLabel *errorLabel() const { return m_errorLabel; }
    QAbstractButton *tryAgainButton() const;

protected:
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    void refresh();
    void restyle();

    DesignContext m_design;
    AutoTongduSettingsSectionModel &m_model;
    QLabel *m_title;
    FolivoPreferenceRow *m_row;
    QLabel *m_hint;
    CardSurface *m_errorCard;
    QLabel *m_errorLabel;
    LivoButton *m_tryAgain;
};

} // namespace folivo
