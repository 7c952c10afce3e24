#pragma once

#include "design/DesignContext.h"
#include "share/ShareLinkSheetModel.h"

#include <QWidget>

#include <memory>

class QDialog;
class QLabel;

namespace folivo {

class CapsuleButton;
class ShareDestinations;
class ShareToast;

// The sheet of one existing public link: the link with its copy button, who
// can see the page, and the "Send to" row (only for a page of the service).
// 420 by 330 points, on the skin's background; "Done" or Escape closes it.
// Binds to ShareLinkSheetModel, which it owns.
class ShareLinkSheet : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize sheetSize { 420, 330 };

    ShareLinkSheet(DesignContext design, std::unique_ptr<ShareLinkSheetModel> model,
                   QWidget *parent = nullptr);
    ~ShareLinkSheet() override;

    // Opens the sheet as a window-modal dialog over `parent`; it deletes
    // itself when closed.
    static QDialog *present(QWidget *parent, DesignContext design,
                            std::unique_ptr<ShareLinkSheetModel> model);

    ShareLinkSheetModel &model() const { return *m_model; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *linkLabel() const { return m_link; }
    QLabel *noteLabel() const { return m_note; }
    CapsuleButton *copyButton() const { return m_copy; }
    CapsuleButton *doneButton() const { return m_done; }
    ShareDestinations *destinations() const { return m_destinations; }
    ShareToast *toast() const { return m_toast; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sync();
    void syncLink();
    QColor color(const class ThemeColor &color) const;

    DesignContext m_design;
    std::unique_ptr<ShareLinkSheetModel> m_model;
    QLabel *m_title;
    CapsuleButton *m_done;
    QWidget *m_linkRow;
    QLabel *m_link;
    CapsuleButton *m_copy;
    QLabel *m_note;
    ShareDestinations *m_destinations = nullptr;
    ShareToast *m_toast;
};

} // namespace folivo
