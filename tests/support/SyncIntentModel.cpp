/*
 * Replays a script of user actions and works out which account state must follow from it, then
 * judges an observed state against that. apply() gives every step a number and folds it into
 * per-book and per-collection data, keeping both the latest result and a log of which device
 * changed what and when. expected() renders one preferred outcome as JSON, while accepts() first
 * rewrites tolerated deviations in the observed state to the preferred values and then tests for
 * plain equality. Barriers are stored as step numbers, and the tolerance rests on whether one lies
 * between two changes, so steps must be applied in script order.
 */
#include "SyncIntentModel.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace folivo {

// Joins the parts with single spaces, leaving out the device word when the device is negative:
// device 1, op "rename" and args "B0", "New", "Title" give "d1 rename B0 New Title".
QString SyncIntentStep::toString() const
{
    QStringList words;
    if (device >= 0)
        words.append(QStringLiteral("d%1").arg(device));
    words.append(op);
    words.append(args);
    return words.join(QLatin1Char(' '));
}

// Splits on spaces and drops empty parts, so a title of several words comes back as several args
// and runs of spaces collapse; apply() joins such args again. Empty text gives an empty op and
// device -1.
SyncIntentStep SyncIntentStep::fromString(const QString &text)
{
    QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    SyncIntentStep step;
    if (!words.isEmpty() && words.first().size() > 1
        && words.first().startsWith(QLatin1Char('d'))) {
        bool ok = false;
        const int device = words.first().mid(1).toInt(&ok);
        // An op may itself start with "d": for "delete B0" the rest, "elete", is no number, so the
        // word stays in the list and becomes the op.
        if (ok) {
            step.device = device;
            words.removeFirst();
        }
    }
    if (!words.isEmpty())
        step.op = words.takeFirst();
    step.args = words;
    return step;
}

// Stamps the value with the current m_step, so apply() must have advanced the counter first.
// lastByDevice overwrites the device's earlier entry, while history keeps them all for accepted()
// and for the reset to the imported value.
void SyncIntentModel::set(Field &field, const QString &value, int device)
{
    field.value = value;
    field.device = device;
    field.step = m_step;
    field.lastByDevice.insert(device, { value, m_step });
    field.history.append({ value, device, m_step });
}

bool SyncIntentModel::barrierBetween(int from, int to) const
{
    const int low = std::min(from, to);
    const int high = std::max(from, to);
    // Both ends are excluded. With a barrier at step 3, steps 2 and 5 are separated in either
    // order, while 4 and 5 are not.
    return std::any_of(m_barriers.cbegin(), m_barriers.cend(),
                       [&](int b) { return b > low && b < high; });
}

// Collects the values a field may rightly show: the latest one, those left standing if a deletion
// beat later edits, and the last values of devices that had not seen the latest edit.
QSet<QString> SyncIntentModel::accepted(const Field &field, const Book &book) const
{
    QSet<QString> values { field.value };
    // Edits made before a deletion on another device that may not have
    // reached the account before it (no barrier between): the deletion may
    // have won over them, and the value before them stands, or any of them.
    const auto mayBeLost = [&](int device, int step) {
        return std::any_of(
            book.deletions.cbegin(), book.deletions.cend(), [&](const QPair<int, int> &d) {
                return d.second != device && step < d.first && !barrierBetween(step, d.first);
            });
    };
    // Walks back from the newest edit to the newest one that surely counted, or to the first. Say
    // "A" is imported on d0 at step 1, a barrier falls at 2, d1 renames to "B" at 3 and d0 deletes
    // at 4: "B" may be lost, so the walk ends at "A" and both are accepted. An empty history gives
    // -1, which the next loop raises to 0 and then does nothing.
    qsizetype certain = field.history.size() - 1;
    while (certain > 0
           && mayBeLost(std::get<1>(field.history.at(certain)),
                        std::get<2>(field.history.at(certain))))
        --certain;
    for (qsizetype i = std::max<qsizetype>(certain, 0); i < field.history.size(); ++i)
        values.insert(std::get<0>(field.history.at(i)));
    // The last change of the field since the barrier before the last one, on
    // each other device: made without having seen the last one.
    int barrier = -1;
    // Barriers are appended with rising step numbers, so the last match is the nearest one before
    // the field's latest change. With none, -1 lets the last value of every other device through.
    for (int b : m_barriers) {
        if (b < field.step)
            barrier = b;
    }
    for (auto it = field.lastByDevice.cbegin(); it != field.lastByDevice.cend(); ++it) {
        // With a barrier at 4 and d1's latest edit at 6, d0's edit at 5 is still allowed, but one
        // at 3 had been seen by then and is not.
        if (it.key() != field.device && it->second > barrier)
            values.insert(it->first);
    }
    return values;
}

