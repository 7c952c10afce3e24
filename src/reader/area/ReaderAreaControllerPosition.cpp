#include "reader/area/ReaderAreaController.h"

#include "library/store/Bookmarks.h"
#include "library/store/ReadingProgress.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "reader/area/ReaderAreaControllerSupport.h"
#include "reader/area/ReaderSearchController.h"
#include "reader/layout/ReaderKeys.h"

#include <algorithm>
#include <limits>
#include <utility>

// The reader screen's reading position: where the book reopens, what is
// saved as read and when, the jumps and the account's offer of another
// device's position.

namespace folivo {

// ---- Position ------------------------------------------------------------------------

void ReaderAreaController::setSelectedPage(int page)
{
    if (page == m_selectedPage)
        return;
    m_selectedPage = page;
    refreshCurrentBookmarked();
    if (m_content)
        scheduleProgressSave();
    Q_EMIT selectedPageChanged(page);
    Q_EMIT changed();
}

void ReaderAreaController::setPdfPageCount(int count)
{
    if (count == m_pdfPageCount)
        return;
    m_pdfPageCount = count;
    if (count > 0)
        m_search->pdfOpened();
    // A restored or linked page beyond the document is taken to its last
    // page; before the person has moved, that is the opening's place, not
    // read.
    if (count > 0 && m_selectedPage > count) {
        if (!m_personMoved)
            m_restoredLanding = Bookmarks::pagePosition(count);
        setSelectedPage(count);
    }
    Q_EMIT changed();
}

void ReaderAreaController::readerProgressChanged()
{
    if (!m_tracker->ids.isEmpty())
        m_reflowPositionReported = true;
    // A link inside the book (its own contents page) took the reader there:
    // a jump, as one from the contents.
    if (std::exchange(m_tracker->followedLink, false) && m_content)
        beginJump();
    noteRestoreLanding();
    refreshCurrentBookmarked();
    scheduleProgressSave();
    Q_EMIT changed();
}

bool ReaderAreaController::isPositionKnown() const
{
    if (!m_content)
        return false;
    if (isPdfBook())
        return m_pdfPageCount > 0;
    return m_reflowPositionReported;
}

std::optional<QString> ReaderAreaController::currentReflowPosition() const
{
    if (!m_content || !m_reflowPositionReported)
        return std::nullopt;
    const auto index = m_tracker->currentUnitIndex(m_content->units);
    if (!index)
        return std::nullopt;
    return m_content->units.at(*index).uid;
}

std::optional<QString> ReaderAreaController::currentChapterId() const
{
    const auto uid = currentReflowPosition();
    if (!uid)
        return std::nullopt;
    for (const Unit &unit : m_content->units) {
        if (unit.uid == *uid)
            return unit.chapterId;
    }
    return std::nullopt;
}

void ReaderAreaController::restoreReadingPosition()
{
    if (!m_content)
        return;
    const auto [stored, offset] = m_progressRecord.storedPlace();
    m_lastWrittenPosition = stored;
    m_restoredFrom = stored;
    if (stored.isEmpty()) {
        // Saved as read before the person moves (the application switched
        // away while the account's position is on its way), the book's start
        // would be newer than the position another device recorded, which
        // then is neither taken nor offered, and that device would be taken
        // back to the start.
        m_openingHeld = true;
        return;
    }
    if (isPdfBook()) {
        if (!stored.startsWith(QLatin1String("page-")))
            return;
        // A page before the first is the first; one beyond the last is the
        // last once the document is open (setPdfPageCount).
        if (const auto page = ReaderAreaSupport::trailingNumber(stored)) {
            // Where the opening put it (held to the first page), not read
            // until the person turns from it: this computer's place may be
            // older than the account's position another device moved on.
            m_restoredLanding = Bookmarks::pagePosition(std::max(*page, 1));
            setSelectedPage(std::max(*page, 1));
        }
        return;
    }
    m_restoreLanding = true;
    ReflowScrollTarget target { stored, 0.5, 0, true };
    target.offset = offset;
    requestScroll(target);
}

void ReaderAreaController::scheduleProgressSave()
{
    const quint64 generation = ++m_saveGeneration;
    auto save = [this, generation] {
        if (generation == m_saveGeneration)
            saveProgressNow();
    };
    ReaderAreaSupport::runLater(&m_services.clock, std::chrono::milliseconds(progressSaveDelayMs),
                                CancellationToken(), QPointer<QObject>(this), std::move(save));
}

std::optional<std::pair<QString, double>> ReaderAreaController::positionToSave() const
{
    if (!isPositionKnown())
        return std::nullopt;
    if (isPdfBook()) {
        return std::make_pair(Bookmarks::pagePosition(m_selectedPage),
                              double(m_selectedPage - 1) / double(m_pdfPageCount));
    }
    const auto uid = currentReflowPosition();
    if (!uid)
        return std::nullopt;
    const QList<Unit> &units = m_content->units;
    const auto it = std::find_if(units.begin(), units.end(),
                                 [&](const Unit &unit) { return unit.uid == *uid; });
    const double index = it == units.end() ? 0 : double(it - units.begin());
    return std::make_pair(*uid, index / double(units.size()));
}

qint64 ReaderAreaController::positionOffset(const QString &position) const
{
    if (isPdfBook() || m_tracker->anchorUid != position)
        return -1;
    return m_tracker->anchorOffset;
}

void ReaderAreaController::saveProgressNow()
{
    const auto position = positionToSave();
    if (!position)
        return;
    if (m_openingHeld) {
        if (!m_personMoved || position->first == m_positionAtFirstMove)
            return; // where the book opened: not read
        m_openingHeld = false;
    }
    if (!m_restoredLanding.isEmpty()) {
        // Not moved on from where the restore put it; a page turned within
        // its paragraph is reading on.
        if (position->first == m_restoredLanding
            && (!m_movedSinceLanding || positionOffset(position->first) == m_restoredLandingOffset))
            return;
        m_restoredLanding.clear();
    }
    if (m_jumpPending) {
        if (position->first == m_lastWrittenPosition)
            return; // not moved yet
        m_jumpPending = false;
        landJump(position->first, position->second);
        return;
    }
    if (m_heldPlace) {
        const std::pair<QString, qint64> shown { position->first, positionOffset(position->first) };
        if (shown == *m_heldPlace)
            return; // still where the jump landed
        if (!m_movedSinceLanding && (!isPdfBook() || shown.first == m_heldPlace->first)) {
            // The page laid itself out again (fonts, a resize, the layout
            // panel): still the jump's place, wherever the text now begins.
            // A PDF's page does not move with its layout.
            landJump(position->first, position->second);
            return;
        }
        m_heldPlace.reset();
        ++m_stayGeneration;
    }
    recordProgress(position->first, position->second);
}

void ReaderAreaController::landJump(const QString &position, double fraction)
{
    if (ReadingProgress *progress = m_services.readingProgress) {
        progress->recordJumpPosition(m_bookId, position, std::clamp(fraction, 0.0, 1.0),
                                     positionOffset(position));
        m_heldPlace = std::make_pair(position, positionOffset(position));
        m_movedSinceLanding = false;
        // The stay counts from the jump, not from this save after it.
        startJumpStay(std::max<qint64>(0, jumpStayMs - m_jumpAt.msecsTo(m_services.clock.now())));
    }
    m_lastWrittenPosition = position;
}

void ReaderAreaController::startJumpStay(qint64 delayMs)
{
    const quint64 generation = ++m_stayGeneration;
    if (!m_heldPlace || !m_windowActive || m_left)
        return;
    auto stayed = [this, generation] {
        if (generation != m_stayGeneration || !m_heldPlace || !m_windowActive || m_left)
            return;
        const auto position = positionToSave();
        if (!position)
            return;
        // Stayed on it: the place is read, whatever settled it since.
        m_heldPlace.reset();
        ++m_saveGeneration;
        recordProgress(position->first, position->second);
    };
    ReaderAreaSupport::runLater(&m_services.clock, std::chrono::milliseconds(delayMs),
                                CancellationToken(), QPointer<QObject>(this), std::move(stayed));
}

void ReaderAreaController::noteRestoreLanding()
{
    if (!m_restoreLanding)
        return;
    const auto position = positionToSave();
    if (!position)
        return;
    m_restoreLanding = false;
    // A page turned before the restore's page reported is where the person
    // went, not the restore's landing; a click that turned nothing is not.
    if (m_personMoved && position->first != m_restoredFrom)
        return;
    // The page shows the stored place, or (where the layout has changed
    // since, or the unit heads no page) a page that starts with another
    // unit, which nobody read from. Neither is written nor handed on until
    // the person reads on, so a device that only opened the book never
    // moves the position back, nor sends its own older place over the one
    // another device read to since.
    m_lastWrittenPosition = position->first;
    m_restoredLanding = position->first;
    m_restoredLandingOffset = positionOffset(position->first);
    m_movedSinceLanding = false;
}

void ReaderAreaController::notePersonMove()
{
    if (!m_content)
        return;
    m_movedSinceLanding = true;
    if (m_personMoved)
        return;
    m_personMoved = true;
    if (const auto position = positionToSave())
        m_positionAtFirstMove = position->first;
}

void ReaderAreaController::noteLayoutChange()
{
    const bool moved = m_movedSinceLanding;
    notePersonMove();
    m_movedSinceLanding = moved;
}

void ReaderAreaController::layoutPreferenceChanged(const QString &key)
{
    namespace K = ReaderKeys;
    // The numbers are kept per script: their keys begin with the bare name.
    const bool laysOut = key == K::fontFamily.name || key == K::textAlign.name
        || key == K::epubScroll.name || key == K::fontSizeIndex.name || key == K::pdfPageMode.name
        || key == K::pdfScrollDirection.name || key == K::pdfFitMode.name
        || key == K::pdfIsTwoUp.name || key.startsWith(K::lineHeight.name)
        || key.startsWith(K::pageMargins.name) || key.startsWith(K::letterSpacing.name)
        || key.startsWith(K::wordSpacing.name);
    if (laysOut)
        noteLayoutChange();
}

void ReaderAreaController::noteJump(const QString &target)
{
    if (!m_content || currentPosition() == target)
        return;
    // What was read before the jump is saved as read first.
    ++m_saveGeneration;
    saveProgressNow();
    beginJump();
}

void ReaderAreaController::beginJump()
{
    notePersonMove();
    m_jumpPending = true;
    m_jumpAt = m_services.clock.now();
    // A jump from a jump's place leaves that place unread.
    m_heldPlace.reset();
    ++m_stayGeneration;
}

void ReaderAreaController::recordProgress(const QString &position, double fraction)
{
    m_progressRecord.record(position, fraction, positionOffset(position), m_lastWrittenPosition);
    m_lastWrittenPosition = position;
    Q_EMIT progressSaved(position, fraction);
}

void ReaderAreaController::leave()
{
    if (m_left)
        return;
    m_left = true;
    ++m_saveGeneration; // a pending save is replaced by this one
    ++m_stayGeneration;
    saveProgressNow();
    m_search->closePanel();
    m_progressRecord.pushIfDirty();
}

void ReaderAreaController::applicationDeactivated()
{
    if (m_left)
        return;
    m_windowActive = false;
    ++m_stayGeneration; // a stay counts only while the window is active
    ++m_saveGeneration;
    saveProgressNow();
    // The application may be quit or killed while away.
    m_progressRecord.pushIfDirty();
}

void ReaderAreaController::applicationActivated()
{
    if (m_windowActive)
        return;
    m_windowActive = true;
    startJumpStay();
}

QCoro::Task<void> ReaderAreaController::offerRemoteProgress()
{
    const QPointer<ReaderAreaController> self(this);
    ReadingProgress *progress = m_services.readingProgress;
    const QString bookId = m_bookId;
    co_await progress->pullRemoteProgress(bookId, progress->pullWait());
    if (!self || m_left)
        co_return;
    m_remotePrompt = progress->remoteProgressOffer(bookId);
    if (m_remotePrompt)
        Q_EMIT remoteProgressPromptChanged();
}

void ReaderAreaController::acceptRemoteProgress()
{
    if (!m_remotePrompt || !m_services.readingProgress)
        return;
    const RemoteProgressPrompt prompt = *std::exchange(m_remotePrompt, std::nullopt);
    ++m_saveGeneration; // a pending save of the old position is dropped
    if (const std::optional<qint64> page = prompt.page()) {
        if (isPdfBook() && *page >= 1 && *page <= std::numeric_limits<int>::max())
            setSelectedPage(int(*page));
    } else if (!isPdfBook()) {
        requestScroll({ prompt.unitUid, 0.5, 0, true });
    }
    m_services.readingProgress->acceptRemoteProgress(true, prompt);
    m_lastWrittenPosition = prompt.unitUid;
    Q_EMIT remoteProgressPromptChanged();
    Q_EMIT changed();
}

void ReaderAreaController::dismissRemoteProgress()
{
    if (!m_remotePrompt || !m_services.readingProgress)
        return;
    const RemoteProgressPrompt prompt = *std::exchange(m_remotePrompt, std::nullopt);
    // The place shown stays this computer's, for this opening and the next;
    // the reader did not move, so nothing is handed on. A book that has not
    // reported yet shows its start.
    std::optional<ReadingPlace> shown;
    if (const auto position = positionToSave())
        shown = ReadingPlace { position->first,
                               std::clamp(position->second, 0.0, 1.0),
                               positionOffset(position->first),
                               {} };
    else if (isPdfBook())
        shown = ReadingPlace { Bookmarks::pagePosition(m_selectedPage), 0, -1, {} };
    else if (m_content && !m_content->units.isEmpty())
        shown = ReadingPlace {
            m_restoredFrom.isEmpty() ? m_content->units.first().uid : m_restoredFrom, 0, -1, {}
        };
    m_services.readingProgress->dismissRemoteProgress(prompt, shown);
    Q_EMIT remoteProgressPromptChanged();
}

void ReaderAreaController::requestScroll(const ReflowScrollTarget &target)
{
    Q_EMIT scrollRequested(target);
}

} // namespace folivo
