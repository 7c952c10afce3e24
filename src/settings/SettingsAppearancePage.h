#pragma once

#include "design/AppSkin.h"
#include "settings/SettingsEnvironment.h"

#include <QList>
#include <QWidget>

class QComboBox;

namespace folivo {

class MarkdownTextView;
class SettingsAppearancePageModel;
class TextCapsuleButton;
class SettingsRowButton;
class SettingsValue;

// The marks at the end of a skin's row: the skin's five swatches, each
// overlapping the one before, then a checkmark in the accent on the row of
// the current skin (its place kept empty on the others, so the strips line
// up).
class SettingsSkinMarks : public QWidget
{
    Q_OBJECT
public:
    static constexpr int dotSize = 12;
    static constexpr int dotOverlap = 3;
    static constexpr int checkWidth = 18;

    SettingsSkinMarks(DesignContext design, AppSkin skin, QWidget *parent = nullptr);

    bool isChecked() const { return m_checked; }
    void setChecked(bool checked);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    AppSkin m_skin;
    bool m_checked = false;
};

// The Appearance page: the application's appearance, its skin, the
// interface language (with the offer to restart) and the size of AI
// answers against a live preview.
class SettingsAppearancePage : public QWidget
{
    Q_OBJECT
public:
    SettingsAppearancePage(const SettingsEnvironment &environment, QWidget *parent = nullptr);

    SettingsAppearancePageModel &model() const { return *m_model; }
    QComboBox *appearancePicker() const { return m_appearance; }
    QComboBox *languagePicker() const { return m_language; }
    // One per skin, in the skins' order.
    const QList<SettingsRowButton *> &skinRows() const { return m_skinRows; }
    SettingsSkinMarks *skinMarks(AppSkin skin) const;
    TextCapsuleButton *smallerButton() const { return m_smaller; }
    TextCapsuleButton *largerButton() const { return m_larger; }
    TextCapsuleButton *resetButton() const { return m_reset; }
    SettingsValue *fontSizeValue() const { return m_size; }
    MarkdownTextView *preview() const { return m_preview; }

    // The sample answer the preview shows.
    static QString sampleAnswer();

private:
    void refresh();
    void restylePickers();
    void languagePicked(int index);
    void offerRestart();

    SettingsEnvironment m_environment;
    SettingsAppearancePageModel *m_model;
    QComboBox *m_appearance;
    QComboBox *m_language;
    QList<SettingsRowButton *> m_skinRows;
    QList<SettingsSkinMarks *> m_marks;
    TextCapsuleButton *m_smaller;
    SettingsValue *m_size;
    TextCapsuleButton *m_larger;
    TextCapsuleButton *m_reset;
    MarkdownTextView *m_preview;
};

} // namespace folivo
