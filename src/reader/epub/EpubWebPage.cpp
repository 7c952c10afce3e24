/*
 * Ties one reader page to its book and decides what that page may load. The constructor takes a
 * page key from the profile, stamps it on the book's own requests, installs the page scripts and
 * opens the web channel, whose bridge passes the page's messages on as `messagePosted`. A
 * document's hash goes in through a named script, so `setDocumentHash` has to run before the load
 * it describes. After a successful load of a book address, the page is asked whether its scripts
 * ran, and they are run by hand if not. Navigations pass through one filter that admits the
 * failure page only when it was announced.
 */
#include "reader/epub/EpubWebPage.h"

#include "reader/epub/EpubRuntimeScripts.h"
#include "reader/epub/EpubSchemeHandler.h"
#include "reader/epub/ReaderWebProfile.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInterceptor>

#include <algorithm>

namespace folivo {

// Warnings and errors are logged by default; the page's ordinary console output goes out at debug
// level and needs a logging rule to be seen.
Q_LOGGING_CATEGORY(lcReaderPage, "folivo.epub.page", QtWarningMsg)

namespace {

// Marks every request of one page with that page's key.
class PageKeyInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    PageKeyInterceptor(QByteArray key, QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent)
        , m_key(std::move(key))
    {
    }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        // Requests with another scheme go out without the key, so it does not leave the book's own
        // scheme.
        if (info.requestUrl().scheme() == QLatin1String(EpubSchemeHandler::schemeName))
            info.setHttpHeader(ReaderWebProfile::pageKeyHeader, m_key);
    }

private:
    QByteArray m_key;
};

} // namespace

void EpubScriptBridge::post(const QString &name, const QString &body) { Q_EMIT posted(name, body); }

EpubWebPage::EpubWebPage(ReaderWebProfile &profile, const QString &bookId, UrlOpener openExternal,
                         QObject *parent)
    : QWebEnginePage(profile.profile(), parent)
    , m_profile(profile)
    , m_pageKey(profile.newPageKey())
    , m_openExternal(std::move(openExternal))
    , m_channel(new QWebChannel(this))
    , m_bridge(new EpubScriptBridge(this))
    , m_interceptor(new PageKeyInterceptor(m_pageKey, this))
{
    setUrlRequestInterceptor(m_interceptor);
    scripts().insert(ReaderWebProfile::pageScripts());
    m_channel->registerObject(QStringLiteral("folivoBridge"), m_bridge);
    setWebChannel(m_channel, QWebEngineScript::MainWorld);
    connect(m_bridge, &EpubScriptBridge::posted, this, &EpubWebPage::messagePosted);
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok && url().scheme() == QLatin1String(EpubSchemeHandler::schemeName))
            runScriptsIfMissing();
    });

    // `setDocumentHash` reads `m_bookId`, so the id is stored first. The hash stays empty until
    // the document's text is known.
    m_bookId = bookId;
    setDocumentHash(QString());
}

void EpubWebPage::setDocumentHash(const QString &hash)
{
    const QString name = QStringLiteral("folivo-book-key");
    // The collection does not replace a script of the same name, so the old key script is taken
    // out first; otherwise an earlier hash would be set beside the new one.
    for (const QWebEngineScript &old : scripts().find(name))
        scripts().remove(old);
    QWebEngineScript key;
    key.setName(name);
    key.setSourceCode(EpubRuntimeScripts::bookKeyGlobals(m_bookId, hash));
    key.setInjectionPoint(QWebEngineScript::DocumentCreation);
    key.setWorldId(QWebEngineScript::MainWorld);
    key.setRunsOnSubFrames(false);
    scripts().insert(key);
}

void EpubWebPage::runScriptsIfMissing()
{
    // The engine (6.4) now and then loads a page of a long session without
    // any of the page's scripts: without the bridge nothing reaches the host
    // and the book never opens. The scripts then run in the order the engine
    // would have run them; the bridge and the engine guard against a second
    // run.
    QPointer<EpubWebPage> self(this);
    runJavaScript(QStringLiteral("typeof window.__folivoBridgeInstalled"),
                  QWebEngineScript::MainWorld, [self](const QVariant &kind) {
                      // `typeof` yields the text "undefined" only when the bridge never ran. An
                      // invalid answer converts to an empty string and so starts nothing.
                      if (!self || kind.toString() != u"undefined")
                          return;
                      qCWarning(lcReaderPage) << "[folivo:epub] the page loaded without its "
                                                 "scripts; they run now";
                      QList<QWebEngineScript> all = self->scripts().toList();
                      // `DocumentCreation` has the highest enum value and `Deferred` the lowest,
                      // so descending order runs the earliest scripts first. The stable sort keeps
                      // the listed order within one injection point.
                      std::stable_sort(all.begin(), all.end(),
                                       [](const QWebEngineScript &a, const QWebEngineScript &b) {
                                           return a.injectionPoint() > b.injectionPoint();
                                       });
                      for (const QWebEngineScript &script : std::as_const(all))
                          self->runJavaScript(script.sourceCode(), script.worldId());
                  });
}

EpubWebPage::~EpubWebPage()
{
    // The key is withdrawn while the page still exists, and the interceptor, a child deleted only
    // later by the `QObject` base, is unhooked before the engine's page is torn down.
    m_profile.detach(m_pageKey);
    setUrlRequestInterceptor(nullptr);
}

bool EpubWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(isMainFrame);
    if (url.isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String(EpubSchemeHandler::schemeName))
        return true;
    if (url == QUrl(QStringLiteral("about:blank")))
        return true;
    // `setHtml` arrives here as a `data:` address. The flag admits one such navigation and is then
    // spent, so a `data:` link inside a book is refused.
    if (scheme == u"data" && m_failurePageExpected) {
        m_failurePageExpected = false;
        return true;
    }
    // Only a click may reach the opener; a script or redirect to the same address is dropped.
    // Either way the view itself stays where it is.
    if (type == NavigationTypeLinkClicked
        && (scheme == u"https" || scheme == u"http" || scheme == u"mailto") && m_openExternal)
        m_openExternal(url);
    return false;
}

void EpubWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                           const QString &message, int lineNumber,
                                           const QString &sourceID)
{
    if (level == ErrorMessageLevel)
        qCWarning(lcReaderPage).noquote() << "[folivo:epub]" << sourceID << lineNumber << message;
    else
        qCDebug(lcReaderPage).noquote() << "[folivo:epub]" << message;
}

} // namespace folivo