void SyncIntentModel::apply(const SyncIntentStep &step, bool changed)
{
    // Advances even for steps that changed nothing, so the numbers follow the position in the
    // script.
    ++m_step;
    const QString &op = step.op;
    const auto arg = [&step](int i) { return i < step.args.size() ? step.args.at(i) : QString(); };
    const auto rest = [&step](int from) { return step.args.mid(from).join(QLatin1Char(' ')); };
    // Must come before the test of `changed`: a barrier is recorded whatever the device reported.
    if (op == QLatin1String("barrier")) {
        m_barriers.append(m_step);
        return;
    }
    if (!changed)
        return;
    if (op == QLatin1String("ccreate")) {
        Collection &c = m_collections[arg(0)];
        c.exists = true;
        c.name = rest(1);
        return;
    }
    if (op == QLatin1String("crename")) {
        m_collections[arg(0)].name = rest(1);
        return;
    }
    if (op == QLatin1String("cadd") || op == QLatin1String("favourite")) {
        // The set and the log must change together: member() judges from the log, and expected()
        // falls back on the set when the log leaves the answer open. The index operator creates a
        // collection not yet known, with an empty name.
        m_collections[arg(0)].books.insert(arg(1));
        m_collections[arg(0)].changes[arg(1)].append({ m_step, step.device, true });
        return;
    }
    if (op == QLatin1String("cremove")) {
        m_collections[arg(0)].books.remove(arg(1));
        m_collections[arg(0)].changes[arg(1)].append({ m_step, step.device, false });
        return;
    }
    if (op == QLatin1String("cdelete")) {
        // The change log goes too, so a later collection under the same handle starts without old
        // members.
        m_collections.remove(arg(0));
        return;
    }
    if (op == QLatin1String("deleteaccount")) {
        // The account's records go with it; the books on the devices stay
        // theirs, as they were imported, and the address's next account
        // takes them in.
        m_collections.clear();
        for (Book &book : m_books) {
            if (book.state != Book::live)
                continue;
            for (Field *field : { &book.title, &book.author }) {
                if (field->history.isEmpty())
                    continue;
                // The first entry is the import's, as importing starts from a fresh book. It is
                // copied out because resetting the field on the next line destroys the history it
                // came from.
                const auto [value, device, at] = field->history.first();
                *field = Field();
                field->value = value;
                field->device = device;
                field->step = at;
                field->lastByDevice.insert(device, { value, at });
                field->history.append({ value, device, at });
            }
            book.unit.clear();
            book.jumpedTo.clear();
            book.bookmarks.clear();
            book.messages.clear();
            book.deletions.clear();
        }
        return;
    }
    static const QSet<QString> bookOps { "import",  "rename", "author",   "read",
                                         "jump",    "stay",   "bookmark", "unbookmark",
                                         "message", "delete", "restore",  "purge" };
    // Checked before the lookup below, which would otherwise add an empty book for any op whose
    // first argument is not a book.
    if (!bookOps.contains(op))
        return;
    Book &book = m_books[arg(0)];
    if (op == QLatin1String("import")) {
        // args: handle, title, author (as the device read the file).
        if (book.state == Book::absent || book.state == Book::purged) {
            // Only an absent or purged book is replaced, so importing one that is live or deleted
            // keeps its data. Starting fresh drops old edits and deletions that accepted() would
            // otherwise weigh.
            const Book fresh;
            book = fresh;
            book.state = Book::live;
            set(book.title, arg(1), step.device);
            set(book.author, rest(2), step.device);
        }
    } else if (op == QLatin1String("rename")) {
        set(book.title, rest(1), step.device);
    } else if (op == QLatin1String("author")) {
        set(book.author, rest(1), step.device);
    } else if (op == QLatin1String("read")) {
        book.unit = arg(1);
        // Another device's jump stays its place: staying on it later is
        // reading then.
        book.jumpedTo.remove(step.device);
    } else if (op == QLatin1String("jump")) {
        // The reading position stays as it was; the place is only noted for this device, replacing
        // its earlier jump.
        book.jumpedTo.insert(step.device, arg(1));
    } else if (op == QLatin1String("stay")) {
        // Staying on the place jumped to reads it.
        if (book.jumpedTo.contains(step.device))
            book.unit = book.jumpedTo.take(step.device);
    } else if (op == QLatin1String("bookmark")) {
        book.bookmarks.insert(arg(1));
    } else if (op == QLatin1String("unbookmark")) {
        book.bookmarks.remove(arg(1));
    } else if (op == QLatin1String("message")) {
        book.messages.append(rest(1));
    } else if (op == QLatin1String("delete")) {
        book.state = Book::deleted;
        // The entry outlives a restore, because accepted() needs it to judge titles and authors
        // once the book is live again. The book's other data is left in place for the same reason.
        book.deletions.append({ m_step, step.device });
    } else if (op == QLatin1String("restore")) {
        book.state = Book::live;
    } else if (op == QLatin1String("purge")) {
        // Clears everything but keeps the entry marked as purged, so a later import can fill it.
        const Book gone;
        book = gone;
        book.state = Book::purged;
        // Set and log are both cleared, or a book imported again under this handle would inherit
        // its old memberships.
        for (Collection &c : m_collections) {
            c.books.remove(arg(0));
            c.changes.remove(arg(0));
        }
    }
}

