// Rebuilding a missing reader document of a stored EPUB-like book so that it
// carries the stored unit uids and chapter ids: saved reading positions and
// every other anchor that names a uid must keep pointing at the same text.

#include "import/LocalEpubImporter.h"

#include "import/LocalEpubImportError.h"
#include "import/LocalImportStageError.h"
#include "import/MobiPageDirection.h"
#include "library/store/LocalBookStore.h"
#include "platform/AtomicFile.h"
#include "platform/Diagnostics.h"
#include "platform/TextCount.h"
#include "reader/epub/EpubReaderBuilder.h"
#include "reader/epub/dom/HtmlParser.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <algorithm>

namespace folivo {

namespace LocalEpubImporter {

namespace {

struct Diagnostic
{
    QMutex lock;
    std::optional<QString> text;

    void set(const std::optional<QString> &value)
    {
        QMutexLocker locker(&lock);
        text = value;
    }
    std::optional<QString> get()
    {
        QMutexLocker locker(&lock);
        return text;
    }
};

Diagnostic &anchorMismatch()
{
    static Diagnostic d;
    return d;
}

Diagnostic &rebuildFailure()
{
    static Diagnostic d;
    return d;
}

// Books whose older document could not be built again this run: their
// stored units no longer come out of their EPUB, and they are not rebuilt in
// vain at every opening.
struct FailedUpgrades
{
    QMutex lock;
    QSet<QString> books;

    bool contains(const QString &bookId)
    {
        QMutexLocker locker(&lock);
        return books.contains(bookId);
    }
    void insert(const QString &bookId)
    {
        QMutexLocker locker(&lock);
        books.insert(bookId);
    }
};

FailedUpgrades &failedUpgrades()
{
    static FailedUpgrades f;
    return f;
}

Error anchorsDoNotMatch()
{
    return LocalImportStageError { makeLocalEpubImportError(LocalEpubImportError::InvalidStructure,
                                                            epubAnchorsMismatchDetail),
                                   LocalImportStage::restoreAnchors }
        .toError();
}

bool isChapterSection(const DomNode *element)
{
    if (!element->hasName(u"section"))
        return false;
    const QStringList classes
        = element->attribute(u"class").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return classes.contains(QStringLiteral("folivo-chapter"));
}

} // namespace

std::optional<QString> lastAnchorMismatch() { return anchorMismatch().get(); }

std::optional<QString> lastRebuildFailure() { return rebuildFailure().get(); }

QString compactText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace())
            out.append(c);
    }
    return out;
}

std::optional<QString> restoreAnchors(const QList<Unit> &rebuiltUnits,
                                      const QString &rebuiltDocument,
                                      const BookContentResponse &storedContent)
{
    QList<Unit> stored = storedContent.units;
    std::stable_sort(stored.begin(), stored.end(),
                     [](const Unit &a, const Unit &b) { return a.order < b.order; });
    if (stored.size() != rebuiltUnits.size()) {
        anchorMismatch().set(QStringLiteral("count saved=%1 rebuilt=%2")
                                 .arg(stored.size())
                                 .arg(rebuiltUnits.size()));
        return std::nullopt;
    }
    QHash<QString, QString> uidMap;
    QHash<QString, QString> chapterMap;
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const Unit &s = stored[i];
        const Unit &r = rebuiltUnits[i];
        if (s.text != r.text && compactText(s.text) != compactText(r.text)) {
            anchorMismatch().set(QStringLiteral("text differs at %1/%2 saved=[%3] rebuilt=[%4]")
                                     .arg(i)
                                     .arg(stored.size())
                                     .arg(TextCount::prefixGraphemes(s.text, 40),
                                          TextCount::prefixGraphemes(r.text, 40)));
            return std::nullopt;
        }
        uidMap.insert(r.uid, s.uid);
        if (!chapterMap.contains(r.chapterId))
            chapterMap.insert(r.chapterId, s.chapterId);
    }

    // The builder kept chapters within the depth limit and wrapped them in a
    // few elements of its own.
    const std::unique_ptr<DomNode> document
        = HtmlParser::parse(rebuiltDocument, nullptr, HtmlParser::maxDepth + 16);
    if (!document)
        return std::nullopt;
    QSet<QString> givenOut;
    for (DomNode *element : document->allElements()) {
        if (element->hasAttribute(u"data-uid")) {
            const auto mapped = uidMap.constFind(element->attribute(u"data-uid"));
            if (mapped == uidMap.constEnd())
                return std::nullopt;
            element->setAttribute(QStringLiteral("data-uid"), *mapped);
        }
    }
    for (DomNode *element : document->allElements()) {
        if (!isChapterSection(element))
            continue;
        const auto mapped = chapterMap.constFind(element->attribute(u"id"));
        if (mapped == chapterMap.constEnd())
            return std::nullopt;
        QString target = *mapped;
        for (int n = 2; givenOut.contains(target); ++n)
            target = *mapped + QStringLiteral("-s") + QString::number(n);
        element->setAttribute(QStringLiteral("id"), target);
        givenOut.insert(target);
    }
    return document->outerHtml(DomSyntax::Html);
}

