#include "settings/CloudSpacePageModel.h"
#include "sync/engine/AccountSyncCloudSpace.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "service/APIClient.h"
#include "sync/engine/AccountSyncCoordinator.h"

#include <QPointer>
#include <QtConcurrent>

#include <QCoroFuture>

#include <cmath>
#include <limits>

namespace folivo {

namespace {

// Sums of the service's byte counts stop at the ends of the range: a reply
// with huge or negative values must not wrap around into a wrong figure.
qint64 cloudSpaceSum(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

qint64 cloudSpaceDifference(qint64 a, qint64 b)
{
    qint64 difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference))
        return difference;
    return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

// The API client's failure as the error the sync engine words for the user:
// a network failure as itself, anything else in a domain of its own, which
// reads as the general line.
Error cloudSpaceApiError(const APIError &error)
{
    if (error.kind() == APIError::Kind::networkError)
        return error.underlying();
    return Error(QStringLiteral("folivo.api"), error.statusCode(), error.debugText());
}

// A title of right-to-left script set in an English sentence keeps its own
// direction and leaves the quotes around it in place: it is isolated
// (U+2068 ... U+2069). Left-to-right titles go in as they are.
QString cloudSpaceIsolatedTitle(const QString &title)
{
    for (const QChar c : title) {
        const QChar::Direction d = c.direction();
        if (d == QChar::DirR || d == QChar::DirAL)
            return QChar(0x2068) + title + QChar(0x2069);
    }
    return title;
}

} // namespace

CloudSpacePageModel::CloudSpacePageModel(Services services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
}

CloudSpacePageModel::~CloudSpacePageModel() { *m_alive = false; }

CloudSpacePageModel::Form CloudSpacePageModel::form() const
{
    if (m_status)
        return Form::loaded;
    return m_loadFailed ? Form::unavailable : Form::loading;
}

QList<CloudSpacePageModel::Book> CloudSpacePageModel::activeBooks() const
{
    QList<Book> out;
    if (m_status && m_status->books) {
        for (const Book &book : *m_status->books) {
            if (book.inTrash != true)
                out.append(book);
        }
    }
    return out;
}

QList<CloudSpacePageModel::Book> CloudSpacePageModel::trashedBooks() const
{
    QList<Book> out;
    if (m_status && m_status->books) {
        for (const Book &book : *m_status->books) {
            if (book.inTrash == true)
                out.append(book);
        }
    }
    return out;
}

qint64 CloudSpacePageModel::trashBytes() const
{
    qint64 total = 0;
    for (const Book &book : trashedBooks())
        total = cloudSpaceSum(total, book.bytes);
    return total;
}

bool CloudSpacePageModel::isOverQuota() const
{
    return m_status && m_status->quotaBytes > 0 && m_status->usedBytes > m_status->quotaBytes;
}

bool CloudSpacePageModel::isEmpty() const
{
    const bool nothingUsed = !m_status || m_status->usedBytes <= 0;
    const bool noBooks = !m_status || !m_status->books || m_status->books->isEmpty();
    return nothingUsed && noBooks;
}

qint64 CloudSpacePageModel::booksAmount() const
{
    if (!m_status || !m_status->breakdown)
        return 0;
    const CloudSpaceStatus::Breakdown &b = *m_status->breakdown;
    return cloudSpaceSum(cloudSpaceSum(b.books, b.digest), b.temp);
}

qint64 CloudSpacePageModel::chatsAmount() const
{
    return m_status && m_status->breakdown ? m_status->breakdown->chat : 0;
}

double CloudSpacePageModel::barScale() const
{
    if (!m_status)
        return 1;
    return double(std::max({ m_status->quotaBytes, m_status->usedBytes, qint64(1) }));
}

CloudSpacePageModel::BarWidths CloudSpacePageModel::barWidths(double width) const
{
    const double scale = barScale();
    const auto segment = [&](qint64 amount) {
        return amount >= 1 ? std::max(double(amount) / scale * width, 3.0) : 0.0;
    };
    return { segment(booksAmount()), segment(chatsAmount()) };
}

QString CloudSpacePageModel::figuresText() const
{
    const qint64 used = m_status ? m_status->usedBytes : 0;
    const qint64 quota = m_status ? m_status->quotaBytes : 0;
    return formatStorageBytes(used) + QStringLiteral(" / ") + formatStorageBytes(quota);
}

QString CloudSpacePageModel::displayTitle(const Book &book) const
{
    if (!book.title.isEmpty())
        return book.title;
    const auto local = m_localTitles.constFind(book.bookId);
    return local != m_localTitles.constEnd() ? *local : book.bookId;
}

QString CloudSpacePageModel::expireTitle(const Book &book) const
{
    return tr("Delete the cloud copy of “%1”?").arg(cloudSpaceIsolatedTitle(displayTitle(book)));
}

QString CloudSpacePageModel::expireMessage(const Book &book)
{
    return tr("This book stays on this device. Frees %1. Other devices can no longer download it "
              "from the cloud.")
        .arg(formatStorageBytes(freedByExpiry(book)));
}

QString CloudSpacePageModel::clearTitle(const Book &book) const
{
    return tr("Clear chats for “%1”?").arg(cloudSpaceIsolatedTitle(displayTitle(book)));
}

QString CloudSpacePageModel::clearMessage(const Book &book)
{
    return tr("Chats and memory for this book will be cleared. This can’t be undone. Frees %1.")
        .arg(formatStorageBytes(book.chatBytes.value_or(0)));
}

QString CloudSpacePageModel::emptyTrashTitle() { return tr("Empty Recently Deleted now?"); }

QString CloudSpacePageModel::emptyTrashMessage() const
{
    // English keeps "books" after any count; a translation may give a singular.
    return tr("%n books, %1, will be permanently deleted. This can’t be undone.", nullptr,
              int(trashedBooks().size()))
        .arg(formatStorageBytes(trashBytes()));
}

qint64 CloudSpacePageModel::freedByExpiry(const Book &book)
{
    return std::max(cloudSpaceDifference(book.bytes, book.chatBytes.value_or(0)), qint64(0));
}

void CloudSpacePageModel::setPendingExpire(const std::optional<Book> &book)
{
    m_pendingExpire = book;
    Q_EMIT changed();
}

void CloudSpacePageModel::setPendingClear(const std::optional<Book> &book)
{
    m_pendingClear = book;
    Q_EMIT changed();
}

void CloudSpacePageModel::setShowsEmptyTrash(bool shows)
{
    m_showEmptyTrash = shows;
    Q_EMIT changed();
}

QCoro::Task<QHash<QString, QString>> CloudSpacePageModel::readLocalTitles(QStringList bookIds)
{
    // The store's own checks keep an id that is no book id out of any path.
    auto read = [bookIds = std::move(bookIds)] {
        QHash<QString, QString> titles;
        for (const QString &bookId : bookIds) {
            if (const std::optional<LocalBookStore::BookMeta> meta
                = LocalBookStore::loadMeta(bookId))
                titles.insert(bookId, meta->title);
        }
        return titles;
    };
    co_return co_await QtConcurrent::run(std::move(read));
}

QCoro::Task<void> CloudSpacePageModel::load()
{
    const std::shared_ptr<bool> alive = m_alive;
    QPointer<CloudSpacePageModel> self(this);
    Expected<CloudSpaceStatus> fetched
        = co_await m_services.sync.cloudSpace().fetchCloudSpaceStatus();
    if (!*alive || !self)
        co_return;
    if (!fetched) {
        // A later failure leaves the figures shown and says nothing.
        if (!m_status) {
            m_loadFailed = true;
            Q_EMIT changed();
        }
        co_return;
    }
    QStringList untitled;
    if (fetched->books) {
        for (const Book &book : *fetched->books) {
            if (book.title.isEmpty())
                untitled.append(book.bookId);
        }
    }
    QHash<QString, QString> titles;
    if (!untitled.isEmpty()) {
        titles = co_await readLocalTitles(std::move(untitled));
        if (!*alive || !self)
            co_return;
    }
    m_status = std::move(fetched).value();
    m_localTitles = std::move(titles);
    m_loadFailed = false;
    Q_EMIT changed();
}

bool CloudSpacePageModel::run(Operation operation)
{
    if (m_busy)
        return false;
    m_busy = true;
    m_errorMessage.reset();
    Q_EMIT changed();
    (void)runToEnd(std::move(operation));
    return true;
}

QCoro::Task<void> CloudSpacePageModel::runToEnd(Operation operation)
{
    const std::shared_ptr<bool> alive = m_alive;
    const Expected<void> outcome = co_await operation();
    if (!*alive)
        co_return;
    if (!outcome) {
        m_errorMessage = AccountSyncCoordinator::userMessage(outcome.error());
        Q_EMIT changed();
    }
    co_await load();
    if (!*alive)
        co_return;
    m_busy = false;
    Q_EMIT changed();
}

bool CloudSpacePageModel::expireCloudCopy(const Book &book)
{
    AccountSyncCoordinator *sync = &m_services.sync;
    const QString bookId = book.bookId;
    return run([sync, bookId]() { return sync->cloudSpace().expireCloudCopy(bookId); });
}

bool CloudSpacePageModel::clearChats(const Book &book)
{
    APIClient *api = &m_services.api;
    const QString bookId = book.bookId;
    auto clear = [](APIClient *client, QString id) -> QCoro::Task<Expected<void>> {
        const APIStatus cleared = co_await client->deleteBookMemory(std::move(id));
        if (!cleared)
            co_return cloudSpaceApiError(cleared.error());
        co_return Expected<void>();
    };
    return run([clear, api, bookId]() { return clear(api, bookId); });
}

bool CloudSpacePageModel::emptyRecentlyDeleted()
{
    QStringList bookIds;
    for (const Book &book : trashedBooks())
        bookIds.append(book.bookId);
    BookTrashStore *trash = &m_services.trash;
    AccountSyncCoordinator *sync = &m_services.sync;
    auto empty = [](BookTrashStore *store, AccountSyncCoordinator *engine,
                    QStringList ids) -> QCoro::Task<Expected<void>> {
        // Books with an entry here go through the local trash; the others
        // are purged in the account.
        QStringList local;
        QStringList remote;
        for (const QString &id : std::as_const(ids)) {
            bool here = false;
            for (const BookTrashStore::Entry &entry : store->entries())
                here = here || entry.id == id;
            (here ? local : remote).append(id);
        }
        if (!local.isEmpty()) {
            const Expected<void> deleted = co_await store->permanentlyDelete(local);
            if (!deleted)
                co_return deleted;
        }
        if (!remote.isEmpty())
            co_return co_await engine->trash().purgeBook(remote);
        co_return Expected<void>();
    };
    return run([empty, trash, sync, bookIds]() { return empty(trash, sync, bookIds); });
}

QString CloudSpacePageModel::formatStorageNumber(double value)
{
    // std::round goes half away from zero.
    const double rounded = value >= 100 ? std::round(value) : std::round(value * 10) / 10;
    if (rounded == std::trunc(rounded) && std::abs(rounded) < 9.0e18)
        return QString::number(qint64(rounded));
    return QString::asprintf("%.1f", rounded);
}

QString CloudSpacePageModel::formatStorageBytes(qint64 bytes)
{
    if (bytes <= 0)
        return QStringLiteral("0 MB");
    const double megabytes = double(bytes) / 1'000'000.0;
    if (megabytes < 999.5)
        return formatStorageNumber(std::max(megabytes, 0.1)) + QStringLiteral(" MB");
    return formatStorageNumber(megabytes / 1000.0) + QStringLiteral(" GB");
}

} // namespace folivo
