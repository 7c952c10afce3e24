#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"
#include "discuss/composer/MarkdownText.h"
#include "share/ShareConversationModel.h"

#include <QWidget>

#include <memory>

class QBoxLayout;
class QLabel;

namespace folivo {

class CapsuleButton;
class ProgressSpinner;
class ShareDestinations;
class ShareToast;

// The small panel in which one discussion thread is published as a public,
// read-only link: a preview and "Create link" while it is not shared; the
// link with its copy button, "Update to latest" when questions were asked
// since, the "Send to" row and "Delete link" once it is. A frameless popup (a click outside
// closes it); it closes itself after a delete. Binds to
// ShareConversationModel, which it owns.
class ShareConversationView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxWidth = 340;

    ShareConversationView(DesignContext design, std::unique_ptr<ShareConversationModel> model,
                          QWidget *parent = nullptr);
    ~ShareConversationView() override;

    // Shows the popup below `anchor`, its right edge on the anchor's (or
    // centred over it when the anchor is wide), and starts the look-up.
    void popUp(QWidget *anchor);

    ShareConversationModel &model() const { return *m_model; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    QLabel *linkLabel() const { return m_link; }
    QLabel *noteLabel() const { return m_note; }
    QLabel *errorLabel() const { return m_error; }
    ShareToast *toast() const;
    ShareDestinations *destinations() const { return m_destinations; }
    CapsuleButton *createButton() const { return m_create; }
    CapsuleButton *copyButton() const { return m_copy; }
    CapsuleButton *updateButton() const { return m_update; }
    CapsuleButton *deleteButton() const { return m_delete; }
    QWidget *deleteConfirmation() const { return m_confirm; }
    CapsuleButton *confirmDeleteButton() const { return m_confirmDelete; }
    CapsuleButton *cancelDeleteButton() const { return m_cancelDelete; }
    QWidget *previewCard() const { return m_preview; }
    // Which in-app citation addresses the preview's answer keeps as links,
    // as the discussion's answer does (the open book's); none: all of them.
    void setCitationValidator(const MarkdownText::Validator &validator);
    // The preview's answer: the runs it draws.
    InlineText previewAnswer() const { return m_previewAnswer; }

Q_SIGNALS:
    // The view closed itself (after a delete) or was closed.
    void dismissed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildLoading();
    QWidget *buildNotShared();
    QWidget *buildShared();
    CapsuleButton *wideButton(const QString &text);
    void sync();
    void syncLink();
    void placeToast();
    void fitHeight();
    QColor color(const ThemeColor &color) const;

    DesignContext m_design;
    std::unique_ptr<ShareConversationModel> m_model;
    // The first answer's runs the preview draws, read when the validator is set.
    InlineText m_previewAnswer;
    QBoxLayout *m_header = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QWidget *m_loading = nullptr;
    ProgressSpinner *m_spinner = nullptr;
    QWidget *m_notShared = nullptr;
    QWidget *m_preview = nullptr;
    QLabel *m_previewNote = nullptr;
    CapsuleButton *m_create = nullptr;
    QWidget *m_shared = nullptr;
    QWidget *m_linkRow = nullptr;
    QLabel *m_link = nullptr;
    CapsuleButton *m_copy = nullptr;
    QLabel *m_note = nullptr;
    QWidget *m_updateRow = nullptr;
    CapsuleButton *m_update = nullptr;
    CapsuleButton *m_delete = nullptr;
    QWidget *m_confirm = nullptr;
    CapsuleButton *m_confirmDelete = nullptr;
    CapsuleButton *m_cancelDelete = nullptr;
    QLabel *m_error = nullptr;
    ShareDestinations *m_destinations = nullptr;
    ShareToast *m_toast = nullptr;
};

} // namespace folivo
