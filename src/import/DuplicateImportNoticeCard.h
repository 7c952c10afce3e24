#pragma once

#include "design/widgets/GlassSurface.h"
#include "design/widgets/HoverButton.h"
#include "import/DuplicateImportNotice.h"

#include <QAbstractButton>

class QLabel;

namespace folivo {

// The card that tells which books an import skipped: an icon badge ("clock"
// while a book is still processing, else a check mark), the title, the
// message, "Got it" and, when a book can be opened, the open button. 360
// points wide on the glass surface of a dialog.
class DuplicateImportNoticeCard : public GlassSurface
{
    Q_OBJECT
public:
    // A button of the card: an equal share of the row, at least 38 high.
    class Button : public HoverButton
    {
    public:
        Button(DesignContext design, const QString &text, bool accent, QWidget *parent = nullptr);
        bool isAccent() const { return m_accent; }
        QSize sizeHint() const override;
        QSize minimumSizeHint() const override;

    protected:
        void paintEvent(QPaintEvent *event) override;

    private:
        DesignContext m_design;
        bool m_accent;
    };

    static constexpr int cardWidth = 360;

    DuplicateImportNoticeCard(DesignContext design, const DuplicateImportNotice &notice,
                              QWidget *parent = nullptr);

    const DuplicateImportNotice &notice() const { return m_notice; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }
    Button *gotItButton() const { return m_gotIt; }
    Button *openButton() const { return m_open; } // nullptr without an openable book
    QString iconName() const { return m_iconName; }

Q_SIGNALS:
    void gotItClicked();
    void openClicked();

private:
    void applyColors();

    DesignContext m_design;
    DuplicateImportNotice m_notice;
    QString m_iconName;
    QLabel *m_badge;
    QLabel *m_title;
    QLabel *m_message;
    Button *m_gotIt;
    Button *m_open = nullptr;
};

} // namespace folivo
