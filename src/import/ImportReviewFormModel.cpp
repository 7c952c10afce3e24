/*
 * Turns one request into texts and ticks and delivers a single answer to it. Setters and the
 * consent step emit changed, after which a view reads the state anew. confirm either answers at
 * once or, when the plan needs consent, starts a coroutine that answers on success and on failure
 * leaves the request open with an error. m_working blocks both answers during that wait, and
 * m_answered lets only the first one through.
 */
#include "import/ImportReviewFormModel.h"

#include <QFileInfo>

namespace folivo {

namespace {

QString fileName(const QString &path) { return QFileInfo(path).fileName(); }

// The name without its extension, and the extension ("" when none).
std::pair<QString, QString> splitName(const QString &path)
{
    const QString name = fileName(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // No dot gives -1 and a leading dot 0; both keep the whole name. "a.tar.gz" splits into
    // "a.tar" and "gz".
    if (dot <= 0)
        return { name, QString() };
    return { name.left(dot), name.mid(dot + 1) };
}

} // namespace

ImportReviewFormModel::ImportReviewFormModel(ImportReviewRequest request, Resolve onResolve,
                                             PerformConsent performConsent, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_onResolve(std::move(onResolve))
    , m_performConsent(std::move(performConsent))
    , m_autoChoice(m_request.plan.autoChoice.value_or(false))
{
    // The first fileCount files start ticked: with a count of 3 and 5 candidates, the last two
    // start off; a count above the list's size ticks them all.
    const int ticked = std::min<qsizetype>(m_request.plan.fileCount, m_request.candidates.size());
    for (int i = 0; i < ticked; ++i)
        m_selected.insert(m_request.candidates.at(i).id());
}

// Tells a coroutine still waiting for consent, which shares this flag, that its self pointer is
// dead.
ImportReviewFormModel::~ImportReviewFormModel() { *m_alive = false; }

QString ImportReviewFormModel::title() const
{
    if (m_request.plan.fileCount == 1)
        return tr("Digest this file?");
    return tr("Digest these %1 files?").arg(m_request.plan.fileCount);
}

std::optional<QString> ImportReviewFormModel::explanation() const
{
    if (m_request.plan.needsConsent)
        return tr("Digesting needs AI to process the file. The original is deleted once "
                  "processing is done.");
    if (m_request.plan.fileCount == 1 && !m_request.candidates.isEmpty())
        return tr("After digesting, you can ask about the whole of “%1”.")
            .arg(splitName(m_request.candidates.first().filePath).first);
    return std::nullopt;
}

QString ImportReviewFormModel::confirmTitle() const
{
    if (m_request.plan.needsConsent)
        return tr("Agree and Digest");
    if (m_request.plan.fileCount == 1)
        return tr("Digest Now");
    return tr("Digest %1 files").arg(m_selected.size());
}

QList<ImportReviewFormModel::Row> ImportReviewFormModel::rows() const
{
    QList<Row> rows;
    for (const ImportCandidate &candidate : m_request.candidates) {
        const auto [base, extension] = splitName(candidate.filePath);
        Row row;
        row.id = candidate.id();
        row.title = base;
        if (!extension.isEmpty())
            row.description = extension.toUpper();
        rows.append(row);
    }
    return rows;
}

void ImportReviewFormModel::setSelected(const QString &id, bool selected)
{
    if (selected == m_selected.contains(id))
        return;
    if (selected)
        m_selected.insert(id);
    else
        m_selected.remove(id);
    Q_EMIT changed();
}

void ImportReviewFormModel::setAutoChoice(bool on)
{
    if (on == m_autoChoice)
        return;
    m_autoChoice = on;
    Q_EMIT changed();
}

void ImportReviewFormModel::answer(const ImportReviewResult &result)
{
    if (m_answered)
        return;
    // Set before the callback, which may close the sheet or call back into the model.
    m_answered = true;
    if (m_onResolve)
        m_onResolve(result);
}

void ImportReviewFormModel::decline()
{
    if (m_working)
        return;
    answer(ImportReviewResult::declined());
}

void ImportReviewFormModel::confirm()
{
    if (!canConfirm() || m_answered)
        return;
    // Copied before the wait, so ticks changed while consent is asked do not alter this answer.
    const QSet<QString> selected = m_selected;
    const std::optional<bool> choice
        = m_request.plan.autoChoice ? std::optional<bool>(m_autoChoice) : std::nullopt;
    if (!m_request.plan.needsConsent || !m_performConsent) {
        answer(ImportReviewResult::confirmed(selected, choice));
        return;
    }
    m_working = true;
    m_error.reset();
    Q_EMIT changed();
    // The handle is dropped at once; the coroutine runs on without it, and takes its arguments by
    // value because the model may be gone when it resumes.
    auto task = consentThenConfirm(this, m_alive, selected, choice);
}

QCoro::Task<void> ImportReviewFormModel::consentThenConfirm(ImportReviewFormModel *self,
                                                            std::shared_ptr<bool> alive,
                                                            QSet<QString> selected,
                                                            std::optional<bool> choice)
{
    // Held in the coroutine's frame, so the callable survives the model's destruction during the
    // wait.
    const PerformConsent perform = self->m_performConsent;
    const Expected<void> consented = co_await perform();
    // Must come before any further use of self.
    if (!*alive)
        co_return;
    if (consented) {
        // Still working: the answer takes the sheet away.
        self->answer(ImportReviewResult::confirmed(selected, choice));
        co_return;
    }
    self->m_working = false;
    self->m_error = consented.error().localizedDescription;
    Q_EMIT self->changed();
}

} // namespace folivo
