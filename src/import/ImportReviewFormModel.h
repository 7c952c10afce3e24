#pragma once

#include "import/ImportReviewRequest.h"
#include "import/ImportReviewResult.h"
#include "platform/Expected.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

// The state and texts of the import review sheet for one request, without
// widgets: which files are ticked, the automatic-processing switch, the
// consent request in progress and its error, and the answers. The sheet's
// widgets bind to it. Main thread.
class ImportReviewFormModel : public QObject
{
    Q_OBJECT
public:
    using Resolve = std::function<void(const ImportReviewResult &)>;
    // Records the user's agreement to AI data sharing.
    using PerformConsent = std::function<QCoro::Task<Expected<void>>()>;

    // One file of the list.
    struct Row
    {
        QString id; // the candidate's id
        QString title; // the file name without its extension
        std::optional<QString> description; // the extension in upper case
    };

    ImportReviewFormModel(ImportReviewRequest request, Resolve onResolve,
                          PerformConsent performConsent, QObject *parent = nullptr);
    ~ImportReviewFormModel() override;

    const ImportReviewRequest &request() const { return m_request; }

    // Texts.
    QString title() const;
    std::optional<QString> explanation() const;
    bool showsPrivacyLink() const { return m_request.plan.needsConsent; }
    bool showsFileList() const { return m_request.plan.fileCount != 1; }
    bool showsAutoChoice() const { return m_request.plan.autoChoice.has_value(); }
    QString confirmTitle() const;
    QList<Row> rows() const;

    // State.
    const QSet<QString> &selected() const { return m_selected; }
    bool isSelected(const QString &id) const { return m_selected.contains(id); }
    void setSelected(const QString &id, bool selected);
    bool autoChoice() const { return m_autoChoice; }
    void setAutoChoice(bool on);
    bool isWorking() const { return m_working; }
    const std::optional<QString> &errorMessage() const { return m_error; }
    bool canConfirm() const { return !m_selected.isEmpty() && !m_working; }

    // Answers. Confirming a plan that needs consent first asks for it; a
    // failure shows its text and leaves the request open.
    void confirm();
    void decline();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> consentThenConfirm(ImportReviewFormModel *self,
                                                std::shared_ptr<bool> alive, QSet<QString> selected,
                                                std::optional<bool> choice);
    void answer(const ImportReviewResult &result);

    ImportReviewRequest m_request;
    Resolve m_onResolve;
    PerformConsent m_performConsent;
    QSet<QString> m_selected;
    bool m_autoChoice = false;
    bool m_working = false;
    bool m_answered = false;
    std::optional<QString> m_error;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