Expected<BookContentResponse> finishRebuild(const QString &bookId,
                                            const QList<EpubReaderBuilder::SpineDoc> &spineDocs,
                                            const EpubReaderBuilder::Output &firstBuild,
                                            const std::optional<BookContentResponse> &savedContent,
                                            EpubReaderBuilder::PageProgression progression)
{
    const std::optional<BookContentResponse> stored
        = savedContent ? savedContent : LocalBookStore::loadContent(bookId);
    if (!stored || stored->book.id != bookId)
        return anchorsDoNotMatch();

    std::optional<QString> restored
        = restoreAnchors(firstBuild.units, firstBuild.document, *stored);
    for (const auto mode : { EpubReaderBuilder::UnitMode::BlockUnitsOnly,
                             EpubReaderBuilder::UnitMode::WholePartFallback }) {
        if (restored)
            break;
        const EpubReaderBuilder::Output other = EpubReaderBuilder::buildReaderDocument(
            bookId, spineDocs, mode, EpubReaderBuilder::DocumentForm::Text, progression);
        restored = restoreAnchors(other.units, other.document, *stored);
    }
    if (!restored)
        return anchorsDoNotMatch();

    anchorMismatch().set(std::nullopt);
    // Written whole or not at all: a half document would be read as complete.
    AtomicFile::write(LocalBookStore::readerDocumentPath(bookId), restored->toUtf8());
    return *stored;
}

std::optional<QString> ensureReaderDocument(const QString &bookId, const QString &fileName,
                                            const std::optional<BookContentResponse> &content)
{
    std::optional<QString> existing = LocalBookStore::readReaderDocument(bookId);
    // Form 3 changed only what a book converted from MOBI reads: an EPUB's
    // form-2 document is what a rebuild would write again.
    constexpr int lastFormForEpubs = 2;
    const bool fromMobi = content && MobiPageDirection::isMobiFormat(content->book.format);
    const int wanted = fromMobi ? EpubReaderBuilder::documentVersion : lastFormForEpubs;
    if (existing && EpubReaderBuilder::documentVersionOf(*existing) >= wanted)
        return existing;
    // A document an older builder wrote reads, but without what the builder
    // has since learnt to keep (a right-to-left spine's direction): it is
    // built again, and kept as it is when that cannot be done.
    const QString epubPath = LocalBookStore::epubPath(bookId);
    const bool haveEpub = !epubPath.isEmpty() && QFileInfo::exists(epubPath);
    if (existing && (!haveEpub || failedUpgrades().contains(bookId)))
        return existing;
    if (!haveEpub) {
        rebuildFailure().set(QStringLiteral("no local epub"));
        return std::nullopt;
    }
    (void)LocalBookStore::loadOrRebuildMeta(bookId, LocalBookStore::contentPath(bookId));
    anchorMismatch().set(std::nullopt);
    rebuildFailure().set(std::nullopt);

    Options options;
    options.existingBookId = bookId;
    options.rebuild = true;
    options.savedContent = content;
    const Expected<BookContentResponse> result = importEpub(epubPath, fileName, options);
    if (!result) {
        const QString printed = result.error().toString();
        if (existing) {
            failedUpgrades().insert(bookId);
            Diagnostics::print(
                QStringLiteral("[Folivo] reader html upgrade failed book=%1 error=%2 %3")
                    .arg(bookId, printed, anchorMismatch().get().value_or(QString())));
            return existing;
        }
        rebuildFailure().set(printed + QLatin1Char(' ')
                             + anchorMismatch().get().value_or(QString()));
        Diagnostics::print(
            QStringLiteral("[Folivo] #892 reader html rebuild failed book=%1 error=%2")
                .arg(bookId, printed));
    }
    if (auto rebuilt = LocalBookStore::readReaderDocument(bookId))
        return rebuilt;
    return existing;
}

} // namespace LocalEpubImporter

} // namespace folivo
