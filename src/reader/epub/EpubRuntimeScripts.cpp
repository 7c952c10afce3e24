/*
 * Assembles the JavaScript given to the reader page and to the hidden counting pages from resource
 * files and small generated globals. Scripts that need the pure helpers pass through wrapped(),
 * which puts helpers and body into one strict function, so each script has its own copy. The fixed
 * texts are kept in function-local statics, while those that depend on a book or on the number of
 * hidden pages are built on each call.
 */
#include "reader/epub/EpubRuntimeScripts.h"

#include "reader/epub/EpubPageCalls.h"
#include "reader/epub/EpubReaderBuilder.h"
#include "reader/epub/EpubRuntimeStylesheet.h"

#include <QCryptographicHash>
#include <QFile>

namespace folivo::EpubRuntimeScripts {

namespace {

QString resourceText(const QString &path)
{
    // A missing resource gives a warning and an empty text. A caller that stores the result in a
    // static, as engine() does, keeps that empty text until the process ends.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("[folivo:epub] missing reader script %s", qPrintable(path));
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

QString wrapped(const QString &body)
{
    // The shared function scope lets the body call the helpers without making them globals of the
    // page.
    return QStringLiteral("(function () {\n'use strict';\n") + pureHelpers() + QStringLiteral("\n")
        + body + QStringLiteral("\n})();\n");
}

QString pageCountCode()
{
    return resourceText(QStringLiteral(":/reader-scripts/folivo-pagecount.js"));
}

} // namespace

QString pureHelpers() { return resourceText(QStringLiteral(":/reader-scripts/folivo-pure.js")); }

const QString &runtimeCSSGlobal()
{
    // Initialised once, even with several threads calling, and the returned reference stays valid
    // for the rest of the process.
    static const QString text = QStringLiteral("window.__folivoRuntimeCSS = ")
        + EpubPageCalls::literal(EpubReaderBuilder::runtimeCSS()) + u';';
    return text;
}

const QString &bridgeShim()
{
    static const QString text = resourceText(QStringLiteral(":/reader-scripts/folivo-bridge.js"));
    return text;
}

const QString &engine()
{
    static const QString text = [] {
        QString body = resourceText(QStringLiteral(":/reader-scripts/folivo-engine.js"));
        // The replacement continues a declaration in the script: with reserves of 36 and 28 it
        // reads "36, base = 28", so the placeholder has to stand where an initialiser may be
        // followed by a second variable.
        body.replace(QStringLiteral("__FOLIVO_PAGED_INSETS__"),
                     QString::number(EpubRuntimeStylesheet::topReserve)
                         + QStringLiteral(", base = ")
                         + QString::number(EpubRuntimeStylesheet::defaultBottomReserve));
        body.replace(QStringLiteral("__FOLIVO_CUSTOM_SELECTION__"), QStringLiteral("true"));
        // The counting code is added after the replacements, so placeholders are filled in the
        // engine source only.
        return wrapped(pageCountCode() + QStringLiteral("\n") + body);
    }();
    return text;
}

const QString &pageCounterGlobal()
{
    static const QString text = QStringLiteral("window.__folivoPageCounter = true;");
    return text;
}

QString pageCountSplitGlobals(int helpers, bool readerTakesOver, double readerShare,
                              bool readerWaits)
{
    // Shares its code with pageCounter() but ends in a different entry call.
    static const QString standBy
        = wrapped(pageCountCode() + QStringLiteral("\nstandByBeforeParse();"));
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    // The arguments are filled in before the stand-by script is appended, so percent signs in that
    // script are not taken for place markers. arg() writes the share with a decimal point in every
    // locale, as in 0.35.
    return QStringLiteral("window.__folivoPageCountSplit = { helpers: %1, takeOver: %2, "
                          "readerShare: %3, waitForACore: %4 };\n")
               .arg(helpers)
               .arg(flag(readerTakesOver))
               .arg(readerShare)
               .arg(flag(readerWaits))
        + (helpers > 0 ? standBy : QString());
}

const QString &pageCounter()
{
    static const QString text
        = wrapped(pageCountCode() + QStringLiteral("\ninstallPageCounter();"));
    return text;
}

const QString &search()
{
    static const QString text
        = wrapped(resourceText(QStringLiteral(":/reader-scripts/folivo-search.js")));
    return text;
}

QString bookKeyGlobals(const QString &bookId, const QString &documentHash)
{
    // literal() quotes both values, so an id holding quotes cannot end the string early.
    return QStringLiteral("window.__folivoBookKey = ") + EpubPageCalls::literal(bookId)
        + QStringLiteral(";\nwindow.__folivoDocumentHash = ") + EpubPageCalls::literal(documentHash)
        + u';';
}

QString documentHash(const QString &readerHtml)
{
    // 32 hex digits are the first 16 of the digest's 32 bytes. Any change in the text, even in
    // white space, gives another hash.
    return QString::fromLatin1(
        QCryptographicHash::hash(readerHtml.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

} // namespace folivo::EpubRuntimeScripts
