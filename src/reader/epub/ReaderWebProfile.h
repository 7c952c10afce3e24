#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebEngineScript>

class QWebEngineProfile;

namespace folivo {

class EpubSchemeHandler;

// The one web engine profile of the reflowable readers. It is named, so its
// local storage (the page-count cache of every book) lasts across launches.
// It makes the reader's user scripts that every page installs (the bridge
// shim, the runtime style sheet, the page engine and the search marks) and
// has one scheme handler for "folivo-epub" that hands each request to the
// handler of the book whose page made it: every reader page marks its
// requests with its page key (see EpubWebPage). Built once in the
// composition root; pages must be gone before it is destroyed. Main thread
// only.
class ReaderWebProfile : public QObject
{
    Q_OBJECT
public:
    // The request header that carries a page's key.
    static constexpr const char *pageKeyHeader = "X-Folivo-Reader-Page";

    // `storagePath`: the folder of the profile's persistent storage.
    explicit ReaderWebProfile(const QString &storagePath, QObject *parent = nullptr);
    ~ReaderWebProfile() override;

    QWebEngineProfile *profile() const { return m_profile; }

    // The reader's scripts, made anew for one page to put in its own
    // collection. Neither the profile's collection nor one set of script
    // objects shared by every page will do: the engine (6.4) treats a script
    // that many pages share as one, and after some dozens of pages in a
    // session (or in a renderer process started again after one ended) a
    // page loaded without the shared ones, while those made for it alone
    // ran, so it had no bridge and its book never opened.
    static QList<QWebEngineScript> pageScripts();

    // A script of the page's main world, for its main frame only.
    static QWebEngineScript userScript(const QString &name, const QString &source,
                                       QWebEngineScript::InjectionPoint point);

    // A key no other page of this profile holds.
    QByteArray newPageKey();
    // Requests made by the page with `pageKey` go to `handler` (not owned)
    // until detach().
    void attach(const QByteArray &pageKey, EpubSchemeHandler *handler);
    void detach(const QByteArray &pageKey);

private:
    class Router;

    QWebEngineProfile *m_profile = nullptr;
    Router *m_router = nullptr;
    quint64 m_nextKey = 0;
};

} // namespace folivo
