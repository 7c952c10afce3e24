/*
 * Decides what the composer shows and allows by combining the digest's readiness, the host's
 * switch and the view model's streaming state. Library changes, digest notifications and cloud
 * reading changes all end in invalidateReadiness, which drops the memo and emits stateChanged;
 * listeners then read the getters again. Edits and sends go the other way, through canDiscuss,
 * into the view model.
 */
#include "discuss/composer/ComposerModel.h"

#include "discuss/engine/DiscussViewModel.h"
#include "library/store/LocalBookStore.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>

#include <algorithm>

namespace folivo {

ComposerModel::ComposerModel(std::shared_ptr<DiscussViewModel> model,
                             NotificationCenter *notifications, ComposerCloudReading cloudReading,
                             QObject *parent)
    : QObject(parent)
    , m_model(std::move(model))
    , m_cloudReading(std::move(cloudReading))
{
    if (notifications) {
        notifications->addObserver(
            LocalBookStore::libraryDidChange, this,
            [this](const Notification &) { invalidateReadiness(); },
            NotificationCenter::Delivery::ContextThread);
        notifications->addObserver(
            digestReadyNotification, this,
            [this](const Notification &n) {
                // The notification names the book whose digest is ready; those for other books are
                // ignored.
                if (n.object.typeId() == QMetaType::QString
                    && n.object.toString() == m_model->bookId())
                    invalidateReadiness();
            },
            NotificationCenter::Delivery::ContextThread);
    }
    // Sampled before watching starts, so the first call has a state to compare with.
    m_lastProcessing = isProcessing();
    if (m_cloudReading.watch)
        m_cloudReading.watch(this, [this] { processingMayHaveChanged(); });
    connect(m_model.get(), &DiscussViewModel::streamingChanged, this, &ComposerModel::stateChanged);
    connect(m_model.get(), &DiscussViewModel::inputChanged, this, &ComposerModel::stateChanged);
}

void ComposerModel::setDisabled(bool disabled, const std::optional<QString> &placeholder)
{
    m_isDisabled = disabled;
    m_disabledPlaceholder = placeholder;
    Q_EMIT stateChanged();
}

bool ComposerModel::digestReady() const { return m_model->book().digestReady(); }

// Streaming blocks typing but not canDiscuss, so the draft stays visible while an answer arrives.
bool ComposerModel::isEditable() const { return !m_model->streaming() && canDiscuss(); }

bool ComposerModel::isProcessing() const
{
    return m_cloudReading.isUnderWay && m_cloudReading.isUnderWay(m_model->bookId());
}

void ComposerModel::invalidateReadiness()
{
    // The memo goes first: listeners read digestReady while the signal is being emitted and would
    // otherwise get the old value.
    m_model->book().invalidateDigestReady();
    ++m_revision;
    Q_EMIT stateChanged();
}

void ComposerModel::processingMayHaveChanged()
{
    // Only a flip between under way and not under way counts; repeated calls with the same state
    // cost no new digest lookup.
    const bool now = isProcessing();
    if (now == m_lastProcessing)
        return;
    m_lastProcessing = now;
    invalidateReadiness();
}

QString ComposerModel::placeholder() const
{
    const QString pending = DiscussViewModel::digestNotReadyText();
    // A missing digest outranks the host's switch, so the host's own placeholder shows only once
    // the digest is ready.
    if (!digestReady())
        return pending;
    if (m_isDisabled)
        return m_disabledPlaceholder.value_or(pending);
    return QCoreApplication::translate("ComposerCard", "Ask Folivo…");
}

QString ComposerModel::displayedText() const { return canDiscuss() ? m_model->input() : QString(); }

void ComposerModel::userEdited(const QString &text)
{
    if (!canDiscuss() || text == m_model->input())
        return;
    m_model->setInput(text);
}

void ComposerModel::sendComposerText()
{
    if (!canDiscuss())
        return;
    const QString question = m_model->input().trimmed();
    if (!question.isEmpty())
        m_model->send(question);
}

void ComposerModel::inputClicked()
{
    if (offersProcessing())
        Q_EMIT processingConfirmationRequested();
}

bool ComposerModel::hasInput() const { return !m_model->input().trimmed().isEmpty(); }

void ComposerModel::setContentHeight(double height)
{
    if (height == m_contentHeight)
        return;
    m_contentHeight = height;
    Q_EMIT heightChanged();
}

void ComposerModel::toggleExpanded()
{
    m_expanded = !m_expanded;
    // Listeners update for the new mode before the height that follows from it is applied.
    Q_EMIT expandedChanged();
    Q_EMIT heightChanged();
}

double ComposerModel::inputHeight(double contentHeight, bool expanded)
{
    if (expanded)
        return expandedInputHeight;
    // Content of 28 gives 38, 90 stays 90 and 400 gives 148.
    return std::clamp(contentHeight, minInputHeight, maxInputHeight);
}

bool ComposerModel::showsExpandButton(double contentHeight, bool expanded)
{
    // Stays while expanded, even over short text, as it is also the way back. At exactly 148
    // everything still fits and no button shows.
    return expanded || contentHeight > maxInputHeight;
}

void ComposerModel::setInputFocused(bool focused) { m_inputFocused = focused; }

} // namespace folivo
