#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace folivo {

class DiscussViewModel;

// The starter questions offered before a book's first question: asked of the
// service once for the text in view, kept per book and language, and gone
// once the user has asked.
class DiscussStarters : public QObject
{
    Q_OBJECT

public:
    explicit DiscussStarters(DiscussViewModel &model);

    const QStringList &starterQuestions() const { return m_starterQuestions; }
    bool starterLoading() const { return m_starterLoading; }
    void loadStarterQuestionsIfNeeded();
    void markStartersUsed();
    QString starterCacheKey() const;

Q_SIGNALS:
    void starterQuestionsChanged();
    // A starter-question fetch ended.
    void starterFetchEnded();

private:
    std::optional<QString> starterExcerpt() const;
    void setStarterQuestions(const QStringList &questions);
    void applyStarterQuestions(const QStringList &questions);
    static QCoro::Task<void> fetchStarters(std::weak_ptr<DiscussViewModel> weak,
                                           std::optional<QString> bookTitle,
                                           std::optional<QString> chapterTitle, QString excerpt);

    DiscussViewModel &m_model;
    QStringList m_starterQuestions;
    bool m_starterLoading = false;
};

} // namespace folivo
