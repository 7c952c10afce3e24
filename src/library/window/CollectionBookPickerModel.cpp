/*
 * Holds the state of a sheet that edits which books belong to a folder. The members at opening are
 * kept as a fixed snapshot beside a working selection, and counts, button title and the final
 * writes all come from the difference between the two. Books are listed on a pool thread and
 * arrive later through setBooks, while search and order are worked out on each request. Nothing
 * reaches the store before apply.
 */
#include "library/window/CollectionBookPickerModel.h"

#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/window/LibraryPrefs.h"
#include "platform/WorkGate.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QPointer>
#include <QtConcurrent>

namespace folivo {

namespace {

QString folded(const QString &text)
{
    // Lower-cased and composed, so canonically equivalent spellings match.
    return text.toLower().normalized(QString::NormalizationForm_C);
}

bool collectionExists(const CollectionStore &store, const QString &id)
{
    for (const BookCollection &collection : store.collections())
        if (collection.id == id)
            return true;
    return false;
}

// The parameters are taken by value because the coroutine outlives the call that starts it;
// references could dangle once it suspends. The guarded pointer shows whether the model was
// destroyed while the listing ran.
QCoro::Task<void> loadSorted(QPointer<CollectionBookPickerModel> model, quint64 load,
                             std::function<void(QList<LibraryBook>)> apply)
{
    // Listed on the pool through the root's store, holding a pass of its gate.
    std::shared_ptr<WorkGate> gate = LocalBookStore::state().workGate();
    auto job = [gate] {
        // The pass lives until the job returns, so it covers both listing and sorting. If the gate
        // gives none, the result is an empty list, which is still delivered and marks the model as
        // loaded.
        const std::optional<WorkGate::Pass> pass = gate->enter();
        if (!pass)
            return QList<LibraryBook>();
        return LibraryPrefs::sortedBooks(LibrarySortKey::recent,
                                         LocalBookStore::listLibraryBooks());
    };
    // Execution resumes on the thread that started the load, so the model is not touched from the
    // pool.
    QList<LibraryBook> books = co_await QtConcurrent::run(std::move(job));
    if (model)
        apply(std::move(books));
    Q_UNUSED(load);
}

} // namespace

CollectionBookPickerModel::CollectionBookPickerModel(CollectionStore &store, QString collectionId,
                                                     QString collectionName, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_collectionId(std::move(collectionId))
    , m_collectionName(std::move(collectionName))
{
    // Both sets start equal, so a fresh model has no changes. Only the selection moves afterwards.
    const QStringList members = store.bookIds(m_collectionId);
    m_initial = QSet<QString>(members.begin(), members.end());
    m_selected = m_initial;
}

QString CollectionBookPickerModel::title() const
{
    return QCoreApplication::translate("CollectionBookPicker", "Manage books in \"%1\"")
        .arg(m_collectionName);
}

void CollectionBookPickerModel::loadBooks()
{
    // Numbers each load so that only the latest one counts: if a second call starts before the
    // first finishes, the first result carries 1 while the counter stands at 2, and it is dropped.
    const quint64 load = ++m_load;
    QPointer<CollectionBookPickerModel> self(this);
    (void)loadSorted(self, load, [self, load](QList<LibraryBook> books) {
        if (self && load == self->m_load)
            self->setBooks(books);
    });
}

void CollectionBookPickerModel::setBooks(const QList<LibraryBook> &books)
{
    m_books = books;
    // Also set for an empty list, which tells an empty library from one still loading.
    m_hasLoaded = true;
    Q_EMIT changed();
}

void CollectionBookPickerModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT changed();
}

QList<LibraryBook> CollectionBookPickerModel::orderedBooks() const
{
    QList<LibraryBook> members;
    QList<LibraryBook> others;
    // Split by the snapshot and not by the current selection, which is why a row stays in place
    // when it is checked. Each part keeps the order of the loaded list.
    for (const LibraryBook &book : m_books)
        (m_initial.contains(book.id) ? members : others).append(book);
    return members + others;
}

QList<LibraryBook> CollectionBookPickerModel::filteredBooks() const
{
    const QList<LibraryBook> ordered = orderedBooks();
    // The query is folded the same way as title and author below, otherwise the match would depend
    // on case or on how accents are encoded. A query of spaces alone filters nothing.
    const QString query = folded(m_searchText.trimmed());
    if (query.isEmpty())
        return ordered;
    QList<LibraryBook> found;
    for (const LibraryBook &book : ordered) {
        if (folded(book.title).contains(query) || folded(book.author).contains(query))
            found.append(book);
    }
    return found;
}

void CollectionBookPickerModel::toggle(const QString &bookId)
{
    // Removing reports whether the id was there, so one lookup decides the direction. Toggling
    // twice restores the earlier state and the counts with it.
    if (!m_selected.remove(bookId))
        m_selected.insert(bookId);
    Q_EMIT changed();
}

// With a and b at opening and b, c and d selected now, two are added and one is removed. A book
// checked and unchecked again counts in neither.
int CollectionBookPickerModel::addedCount() const { return int((m_selected - m_initial).size()); }

int CollectionBookPickerModel::removedCount() const { return int((m_initial - m_selected).size()); }

QString CollectionBookPickerModel::applyTitle() const
{
    const int added = addedCount();
    const int removed = removedCount();
    const char *context = "CollectionBookPicker";
    // The combined case has to come first, since either of the single tests below would also match
    // and hide the other number.
    if (added > 0 && removed > 0)
        return QCoreApplication::translate(context, "+%1 added / \u2212%2 removed")
            .arg(added)
            .arg(removed);
    if (removed > 0)
        return QCoreApplication::translate(context, "\u2212%1 removed").arg(removed);
    if (added > 0)
        return QCoreApplication::translate(context, "+%1 added").arg(added);
    return QCoreApplication::translate(context, "Apply Changes");
}

std::optional<CollectionBookPickerModel::Change> CollectionBookPickerModel::apply()
{
    if (!hasChanges())
        return std::nullopt;
    // Deleted while the sheet was open: there is nothing to add to, and
    // "Added 2" would claim a change that never happened.
    if (!collectionExists(m_store, m_collectionId))
        return std::nullopt;
    // Both differences are taken before the first write, and the snapshot is not updated
    // afterwards, so the counts keep describing this change once it has been applied.
    const QSet<QString> toAdd = m_selected - m_initial;
    const QSet<QString> toRemove = m_initial - m_selected;
    // Added in library order, so the folder keeps a predictable order.
    for (const LibraryBook &book : orderedBooks())
        if (toAdd.contains(book.id))
            m_store.addBook(book.id, m_collectionId);
    for (const QString &id : toRemove)
        m_store.removeBook(id, m_collectionId);
    return Change { int(toAdd.size()), int(toRemove.size()) };
}

} // namespace folivo