// Tests each addition against the removals after it. If d0 adds at step 2 and d1 removes at 3, the
// result is open; with a barrier at 3 and the removal at 4 it is false. A book with no logged
// change is not a member.
std::optional<bool> SyncIntentModel::member(const Collection &c, const QString &book) const
{
    bool certainlyIn = false;
    bool possiblyIn = false;
    for (const auto &[step, device, added] : c.changes.value(book)) {
        if (!added)
            continue;
        bool removed = false;
        bool maybeRemoved = false;
        for (const auto &[later, remover, adds] : c.changes.value(book)) {
            if (adds || later <= step)
                continue;
            if (remover == device || barrierBetween(step, later))
                removed = true;
            else
                maybeRemoved = true;
        }
        // One addition that no later removal touches settles the matter, whatever became of the
        // others.
        if (!removed && !maybeRemoved)
            certainlyIn = true;
        if (!removed)
            possiblyIn = true;
    }
    if (certainlyIn)
        return true;
    if (!possiblyIn)
        return false;
    return std::nullopt;
}

QStringList SyncIntentModel::liveBooks() const
{
    // The map is ordered by handle as text, so "B10" comes before "B2".
    QStringList out;
    for (auto it = m_books.cbegin(); it != m_books.cend(); ++it) {
        if (it->state == Book::live)
            out.append(it.key());
    }
    return out;
}

namespace {

QJsonArray sortedArray(QStringList values)
{
    // Sorting makes the order of items irrelevant when states are compared; duplicates still
    // count.
    values.sort();
    return QJsonArray::fromStringList(values);
}

QString compact(const QJsonValue &v)
{
    if (v.isObject())
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    if (v.isArray())
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    // A key present on one side only reads as undefined on the other.
    if (v.isUndefined())
        return QStringLiteral("(none)");
    return v.toVariant().toString();
}

// The differences of two canonical states, one line per record.
void describe(const QJsonObject &want, const QJsonObject &have, const QString &path,
              QStringList *lines)
{
    // Takes the keys of both sides, so records missing from either are reported, in a stable
    // order.
    QStringList keys = want.keys() + have.keys();
    keys.removeDuplicates();
    keys.sort();
    for (const QString &key : keys) {
        const QJsonValue w = want.value(key);
        const QJsonValue h = have.value(key);
        if (w == h)
            continue;
        // Descends one level only, from a section into its records. Inside "books/" the path
        // already holds a slash, so a differing book is printed whole rather than field by field.
        if (w.isObject() && h.isObject() && path.count(QLatin1Char('/')) < 1) {
            describe(w.toObject(), h.toObject(), path + key + QLatin1Char('/'), lines);
            continue;
        }
        lines->append(
            QStringLiteral("%1%2: expected %3, found %4").arg(path, key, compact(w), compact(h)));
    }
}

} // namespace

QString describeDifferences(const QJsonObject &want, const QJsonObject &have)
{
    QStringList lines;
    describe(want, have, QString(), &lines);
    return lines.join(QLatin1Char('\n'));
}

QJsonObject SyncIntentModel::expected(const QHash<QString, QString> &ids) const
{
    QJsonObject books, progress, bookmarks, messages, collections;
    QStringList deleted;
    QSet<QString> live;
    for (auto it = m_books.cbegin(); it != m_books.cend(); ++it) {
        // A handle without a mapped id stands for itself.
        const QString id = ids.value(it.key(), it.key());
        const Book &b = it.value();
        if (b.state == Book::deleted)
            deleted.append(id);
        if (b.state != Book::live)
            continue;
        // Holds handles, not ids, since the collections' logs are keyed by handle.
        live.insert(it.key());
        books.insert(id, QJsonObject { { "title", b.title.value }, { "author", b.author.value } });
        // Empty positions, bookmarks and messages get no entry at all, so a compared state must
        // leave them out too.
        if (!b.unit.isEmpty())
            progress.insert(id, b.unit);
        if (!b.bookmarks.isEmpty())
            bookmarks.insert(id, sortedArray(b.bookmarks.values()));
        if (!b.messages.isEmpty())
            messages.insert(id, sortedArray(b.messages));
    }
    for (auto it = m_collections.cbegin(); it != m_collections.cend(); ++it) {
        QStringList members;
        for (auto change = it->changes.cbegin(); change != it->changes.cend(); ++change) {
            const std::optional<bool> in = member(*it, change.key());
            // A certain answer from member() decides; an open one follows the last action. Books
            // that are not live are left out either way, but a collection without members is still
            // listed.
            if (live.contains(change.key()) && in.value_or(it->books.contains(change.key())))
                members.append(ids.value(change.key(), change.key()));
        }
        collections.insert(ids.value(it.key(), it.key()),
                           QJsonObject { { "name", it->name }, { "books", sortedArray(members) } });
    }
    return QJsonObject { { "books", books },       { "deleted", sortedArray(deleted) },
                         { "progress", progress }, { "bookmarks", bookmarks },
                         { "messages", messages }, { "collections", collections } };
}

