/*
 * Sets up a web engine profile for the reader's pages and routes their book requests. A page's key
 * comes from newPageKey(), attach() ties it to a handler, and the router reads the key from the
 * request's header to find that handler again. detach() ends the route, after which requests with
 * that key are denied.
 */
#include "reader/epub/ReaderWebProfile.h"

#include "reader/epub/EpubRuntimeScripts.h"
#include "reader/epub/EpubSchemeHandler.h"

#include <QFile>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

namespace folivo {

class ReaderWebProfile::Router : public QWebEngineUrlSchemeHandler
{
public:
    explicit Router(QObject *parent)
        : QWebEngineUrlSchemeHandler(parent)
    {
    }

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        // A request without the header gives an empty key, which newPageKey() never issues.
        const QByteArray key = job->requestHeaders().value(pageKeyHeader);
        EpubSchemeHandler *handler = handlers.value(key);
        // The table holds QPointers, so a handler deleted before detach() reads as null here and
        // its requests are denied.
        if (!handler) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        handler->requestStarted(job);
    }

    QHash<QByteArray, QPointer<EpubSchemeHandler>> handlers;
};

namespace {

QString webChannelClient()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("[folivo:epub] the web channel client script is missing");
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

} // namespace

QWebEngineScript ReaderWebProfile::userScript(const QString &name, const QString &source,
                                              QWebEngineScript::InjectionPoint point)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(point);
    // In the main world the scripts share their globals with one another and with the document's
    // own scripts.
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

ReaderWebProfile::ReaderWebProfile(const QString &storagePath, QObject *parent)
    : QObject(parent)
    , m_profile(new QWebEngineProfile(QStringLiteral("folivo-reader"), this))
    , m_router(new Router(this))
{
    m_profile->setPersistentStoragePath(storagePath);
    m_profile->setCachePath(storagePath + QStringLiteral("/cache"));
    // HTTP responses and cookies stay in memory; what lasts in the storage folder is data such as
    // local storage.
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->installUrlSchemeHandler(EpubSchemeHandler::schemeName, m_router);
}

QList<QWebEngineScript> ReaderWebProfile::pageScripts()
{
    // Read once per process, and an empty result after a failed read is kept as well.
    static const QString channelClient = webChannelClient();
    // The DocumentCreation scripts run before the document's own; the engine and the search wait
    // until the DOM is parsed.
    return {
        userScript(QStringLiteral("folivo-runtime-css"), EpubRuntimeScripts::runtimeCSSGlobal(),
                   QWebEngineScript::DocumentCreation),
        userScript(QStringLiteral("folivo-webchannel"), channelClient,
                   QWebEngineScript::DocumentCreation),
        userScript(QStringLiteral("folivo-bridge"), EpubRuntimeScripts::bridgeShim(),
                   QWebEngineScript::DocumentCreation),
        userScript(QStringLiteral("folivo-engine"), EpubRuntimeScripts::engine(),
                   QWebEngineScript::DocumentReady),
        userScript(QStringLiteral("folivo-search"), EpubRuntimeScripts::search(),
                   QWebEngineScript::DocumentReady),
    };
}

// This body runs before QObject deletes the children, so the profile lets go of the router while
// both still exist.
ReaderWebProfile::~ReaderWebProfile() { m_profile->removeAllUrlSchemeHandlers(); }

QByteArray ReaderWebProfile::newPageKey()
{
    // Keys count up from "page-1" and are not reused, so a late request from a closed page cannot
    // reach a newer page's handler.
    return QByteArray("page-") + QByteArray::number(++m_nextKey);
}

void ReaderWebProfile::attach(const QByteArray &pageKey, EpubSchemeHandler *handler)
{
    m_router->handlers.insert(pageKey, handler);
}

void ReaderWebProfile::detach(const QByteArray &pageKey) { m_router->handlers.remove(pageKey); }

} // namespace folivo
