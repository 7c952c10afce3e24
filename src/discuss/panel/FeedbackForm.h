#pragma once

#include <QCoreApplication>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace folivo {

// The reasons and comment of the feedback on a disliked answer: six fixed
// reason codes (sent as they stand, in every language) and a free comment.
// Submitting needs a reason or a comment that is not blank.
class FeedbackForm
{
    Q_DECLARE_TR_FUNCTIONS(FeedbackForm)

public:
    struct Reason
    {
        QString code;
        QString label; // localised
    };
    // In the order shown, three to a row.
    static QList<Reason> reasons();

    bool isSelected(const QString &code) const { return m_selected.contains(code); }
    void toggle(const QString &code);
    const QString &comment() const { return m_comment; }
    void setComment(const QString &comment) { m_comment = comment; }
    bool canSubmit() const;
    // The ticked codes in the order shown; each once.
    QStringList selectedReasons() const;

private:
    QSet<QString> m_selected;
    QString m_comment;
};

} // namespace folivo
