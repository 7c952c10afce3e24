#pragma once

#include <QHashFunctions>
#include <QString>

namespace folivo {

// The shelf the library shows: every book, or one favorites folder. A folder
// scope names the folder as it was chosen, so one holding an old name no
// longer equals the folder's scope after a rename.
struct LibraryScope
{
    enum class Kind { all, collection };

    Kind kind = Kind::all;
    QString id; // collection only
    QString name; // collection only

    static LibraryScope all() { return {}; }
    static LibraryScope collection(const QString &id, const QString &name)
    {
        return { Kind::collection, id, name };
    }
    bool isAll() const { return kind == Kind::all; }

    friend bool operator==(const LibraryScope &a, const LibraryScope &b)
    {
        return a.kind == b.kind && (a.kind == Kind::all || (a.id == b.id && a.name == b.name));
    }
    friend size_t qHash(const LibraryScope &scope, size_t seed = 0)
    {
        return scope.kind == Kind::all ? qHashMulti(seed, 0)
                                       : qHashMulti(seed, 1, scope.id, scope.name);
    }
};

} // namespace folivo
