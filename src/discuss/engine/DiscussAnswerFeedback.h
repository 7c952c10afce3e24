#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace folivo {

class DiscussViewModel;

// The user's rating of an answer: kept on the turn and sent to the service
// (or taken back) for the answers the service numbered.
class DiscussAnswerFeedback
{
public:
    explicit DiscussAnswerFeedback(DiscussViewModel &model);

    void rateTurn(const QUuid &turnId, const QString &rating,
                  const std::optional<QStringList> &reasons = std::nullopt,
                  const std::optional<QString> &comment = std::nullopt);
    void clearRating(const QUuid &turnId);

private:
    void rateInActiveThread(const QUuid &turnId, const std::optional<QString> &rating,
                            const std::optional<QStringList> &reasons,
                            const std::optional<QString> &comment);
    static QCoro::Task<void> sendAnswerFeedback(std::weak_ptr<DiscussViewModel> weak,
                                                QString turnId, QString rating,
                                                std::optional<QStringList> reasons,
                                                std::optional<QString> comment, QString answer);
    static QCoro::Task<void> deleteAnswerFeedback(std::weak_ptr<DiscussViewModel> weak,
                                                  QString turnId);

    DiscussViewModel &m_model;
};

} // namespace folivo