QJsonObject SyncIntentModel::withoutOwnJumps(QJsonObject state, int device,
                                             const QHash<QString, QString> &ids) const
{
    QJsonObject progress = state.value("progress").toObject();
    for (auto it = m_books.cbegin(); it != m_books.cend(); ++it) {
        const QString id = ids.value(it.key(), it.key());
        // Only a position equal to the noted jump is replaced. If the expected unit is "u3" and
        // the device jumped to "u7", a shown "u7" becomes "u3", while "u5" stays and counts as a
        // difference.
        if (it->state != Book::live || !it->jumpedTo.contains(device)
            || progress.value(id).toString() != it->jumpedTo.value(device))
            continue;
        // Removed rather than set to empty, to match how expected() treats a book never read.
        if (it->unit.isEmpty())
            progress.remove(id);
        else
            progress.insert(id, it->unit);
    }
    state.insert("progress", progress);
    return state;
}

bool SyncIntentModel::accepts(const QJsonObject &stateArgument, int device,
                              const QHash<QString, QString> &ids, QString *why) const
{
    const QJsonObject want = expected(ids);
    QJsonObject state = stateArgument;
    // Where the rules may have chosen either side, the value found stands
    // for the expected one when it is among those allowed.
    if (device >= 0)
        state = withoutOwnJumps(state, device, ids);
    QJsonObject books = state.value("books").toObject();
    for (auto it = m_books.cbegin(); it != m_books.cend(); ++it) {
        const QString id = ids.value(it.key(), it.key());
        if (it->state != Book::live)
            continue;
        // A live book missing from the state is not added, so it remains a difference.
        if (books.contains(id)) {
            QJsonObject found = books.value(id).toObject();
            // An allowed value is swapped for the expected one; any other is left alone and makes
            // the final comparison fail.
            if (accepted(it->title, *it).contains(found.value("title").toString()))
                found.insert("title", it->title.value);
            if (accepted(it->author, *it).contains(found.value("author").toString()))
                found.insert("author", it->author.value);
            books.insert(id, found);
        }
    }
    state.insert("books", books);
    QJsonObject collections = state.value("collections").toObject();
    for (auto it = m_collections.cbegin(); it != m_collections.cend(); ++it) {
        const QString id = ids.value(it.key(), it.key());
        if (!collections.contains(id))
            continue;
        QJsonObject found = collections.value(id).toObject();
        QStringList have;
        for (const QJsonValue &v : found.value("books").toArray())
            have.append(v.toString());
        QStringList settled;
        for (const QJsonValue &v :
             want.value("collections").toObject().value(id).toObject().value("books").toArray())
            settled.append(v.toString());
        // Adjusts the expected members only where membership is open. With B0 and B1 expected, B1
        // open and only B0 found, the settled list becomes B0 alone and matches.
        for (auto change = it->changes.cbegin(); change != it->changes.cend(); ++change) {
            const QString book = ids.value(change.key(), change.key());
            if (member(*it, change.key()).has_value())
                continue;
            // Either is allowed: the expected side follows what was found.
            settled.removeAll(book);
            if (have.contains(book))
                settled.append(book);
        }
        // The found list stands where it differs only in allowed members.
        settled.sort();
        have.sort();
        // On a mismatch the found list is kept as it was, so the report shows the real members.
        if (settled == have)
            found.insert("books",
                         want.value("collections").toObject().value(id).toObject().value("books"));
        collections.insert(id, found);
    }
    state.insert("collections", collections);
    // Deleted books, bookmarks and messages were not adjusted above, so they must match exactly.
    if (state == want)
        return true;
    // Written only on failure and may be null. The report uses the adjusted state, so tolerated
    // deviations do not appear in it.
    if (why)
        *why = describeDifferences(want, state);
    return false;
}

} // namespace folivo
