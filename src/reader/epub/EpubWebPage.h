#pragma once

#include <QByteArray>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>

class QWebChannel;
class QWebEngineUrlRequestInterceptor;

namespace folivo {

class ReaderWebProfile;

// The page object the page's bridge shim talks to over the web channel.
class EpubScriptBridge : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // One message of the page: its name and the JSON text of its body.
    Q_INVOKABLE void post(const QString &name, const QString &body);

Q_SIGNALS:
    void posted(const QString &name, const QString &body);
};

// One reader page, in the readers' profile. It marks its requests with its
// page key, so the profile hands them to this book's scheme handler, carries
// the web channel of the page's messages, and keeps every navigation that
// would leave the book out of the view: the reader document, "about:blank"
// and the reader's own failure page stay; http, https and mailto links open
// in the desktop's browser or mail program; everything else is refused.
class EpubWebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    using UrlOpener = std::function<void(const QUrl &)>;

    EpubWebPage(ReaderWebProfile &profile, const QString &bookId, UrlOpener openExternal,
                QObject *parent = nullptr);
    ~EpubWebPage() override;

    QByteArray pageKey() const { return m_pageKey; }
    // Names the document the next load shows (a hash of its text).
    void setDocumentHash(const QString &hash);
    // The next page shown from HTML text is the reader's failure page.
    void expectFailurePage() { m_failurePageExpected = true; }

Q_SIGNALS:
    // A message of the page's engine.
    void messagePosted(const QString &name, const QString &body);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                  int lineNumber, const QString &sourceID) override;

private:
    // Runs the page's scripts by hand when the page loaded without them.
    void runScriptsIfMissing();

    ReaderWebProfile &m_profile;
    QByteArray m_pageKey;
    UrlOpener m_openExternal;
    QWebChannel *m_channel;
    EpubScriptBridge *m_bridge;
    QWebEngineUrlRequestInterceptor *m_interceptor;
    bool m_failurePageExpected = false;
    QString m_bookId;
};

} // namespace folivo
