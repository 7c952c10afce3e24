/*
 * Keeps the ticked reason codes in a set and gives them back in display order by walking the fixed
 * reason list.
 */
#include "discuss/panel/FeedbackForm.h"

namespace folivo {

QList<FeedbackForm::Reason> FeedbackForm::reasons()
{
    // Labels are translated at each call, so they follow the language in use at that moment.
    return { { QStringLiteral("not_grounded"), tr("Doesn't match original text") },
             { QStringLiteral("misunderstood"), tr("Misunderstood") },
             { QStringLiteral("too_deep"), tr("Too deep") },
             { QStringLiteral("too_shallow"), tr("Too shallow") },
             { QStringLiteral("wrong_anchor"), tr("Cites the wrong passage") },
             { QStringLiteral("other"), tr("Other") } };
}

void FeedbackForm::toggle(const QString &code)
{
    // remove() tells whether the code was there, so a code not yet ticked falls through to
    // insert().
    if (!m_selected.remove(code))
        m_selected.insert(code);
}

bool FeedbackForm::canSubmit() const
{
    return !m_selected.isEmpty() || !m_comment.trimmed().isEmpty();
}

QStringList FeedbackForm::selectedReasons() const
{
    QStringList codes;
    for (const Reason &reason : reasons()) {
        if (m_selected.contains(reason.code))
            codes.append(reason.code);
    }
    return codes;
}

} // namespace folivo
