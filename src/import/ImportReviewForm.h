#pragma once

#include "design/DesignContext.h"
#include "design/widgets/HoverButton.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace folivo {

class FolivoSelectionRow;
class ImportReviewFormModel;

// The content of the import review sheet, bound to its model: the title and
// explanation, the privacy link when consent is needed, the list of files to
// digest (for several files), the switch for future imports, the consent
// error, and "Not Now" and the confirm button. 400 points wide, on the
// skin's background. Escape answers "Not Now", Return confirms.
class ImportReviewForm : public QWidget
{
    Q_OBJECT
public:
    // A button of the form's row: plain, or filled with the skin's accent.
    class Button : public HoverButton
    {
    public:
        Button(DesignContext design, const QString &text, bool prominent,
               QWidget *parent = nullptr);
        bool isProminent() const { return m_prominent; }
        QSize sizeHint() const override;

    protected:
        void paintEvent(QPaintEvent *event) override;

    private:
        DesignContext m_design;
        bool m_prominent;
    };

    static constexpr int formWidth = 400;

    ImportReviewForm(DesignContext design, ImportReviewFormModel &model, QWidget *parent = nullptr);

    ImportReviewFormModel &model() const { return m_model; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *explanationLabel() const { return m_explanation; }
    QAbstractButton *privacyLink() const { return m_privacy; }
    QScrollArea *fileList() const { return m_list; }
    QList<FolivoSelectionRow *> fileRows() const { return m_rows; }
    FolivoSelectionRow *autoRow() const { return m_autoRow; }
    QLabel *errorLabel() const { return m_error; }
    Button *declineButton() const { return m_decline; }
    Button *confirmButton() const { return m_confirm; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void sync();
    void applyColors();

    DesignContext m_design;
    ImportReviewFormModel &m_model;
    QLabel *m_title;
    QLabel *m_explanation = nullptr;
    QAbstractButton *m_privacy = nullptr;
    QScrollArea *m_list = nullptr;
    QList<FolivoSelectionRow *> m_rows;
    FolivoSelectionRow *m_autoRow = nullptr;
    QLabel *m_error;
    Button *m_decline;
    Button *m_confirm;
};

} // namespace folivo
